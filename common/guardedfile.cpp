#include "common/guardedfile.h"

#include "common/benccodec.h"
#include "common/bencode.h"
#include "common/crypto.h"
#include "common/fileutil.h"
#include "common/strfmt.h"
#include "common/utilexternal.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kSha1Size = 20;

// The header before the rest of a guarded dictionary, and its length with the digest.
constexpr char kFileGuardPrefix[] = "d10:.fileguard40:";
constexpr char kAlternateFileGuardPrefix[] = "d10:file_guard40:";
constexpr size_t kFileGuardPrefixLength = 17;
constexpr size_t kFileGuardHeaderLength = kFileGuardPrefixLength + 2 * kSha1Size;

struct FreeDeleter {
    void operator()(void* block) const { std::free(block); }
};

bool HasGuardHeader(const char* data, size_t length)
{
    return length >= kFileGuardHeaderLength &&
           (std::memcmp(data, kFileGuardPrefix, kFileGuardPrefixLength) == 0 ||
            std::memcmp(data, kAlternateFileGuardPrefix, kFileGuardPrefixLength) == 0);
}

// Writes the guard header and then the buffer from its second byte on; 0 or a Win32 error.
uint32_t WriteGuardedDictionary(HANDLE file, const uint8_t* data, size_t length)
{
    Sha1 sha1;
    const std::vector<uint8_t> digest = sha1.Update(data, length).Finish();
    char header[60];
    if (digest.size() != kSha1Size ||
        FormatIntoNarrowBuffer(header, sizeof header, "d10:.fileguard40:%B", &digest) !=
            static_cast<int32_t>(kFileGuardHeaderLength))
        return ERROR_NOT_ENOUGH_MEMORY;
    const uint32_t error = WriteExact(file, header, kFileGuardHeaderLength);
    if (error != 0)
        return error;
    return WriteExact(file, data + 1, length - 1);
}

}  // namespace

void* ReadGuardedFile(const wchar_t* path, size_t* length, int* error)
{
    *error = 0;
    *length = 0;
    uint64_t size = 0;
    std::unique_ptr<char, FreeDeleter> data(static_cast<char*>(ReadWholeFile(path, &size)));
    if (!data)
        return nullptr;
    if (!HasGuardHeader(data.get(), static_cast<size_t>(size))) {
        *length = static_cast<size_t>(size);
        return data.release();
    }
    uint8_t expected[kSha1Size];
    if (!DecodeHexDigits(data.get() + kFileGuardPrefixLength, expected, kSha1Size)) {
        *error = 2;
        return nullptr;
    }
    // The unguarded data: the leading 'd', then everything behind the header.
    const size_t unguardedLength = static_cast<size_t>(size) - (kFileGuardHeaderLength - 1);
    std::memmove(data.get() + 1, data.get() + kFileGuardHeaderLength, unguardedLength - 1);
    const std::unique_ptr<BaseHash> sha1 = CreateSha1();
    if (!sha1)
        return nullptr;
    const std::vector<uint8_t> actual = sha1->Update(data.get(), unguardedLength).Finish();
    if (actual.size() != kSha1Size || std::memcmp(actual.data(), expected, kSha1Size) != 0) {
        *error = 2;
        return nullptr;
    }
    *length = unguardedLength;
    return data.release();
}

bool WriteGuardedFile(const wchar_t* path, const void* data, size_t length)
{
    ScopedFileHandle file(CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // An empty buffer has no first byte to look at: it is written as it is, as nothing.
    const uint32_t error = length > 0 && bytes[0] == 'd' ? WriteGuardedDictionary(file.Get(), bytes, length)
                                                         : WriteExact(file.Get(), bytes, length);
    FlushFileBuffers(file.Get());
    return error == 0;
}

bool IsFilePresent(const wchar_t* path)
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool MoveFileReplacing(const wchar_t* from, const wchar_t* to)
{
    return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != FALSE;
}

int LoadGuardedFile(const wchar_t* path, BencEntity& value)
{
    if (!IsFilePresent(path))
        return 2;
    size_t length = 0;
    int error = 0;
    const std::unique_ptr<char, FreeDeleter> data(static_cast<char*>(ReadGuardedFile(path, &length, &error)));
    if (!data)
        return 5;
    const char* end = data.get() + length;
    return ParseBencode(data.get(), value, end) == end ? 0 : 4;
}

bool SaveFileSafely(const wchar_t* path, const void* data, size_t length, BencEntity& value)
{
    std::wstring newName;
    std::wstring oldName;
    FormatToWString(newName, L"%s.new", path);
    FormatToWString(oldName, L"%s.old", path);
    if (!WriteGuardedFile(newName.c_str(), data, length))
        return false;
    if (LoadGuardedFile(newName.c_str(), value) != 0)
        return false;
    // There may be no earlier file; without it the new copy still moves into place.
    MoveFileReplacing(path, oldName.c_str());
    return MoveFileReplacing(newName.c_str(), path);
}

SaveFileRequest* CreateSaveFileRequest(const wchar_t* path, const void* data, size_t length)
{
    const size_t pathLength = std::wcslen(path);
    if (pathLength >= SaveFileRequest::kPathCapacity || length > SIZE_MAX - sizeof(SaveFileRequest))
        return nullptr;
    auto* request = static_cast<SaveFileRequest*>(std::malloc(sizeof(SaveFileRequest) + length));
    if (!request)
        return nullptr;
    request->length = length;
    std::memset(request->path, 0, sizeof request->path);
    std::memcpy(request->path, path, pathLength * sizeof(wchar_t));
    if (length > 0)
        std::memcpy(request->Data(), data, length);
    return request;
}

DWORD WINAPI SaveFileJob(void* request)
{
    std::unique_ptr<SaveFileRequest, FreeDeleter> owned(static_cast<SaveFileRequest*>(request));
    if (!owned)
        return 0;
    BencEntity scratch;
    try {
        const size_t length = static_cast<size_t>(owned->length);
        if (length == owned->length)
            SaveFileSafely(owned->path, owned->Data(), length, scratch);
    } catch (...) {
        // A background save reports nothing, and nothing may leave the thread procedure.
    }
    owned.reset();
    scratch.Clear();
    return 0;
}
