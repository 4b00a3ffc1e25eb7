#pragma once
// Shared pieces of the overlay tests: the module path the handlers read, the answer of
// GetOverlayInfo, the user's name, and the built overlay DLL (overlaydll.h).

#include <windows.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <string>

#include "tests/overlay/overlaydll.h"

// While it lives, ModulePath is the given path (as the DLL's own path would be).
class ScopedModulePath {
public:
    explicit ScopedModulePath(const std::wstring& path);
    ~ScopedModulePath();
    ScopedModulePath(const ScopedModulePath&) = delete;
    ScopedModulePath& operator=(const ScopedModulePath&) = delete;

private:
    std::wstring saved_;
};

// What GetOverlayInfo answered, with a buffer of MAX_PATH characters as the shell passes.
struct OverlayInfo {
    HRESULT hr = E_FAIL;
    std::wstring iconFile;
    int index = 0;
    DWORD flags = 0;
};
// The index GetOverlayInfo starts from: it stays when no index is answered.
constexpr int kUntouchedIndex = -77;
OverlayInfo GetInfo(IShellIconOverlayIdentifier* overlay);

// The user's name as the system gives it (GetUserNameW), independently of the code under test.
std::wstring UserName();
// The bytes of a REG_SZ value: the text and its terminating null.
std::string RegistryTextBytes(const std::wstring& text);
