#include "shellext/overlay/overlayicons.h"

#include <shlwapi.h>
#include <strsafe.h>

#include <string>

#include "common/utilexternal.h"
#include "shellext/core/logger.h"
#include "shellext/core/sharedfolder.h"

const wchar_t* const OverlayIconFileTable[4] = {L"done.ico", L"", L"ro.ico", L"rw.ico"};

namespace {

// The icon groups of the DLL by position: done, placeholder page, read-only, read-write.
constexpr int32_t kDoneIconIndex = 0;
constexpr int32_t kReadOnlyIconIndex = 2;
constexpr int32_t kReadWriteIconIndex = 3;

// Copies the whole text with its terminating null when it fits; otherwise leaves the empty text
// (never a cut path, which could name another file) and answers the shortage.
HRESULT CopyWholeText(const std::wstring& text, PWSTR buffer, int cchMax)
{
    const HRESULT hr = StringCchCopyW(buffer, static_cast<size_t>(cchMax), text.c_str());
    if (FAILED(hr))
        buffer[0] = L'\0';
    return hr;
}

}  // namespace

STDMETHODIMP IconOverlayBase::QueryInterface(REFIID riid, void** ppv)
{
    LogMessage(L"IconOverlayBase::QueryInterface");
    return QueryOfferedInterface({{IID_IShellIconOverlayIdentifier, this}}, riid, ppv);
}

STDMETHODIMP_(ULONG) IconOverlayBase::AddRef()
{
    return AddReference();
}

STDMETHODIMP_(ULONG) IconOverlayBase::Release()
{
    return ReleaseReference(this);
}

STDMETHODIMP IconOverlayBase::IsMemberOf(PCWSTR pwszPath, DWORD)
{
    LogMessage(L"ShellFolderOverlayIcon %s", pwszPath);
    try {
        const std::wstring path = pwszPath ? pwszPath : L"";
        // The path itself is taken as the root; without a record the defaults stay and fail the
        // type test below.
        FolderIdentity identity;
        ReadFolderIdentity(path, identity);
        const bool member = IsSharedFolderRoot(path) && identity.type == folderType &&
                            identity.owner == GetCurrentUserName() && IsOverlayEnabled();
        LogMessage(member ? L"OK" : L"FALSE");
        return member ? S_OK : S_FALSE;
    } catch (...) {
        return S_FALSE;
    }
}

STDMETHODIMP IconOverlayBase::GetOverlayInfo(PWSTR pwszIconFile, int cchMax, int* pIndex,
                                             DWORD* pdwFlags)
{
    if (!pwszIconFile || !pIndex || !pdwFlags)
        return E_POINTER;
    if (cchMax < 1)
        return E_INVALIDARG;
    try {
        const std::wstring iconFile = FileBesideModule(ModulePath, OverlayIconFileTable[iconIndex]);
        if (PathFileExistsW(iconFile.c_str())) {
            const HRESULT hr = CopyWholeText(iconFile, pwszIconFile, cchMax);
            if (FAILED(hr))
                return hr;
            *pdwFlags = ISIOI_ICONFILE;
            return S_OK;
        }
        const HRESULT hr = CopyWholeText(ModulePath, pwszIconFile, cchMax);
        if (FAILED(hr))
            return hr;
        *pIndex = iconIndex;
        *pdwFlags = ISIOI_ICONFILE | ISIOI_ICONINDEX;
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

STDMETHODIMP IconOverlayBase::GetPriority(int* pIPriority)
{
    if (!pIPriority)
        return E_POINTER;
    *pIPriority = 0;
    return S_OK;
}

ShellRWFolderOverlayIcon::ShellRWFolderOverlayIcon()
{
    iconIndex = kReadWriteIconIndex;
    folderType = kReadWriteFolderType;
}

ShellROFolderOverlayIcon::ShellROFolderOverlayIcon()
{
    iconIndex = kReadOnlyIconIndex;
    folderType = kReadOnlyFolderType;
}

ShellDoneOverlayIcon::ShellDoneOverlayIcon()
{
    iconIndex = kDoneIconIndex;
}

STDMETHODIMP ShellDoneOverlayIcon::IsMemberOf(PCWSTR pwszPath, DWORD)
{
    LogMessage(L"ShellDoneOverlayIcon %s", pwszPath);
    try {
        const std::wstring path = pwszPath ? pwszPath : L"";
        // The cheap tests first: Explorer asks for every item it shows.
        if (!IsExistingFile(path.c_str()) || path.size() <= 4 || !IsOverlayEnabled())
            return S_FALSE;
        // Placeholders show their own icon; only the exact lower-case extension makes one.
        // GetPathExtension answers the extension without its dot.
        const std::optional<std::wstring_view> extension = GetPathExtension(path);
        if (extension && *extension == std::wstring_view(kPlaceholderExtension + 1))
            return S_FALSE;
        if (!IsExistingFile(path.c_str()))
            return S_FALSE;
        const std::wstring root = FindSharedFolderRoot(path);
        if (root.empty())
            return S_FALSE;
        // Files of read-only and read-write folders alike; the owner must be the user exactly.
        FolderIdentity identity;
        ReadFolderIdentity(root, identity);
        if (!identity.selective || identity.owner != GetCurrentUserName())
            return S_FALSE;
        return IsExistingFile(path.c_str()) ? S_OK : S_FALSE;
    } catch (...) {
        return S_FALSE;
    }
}

bool IsOverlayEnabled() noexcept
{
    // The current user's key in the process's own registry view, whatever RegistryRoot says.
    RegKeyHolder key;
    if (!key.Open(HKEY_CURRENT_USER, kProductKeyPath, KEY_READ))
        return false;
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof(value);
    // The type is not looked at. A failed query (a value of more than four bytes among them)
    // leaves the buffer undefined, so only a successful one counts.
    const LONG status = RegQueryValueExW(key.Get(), L"EnableOverlay", nullptr, &type,
                                         reinterpret_cast<BYTE*>(&value), &size);
    return status == ERROR_SUCCESS && value != 0;
}

std::optional<std::wstring_view> GetPathExtension(std::wstring_view text) noexcept
{
    for (size_t i = text.size(); i-- > 0;) {
        if (text[i] == L'\\')
            return std::nullopt;
        if (text[i] == L'.')
            return text.substr(i + 1);
    }
    return std::nullopt;
}

bool IsExistingFile(const wchar_t* path) noexcept
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
