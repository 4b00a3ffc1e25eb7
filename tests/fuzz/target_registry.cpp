// The registry values that the DLLs read, of any type and size: the log switch "ShellExtLog"
// under the product key of RegistryRoot, the overlay switch "EnableOverlay" under the user's
// product key, and the user's "InstallLocation" under the application's uninstall key, each
// also with its key or its value missing. The answers must be the ones the readers' rules give
// for the bytes stored. The current user's registry is a key of this process's own.

#include "tests/fuzz/fuzzing.h"
#include "tests/support/testregistry.h"

#include "shellext/contextmenu/commanddelivery.h"
#include "shellext/core/logger.h"
#include "shellext/overlay/overlayicons.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

const wchar_t kProductKey[] = L"Software\\Marveth\\Quenda";

struct Reader {
    const wchar_t* key;
    const wchar_t* value;
};
const Reader kReaders[] = {
    {kProductKey, L"ShellExtLog"},
    {kProductKey, L"EnableOverlay"},
    {UninstallKeyPath, InstallLocationValueName},
};
constexpr size_t kReaderCount = sizeof kReaders / sizeof kReaders[0];

enum Presence : uint8_t { kStored, kNoValue, kNoKey };

// An input: the reader, what is there, the value's type (32 bits, little-endian) and its data.
struct Stored {
    size_t reader = 0;
    Presence presence = kStored;
    DWORD type = REG_DWORD;
    std::string data;
};

Stored Decode(const std::string& input)
{
    Stored stored;
    if (input.size() < 6)
        return stored;
    stored.reader = static_cast<unsigned char>(input[0]) % kReaderCount;
    stored.presence = static_cast<Presence>(static_cast<unsigned char>(input[1]) % 3);
    std::memcpy(&stored.type, input.data() + 2, 4);
    stored.data = input.substr(6);
    return stored;
}

// The first four bytes of the data over a preset, as a query into four bytes leaves them; false
// when the value does not fit (the query fails).
bool QueryFour(const Stored& stored, uint32_t& value)
{
    if (stored.presence != kStored || stored.data.size() > 4)
        return false;
    std::memcpy(&value, stored.data.data(), stored.data.size());
    return true;
}

uint32_t ExpectedLogSwitch(const Stored& stored)
{
    uint32_t value = 1;
    uint32_t queried = 1;
    if (QueryFour(stored, queried) && stored.type == REG_DWORD)
        value = queried;
    return value;
}

bool ExpectedOverlaySwitch(const Stored& stored)
{
    uint32_t value = 0;
    return QueryFour(stored, value) && value != 0;
}

// Text of a REG_SZ that fits 260 units with its terminator, up to the first NUL.
std::wstring ExpectedInstallLocation(const Stored& stored)
{
    constexpr size_t kUnits = 260;
    if (stored.presence != kStored || stored.type != REG_SZ || stored.data.size() > kUnits * sizeof(wchar_t))
        return std::wstring();
    std::wstring units(stored.data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(units.data(), stored.data.data(), units.size() * sizeof(wchar_t));
    const size_t length = std::min(units.find(L'\0'), units.size());
    return length == kUnits ? std::wstring() : units.substr(0, length);
}

class RegistryTarget final : public FuzzTarget {
public:
    const char* Name() const override { return "registry"; }
    const char* Description() const override
    {
        return "registry values of any type and size that the DLLs read, against the readers' rules";
    }

    void Setup() override
    {
        registry = std::make_unique<CurrentUserOverride>();
        FUZZ_CHECK(registry->Active(), "cannot give the current user's registry a key of its own");
    }

    void Teardown() override { registry.reset(); }

    std::string Generate(Rng& rng) override
    {
        static const DWORD types[] = {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_DWORD_BIG_ENDIAN,
                                      REG_LINK, REG_MULTI_SZ, REG_QWORD, 0x7FFFFFFF, 0xFFFFFFFF};
        static const size_t sizes[] = {0, 1, 2, 3, 4, 5, 7, 8, 16, 518, 519, 520, 521, 522, 1024, 70000};
        const auto reader = static_cast<char>(rng.Below(kReaderCount));
        const auto presence = static_cast<char>(rng.OneIn(8) ? 1 + rng.Below(2) : 0);
        DWORD type = rng.OneIn(10) ? static_cast<DWORD>(rng.Next()) : types[rng.Below(sizeof types / sizeof types[0])];
        if (rng.OneIn(2))
            type = reader == 2 ? REG_SZ : REG_DWORD;
        const size_t size = rng.OneIn(2) ? sizes[rng.Below(sizeof sizes / sizeof sizes[0])]
                                         : static_cast<size_t>(rng.SkewedBelow(600));
        std::string data;
        const uint64_t fill = rng.Below(4);
        for (size_t i = 0; i < size; ++i) {
            if (fill == 0)
                data += static_cast<char>(rng.Below(256));
            else if (fill == 1)
                data += static_cast<char>(i % 2 ? 0 : 'a' + rng.Below(26));  // UTF-16 letters
            else if (fill == 2)
                data += static_cast<char>(rng.OneIn(4) ? rng.Below(3) : 0);
            else
                data += static_cast<char>(i % 2 ? 0 : rng.OneIn(40) ? 0 : 'C');
        }
        std::string input{reader, presence};
        input.append(reinterpret_cast<const char*>(&type), 4);
        return input + data;
    }

    void Run(const std::string& input) override
    {
        const Stored stored = Decode(input);
        const Reader& reader = kReaders[stored.reader];
        RegDeleteTreeW(HKEY_CURRENT_USER, reader.key);
        RegDeleteKeyW(HKEY_CURRENT_USER, reader.key);
        if (stored.presence != kNoKey) {
            HKEY key = nullptr;
            FUZZ_CHECK(RegCreateKeyExW(HKEY_CURRENT_USER, reader.key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                       nullptr) == ERROR_SUCCESS,
                       "cannot create the key");
            // The system looks at the unit behind a text's data and counts it as the terminator
            // the caller forgot when it is 0: a unit that is not 0 there keeps the data as given.
            const std::string padded = stored.data + "\xFF\xFF";
            LONG status = ERROR_SUCCESS;
            if (stored.presence == kStored)
                status = RegSetValueExW(key, reader.value, 0, stored.type, reinterpret_cast<const BYTE*>(padded.data()),
                                        static_cast<DWORD>(stored.data.size()));
            RegCloseKey(key);
            FUZZ_CHECK(status == ERROR_SUCCESS, "cannot store the value");
        }
        const std::string shown = " for type " + std::to_string(stored.type) + ", " +
                                  std::to_string(stored.data.size()) + " bytes \"" + Printable(stored.data, 40) + "\"";
        switch (stored.reader) {
        case 0: {
            const DWORD expected = ExpectedLogSwitch(stored);
            const DWORD answer = ReadLogSwitch();
            FUZZ_CHECK(answer == expected, "ReadLogSwitch answers " + std::to_string(answer) + ", the rules " +
                                               std::to_string(expected) + shown);
            break;
        }
        case 1: {
            const bool expected = ExpectedOverlaySwitch(stored);
            FUZZ_CHECK(IsOverlayEnabled() == expected, "IsOverlayEnabled answers " + std::to_string(!expected) + shown);
            break;
        }
        default: {
            const std::wstring expected = ExpectedInstallLocation(stored);
            const std::wstring answer = ReadInstallLocation(HKEY_CURRENT_USER);
            FUZZ_CHECK(answer == expected, "ReadInstallLocation answers \"" + Printable(answer) + "\", the rules \"" +
                                               Printable(expected) + "\"" + shown);
            break;
        }
        }
    }

private:
    std::unique_ptr<CurrentUserOverride> registry;
};

RegistryTarget target;
TargetRegistration registration(target);

}  // namespace
