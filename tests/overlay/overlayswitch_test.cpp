#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>

#include "shellext/overlay/overlayicons.h"
#include "tests/overlay/overlaytesting.h"
#include "tests/support/testregistry.h"

// The user's switch "EnableOverlay", read from the current user's product key only. Each test
// gives the process a current-user key of its own, so the product key can be missing too.

namespace {

const wchar_t kProductKey[] = L"Software\\Marveth\\Quenda";
const wchar_t kSwitch[] = L"EnableOverlay";

std::string DwordBytes(DWORD value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

// A value of the machine's product key for as long as the object lives; what was there before
// (the key, the value) comes back afterwards.
class MachineValue {
public:
    MachineValue(const wchar_t* name, DWORD value) : name_(name)
    {
        keyExisted_ = RegistryKeyExists(HKEY_LOCAL_MACHINE, kProductKey);
        DWORD type = 0;
        std::string bytes;
        if (ReadRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, name_, type, bytes))
            saved_.emplace(type, bytes);
        written_ = WriteRegistryDword(HKEY_LOCAL_MACHINE, kProductKey, name_, value);
    }
    ~MachineValue()
    {
        if (saved_)
            WriteRegistryBytes(HKEY_LOCAL_MACHINE, kProductKey, name_, saved_->first,
                               saved_->second);
        else
            DeleteRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, name_);
        if (!keyExisted_)
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, kProductKey);
    }
    MachineValue(const MachineValue&) = delete;
    MachineValue& operator=(const MachineValue&) = delete;
    bool Written() const { return written_; }

private:
    std::wstring name_;
    bool keyExisted_ = false;
    bool written_ = false;
    std::optional<std::pair<DWORD, std::string>> saved_;
};

}  // namespace

TEST(OverlaySwitch, IsOnOnlyForANonZeroValueOfTheCurrentUser)
{
    struct Case {
        const char* name;
        bool makeKey;
        std::optional<DWORD> type;  // none: no value
        std::string bytes;
        bool enabled;
    };
    const Case cases[] = {
        {"no product key", false, std::nullopt, "", false},
        {"no value", true, std::nullopt, "", false},
        {"DWORD 0", true, REG_DWORD, DwordBytes(0), false},
        {"DWORD 1", true, REG_DWORD, DwordBytes(1), true},
        {"DWORD 2", true, REG_DWORD, DwordBytes(2), true},
        {"DWORD 0xFFFFFFFF", true, REG_DWORD, DwordBytes(0xFFFFFFFFu), true},
        // The type is not looked at: the text "0" is its character's non-zero code unit.
        {"text 0", true, REG_SZ, RegistryTextBytes(L"0"), true},
        {"binary zeros", true, REG_BINARY, std::string(2, '\0'), false},
        {"binary 1", true, REG_BINARY, std::string(1, '\x01'), true},
        {"empty binary", true, REG_BINARY, std::string(), false},
        // More than four bytes do not fit the switch: the query fails and the switch is off.
        {"QWORD 1", true, REG_QWORD, std::string("\x01\0\0\0\0\0\0\0", 8), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurrentUserOverride user;
        ASSERT_TRUE(user.Active());
        ASSERT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, kProductKey));
        if (c.makeKey) {
            // The product key holds other values of the application.
            ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, L"ShellExtLog", 1));
        }
        if (c.type) {
            ASSERT_TRUE(WriteRegistryBytes(HKEY_CURRENT_USER, kProductKey, kSwitch, *c.type, c.bytes));
        }
        EXPECT_EQ(IsOverlayEnabled(), c.enabled);
    }
}

TEST(OverlaySwitch, IsReadAgainOnEveryCall)
{
    CurrentUserOverride user;
    ASSERT_TRUE(user.Active());
    for (DWORD value : {1u, 0u, 5u}) {
        ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, kSwitch, value));
        EXPECT_EQ(IsOverlayEnabled(), value != 0) << value;
    }
    DeleteRegistryValue(HKEY_CURRENT_USER, kProductKey, kSwitch);
    EXPECT_FALSE(IsOverlayEnabled());
}

TEST(OverlaySwitch, TheMachinesValueHasNoEffect)
{
    CurrentUserOverride user;
    ASSERT_TRUE(user.Active());
    MachineValue machine(kSwitch, 1);
    ASSERT_TRUE(machine.Written());
    EXPECT_FALSE(IsOverlayEnabled());
    ASSERT_TRUE(WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, kSwitch, 0));
    EXPECT_FALSE(IsOverlayEnabled());
}
