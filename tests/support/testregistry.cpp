#include "tests/support/testregistry.h"

#include <atomic>

namespace {

std::atomic<unsigned> keyCounter{0};

class OpenedKey {
public:
    OpenedKey(HKEY root, const std::wstring& subkey, REGSAM access, bool create)
    {
        const LONG status =
            create ? RegCreateKeyExW(root, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     access, nullptr, &key_, nullptr)
                   : RegOpenKeyExW(root, subkey.c_str(), 0, access, &key_);
        if (status != ERROR_SUCCESS)
            key_ = nullptr;
    }
    ~OpenedKey()
    {
        if (key_)
            RegCloseKey(key_);
    }
    OpenedKey(const OpenedKey&) = delete;
    OpenedKey& operator=(const OpenedKey&) = delete;
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

}  // namespace

TestRegistryKey::TestRegistryKey(HKEY root) : root_(root)
{
    subkeyPath_ = L"Software\\QuendaShellTests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                  std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(keyCounter++);
    if (RegCreateKeyExW(root_, subkeyPath_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key_, nullptr) != ERROR_SUCCESS)
        key_ = nullptr;
}

TestRegistryKey::~TestRegistryKey()
{
    if (key_)
        RegCloseKey(key_);
    RegDeleteTreeW(root_, subkeyPath_.c_str());
    RegDeleteKeyW(root_, subkeyPath_.c_str());
    // The common parent goes when no other test's key is left in it.
    RegDeleteKeyW(root_, L"Software\\QuendaShellTests");
}

CurrentUserOverride::CurrentUserOverride()
{
    active_ = key_.Handle() &&
              RegOverridePredefKey(HKEY_CURRENT_USER, key_.Handle()) == ERROR_SUCCESS;
}

CurrentUserOverride::~CurrentUserOverride()
{
    // The real key comes back before the test key under it is removed.
    if (active_)
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
}

bool RegistryKeyExists(HKEY root, const std::wstring& subkey)
{
    return OpenedKey(root, subkey, KEY_READ, false).Get() != nullptr;
}

std::vector<std::wstring> RegistrySubkeyNames(HKEY root, const std::wstring& subkey)
{
    std::vector<std::wstring> names;
    OpenedKey key(root, subkey, KEY_READ, false);
    if (!key.Get())
        return names;
    wchar_t name[256];  // the longest key name the registry allows, and its null
    for (DWORD i = 0;; ++i) {
        DWORD length = 256;
        if (RegEnumKeyExW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

bool ReadRegistryValue(HKEY root, const std::wstring& subkey, const std::wstring& name,
                       DWORD& type, std::string& bytes)
{
    OpenedKey key(root, subkey, KEY_READ, false);
    if (!key.Get())
        return false;
    DWORD size = 0;
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    bytes.assign(size, '\0');
    if (RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(&bytes[0]), &size) != ERROR_SUCCESS)
        return false;
    bytes.resize(size);
    return true;
}

bool WriteRegistryDword(HKEY root, const std::wstring& subkey, const std::wstring& name,
                        DWORD value)
{
    OpenedKey key(root, subkey, KEY_WRITE, true);
    return key.Get() && RegSetValueExW(key.Get(), name.c_str(), 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&value),
                                       sizeof(value)) == ERROR_SUCCESS;
}

bool WriteRegistryString(HKEY root, const std::wstring& subkey, const std::wstring& name,
                         const std::wstring& value)
{
    OpenedKey key(root, subkey, KEY_WRITE, true);
    return key.Get() &&
           RegSetValueExW(key.Get(), name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool WriteRegistryBytes(HKEY root, const std::wstring& subkey, const std::wstring& name,
                        DWORD type, const std::string& bytes)
{
    OpenedKey key(root, subkey, KEY_WRITE, true);
    return key.Get() && RegSetValueExW(key.Get(), name.c_str(), 0, type,
                                       reinterpret_cast<const BYTE*>(bytes.data()),
                                       static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

void DeleteRegistryValue(HKEY root, const std::wstring& subkey, const std::wstring& name)
{
    OpenedKey key(root, subkey, KEY_SET_VALUE, false);
    if (key.Get())
        RegDeleteValueW(key.Get(), name.c_str());
}
