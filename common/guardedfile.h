#pragma once
// Guarded files: bencoded dictionaries stored with a SHA-1 guard as their first entry, which
// detects a damaged or truncated file (it is no protection against deliberate change); a loader
// that reads and parses one in a call; and a safe save that writes a new copy beside the target,
// reads it back and only then rotates it into place, keeping the previous version as ".old".
//
// A buffer whose first byte is 'd' is stored as "d10:.fileguard40:", the 40 upper-case hex
// digits of the SHA-1 of the whole unguarded buffer, and the buffer from its second byte on:
// n + 56 bytes, still one bencoded dictionary. Any other buffer is stored unchanged. Reading
// also accepts the key "file_guard" in the place of ".fileguard".

#include <windows.h>

#include <cstddef>
#include <cstdint>

// Reads a whole file and verifies and strips its guard. Answers the data (malloc'ed, free it
// with free; the bytes behind the stripped length are left over from the file), its length in
// *length, and *error 0, or null: *error 2 when a guard was present and wrong, 0 when the file
// could not be read.
void* ReadGuardedFile(const wchar_t* path, size_t* length, int* error);

// Creates or replaces the file and writes the buffer, guarded when its first byte is 'd'; the
// file is flushed and closed whatever happens. True when everything was written.
bool WriteGuardedFile(const wchar_t* path, const void* data, size_t length);

// The path's attributes can be read and it is not a folder.
bool IsFilePresent(const wchar_t* path);

// MoveFileExW with MOVEFILE_REPLACE_EXISTING and MOVEFILE_COPY_ALLOWED.
bool MoveFileReplacing(const wchar_t* from, const wchar_t* to);

struct BencEntity;

// Reads a guarded file and parses it into `value` (every string an owned copy). Answers 0; 2
// when the path is missing or a folder; 4 when the data did not parse or was not all used; 5
// when the file could not be read or its guard was wrong.
int LoadGuardedFile(const wchar_t* path, BencEntity& value);

// Writes path + ".new" guarded, reads it back through the guard into the scratch `value` (left
// holding the copy, for the caller to clear), moves the path to path + ".old" (there may be
// none) and the new copy to the path. True when the last move succeeded; on failure before it
// the target is untouched and the ".new" file is left.
bool SaveFileSafely(const wchar_t* path, const void* data, size_t length, BencEntity& value);

// The request that hands a save to SaveFileJob: one C-heap block (malloc, freed with free) of
// this header followed by `length` data bytes.
struct SaveFileRequest {
    static constexpr size_t kPathCapacity = 520;

    uint64_t length;
    wchar_t path[kPathCapacity];  // NUL-terminated

    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

// A new request for the path and a copy of the data; null when the path does not fit (519
// units at most) or no memory is left.
SaveFileRequest* CreateSaveFileRequest(const wchar_t* path, const void* data, size_t length);

// The body of a background save, usable as a thread or work-item procedure: takes ownership of
// the SaveFileRequest, saves it with SaveFileSafely, frees it and answers 0 (the save's result
// is not reported).
DWORD WINAPI SaveFileJob(void* request);
