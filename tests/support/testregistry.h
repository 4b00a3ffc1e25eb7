#pragma once
// A test's own registry key, created under a root (the current user's by default) with a name
// no other test or test process uses, and removed with everything below it when the fixture goes.

#include <windows.h>

#include <string>
#include <vector>

class TestRegistryKey {
public:
    explicit TestRegistryKey(HKEY root = HKEY_CURRENT_USER);
    ~TestRegistryKey();
    TestRegistryKey(const TestRegistryKey&) = delete;
    TestRegistryKey& operator=(const TestRegistryKey&) = delete;

    HKEY Root() const { return root_; }
    // The key's path under the root, for example "Software\QuendaShellTests\1234-5".
    const std::wstring& SubkeyPath() const { return subkeyPath_; }
    // The key itself, open with full access.
    HKEY Handle() const { return key_; }

private:
    HKEY root_;
    std::wstring subkeyPath_;
    HKEY key_ = nullptr;
};

// While it lives, this process's HKEY_CURRENT_USER stands for a fresh key of its own
// (RegOverridePredefKey): a test can create, change and delete the current user's keys, whole
// key paths included, without touching what other test processes read.
class CurrentUserOverride {
public:
    CurrentUserOverride();
    ~CurrentUserOverride();
    CurrentUserOverride(const CurrentUserOverride&) = delete;
    CurrentUserOverride& operator=(const CurrentUserOverride&) = delete;

    bool Active() const { return active_; }

private:
    TestRegistryKey key_;
    bool active_ = false;
};

// Whether the key exists under the root.
bool RegistryKeyExists(HKEY root, const std::wstring& subkey);
// The names of a key's subkeys; none when the key is missing.
std::vector<std::wstring> RegistrySubkeyNames(HKEY root, const std::wstring& subkey);
// Reads a value; false when the key or the value is missing. type and bytes get what is stored.
bool ReadRegistryValue(HKEY root, const std::wstring& subkey, const std::wstring& name,
                       DWORD& type, std::string& bytes);
// Writes a REG_DWORD or a REG_SZ value, creating the key when needed.
bool WriteRegistryDword(HKEY root, const std::wstring& subkey, const std::wstring& name,
                        DWORD value);
bool WriteRegistryString(HKEY root, const std::wstring& subkey, const std::wstring& name,
                         const std::wstring& value);
// Writes a value of any type with the given bytes, creating the key when needed.
bool WriteRegistryBytes(HKEY root, const std::wstring& subkey, const std::wstring& name,
                        DWORD type, const std::string& bytes);
// Removes a value; a missing one is fine.
void DeleteRegistryValue(HKEY root, const std::wstring& subkey, const std::wstring& name);
