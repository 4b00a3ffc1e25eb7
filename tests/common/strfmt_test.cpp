#include "common/strfmt.h"

#include "tests/support/strfmt_expect.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Int32Case {
    const char* format;
    int32_t value;
    const char* expected;
};

const Int32Case kInt32Cases[] = {
    // Decimal, sign flags and the ' ' flag's '0' in the sign's place.
    {"%d", 0, "0"},
    {"%d", -12, "-12"},
    {"%i", -12, "-12"},
    {"%d", INT32_MIN, "-2147483648"},
    {"% d", 5, "05"},
    {"% d", -5, "-5"},
    {"% 5d", 42, "  042"},
    {"%+d", 5, "+5"},
    {"%+d", -3, "-3"},
    {"%+ d", 5, "+5"},
    {"%+05d", 42, "+0042"},
    {"%+u", 3, "3"},
    {"%u", -1, "4294967295"},
    // '#' puts "0x" before the digits in every base.
    {"%#x", 255, "0xff"},
    {"%#X", 255, "0xFF"},
    {"%#d", 10, "0x10"},
    {"%#x", 0, "0x0"},
    {"%#08x", 255, "0x0000ff"},
    {"%#8x", 255, "    0xff"},
    {"%-#8x|", 255, "0xff    |"},
    // Width, '0' and '-', precision.
    {"%08X", 171, "000000AB"},
    {"%02X", 10, "0A"},
    {"%04X", 0xBEEF, "BEEF"},
    {"%5d", 42, "   42"},
    {"%-5d|", 42, "42   |"},
    {"%-6d|", -42, "-42   |"},
    {"%-05d", 42, "00042"},
    {"%-06d", -42, "-00042"},
    {"%.3d", 7, "007"},
    {"%.3d", -7, "-007"},
    {"%.0d", 0, "0"},
    {"%.d", 5, "5"},
    {"%8.3d", 5, "     005"},
    {"%08.3d", 5, "00000005"},
    {"%2d", 12345, "12345"},
    // Fixed point.
    {"%:.2d", 12345, "123.45"},
    {"%:.2d", 5, "0.05"},
    {"%:.2d", 42, "0.42"},
    {"%:.2d", 100, "1.00"},
    {"%:.0d", 12345, "12345."},
    {"%:.2d", -12345, "-123.45"},
    {"%+:.1d", 5, "+0.5"},
    {"%:8.2d", 5, "    0.05"},
    {"%8:.2d", 5, ".2d"},  // flags come before the width: here the ':' is the conversion
    {"%:d", 12345, "12345"},
    // 'l' and no letter read 32 bits.
    {"%x", -1, "ffffffff"},
    {"%lx", -1, "ffffffff"},
    {"%ld", -7, "-7"},
    {"%lu", -1, "4294967295"},
    // Only one length letter: the second 'l' is the (dropped) conversion, 'd' is literal.
    {"%lld", 5, "d"},
    // Percent sign and unknown conversions take no argument.
    {"%%%d", 7, "%7"},
    {"%5%%d", 7, "%7"},
    {"%-08.3%%d", 7, "%7"},
    {"%y%d", 7, "7"},
    {"a%qb%d", 7, "ab7"},
    // A directive cut off by the end of the format ends the formatting.
    {"%d100%", 7, "7100"},
    {"%d%-", 7, "7"},
    {"%d%08.", 7, "7"},
    {"%d%L", 7, "7"},
};

TEST(StrfmtIntegers, Int32TableInEveryOutput)
{
    for (const Int32Case& c : kInt32Cases)
        ExpectEverywhere(c.format, c.expected, c.value);
}

struct Int64Case {
    const char* format;
    int64_t value;
    const char* expected;
};

const Int64Case kInt64Cases[] = {
    {"%Lx", -1, "ffffffffffffffff"},
    {"%LX", 0x1234567890ABCDEF, "1234567890ABCDEF"},
    {"%Ld", INT64_MIN, "-9223372036854775808"},
    {"%Ld", INT64_MAX, "9223372036854775807"},
    {"%Lu", -1, "18446744073709551615"},
    {"%Ld", 4294967296LL, "4294967296"},
    {"%+Ld", 4294967296LL, "+4294967296"},
    {"%Li", -4294967297LL, "-4294967297"},
    {"%:.3Ld", 9876543210LL, "9876543.210"},
    {"%020Lu", 12, "00000000000000000012"},
};

TEST(StrfmtIntegers, Int64TableWithL)
{
    for (const Int64Case& c : kInt64Cases)
        ExpectEverywhere(c.format, c.expected, c.value);
}

TEST(StrfmtIntegers, ThirtyTwoBitReadsTakeOneSlotEach)
{
    // A value beyond 32 bits passed as 32 bits is truncated and sign-extended.
    ExpectEverywhere("%d", "-2147483648", static_cast<int32_t>(static_cast<uint32_t>(2147483648u)));
    // Each 32-bit conversion reads exactly its own argument.
    ExpectEverywhere("%d,%u,%x", "-1,2,ff", -1, 2u, 255u);
    // A 64-bit argument among 32-bit ones.
    ExpectEverywhere("%d %Ld %d", "1 -5000000000 3", 1, static_cast<int64_t>(-5000000000LL), 3);
}

TEST(StrfmtIntegers, StarWidthAndPrecision)
{
    ExpectEverywhere("%*d|", "3    |", -5, 3);
    ExpectEverywhere("%*d|", "    3|", 5, 3);
    ExpectEverywhere("%.*d", "0", -3, 0);
    ExpectEverywhere("%.*d", "007", 3, 7);
    ExpectEverywhere("%*.*d", "   007", 6, 3, 7);
    ExpectEverywhere("%-*d|", "3  |", 3, 3);
}

TEST(StrfmtIntegers, PrecisionBeyondWorkAreaIsCut)
{
    std::string out;
    FormatToString(out, "%.150d", 1);
    EXPECT_EQ(out, std::string(99, '0') + "1");
    FormatToString(out, "%:.150d", 1);
    EXPECT_EQ(out, "0." + std::string(96, '0') + "1");
}

struct PointerCase {
    const char* format;
    uintptr_t value;
    const char* expected;
};

TEST(StrfmtPointer, SixteenDigitsAndPrefix)
{
    const PointerCase cases[] = {
        {"%p", 4660, "0x0000000000001234"},
        {"%p", 0, "0x0000000000000000"},
        {"%.4p", 4660, "0x1234"},
        {"%.0p", 4660, "0x1234"},
        {"%20p", 4660, "  0x0000000000001234"},
        {"%-20p|", 4660, "0x0000000000001234  |"},
        {"%p", UINTPTR_MAX, sizeof(void*) == 8 ? "0xffffffffffffffff" : "0x00000000ffffffff"},
    };
    for (const PointerCase& c : cases)
        ExpectEverywhere(c.format, c.expected, reinterpret_cast<void*>(c.value));
}

TEST(StrfmtEmitInteger, BasesAndCaseBits)
{
    struct Case {
        uint64_t value;
        int base;
        uint32_t flags;
        const char* expected;
    };
    const Case cases[] = {
        {5, 2, 0, "101"},
        {35, 36, 0, "z"},
        {35, 36, kFormatUpperCase, "Z"},
        {8, 8, kFormatHexPrefix, "0x10"},
        {UINT64_MAX, 16, kFormatUpperCase, "FFFFFFFFFFFFFFFF"},
        {UINT64_MAX, 2, 0, "1111111111111111111111111111111111111111111111111111111111111111"},
        {static_cast<uint64_t>(-5), 10, kFormatSigned, "-5"},
        {static_cast<uint64_t>(-5), 10, 0, "18446744073709551611"},
        {7, 1, 0, ""},
        {7, 37, 0, ""},
        {7, 0, 0, ""},
    };
    for (const Case& c : cases) {
        char buffer[128];
        FormatOutput output = FormatOutput::FixedNarrow(buffer, sizeof(buffer) - 1);
        EmitInteger(output, c.value, c.base, -1, -1, c.flags);
        EXPECT_EQ(std::string(buffer, output.position), c.expected) << c.value << " base " << c.base;
    }
}

// ---- Texts and characters ----------------------------------------------------------------

struct TextCase {
    const char* format;
    const char* text;
    const char* expected;
};

const TextCase kTextCases[] = {
    {"%s", "abc", "abc"},
    {"%5s", "", ""},
    {"%-5s|", "", "|"},
    {"%5s", "ab", "   ab"},
    {"%-5s|", "ab", "ab   |"},
    {"%05s", "ab", "   ab"},
    {"%.3s", "abcdef", "abc"},
    {"%.0s|", "abc", "|"},
    {"%7.3s|", "abcdef", "    abc|"},
    {"%.10s", "abc", "abc"},
    {"%1s", "abc", "abc"},
    {"%s", nullptr, "<NULL>"},
    {"%8s", nullptr, "  <NULL>"},
    {"%.2s", nullptr, "<N"},
};

// The same cases with a text of the format's width ('s') and of the other width ('S').
TEST(StrfmtText, OwnAndOtherWidthTexts)
{
    for (const TextCase& c : kTextCases) {
        SCOPED_TRACE(c.format);
        const std::string format = c.format;
        std::string otherFormat = format;
        otherFormat[otherFormat.find('s')] = 'S';
        const std::wstring wideText = c.text ? Widen(c.text) : L"";
        const wchar_t* wideArg = c.text ? wideText.c_str() : nullptr;

        std::string narrow;
        EXPECT_EQ(FormatToString(narrow, format.c_str(), c.text), c.expected);
        EXPECT_EQ(FormatToString(narrow, otherFormat.c_str(), wideArg), c.expected);
        std::wstring wide;
        EXPECT_EQ(FormatToWString(wide, Widen(format).c_str(), wideArg), Widen(c.expected));
        EXPECT_EQ(FormatToWString(wide, Widen(otherFormat).c_str(), c.text), Widen(c.expected));

        wchar_t wideBuffer[64];
        FormatIntoBuffer(wideBuffer, 64, Widen(otherFormat).c_str(), c.text);
        EXPECT_EQ(std::wstring(wideBuffer), Widen(c.expected));
        char narrowBuffer[64];
        FormatIntoNarrowBuffer(narrowBuffer, sizeof(narrowBuffer), otherFormat.c_str(), wideArg);
        EXPECT_EQ(std::string(narrowBuffer), c.expected);
    }
}

TEST(StrfmtText, ImplausiblePointersPrintError)
{
    const auto* lowNarrow = reinterpret_cast<const char*>(static_cast<uintptr_t>(256));
    const auto* lowWide = reinterpret_cast<const wchar_t*>(static_cast<uintptr_t>(0xFFFF));
    std::string narrow;
    EXPECT_EQ(FormatToString(narrow, "%s", lowNarrow), "<ERROR>");
    EXPECT_EQ(FormatToString(narrow, "%9S|", lowWide), "  <ERROR>|");
    std::wstring wide;
    EXPECT_EQ(FormatToWString(wide, L"%s", lowWide), L"<ERROR>");
    EXPECT_EQ(FormatToWString(wide, L"%-8S|", lowNarrow), L"<ERROR> |");
}

TEST(StrfmtText, CharacterConversion)
{
    ExpectEverywhere("%-4c|", "x   |", 'x');
    ExpectEverywhere("%3c", "  x", 'x');
    ExpectEverywhere("%03c", "  x", 'x');
    ExpectEverywhere("%c%c", "ab", 'a', 'b');
    // The narrow engine takes the low 8 bits, the wide engine the low 16 bits.
    std::string narrow;
    EXPECT_EQ(FormatToString(narrow, "%c", 0x1041), "A");
    std::wstring wide;
    EXPECT_EQ(FormatToWString(wide, L"%c", 0x21041), std::wstring(1, static_cast<wchar_t>(0x1041)));
}

TEST(StrfmtSinks, WideningAndNarrowing)
{
    // A byte given to a wide output becomes the unit of the same value, 0x00-0xFF.
    const char latin[] = "\xE9\x80";
    std::wstring wide;
    EXPECT_EQ(FormatToWString(wide, L"%S", latin), std::wstring({L'\x00E9', L'\x0080'}));
    wchar_t buffer[8];
    EXPECT_EQ(FormatIntoBuffer(buffer, 8, L"<%S>", latin), 4);
    EXPECT_EQ(std::wstring(buffer), std::wstring({L'<', L'\x00E9', L'\x0080', L'>'}));

    // A unit given to a narrow output keeps its low 8 bits.
    const wchar_t units[] = {0x0141, 0x20AC, 0x00E9, 0};
    std::string narrow;
    EXPECT_EQ(FormatToString(narrow, "%S", units), std::string("\x41\xAC\xE9"));
    char narrowBuffer[8];
    EXPECT_EQ(FormatIntoNarrowBuffer(narrowBuffer, sizeof(narrowBuffer), "%S", units), 3);
    EXPECT_EQ(std::string(narrowBuffer), std::string("\x41\xAC\xE9"));
    ByteBuffer appended;
    AppendFormatted(appended, "%S", units);
    EXPECT_EQ(std::string(appended.Bytes(), appended.length), std::string("\x41\xAC\xE9"));

    // Literal text of a wide format reaches the wide outputs unchanged.
    EXPECT_EQ(FormatToWString(wide, L"\x20AC%d\x0141", 1), L"\x20AC" L"1\x0141");
}

// ---- Limits ------------------------------------------------------------------------------

TEST(StrfmtLimits, FixedBufferCutAndTerminated)
{
    wchar_t wide[8];
    std::wmemset(wide, L'#', 8);
    EXPECT_EQ(FormatIntoBuffer(wide, 4, L"%d", 12345), 3);
    EXPECT_EQ(std::wstring(wide), L"123");
    EXPECT_EQ(wide[4], L'#') << "nothing beyond the buffer's size";

    EXPECT_EQ(FormatIntoBuffer(wide, 1, L"%d", 12345), 0);
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(wide[1], L'2') << "only the terminator is written";

    std::wmemset(wide, L'#', 8);
    EXPECT_EQ(FormatIntoBuffer(wide, 0, L"%d", 12345), 0);
    EXPECT_EQ(wide[0], L'#') << "a buffer of size 0 is left untouched";

    char narrow[8];
    std::memset(narrow, '#', 8);
    EXPECT_EQ(FormatIntoNarrowBuffer(narrow, 4, "%d", 12345), 3);
    EXPECT_EQ(std::string(narrow), "123");
    EXPECT_EQ(FormatIntoNarrowBuffer(narrow, 0, "%d", 12345), 0);
    EXPECT_EQ(narrow[0], '1');
}

// Every cut of a formatted text is its prefix, terminated, whatever piece the cut falls in.
TEST(StrfmtLimits, EveryCutIsAPrefix)
{
    struct Case {
        const char* format;
        const char* expected;
    };
    const wchar_t wideText[] = L"wide";
    const Case cases[] = {
        {"ab%-8d|%#06x%+5d%S", "ab-42     |0x00ff  +17wide"},
    };
    for (const Case& c : cases) {
        const std::string expected = c.expected;
        for (size_t size = 1; size <= expected.size() + 2; ++size) {
            SCOPED_TRACE(size);
            std::vector<char> narrow(size, '#');
            const int32_t narrowCount =
                FormatIntoNarrowBuffer(narrow.data(), size, c.format, -42, 255, 17, wideText);
            const std::string prefix = expected.substr(0, size - 1);
            EXPECT_EQ(narrowCount, static_cast<int32_t>(prefix.size()));
            EXPECT_EQ(std::string(narrow.data()), prefix);

            // "%S" takes a text of the other width: wide here, narrow in the wide format.
            const std::wstring wideFormat = Widen(c.format);
            std::vector<wchar_t> wide(size, L'#');
            const int32_t wideCount =
                FormatIntoBuffer(wide.data(), size, wideFormat.c_str(), -42, 255, 17, "wide");
            EXPECT_EQ(wideCount, static_cast<int32_t>(prefix.size()));
            EXPECT_EQ(std::wstring(wide.data()), Widen(prefix));
        }
    }
}

// Memory that faults when read: a conversion reached after the cut would crash on it.
class NoAccessPage {
public:
    NoAccessPage() : page_(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS)) {}
    ~NoAccessPage()
    {
        if (page_)
            VirtualFree(page_, 0, MEM_RELEASE);
    }
    NoAccessPage(const NoAccessPage&) = delete;
    NoAccessPage& operator=(const NoAccessPage&) = delete;
    const char* Narrow() const { return static_cast<const char*>(page_); }
    const wchar_t* Wide() const { return static_cast<const wchar_t*>(page_); }

private:
    void* page_;
};

TEST(StrfmtLimits, LaterConversionsAreNotEvaluated)
{
    NoAccessPage page;
    ASSERT_NE(page.Narrow(), nullptr);
    char narrow[4];
    EXPECT_EQ(FormatIntoNarrowBuffer(narrow, sizeof(narrow), "abc%s", page.Narrow()), 3);
    EXPECT_EQ(FormatIntoNarrowBuffer(narrow, sizeof(narrow), "%d%s", 123, page.Narrow()), 3);
    EXPECT_EQ(FormatIntoNarrowBuffer(narrow, sizeof(narrow), "%5d%S", 1, page.Wide()), 3);
    wchar_t wide[4];
    EXPECT_EQ(FormatIntoBuffer(wide, 4, L"%-3c%s", 'x', page.Wide()), 3);
    EXPECT_EQ(std::wstring(wide), L"x  ");
    EXPECT_EQ(FormatIntoBuffer(wide, 4, L"%.3s%S", L"abcdef", page.Narrow()), 3);
    EXPECT_EQ(std::wstring(wide), L"abc");
}

TEST(StrfmtLimits, HeapOutputsStopAtTheirLimit)
{
    const std::wstring longWide(kFormatHeapLimit + 5000, L'w');
    std::wstring wide;
    FormatToWString(wide, L"%s", longWide.c_str());
    EXPECT_EQ(wide.size(), kFormatHeapLimit);
    EXPECT_EQ(wide, longWide.substr(0, kFormatHeapLimit));

    FormatToWString(wide, L"ab%2000000d", 5);
    EXPECT_EQ(wide.size(), kFormatHeapLimit);
    EXPECT_EQ(wide.substr(0, 3), L"ab ");
    EXPECT_EQ(wide.find_first_not_of(L' ', 2), std::wstring::npos) << "cut inside the fill";

    const std::string longNarrow(kFormatHeapLimit + 1, 'n');
    std::string narrow;
    FormatToString(narrow, "%s%d", longNarrow.c_str(), 7);
    EXPECT_EQ(narrow, longNarrow.substr(0, kFormatHeapLimit));

    // Exactly at the limit, nothing is cut.
    FormatToString(narrow, "%s", longNarrow.substr(0, kFormatHeapLimit).c_str());
    EXPECT_EQ(narrow.size(), kFormatHeapLimit);
}

TEST(StrfmtLimits, AppendFormattedTakesAtMost32767Bytes)
{
    const std::string text(40000, 'a');
    ByteBuffer buffer;
    buffer.AppendCString("start:");
    AppendFormatted(buffer, "%s", text.c_str());
    ASSERT_EQ(buffer.length, 6u + 32767u);
    EXPECT_EQ(std::string(buffer.Bytes(), buffer.length), "start:" + text.substr(0, 32767));
    AppendFormatted(buffer, "%d", 9);
    EXPECT_EQ(buffer.length, 6u + 32767u + 1u) << "each call has its own limit";
    EXPECT_EQ(buffer.Bytes()[buffer.length - 1], '9');
}

// ---- Heap results ------------------------------------------------------------------------

wchar_t* CallFormatString(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    wchar_t* text = FormatString(format, args);
    va_end(args);
    return text;
}

wchar_t* CallFormatStringWithIgnored(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    wchar_t* text = FormatString(format, reinterpret_cast<const void*>(0x1234), args);
    va_end(args);
    return text;
}

char* CallFormatNarrowString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* text = FormatNarrowString(format, args);
    va_end(args);
    return text;
}

char* CallFormatNarrowStringWithIgnored(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* text = FormatNarrowString(format, nullptr, args);
    va_end(args);
    return text;
}

TEST(StrfmtHeap, ResultsAreHeapTextsEvenWhenEmpty)
{
    wchar_t* empty = CallFormatString(L"");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    std::free(empty);

    wchar_t* wide = CallFormatString(L"%s=%d", L"n", 3);
    ASSERT_NE(wide, nullptr);
    EXPECT_STREQ(wide, L"n=3");
    std::free(wide);

    wchar_t* ignored = CallFormatStringWithIgnored(L"%d-%d", 1, 2);
    ASSERT_NE(ignored, nullptr);
    EXPECT_STREQ(ignored, L"1-2");
    std::free(ignored);

    char* narrowEmpty = CallFormatNarrowString("%5s", "");
    ASSERT_NE(narrowEmpty, nullptr);
    EXPECT_STREQ(narrowEmpty, "");
    std::free(narrowEmpty);

    char* narrow = CallFormatNarrowStringWithIgnored("%04X", 0xAB);
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(narrow, "00AB");
    std::free(narrow);
}

TEST(StrfmtHeap, DetachTerminatesAndEmptiesTheArray)
{
    ByteBuffer wideArray;
    wchar_t* empty = DetachWideBuffer(wideArray);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty[0], 0);
    EXPECT_EQ(wideArray.data, nullptr);
    EXPECT_EQ(wideArray.length, 0u);
    EXPECT_EQ(wideArray.capacity, 0u);
    std::free(empty);

    ByteBuffer narrowArray;
    narrowArray.Append("abc", 3, 1);
    char* text = DetachNarrowBuffer(narrowArray);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(narrowArray.data, nullptr);
    EXPECT_EQ(narrowArray.length, 0u);
    std::free(text);
}

// ---- Other routines ----------------------------------------------------------------------

TEST(StrfmtRoutines, ParseDecimal)
{
    struct Case {
        const char* text;
        uint32_t value;
        size_t consumed;
    };
    const Case cases[] = {
        {"123abc", 123, 3},
        {"abc", 0, 0},
        {"", 0, 0},
        {"007", 7, 3},
        {"4294967295", 4294967295u, 10},
        {"4294967296", 0, 10},
        {"4294967297x", 1, 10},
    };
    for (const Case& c : cases) {
        const char* narrow = c.text;
        EXPECT_EQ(ParseDecimalNarrow(narrow), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(narrow - c.text), c.consumed) << c.text;
        const std::wstring wideText = Widen(c.text);
        const wchar_t* wide = wideText.c_str();
        EXPECT_EQ(ParseDecimalWide(wide), c.value) << c.text;
        EXPECT_EQ(static_cast<size_t>(wide - wideText.c_str()), c.consumed) << c.text;
    }
}

TEST(StrfmtRoutines, ParseFormatSpecFields)
{
    struct Case {
        const char* spec;
        uint32_t flags;
        int32_t width;
        int32_t precision;
        char length;
        char conversion;
        size_t consumed;
    };
    const Case cases[] = {
        {"%d", 0, -1, -1, 0, 'd', 2},
        {"%-+ #0:x", 0x01 | 0x02 | 0x04 | 0x08 | 0x10 | 0x80, -1, -1, 0, 'x', 8},
        {"%--12.5Lu", 0x01, 12, 5, 'L', 'u', 9},
        {"%08X", 0x10, 8, -1, 0, 'X', 4},
        {"%.x", 0, -1, -1, 0, 'x', 3},
        {"%lld", 0, -1, -1, 'l', 'l', 3},
        {"%5", 0, 5, -1, 0, 0, 2},
        {"%", 0, -1, -1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        FormatSpec spec;
        const char* cursor = c.spec;
        va_list none{};
        FormatArguments args(none);
        EXPECT_EQ(ParseFormatSpec(cursor, spec, args), c.conversion);
        EXPECT_EQ(spec.flags, c.flags);
        EXPECT_EQ(spec.width, c.width);
        EXPECT_EQ(spec.precision, c.precision);
        EXPECT_EQ(spec.length, c.length);
        EXPECT_EQ(static_cast<size_t>(cursor - c.spec), c.consumed);

        const std::wstring wideSpec = Widen(c.spec);
        const wchar_t* wideCursor = wideSpec.c_str();
        FormatSpec wide;
        FormatArguments wideArgs(none);
        EXPECT_EQ(ParseFormatSpec(wideCursor, wide, wideArgs), static_cast<wchar_t>(c.conversion));
        EXPECT_EQ(wide.flags, c.flags);
        EXPECT_EQ(wide.width, c.width);
        EXPECT_EQ(static_cast<size_t>(wideCursor - wideSpec.c_str()), c.consumed);
    }
}

TEST(StrfmtRoutines, ReplaceHeapWideString)
{
    wchar_t* held = nullptr;
    ReplaceHeapWideString(held, L"first");
    ASSERT_NE(held, nullptr);
    EXPECT_STREQ(held, L"first");

    const std::wstring second = L"second";
    ReplaceHeapWideString(held, second.c_str());
    EXPECT_STREQ(held, L"second");
    EXPECT_NE(held, second.c_str()) << "a copy is stored";

    ReplaceHeapWideString(held, held);
    ASSERT_NE(held, nullptr);
    EXPECT_STREQ(held, L"") << "the very text already held gives the empty text";

    ReplaceHeapWideString(held, L"x");
    ReplaceHeapWideString(held, nullptr);
    ASSERT_NE(held, nullptr);
    EXPECT_STREQ(held, L"");
    FreeAndClear(held);
    EXPECT_EQ(held, nullptr);
    FreeAndClear(held);  // freeing null is harmless
    EXPECT_EQ(held, nullptr);
}

TEST(StrfmtRoutines, ReplaceFirst)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* what;
        const wchar_t* by;
        size_t start;
        bool replaced;
        size_t position;
        const wchar_t* result;
    };
    const Case cases[] = {
        {L"a-b-c", L"-", L"+", 0, true, 1, L"a+b-c"},
        {L"a-b-c", L"-", L"+", 2, true, 3, L"a-b+c"},
        {L"a-b-c", L"-", L"+", 4, false, std::wstring::npos, L"a-b-c"},
        {L"a-b-c", L"-", L"+", 99, false, std::wstring::npos, L"a-b-c"},
        {L"%1 and %1", L"%1", L"name", 0, true, 0, L"name and %1"},
        {L"abc", L"bc", L"", 0, true, 1, L"a"},
        {L"abc", L"x", L"y", 0, false, std::wstring::npos, L"abc"},
    };
    for (const Case& c : cases) {
        std::wstring text = c.text;
        size_t position = 12345;
        EXPECT_EQ(ReplaceFirst(text, c.what, c.by, c.start, &position), c.replaced) << c.text;
        EXPECT_EQ(position, c.position) << c.text;
        EXPECT_EQ(text, c.result) << c.text;
    }
    std::wstring text = L"xx";
    EXPECT_TRUE(ReplaceFirst(text, L"x", L"y", 0));
    EXPECT_EQ(text, L"yx");
}

TEST(StrfmtRoutines, AppendCStringAndByte)
{
    ByteBuffer buffer;
    buffer.AppendCString("");
    EXPECT_EQ(buffer.length, 0u);
    buffer.AppendCString("ab");
    buffer.AppendByte('c');
    buffer.AppendByte(0);
    EXPECT_EQ(buffer.length, 4u);
    EXPECT_EQ(std::string(buffer.Bytes(), buffer.length), std::string("abc\0", 4));
}

}  // namespace
