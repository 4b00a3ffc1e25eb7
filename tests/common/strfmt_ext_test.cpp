/*
 * Pins the exact output of the formatter's own conversions: binary and octal integers, fixed-point
 * doubles, percent and URL encoding, counted text, network addresses, hexadecimal bytes and byte
 * sizes. Most tests walk a table of format, argument and expected text and hand each row to
 * ExpectEverywhere. Many rows end in a bar or a second conversion, which shows where the fill
 * stops and that the argument was consumed. The byte-size tests also swap the source of the unit
 * names, a shared setting that has to be put back after use.
 */
#include "common/strfmt_ext.h"

#include "common/utilexternal.h"

#include "tests/support/strfmt_expect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

TEST(StrfmtExtIntegers, BinaryAndOctal)
{
    struct Case {
        const char* format;
        int32_t value;
        const char* expected;
    };
    // Negative values are written as their unsigned bits: -1 in octal is a 3 and ten 7s, which is
    // 32 bits, and 'l' does not widen it. The '#' prefix is 0x even for octal, and '+' adds
    // nothing to binary.
    const Case cases[] = {
        {"%b", 5, "101"},
        {"%b", 0, "0"},
        {"%08b", 5, "00000101"},
        {"%-6b|", 5, "101   |"},
        {"%.4b", 1, "0001"},
        {"%+b", 5, "101"},
        {"%o", 8, "10"},
        {"%#o", 8, "0x10"},
        {"%o", -1, "37777777777"},
        {"%lo", -1, "37777777777"},
    };
    for (const Case& c : cases)
        ExpectEverywhere(c.format, c.expected, c.value);
    ExpectEverywhere("%Lo", "1777777777777777777777", static_cast<int64_t>(-1));
    // Bit 40 lies outside 32 bits, so a value cut to that size would print 0 instead.
    ExpectEverywhere("%Lb", "1" + std::string(40, '0'), static_cast<int64_t>(1) << 40);
    ExpectEverywhere("%b-%d", "11-7", 3, 7);
}

struct DoubleCase {
    const char* format;
    double value;
    const char* expected;
};

// The fill follows the number with or without '-', so 2.25 at width 8 gives "2.3" and five spaces.
// That same 2.25 shows a half rounding away from zero. The ' ' flag puts a 0 in front, not a
// space, and precision 0 keeps the decimal point.
const DoubleCase kDoubleCases[] = {
    {"%f", 1.5, "1.500000"},
    {"%.3f", 1.05, "1.050"},
    {"%8.1f|", 2.25, "2.3     |"},
    {"%-8.1f|", 2.25, "2.3     |"},
    {"%12f|", 3.25, "3.250000    |"},
    {"%.2f", 12.5, "12.50"},
    {"%f", 0.0, "0.000000"},
    {"%f", 2.0, "2.000000"},
    {"%.0f", 2.0, "2."},
    {"%.0f", 2.5, "2.5"},  // a precision of 0 still writes one digit of a non-zero fraction
    {"%f", -1.5, "-1.500000"},
    {"%+f", 1.25, "+1.250000"},
    {"% f", 1.25, "01.250000"},
    {"%.20f", 1.5, "1.50000000000000000000"},
    // A value between -1 and 0 keeps its sign.
    {"%f", -0.5, "-0.500000"},
    {"%+.2f", -0.25, "-0.25"},
    {"%.1f", -0.5, "-0.5"},
    // A fraction that rounds up to a whole unit carries into the integer part.
    {"%.6f", 1.9999999, "2.000000"},
    {"%.6f", -1.9999999, "-2.000000"},
    {"%.6f", -0.9999999, "-1.000000"},
    {"%.2f", 0.999, "1.00"},
    {"%.2f", 9.996, "10.00"},
    // ... or into the digit before it.
    {"%.6f", 1.0999999, "1.100000"},
    {"%.3f", 2.0099999, "2.010"},
    // Values beyond the 64-bit integer part are held at its limit.
    {"%f", 1e30, "9223372036854775807.000000"},
    {"%f", -1e30, "-9223372036854775808.000000"},
};

TEST(StrfmtExtDouble, FixedPointTable)
{
    for (const DoubleCase& c : kDoubleCases)
        ExpectEverywhere(c.format, c.expected, c.value);
}

// Every step rounds to a double, on x86 as on x64: digits kept in extended precision between
// the steps gave 0.42, -9.79, 0.01 and other last digits for these.
TEST(StrfmtExtDouble, DigitsFollowDoubleArithmeticOnBothArchitectures)
{
    // The double nearest to 0.425 lies slightly below it, so exact arithmetic would round to 0.42.
    // The expected 0.43 depends on an intermediate step being rounded to a double first.
    const DoubleCase cases[] = {
        {"%.2f", 0.425, "0.43"},
        {"%.2f", -9.795, "-9.80"},
        {"%.1f", 0.015, "0.02"},
        {"%.12f", 8.8168828953565, "8.816882895357"},
        {"%.15f", -775.97, "-775.970000000000028"},
        {"%.20f", -620.323, "-620.32299999999997900800"},
    };
    for (const DoubleCase& c : cases)
        ExpectEverywhere(c.format, c.expected, c.value);
}

TEST(StrfmtExtDouble, NotANumberAndInfinityWriteNumbersWithoutFault)
{
    // Not-a-number is written as zero, while infinity is held at the same limit as 1e30 in the
    // table above.
    ExpectEverywhere("%f", "0.000000", std::numeric_limits<double>::quiet_NaN());
    ExpectEverywhere("%.1f", "9223372036854775807.0", std::numeric_limits<double>::infinity());
    // The double takes its own argument slot; the next conversion reads the next one.
    ExpectEverywhere("%.1f/%d", "0.5/9", 0.5, 9);
}

TEST(StrfmtExtEncoding, PercentAndUrlForms)
{
    struct Case {
        const char* format;
        const char* text;
        const char* expected;
    };
    // %e encodes every byte, while %U leaves letters, digits and - . _ / ~ as they are; both write
    // lowercase hex digits. Precision counts input bytes, not output characters, so "%.2U" takes
    // "a " and writes four characters. A null text is replaced by <NULL>, which is then cut and
    // encoded like any other text.
    const Case cases[] = {
        {"%e", "a b", "%61%20%62"},
        {"%U", "a b/c~", "a%20b/c~"},
        {"%.2U", "a b", "a%20"},
        {"%U", "AZaz09-._/~", "AZaz09-._/~"},
        {"%U", "a+b=c&d", "a%2bb%3dc%26d"},
        {"%U", "\xE9", "%e9"},
        {"%e", "", ""},
        {"%10U|", "ab", "ab|"},  // width and flags do not apply
        {"%-#10e|", "a", "%61|"},
        {"%e", nullptr, "%3c%4e%55%4c%4c%3e"},
        {"%U", nullptr, "%3cNULL%3e"},
        {"%.3U", nullptr, "%3cNU"},
        {"%.0U|", "abc", "|"},
    };
    for (const Case& c : cases)
        ExpectEverywhere(c.format, c.expected, c.text);

    // With a precision exactly that many bytes are encoded, a zero byte among them.
    const char withZero[] = {'a', 0, 'b'};
    // The array has no terminator, so the precision is also what keeps the read inside it.
    ExpectEverywhere("%.3e", "%61%00%62", withZero);
}

TEST(StrfmtExtEncoding, LongTextsAreEncodedWhole)
{
    std::string text;
    std::string expected;
    // 334 of the 1,000 characters are spaces that grow to three characters each, so the output is
    // 1,668 characters long.
    for (int i = 0; i < 1000; ++i) {
        text += (i % 3 == 0) ? ' ' : 'q';
        expected += (i % 3 == 0) ? "%20" : "q";
    }
    std::string out;
    EXPECT_EQ(FormatToString(out, "%U", text.c_str()), expected);
    ExpectEveryCutIsPrefix("%U|", "a b/c~ d\x01");
    ExpectEveryCutIsPrefix("[%e]", "xyz");
}

TEST(StrfmtExtCountedText, PrecisionIsTheLength)
{
    // The '*' takes its length from the arguments before the text pointer, so the 3 comes first.
    // Unlike the numbers with a fraction, this conversion fills on the left unless '-' is given.
    ExpectEverywhere("%.*m", "abc", 3, "abcdef");
    ExpectEverywhere("%-6.*m|", "xy    |", 2, "xyz");
    ExpectEverywhere("%6.3m|", "   abc|", "abcdef");
    // Without a precision or without a text nothing is written, and the argument is taken.
    ExpectEverywhere("%m%d", "5", "abc", 5);
    ExpectEverywhere("%.2m%d", "5", static_cast<const char*>(nullptr), 5);

    // No terminator is looked for: exactly precision bytes, zero bytes included.
    const char bytes[] = {'a', 0, 'c', 'd'};
    char buffer[16];
    ASSERT_EQ(FormatIntoNarrowBuffer(buffer, sizeof(buffer), "%.3m", bytes), 3);
    // Comparing four bytes covers the terminator after the three copied ones. A string comparison
    // would stop at the zero byte in the middle.
    EXPECT_EQ(std::memcmp(buffer, "a\0c", 4), 0);
}

// The first octet sits in the highest byte of the number, so this is 0xC0A80101.
constexpr uint32_t kPrivateAddress = (192u << 24) | (168u << 16) | (1u << 8) | 1u;

TEST(StrfmtExtAddresses, DottedIPv4)
{
    struct Case {
        const char* format;
        uint32_t address;
        const char* expected;
    };
    // Zero filling applies to each octet, not to the whole address: "%03I" writes 001, and "%05I"
    // writes five digits per octet. With '-' the octets get three digits and the width fills the
    // whole text, so "%-016I" adds one space after 15 characters. A precision also sets the least
    // digits per octet, as in 10.00.00.01.
    const Case cases[] = {
        {"%I", kPrivateAddress, "192.168.1.1"},
        {"%15I|", kPrivateAddress, "192.168.1.1    |"},
        {"%-15I|", kPrivateAddress, "192.168.1.1    |"},
        {"%03I", kPrivateAddress, "192.168.001.001"},
        {"%-016I|", kPrivateAddress, "192.168.001.001 |"},
        {"%-0I", kPrivateAddress, "192.168.001.001"},
        {"%05I", kPrivateAddress, "00192.00168.00001.00001"},
        {"%5I", kPrivateAddress, "192.168.1.1"},
        {"%.2I", 0x0A000001u, "10.00.00.01"},
        {"%I", 0u, "0.0.0.0"},
        {"%I", 0xFFFFFFFFu, "255.255.255.255"},
    };
    for (const Case& c : cases)
        ExpectEverywhere(c.format, c.expected, c.address);
    ExpectEveryCutIsPrefix("%-016I|", kPrivateAddress);
}

TEST(StrfmtExtAddresses, IPv6Text)
{
    uint8_t loopback[16] = {};
    loopback[15] = 1;
    const uint8_t documentation[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    ExpectEverywhere("%V", "::1", loopback);
    // Here the width aligns as it does for text, on the right by default and on the left with '-',
    // unlike the IPv4 conversion, whose fill comes after the address either way.
    ExpectEverywhere("%12V|", "         ::1|", loopback);
    ExpectEverywhere("%-6V|", "::1   |", loopback);
    ExpectEverywhere("%V", "2001:db8::1", documentation);
    ExpectEverywhere("%.4V", "2001", documentation);
    ExpectEverywhere("%V%d", "7", static_cast<const uint8_t*>(nullptr), 7);
}

TEST(StrfmtExtAddresses, SocketAddresses)
{
    SocketAddress ipv4;
    MakeIPv4SocketAddress(ipv4, 0x0A000001u, 80);
    ExpectEverywhere("%A", "10.0.0.1:80", &ipv4);
    ExpectEverywhere("%a", "10.0.0.1", &ipv4);
    ExpectEverywhere("%15A|", "10.0.0.1:80    |", &ipv4);
    ExpectEverywhere("%-15a|", "10.0.0.1       |", &ipv4);
    ExpectEverywhere("%.2A", "10.00.00.01:80", &ipv4);

    SocketAddress ipv6{};
    ipv6.family = 23;
    // Only the last address byte is set, so the other fifteen must start at zero for the text to
    // be ::1.
    ipv6.address[15] = 1;
    ipv6.port = 443;
    ExpectEverywhere("%A", "[::1]:443", &ipv6);
    ExpectEverywhere("%a", "::1", &ipv6);
    ExpectEverywhere("%12a|", "::1         |", &ipv6);  // the fill follows the text
    // The precision cuts only the address, from "::1" to ":"; the brackets and the port stay
    // whole.
    ExpectEverywhere("%.1A", "[:]:443", &ipv6);

    // An IPv4-mapped address is written as IPv4 whatever its family says.
    SocketAddress mapped;
    MakeIPv4SocketAddress(mapped, (1u << 24) | (2u << 16) | (3u << 8) | 4u, 5);
    // The family is overwritten after the address is filled in, so the IPv4 output can only come
    // from the address itself.
    mapped.family = 23;
    ExpectEverywhere("%A", "1.2.3.4:5", &mapped);

    // Both null addresses write nothing and each uses up one argument, which leaves 9 for %d.
    ExpectEverywhere("%A%a%d", "9", static_cast<const SocketAddress*>(nullptr),
                     static_cast<const SocketAddress*>(nullptr), 9);
    ExpectEveryCutIsPrefix("%A|%a", &ipv6, &ipv4);
}

TEST(StrfmtExtHex, ByteVectors)
{
    const std::vector<uint8_t> two = {0x0A, 0xFF};
    const std::vector<uint8_t> empty;
    ExpectEverywhere("%B", "0AFF", &two);
    ExpectEverywhere("%10.5B|", "0AFF|", &two);  // the conversion's width and precision do not apply
    ExpectEverywhere("[%B]", "[]", &empty);
    ExpectEverywhere("[%B]", "[]", static_cast<const std::vector<uint8_t>*>(nullptr));
    // The prefix is repeated before each byte instead of appearing once at the front.
    ExpectEverywhere("%#B", "0x0A0xFF", &two);

    std::vector<uint8_t> many(2000);
    std::string expected;
    for (size_t i = 0; i < many.size(); ++i) {
        // Since 7 is odd, the products modulo 256 run through all byte values in the first 256
        // entries, so each pair of hex digits is checked.
        many[i] = static_cast<uint8_t>(i * 7);
        if (i < 1024) {
            static const char kDigits[] = "0123456789ABCDEF";
            expected += kDigits[many[i] >> 4];
            expected += kDigits[many[i] & 15];
        }
    }
    std::string out;
    EXPECT_EQ(FormatToString(out, "%B", &many), expected) << "only the first 1,024 bytes";
    ExpectEveryCutIsPrefix("%B|", &two);
}

TEST(StrfmtExtHex, Hashes)
{
    uint8_t hash[20];
    for (uint8_t i = 0; i < 20; ++i)
        hash[i] = i;
    ExpectEverywhere("%H", "000102030405060708090A0B0C0D0E0F10111213", hash);
    ExpectEverywhere("%h", "000102030405060708090a0b0c0d0e0f10111213", hash);
    ExpectEverywhere("%50h|", "000102030405060708090a0b0c0d0e0f10111213|", hash);
    ExpectEverywhere("[%H]", "[]", static_cast<const uint8_t*>(nullptr));
    // The twelve bytes not listed are zero, which accounts for the 24 zeros in the expected text.
    const uint8_t high[20] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
    ExpectEverywhere("%H", "FEDCBA9876543210" + std::string(24, '0'), high);
    ExpectEveryCutIsPrefix("%h|", hash);
}

struct SizeCase {
    const char* format;
    int64_t count;
    const char* expected;
};

// Figures are cut, not rounded: 1535 / 1024 is 1.499 and shows as 1.4. The '#' flag keeps three
// significant digits (1.50, 15.0, 150), except that plain bytes stay whole, and %z starts at kB
// even for small counts, so 500 gives 0.4. For the limit, 46116860184273880 x 100 is just above
// 2^62 and the count one lower is just below, which is why adjacent counts change unit.
const SizeCase kSizeCases[] = {
    {"%Z", 0, "0 B"},
    {"%Z", 1023, "1023 B"},
    {"%Z", 1024, "1.0 kB"},
    {"%Z", 1535, "1.4 kB"},
    {"%Z", 1048576, "1.0 MB"},
    {"%Z", 1073741824LL, "1.0 GB"},
    {"%Z", 1099511627776LL, "1.0 TB"},
    {"%Z", 1125899906842624LL, "1.0 PB"},
    {"%Z", 1152921504606846976LL, "1.0 EB"},
    {"%#Z", 1536, "1.50 kB"},
    {"%#Z", 15360, "15.0 kB"},
    {"%#Z", 157286400, "150 MB"},
    {"%#Z", 100, "100 B"},
    {"%z", 500, "0.4 kB"},
    {"%z", 0, "0.0 kB"},
    {"%#z", 0, "0.0 kB"},
    {"%#z", 500, "0.48 kB"},
    {"%10Z|", 1024, "1.0 kB    |"},
    {"%-10Z|", 1024, "1.0 kB    |"},
    {"%3Z|", 1024, "1.0 kB|"},
    {"%+Z", 5, "+5 B"},
    {"% Z", 5, "05 B"},
    {"%Z", -5, "-5 B"},
    // Where count x 100 reaches 2^62 the unit becomes EB.
    {"%Z", 46116860184273879LL, "40.9 PB"},
    {"%Z", 46116860184273880LL, "0.0 EB"},
    {"%#Z", 46116860184273880LL, "0.04 EB"},
    // Counts whose hundredths do not fit 64 bits still give the right figure.
    {"%#Z", INT64_MAX / 100, "0.07 EB"},
    {"%#Z", INT64_MAX / 100 + 1, "0.08 EB"},
    {"%Z", 1000000000000000000LL, "0.8 EB"},
    {"%Z", INT64_MAX, "7.9 EB"},
    {"%#Z", INT64_MAX, "7.99 EB"},
};

TEST(StrfmtExtByteSize, FixedUnitNames)
{
    for (const SizeCase& c : kSizeCases)
        ExpectEverywhere(c.format, c.expected, c.count);
    // The fill counts only the size's own text; the count takes one argument slot.
    ExpectEverywhere("abc%8Z|%d", "abc5 B     |7", static_cast<int64_t>(5), 7);
    ExpectEveryCutIsPrefix("%#10Z|%z", static_cast<int64_t>(1536), static_cast<int64_t>(500));
}

TEST(StrfmtExtByteSize, FormatByteSizeDirectly)
{
    char buffer[32];
    FormatOutput output = FormatOutput::FixedNarrow(buffer, sizeof(buffer) - 1);
    // Width 9 adds two spaces after the seven characters of "15.0 kB".
    FormatByteSize(output, 15360, 9, kFormatHexPrefix);
    EXPECT_EQ(std::string(buffer, output.position), "15.0 kB  ");
    // The second call continues at the output's current position, so its text follows the first. A
    // width of -1 adds no fill, and the flag gives 10 bytes the kB form of %z.
    FormatByteSize(output, 10, -1, kFormatAlwaysUnits);
    EXPECT_EQ(std::string(buffer, output.position), "15.0 kB  0.0 kB");
}

// Installs a unit-name source for one test and puts the fixed names back afterwards.
class UnitNameSourceGuard {
public:
    explicit UnitNameSourceGuard(ByteSizeUnitNameSource source) { SetByteSizeUnitNameSource(source); }
    // Passing null returns to the fixed names, not to a source installed earlier, so an inner
    // guard would also end the effect of an outer one.
    ~UnitNameSourceGuard() { SetByteSizeUnitNameSource(nullptr); }
    // A copy would reset the names when it is destroyed, while the original guard is still in use.
    UnitNameSourceGuard(const UnitNameSourceGuard&) = delete;
    UnitNameSourceGuard& operator=(const UnitNameSourceGuard&) = delete;
};

int UnitNameQueries = 0;

// Counts every query, including those it answers with null, so the test can tell that names are
// not cached.
const wchar_t* TranslatedUnitName(ByteSizeUnit unit)
{
    ++UnitNameQueries;
    switch (unit) {
    case ByteSizeUnit::Kilo: return L"\x041A\x0431";
    case ByteSizeUnit::Mega: return L"Mo";
    default: return nullptr;  // the fixed name stands in
    }
}

TEST(StrfmtExtByteSize, UnitNamesComeFromTheInstalledSource)
{
    UnitNameSourceGuard guard(TranslatedUnitName);
    UnitNameQueries = 0;
    std::wstring wide;
    EXPECT_EQ(FormatToWString(wide, L"%Z", static_cast<int64_t>(2048)), L"2.0 \x041A\x0431");
    EXPECT_EQ(FormatToWString(wide, L"%Z", static_cast<int64_t>(3145728)), L"3.0 Mo");
    EXPECT_EQ(FormatToWString(wide, L"%Z", static_cast<int64_t>(5)), L"5 B");
    EXPECT_EQ(UnitNameQueries, 3) << "the name is asked for each time a size is written";
    // A narrow output keeps the low 8 bits of each unit of the name.
    std::string narrow;
    // 0x041A keeps 0x1A and 0x0431 keeps 0x31, so the narrow name is two bytes that no longer
    // spell the wide one.
    EXPECT_EQ(FormatToString(narrow, "%Z", static_cast<int64_t>(2048)), std::string("2.0 \x1A\x31"));
    // The fill counts the name's characters.
    EXPECT_EQ(FormatToWString(wide, L"%8Z|", static_cast<int64_t>(2048)), L"2.0 \x041A\x0431  |");
}

TEST(StrfmtExtByteSize, FixedNamesWithoutASource)
{
    // The order must match the values of ByteSizeUnit, and the loop runs to kByteSizeUnitCount, so
    // a new unit needs an entry here or the loop reads past the array.
    const wchar_t* const expected[] = {L"B", L"kB", L"MB", L"GB", L"TB", L"PB", L"EB"};
    for (int i = 0; i < kByteSizeUnitCount; ++i)
        EXPECT_STREQ(FixedByteSizeUnitName(static_cast<ByteSizeUnit>(i)), expected[i]);
    // One past the last unit gives an empty name, not a null pointer.
    EXPECT_STREQ(FixedByteSizeUnitName(static_cast<ByteSizeUnit>(kByteSizeUnitCount)), L"");
}

}  // namespace
