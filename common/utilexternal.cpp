#include "common/utilexternal.h"

#include "common/strfmt.h"
#include "common/textconv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string_view>
#include <vector>

std::atomic<FARPROC> RuntimeImportTable[kRuntimeImportSlotCount] = {};
std::atomic<uint32_t> LibraryStateWord{0};

namespace {

bool IsAsciiLetter(wchar_t ch)
{
    return (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z');
}

bool IsDriveComponent(std::wstring_view component)
{
    return component.size() == 2 && IsAsciiLetter(component[0]) && component[1] == L':';
}

bool BeginsWith(const wchar_t* text, std::wstring_view prefix)
{
    return std::wcsncmp(text, prefix.data(), prefix.size()) == 0;
}

wchar_t* HeapCopyOfDot()
{
    return WideStringDuplicate(L".");
}

// Behind the server and share of a network path that begins at 'position': the index after
// the backslash that ends the share; false when either is not followed by a backslash.
bool SkipServerAndShare(const wchar_t* path, size_t position, size_t& start)
{
    for (int component = 0; component < 2; ++component) {
        const wchar_t* separator = std::wcschr(path + position, L'\\');
        if (!separator)
            return false;
        position = static_cast<size_t>(separator - path) + 1;
    }
    start = position;
    return true;
}

// Removes "." and empty components, and each ".." with the component before it; one or two
// leading backslashes stay, and so does a separator at the very end.
std::wstring CollapseComponents(const std::wstring& path)
{
    size_t prefixLength = 0;
    while (prefixLength < 2 && prefixLength < path.size() && path[prefixLength] == L'\\')
        ++prefixLength;
    std::wstring collapsed(path, 0, prefixLength);
    std::vector<size_t> kept;  // where each kept component begins in 'collapsed'
    bool driveAtStart = false;

    size_t position = prefixLength;
    while (position < path.size()) {
        size_t end = path.find(L'\\', position);
        const bool separated = end != std::wstring::npos;
        if (!separated)
            end = path.size();
        const size_t componentStart = position;
        const std::wstring_view component(path.data() + position, end - position);
        position = end + 1;

        if (component.empty() || component == L".")
            continue;
        if (component == L"..") {
            const bool onlyTheDrive = kept.size() == 1 && driveAtStart;
            if (!kept.empty() && !onlyTheDrive) {
                collapsed.resize(kept.back());
                kept.pop_back();
            }
            continue;
        }
        if (componentStart == 0 && IsDriveComponent(component))
            driveAtStart = true;
        kept.push_back(collapsed.size());
        collapsed.append(component);
        if (separated)
            collapsed.push_back(L'\\');
    }
    return collapsed;
}

// The DeletePending answer of NtQueryInformationFile(FileStandardInformation).
struct StandardInformation {
    LARGE_INTEGER allocationSize;
    LARGE_INTEGER endOfFile;
    ULONG numberOfLinks;
    BOOLEAN deletePending;
    BOOLEAN directory;
};
static_assert(sizeof(StandardInformation) == 24, "FILE_STANDARD_INFORMATION is 24 bytes");

// Closes the key held, then opens the subkey into the holder; the holder stays null on failure.
bool OpenKeyInto(HKEY& key, HKEY root, const wchar_t* subkey, REGSAM access)
{
    CloseRegKey(key);
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, subkey, 0, access, &opened) != ERROR_SUCCESS)
        return false;
    key = opened;
    return true;
}

bool IsExistingFile(const wchar_t* path)
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Creates the file anew with the bytes: 0 when all were written, ERROR_DISK_FULL when fewer
// were, else the error of the failed open or write.
DWORD WriteWholeNewFile(const wchar_t* path, const void* data, uint32_t count)
{
    ScopedFileHandle file(CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsValid())
        return GetLastError() ? GetLastError() : ERROR_OPEN_FAILED;
    DWORD written = 0;
    if (!WriteFile(file.Get(), data, count, &written, nullptr))
        return GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
    return written == count ? 0 : ERROR_DISK_FULL;
}

// Puts the replacement in the target's place with ReplaceFileW; when that fails and a fallback
// is wanted, copies the replacement over the target instead. The replacement goes once it is in
// place. The backup of the target's old content goes unless it is the only copy left, which
// happens when the target was moved aside but nothing could be put in its place.
bool PutInPlace(const wchar_t* target, const std::wstring& replacement, bool copyWhenReplaceFails)
{
    const HeapWideText backup(UniqueTempName(target, L"tmp"));
    if (!backup)
        return false;
    bool inPlace = ReplaceFileW(target, replacement.c_str(), backup.get(),
                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != FALSE;
    if (!inPlace && copyWhenReplaceFails) {
        inPlace = CopyFileW(replacement.c_str(), target, FALSE) != FALSE;
        if (inPlace)
            DeleteFileW(replacement.c_str());
    }
    if (IsExistingFile(target))
        DeleteFileW(backup.get());
    return inPlace;
}

RtlTimeToSecondsSince1970Function BoundTimeToSeconds()
{
    FARPROC address = RuntimeImportTable[kRtlTimeToSecondsSince1970Slot].load();
    if (!address) {
        if (!LoadDynamicImports())
            return nullptr;
        address = RuntimeImportTable[kRtlTimeToSecondsSince1970Slot].load();
    }
    return FunctionCast<RtlTimeToSecondsSince1970Function>(address);
}

}  // namespace

// ---- Folders, paths and files ----

void CloseHandleIfValid(HANDLE* handle)
{
    if (*handle != INVALID_HANDLE_VALUE) {
        CloseHandle(*handle);
        *handle = INVALID_HANDLE_VALUE;
    }
}

void ScopedFileHandle::Reset(HANDLE handle)
{
    if (handle_ != handle)
        CloseHandleIfValid(&handle_);
    handle_ = handle;
}

bool FindDirectoryTreeStart(const wchar_t* path, size_t& start)
{
    if (!path)
        return false;
    const size_t length = std::wcslen(path);
    if (length > 8 && BeginsWith(path, L"\\\\?\\UNC\\"))
        return SkipServerAndShare(path, 8, start);
    if (BeginsWith(path, L"\\\\?\\")) {
        start = length > 5 && path[5] == L':' ? std::min<size_t>(7, length) : 4;
        return true;
    }
    if (BeginsWith(path, L"\\\\"))
        return SkipServerAndShare(path, 2, start);
    start = length >= 3 && path[1] == L':' ? 3 : 0;
    return true;
}

bool CreateDirectoryTree(const wchar_t* path)
{
    size_t start = 0;
    if (!FindDirectoryTreeStart(path, start))
        return false;
    try {
        std::wstring folder(path);
        for (size_t index = start; index < folder.size(); ++index) {
            if (folder[index] != L'\\')
                continue;
            folder[index] = L'\0';
            const bool created = CreateDirectoryW(folder.c_str(), nullptr) != FALSE;
            if (!created) {
                // Something that exists already is fine only when it is a folder.
                const DWORD error = GetLastError();
                const DWORD attributes = GetFileAttributesW(folder.c_str());
                const bool folderExists = attributes != INVALID_FILE_ATTRIBUTES &&
                                          (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
                if (error != ERROR_ALREADY_EXISTS || !folderExists)
                    return false;
            }
            folder[index] = L'\\';
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool IsAbsolutePath(const wchar_t* text)
{
    if (!text || text[0] == L'\0')
        return false;
    return (text[0] == L'\\' && text[1] == L'\\') || (IsAsciiLetter(text[0]) && text[1] == L':');
}

wchar_t* GetCurrentDirectoryText()
{
    // The directory may change between asking for the length and reading it: ask again then.
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD needed = GetCurrentDirectoryW(0, nullptr);
        if (needed == 0)
            break;
        HeapWideText buffer(static_cast<wchar_t*>(std::malloc(needed * sizeof(wchar_t))));
        if (!buffer)
            break;
        const DWORD written = GetCurrentDirectoryW(needed, buffer.get());
        if (written == 0)
            break;
        if (written < needed)
            return buffer.release();
    }
    return HeapCopyOfDot();
}

wchar_t* MakeFullPath(const wchar_t* text)
{
    if (!text)
        return nullptr;
    try {
        std::wstring path;
        if (IsAbsolutePath(text)) {
            path = text;
        } else {
            const HeapWideText current(GetCurrentDirectoryText());
            path = current ? current.get() : L".";
            path += L'\\';
            path += text;
        }
        std::replace(path.begin(), path.end(), L'/', L'\\');
        return WideStringDuplicate(CollapseComponents(path).c_str());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

wchar_t* UniqueTempName(const wchar_t* prefix, const wchar_t* suffix)
{
    try {
        uint32_t number = GetTickCount();
        std::wstring candidate;
        for (;;) {
            ++number;
            FormatToWString(candidate, L"%s.%u.%s", prefix, number, suffix);
            const DWORD attributes = GetFileAttributesW(candidate.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
                return WideStringDuplicate(candidate.c_str());
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool WriteFileSafely(const wchar_t* path, const void* data, uint32_t count)
{
    if (!path)
        return false;
    try {
        const bool existing = IsExistingFile(path);
        std::wstring written;
        FormatToWString(written, L"%s%s", path, existing ? L".new" : L"");
        if (WriteWholeNewFile(written.c_str(), data, count) != 0)
            return false;  // an incomplete ".new" never replaces the file
        return !existing || PutInPlace(path, written, true);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool ReplaceFileSafely(const wchar_t* source, const wchar_t* target)
{
    if (!source || !target)
        return false;
    try {
        std::wstring replacement;
        FormatToWString(replacement, L"%s.new", target);
        if (!CopyFileW(source, replacement.c_str(), FALSE))
            return false;  // a ".new" left from before must not take the target's place
        return PutInPlace(target, replacement, false);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool IsDeletePendingByHandle(HANDLE file)
{
    static const NtQueryInformationFileFunction query = ResolveNtQueryInformationFile();
    if (!query || file == INVALID_HANDLE_VALUE)
        return false;
    IO_STATUS_BLOCK status = {};
    StandardInformation information = {};
    // A failed query leaves the record zeroed, which answers false.
    query(file, &status, &information, sizeof(information), FileStandardInformation);
    return information.deletePending != 0;
}

int HasLongPathPrefix(const wchar_t* text)
{
    if (!text)
        return -1;
    return std::wcsncmp(text, L"\\\\?\\", 4);
}

// ---- Names, registry and time ----

bool IsNamedMutexPresent(std::wstring name)
{
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    if (!mutex)
        return false;
    CloseHandle(mutex);
    return true;
}

bool QueryLogSwitchValue(HKEY key, uint32_t& value)
{
    // The caller's value fills what a stored value shorter than four bytes leaves.
    DWORD data = value;
    DWORD type = REG_NONE;
    DWORD size = sizeof(data);
    const LONG status = RegQueryValueExW(key, kLogSwitchValueName, nullptr, &type,
                                         reinterpret_cast<BYTE*>(&data), &size);
    if (status != ERROR_SUCCESS || type != REG_DWORD)
        return false;
    value = data;
    return true;
}

bool OpenProductKey(HKEY& key, HKEY root)
{
    return OpenKeyInto(key, root, kProductKeyPath, kProductKeyAccess);
}

void CloseRegKey(HKEY& key)
{
    if (key)
        RegCloseKey(key);
    key = nullptr;
}

void ClearRegKeyHolder(HKEY& key)
{
    key = nullptr;
}

RegKeyHolder& RegKeyHolder::operator=(RegKeyHolder&& other) noexcept
{
    if (this != &other) {
        CloseRegKey(key_);
        key_ = other.key_;
        ClearRegKeyHolder(other.key_);
    }
    return *this;
}

bool RegKeyHolder::Open(HKEY root, const wchar_t* subkey, REGSAM access)
{
    return OpenKeyInto(key_, root, subkey, access);
}

std::wstring GetCurrentUserName()
{
    wchar_t name[256];
    DWORD size = 256;
    if (!GetUserNameW(name, &size))
        return std::wstring();
    try {
        return std::wstring(name);
    } catch (const std::bad_alloc&) {
        return std::wstring();
    }
}

std::wstring GetUiLocaleName(LCTYPE type)
{
    try {
        ULONG languageCount = 0;
        ULONG size = 0;
        if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &languageCount, nullptr, &size) ||
            size == 0)
            return std::wstring();
        std::vector<wchar_t> languages(size, L'\0');
        if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &languageCount, languages.data(), &size) ||
            languages[0] == L'\0')
            return std::wstring();
        wchar_t information[32] = {};
        if (GetLocaleInfoEx(languages.data(), type, information, 31) == 0)
            return std::wstring();
        return std::wstring(information);
    } catch (const std::bad_alloc&) {
        return std::wstring();
    }
}

std::wstring GetUiLanguageName()
{
    return GetUiLocaleName(LOCALE_SISO639LANGNAME);
}

std::wstring GetUiCountryName()
{
    return GetUiLocaleName(LOCALE_SISO3166CTRYNAME);
}

std::string& FormatDateTime(const SYSTEMTIME& time, std::string& out)
{
    char text[96] = {};
    const int dateLength = GetDateFormatA(LOCALE_USER_DEFAULT, 0, &time, "yyyy'-'MM'-'dd", text, 48);
    size_t timeStart = 0;
    if (dateLength > 0) {
        text[dateLength - 1] = ' ';
        timeStart = static_cast<size_t>(dateLength);
    }
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &time, "HH':'mm':'ss'", text + timeStart, 48);
    try {
        FormatToString(out, "%s.%.3d", text, static_cast<int>(time.wMilliseconds));
    } catch (const std::bad_alloc&) {
        out.clear();
    }
    return out;
}

uint32_t GetUnixTime()
{
    SYSTEMTIME now;
    GetSystemTime(&now);
    FILETIME time;
    if (!SystemTimeToFileTime(&now, &time))
        return 0;
    return FileTimeToUnixTime(time);
}

uint32_t FileTimeToUnixTime(FILETIME time)
{
    const RtlTimeToSecondsSince1970Function toSeconds = BoundTimeToSeconds();
    if (!toSeconds)
        return 0;
    LARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = static_cast<LONG>(time.dwHighDateTime);
    ULONG seconds = 0;
    if (!toSeconds(&value, &seconds))
        return 0;
    return seconds;
}

int64_t UnixTimeToFileTime(uint64_t seconds, FILETIME& out)
{
    const uint64_t sinceFileTimeEpoch = seconds + kUnixEpochAsFileTimeSeconds;
    const uint64_t units = sinceFileTimeEpoch * kFileTimeUnitsPerSecond;
    out.dwLowDateTime = static_cast<DWORD>(units);
    out.dwHighDateTime = static_cast<DWORD>(units >> 32);
    return static_cast<int64_t>(sinceFileTimeEpoch);
}

LocalTimeParts& UnixTimeToLocalTime(LocalTimeParts& out, uint64_t seconds)
{
    out = LocalTimeParts{};
    out.seconds = seconds;
    const uint64_t units = seconds * kFileTimeUnitsPerSecond +
                           kUnixEpochAsFileTimeSeconds * kFileTimeUnitsPerSecond;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(units);
    time.dwHighDateTime = static_cast<DWORD>(units >> 32);
    if (FileTimeToSystemTime(&time, &out.utc))
        SystemTimeToTzSpecificLocalTime(nullptr, &out.utc, &out.local);
    return out;
}

// ---- System functions bound at run time ----

bool LoadDynamicImports()
{
    bool everyFunctionFound = true;
    size_t slot = 0;
    const char* entry = RuntimeImportList;
    while (*entry) {
        const HMODULE module = LoadLibraryA(entry);
        if (!module)
            return false;
        entry += std::strlen(entry) + 1;
        while (*entry) {
            const FARPROC address = GetProcAddress(module, entry);
            RuntimeImportTable[slot++].store(address);
            if (!address)
                everyFunctionFound = false;
            entry += std::strlen(entry) + 1;
        }
        ++entry;  // the end of the module's group
    }
    return everyFunctionFound;
}

NtQueryInformationFileFunction ResolveNtQueryInformationFile()
{
    HMODULE ntdll = GetModuleHandleA("ntdll");
    if (!ntdll)
        ntdll = LoadLibraryA("ntdll");
    if (!ntdll)
        return nullptr;
    return FunctionCast<NtQueryInformationFileFunction>(GetProcAddress(ntdll, "NtQueryInformationFile"));
}

// ---- Others ----

SocketAddress& MakeIPv4SocketAddress(SocketAddress& out, uint32_t address, uint16_t port)
{
    out = SocketAddress{};
    out.family = 2;
    out.address[10] = 0xFF;
    out.address[11] = 0xFF;
    for (int index = 0; index < 4; ++index)
        out.address[12 + index] = static_cast<uint8_t>(address >> (24 - 8 * index));
    out.port = port;
    out.reserved = 0;
    return out;
}

bool DecodeHexDigits(const char* digits, uint8_t* bytes, size_t count)
{
    auto digitValue = [](char ch) -> int {
        if (ch >= '0' && ch <= '9')
            return ch - '0';
        if (ch >= 'a' && ch <= 'f')
            return ch - 'a' + 10;
        if (ch >= 'A' && ch <= 'F')
            return ch - 'A' + 10;
        return -1;
    };
    for (size_t index = 0; index < count; ++index) {
        const int high = digitValue(digits[2 * index]);
        if (high < 0)
            return false;
        const int low = digitValue(digits[2 * index + 1]);
        if (low < 0)
            return false;
        bytes[index] = static_cast<uint8_t>(high << 4 | low);
    }
    return true;
}

bool ParseHashHex(uint8_t (&out)[20], const char* text)
{
    return text && DecodeHexDigits(text, out, 20) && text[40] == '\0';
}

void* DuplicateMemory(const void* source, size_t count)
{
    if (!source)
        return nullptr;
    void* copy = std::malloc(count ? count : 1);
    if (copy && count)
        std::memcpy(copy, source, count);
    return copy;
}

int ClearWideText(wchar_t* buffer)
{
    buffer[0] = L'\0';
    return 0;
}

uint32_t ResetLibraryStateWord()
{
    LibraryStateWord.exchange(0);
    return 0;
}
