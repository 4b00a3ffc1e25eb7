#pragma once
// A test's own registry key, created under a root (the current user's by default) with a name
// no other test or test process uses, and removed with everything below it when the fixture goes.

#include <windows.h>

#include <string>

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

// Whether the key exists under the root.
bool RegistryKeyExists(HKEY root, const std::wstring& subkey);
// Reads a value; false when the key or the value is missing. type and bytes get what is stored.
bool ReadRegistryValue(HKEY root, const std::wstring& subkey, const std::wstring& name,
                       DWORD& type, std::string& bytes);
// Writes a REG_DWORD or a REG_SZ value, creating the key when needed.
bool WriteRegistryDword(HKEY root, const std::wstring& subkey, const std::wstring& name,
                        DWORD value);
bool WriteRegistryString(HKEY root, const std::wstring& subkey, const std::wstring& name,
                         const std::wstring& value);
// Removes a value; a missing one is fine.
void DeleteRegistryValue(HKEY root, const std::wstring& subkey, const std::wstring& name);
