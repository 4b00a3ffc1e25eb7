#pragma once
// Thin routines over the operating system: the owner of a file handle, folder trees and full
// paths, named mutexes, the product's registry key, the user's name and UI language, Unix time,
// the delete-pending test of an open file and the system functions bound at run time (among them
// NtQueryInformationFile, which the file utilities use too).
//
// The routines report failure by their answers (false, 0, null or the empty text), never by
// exceptions, and log nothing. Texts answered as bare pointers come from the C heap; the caller
// frees them with free (or adopts them with TakeWideString, or holds them in a HeapWideText).

#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// ---- Folders, paths and files ----

// Closes a valid handle and leaves INVALID_HANDLE_VALUE in its place.
void CloseHandleIfValid(HANDLE* handle);

// Owns a Win32 file handle (INVALID_HANDLE_VALUE when empty) and closes it when it goes.
class ScopedFileHandle {
public:
    ScopedFileHandle() = default;
    explicit ScopedFileHandle(HANDLE handle) : handle_(handle) {}
    ~ScopedFileHandle() { Reset(); }
    ScopedFileHandle(ScopedFileHandle&& other) noexcept : handle_(other.Release()) {}
    ScopedFileHandle& operator=(ScopedFileHandle&& other) noexcept
    {
        Reset(other.Release());
        return *this;
    }
    ScopedFileHandle(const ScopedFileHandle&) = delete;
    ScopedFileHandle& operator=(const ScopedFileHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool IsValid() const { return handle_ != INVALID_HANDLE_VALUE; }
    // Gives up ownership without closing.
    HANDLE Release()
    {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }
    void Reset(HANDLE handle = INVALID_HANDLE_VALUE);

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Owns a kernel object handle that is null when empty (a mutex, an event, a process or thread).
struct KernelHandleCloser {
    void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using ScopedKernelHandle = std::unique_ptr<void, KernelHandleCloser>;

// Creates every folder that the path names up to its last backslash (pass a trailing '\' to
// create the whole path). The root is skipped: a drive ("C:\"), the long-path prefixes
// ("\\?\", "\\?\C:\") and the server and share of a network path ("\\srv\sh\",
// "\\?\UNC\srv\sh\"). Folders that exist already are fine; anything else in the way is not.
bool CreateDirectoryTree(const wchar_t* path);
// Where CreateDirectoryTree begins its walk: the index behind the path's root. False when the
// server and share of a network path are not both followed by a backslash.
bool FindDirectoryTreeStart(const wchar_t* path, size_t& start);

// The full canonical form of a text: relative texts (those not beginning with "\\" or a drive
// letter and ':') are appended to the current directory, '/' becomes '\', and "." and empty
// components go, each ".." with the component before it (never with the drive at the start).
// Null gives null; the result is also null when storage cannot be had.
wchar_t* MakeFullPath(const wchar_t* text);
// True for a text that begins with two backslashes or with an ASCII letter and ':'.
bool IsAbsolutePath(const wchar_t* text);
// The process's current directory, or "." when it cannot be read.
wchar_t* GetCurrentDirectoryText();
// The first name "<prefix>.<n>.<suffix>" (n counting up from the tick count) that is not an
// existing file; the name of an existing folder is answered too. Null when storage runs out.
wchar_t* UniqueTempName(const wchar_t* prefix, const wchar_t* suffix);
// Writes the bytes as the whole new content of the file. An existing file is replaced only once
// the new content is complete: it is written to "<path>.new" first, which then takes the file's
// place (its old content kept under a backup name "<path>.<n>.tmp" until then). Neither the
// ".new" nor the backup file stays after a success; after a failure the old content is still
// there, under the path or (when the path lost it) under the backup name.
bool WriteFileSafely(const wchar_t* path, const void* data, uint32_t count);
// Replaces the target (which must exist) by a copy of the source, made as "<target>.new" and
// put in place with a backup as above; false, with the target untouched, when the copy fails.
bool ReplaceFileSafely(const wchar_t* source, const wchar_t* target);
// Whether the open file is marked for deletion; false for an invalid handle or a failed query.
bool IsDeletePendingByHandle(HANDLE file);
// 0 when the text begins with "\\?\", else the sign of the first difference (as wcsncmp);
// not 0 for null.
int HasLongPathPrefix(const wchar_t* text);

// ---- Names, registry and time ----

// Whether a mutex of this name exists (it is opened with the right to wait only, then closed).
bool IsNamedMutexPresent(std::wstring name);

// The product's key, opened in the 64-bit view by the readers here.
inline constexpr wchar_t kProductKeyPath[] = L"Software\\Marveth\\Quenda";
inline constexpr REGSAM kProductKeyAccess = KEY_READ | KEY_WOW64_64KEY;
inline constexpr wchar_t kLogSwitchValueName[] = L"ShellExtLog";

// Reads the DWORD "ShellExtLog" of an open key into the value's four bytes. True only when it is
// there with the type REG_DWORD and fits; otherwise the value is left as it was. A REG_DWORD of
// fewer than four bytes replaces only that many of the value's low-order bytes (none for an
// empty one).
bool QueryLogSwitchValue(HKEY key, uint32_t& value);
// Closes the key held (if any), then opens the product key under the root into it; on failure
// the holder is null.
bool OpenProductKey(HKEY& key, HKEY root);
// Closes the key when it is set and makes the holder null.
void CloseRegKey(HKEY& key);
// Makes the holder null without closing the key.
void ClearRegKeyHolder(HKEY& key);

// Owns an open registry key and closes it when it goes.
class RegKeyHolder {
public:
    RegKeyHolder() = default;
    explicit RegKeyHolder(HKEY key) : key_(key) {}
    ~RegKeyHolder() { CloseRegKey(key_); }
    RegKeyHolder(const RegKeyHolder&) = delete;
    RegKeyHolder& operator=(const RegKeyHolder&) = delete;
    RegKeyHolder(RegKeyHolder&& other) noexcept : key_(other.key_) { ClearRegKeyHolder(other.key_); }
    RegKeyHolder& operator=(RegKeyHolder&& other) noexcept;

    // RegOpenKeyExW of the subkey into this holder (closing the key held before).
    bool Open(HKEY root, const wchar_t* subkey, REGSAM access);
    HKEY Get() const { return key_; }
    // The held handle itself, for the routines above that take a key holder.
    HKEY& Handle() { return key_; }
    explicit operator bool() const { return key_ != nullptr; }

private:
    HKEY key_ = nullptr;
};

// The user's name (GetUserNameW into 256 characters); the empty text on failure.
std::wstring GetCurrentUserName();
// The locale information of the given type (GetLocaleInfoEx) of the user's first preferred UI
// language; the empty text when anything fails or there is no preferred UI language.
std::wstring GetUiLocaleName(LCTYPE type);
std::wstring GetUiLanguageName();  // ISO 639 name, such as "fr"
std::wstring GetUiCountryName();   // ISO 3166 name, such as "FR"

// "yyyy-MM-dd HH:mm:ss.mmm" of the time in the user's locale, such as 2024-05-01 13:02:09.045.
std::string& FormatDateTime(const SYSTEMTIME& time, std::string& out);

// Seconds from 1601-01-01 to 1970-01-01, and FILETIME units per second.
inline constexpr uint64_t kUnixEpochAsFileTimeSeconds = 11644473600ull;
inline constexpr uint64_t kFileTimeUnitsPerSecond = 10000000ull;

// The current UTC time in whole seconds since 1970-01-01; 0 on failure.
uint32_t GetUnixTime();
// A FILETIME in whole seconds since 1970-01-01; 0 for a time that 32 bits of such seconds cannot
// hold (before 1970 or after 2106) or when the conversion function cannot be bound.
uint32_t FileTimeToUnixTime(FILETIME time);
// out = (seconds + 11644473600) * 10,000,000; answers seconds + 11644473600.
int64_t UnixTimeToFileTime(uint64_t seconds, FILETIME& out);

struct LocalTimeParts {
    SYSTEMTIME local;
    SYSTEMTIME utc;
    uint64_t seconds;  // since 1970-01-01
};
// Stores the seconds and the moment as UTC and as local time (in the current time zone).
LocalTimeParts& UnixTimeToLocalTime(LocalTimeParts& out, uint64_t seconds);

// ---- System functions bound at run time ----

// Packed list of the functions bound at run time: a module name and its NUL, then each function
// name of that module with its NUL, then a NUL that ends the module's group; an empty module name
// ends the list.
inline constexpr char RuntimeImportList[] = "ntdll.dll\0"
                                            "RtlTimeToSecondsSince1970\0"
                                            "\0";

// One slot per function of RuntimeImportList, in list order.
enum RuntimeImportSlot : size_t {
    kRtlTimeToSecondsSince1970Slot,
    kRuntimeImportSlotCount
};

constexpr size_t CountRuntimeImports(const char* list)
{
    size_t functions = 0;
    while (*list) {
        while (*list++) {}  // the module name
        while (*list) {
            while (*list++) {}
            ++functions;
        }
        ++list;  // the end of the group
    }
    return functions;
}
static_assert(CountRuntimeImports(RuntimeImportList) == kRuntimeImportSlotCount,
              "one slot per function of the run-time import list");

// Null until bound; bound by the first caller that needs a slot, kept for the process.
extern std::atomic<FARPROC> RuntimeImportTable[kRuntimeImportSlotCount];

using RtlTimeToSecondsSince1970Function = BOOLEAN(NTAPI*)(PLARGE_INTEGER time, PULONG seconds);

// Binds every slot of RuntimeImportTable from slot 0 on. False at once when a module cannot be
// loaded; a missing function leaves its slot null and makes the answer false. Loaded modules are
// never freed.
bool LoadDynamicImports();

// A function address from GetProcAddress, as the function type it has.
template <typename Function>
Function FunctionCast(FARPROC address)
{
    // Through the generic function type, which converts to any other without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

using NtQueryInformationFileFunction = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                                        FILE_INFORMATION_CLASS);

// NtQueryInformationFile of ntdll, looked up anew on every call; null when it cannot be found.
NtQueryInformationFileFunction ResolveNtQueryInformationFile();

// ---- Others ----

// An IPv4 or IPv6 endpoint as the formatter's address conversions read it.
struct SocketAddress {
    uint8_t family;        // 2 for IPv4, any other value for IPv6
    uint8_t address[16];   // network order; IPv4 in its IPv4-mapped form ::ffff:a.b.c.d
    uint16_t port;         // host order
    uint64_t reserved;
};
SocketAddress& MakeIPv4SocketAddress(SocketAddress& out, uint32_t address, uint16_t port);

// Reads 2 * count hexadecimal digits into count bytes, the first digit of each pair in the high
// half. False at the first other character, which ends the reading (so a terminator before the
// last digit is never passed); the bytes before it are written already.
bool DecodeHexDigits(const char* digits, uint8_t* bytes, size_t count);

// Reads 40 hexadecimal digits into 20 bytes, the first digit of each pair in the high half.
// False at the first other character (the bytes before it are written already); true only when
// the terminator follows the 40th digit.
bool ParseHashHex(uint8_t (&out)[20], const char* text);

// A copy of the bytes on the C heap; null for null, or when storage cannot be had.
void* DuplicateMemory(const void* source, size_t count);

// Writes the empty text into the buffer; answers 0.
int ClearWideText(wchar_t* buffer);

// A library-wide state word that only ResetLibraryStateWord touches; it answers 0.
extern std::atomic<uint32_t> LibraryStateWord;
uint32_t ResetLibraryStateWord();
