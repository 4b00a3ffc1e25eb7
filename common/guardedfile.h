#pragma once
// Guarded files: bencoded dictionaries stored with a SHA-1 guard as their first entry, which
// detects a damaged or truncated file (it is no protection against deliberate change).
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
