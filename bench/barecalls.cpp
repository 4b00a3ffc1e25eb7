/*
 * Answers small questions about paths, streams, the user and the registry through direct Win32
 * calls, keeping no results between calls, so asking again repeats the system calls. The root
 * search builds on the marker test, and the identity read takes a root such as that search
 * returns. Failures come back as false, empty or default values.
 */
#include "bench/barecalls.h"

namespace {

constexpr wchar_t kMarkerSuffix[] = L"\\.quenda\\ID";

// A missing key or value gives 0 with type REG_NONE, so a caller can tell an absent value from a
// stored 0.
DWORD ReadProductDword(const wchar_t* name, DWORD& type)
{
    HKEY key = nullptr;
    DWORD value = 0;
    type = REG_NONE;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kBareProductKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return value;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        type = REG_NONE;
    RegCloseKey(key);
    return value;
}

}  // namespace

bool BareIsFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool BareIsSharedFolderRoot(const std::wstring& path)
{
    return BareIsFile(path + kMarkerSuffix);
}

std::wstring BareFindRoot(const std::wstring& path)
{
    // The path itself is not tested, its ancestors are: for C:\a\b.txt the markers of C:\a and
    // then C: are queried.
    std::wstring current = path;
    for (size_t separator; (separator = current.rfind(L'\\')) != std::wstring::npos;) {
        current.erase(separator);
        if (BareIsSharedFolderRoot(current))
            return current;
    }
    return std::wstring();
}

bool BareReadStream(const std::wstring& osName, std::string& bytes)
{
    const HANDLE stream = CreateFileW(osName.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (stream == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size{};
    GetFileSizeEx(stream, &size);
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!bytes.empty())
        ReadFile(stream, &bytes[0], static_cast<DWORD>(bytes.size()), &read, nullptr);
    bytes.resize(read);
    CloseHandle(stream);
    return true;
}

bool BareReadIdentity(const std::wstring& root, std::string& bytes)
{
    const std::wstring marker = root + kMarkerSuffix;
    // The second name is tried when the first stream does not open, not when it is merely empty.
    return BareReadStream(marker + L":com.marveth.Quenda", bytes) || BareReadStream(marker + L":_TYPE", bytes);
}

std::wstring BareUserName()
{
    wchar_t name[256];
    DWORD size = 256;
    return GetUserNameW(name, &size) ? std::wstring(name) : std::wstring();
}

bool BareOverlayEnabled()
{
    DWORD type = 0;
    return ReadProductDword(L"EnableOverlay", type) != 0;
}

bool BareFileSharingEnabled()
{
    DWORD type = 0;
    const DWORD value = ReadProductDword(L"ShellMenuFileSharingEnable", type);
    // An absent value has type REG_NONE and so counts as on, unlike the overlay switch, where
    // absent means off.
    return !(type == REG_DWORD && value == 0);
}
