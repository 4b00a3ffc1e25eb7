// Differential tests of the formatter against the C library's printf, over generated formats of
// the part of the format language that the two share: d, i, u, x, X with the flags '-', '+',
// '0', width and precision; s with width and precision; c with width. Where the languages
// differ ('0' with '-' or with a precision, precision 0 of the value 0, the fill of an empty
// text, ' ', '#', 'l', 'L', ':') the tables of strfmt_test.cpp pin the formatter's behaviour.

#include "common/strfmt.h"

#include "tests/support/strfmt_expect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace {

// One generated directive, written in both languages.
struct GeneratedSpec {
    std::string ours;     // the formatter's format
    std::string printfs;  // the same in printf's language
};

class SpecGenerator {
public:
    explicit SpecGenerator(uint32_t seed) : random_(seed) {}

    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    bool Chance(int percent) { return Pick(1, 100) <= percent; }

    // Flags, width and precision; zeroFillAllowed is false for texts and characters.
    std::string Prefix(bool zeroFillAllowed, bool signAllowed, bool precisionAllowed, bool& hasPrecision,
                       int& precision)
    {
        std::string spec = "%";
        const bool left = Chance(30);
        const bool plus = signAllowed && Chance(30);
        hasPrecision = precisionAllowed && Chance(40);
        precision = hasPrecision ? Pick(0, 12) : -1;
        // printf ignores '0' with '-' or with a precision; the formatter zero-fills there.
        const bool zero = zeroFillAllowed && !left && !hasPrecision && Chance(40);
        // Flags in any order, sometimes repeated.
        std::string flags;
        if (left)
            flags += Chance(20) ? "--" : "-";
        if (plus)
            flags += "+";
        if (zero)
            flags += "0";
        std::shuffle(flags.begin(), flags.end(), random_);
        spec += flags;
        if (Chance(70))
            spec += std::to_string(Pick(1, 24));
        if (hasPrecision)
            spec += "." + std::to_string(precision);
        return spec;
    }

    std::mt19937& Engine() { return random_; }

private:
    std::mt19937 random_;
};

std::string Literal(SpecGenerator& generator)
{
    static const char* const kLiterals[] = {"", "", "a", "[", "x=", " ", "|end"};
    return kLiterals[generator.Pick(0, 6)];
}

int32_t Interesting32(SpecGenerator& generator)
{
    static const int32_t kValues[] = {0, 1, -1, 9, 10, -10, 255, 4096, 65535, INT32_MAX, INT32_MIN,
                                      INT32_MIN + 1, 100000, -99999};
    if (generator.Chance(40))
        return kValues[generator.Pick(0, 13)];
    return static_cast<int32_t>(generator.Engine()());
}

int64_t Interesting64(SpecGenerator& generator)
{
    static const int64_t kValues[] = {0, 1, -1, INT64_MAX, INT64_MIN, 4294967296LL, -4294967296LL,
                                      1000000000000LL, static_cast<int64_t>(0xFFFFFFFFull)};
    if (generator.Chance(40))
        return kValues[generator.Pick(0, 8)];
    return static_cast<int64_t>((static_cast<uint64_t>(generator.Engine()()) << 32)
                                | generator.Engine()());
}

std::string ExpectedText(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return buffer;
}

// Formats with both engines into fixed and heap outputs and compares with printf's text.
// printf's text of a format in printf's language.
template <typename... Args>
std::string Expected(const std::string& format, Args... args)
{
    return ExpectedText(format.c_str(), args...);
}

template <typename Arg>
void Compare(const std::string& ours, const std::string& expected, Arg argument)
{
    char narrow[512];
    FormatIntoNarrowBuffer(narrow, sizeof(narrow), ours.c_str(), argument);
    ASSERT_EQ(std::string(narrow), expected) << "narrow format '" << ours << "'";
    wchar_t wide[512];
    FormatIntoBuffer(wide, 512, Widen(ours).c_str(), argument);
    ASSERT_EQ(std::wstring(wide), Widen(expected)) << "wide format '" << ours << "'";
    std::string heap;
    ASSERT_EQ(FormatToString(heap, ours.c_str(), argument), expected) << "format '" << ours << "'";
}

constexpr int kGeneratedFormats = 4000;

TEST(StrfmtPrintfDifferential, Integers)
{
    SpecGenerator generator(20240611);
    static const char kConversions[] = {'d', 'i', 'u', 'x', 'X'};
    for (int i = 0; i < kGeneratedFormats; ++i) {
        const char conversion = kConversions[generator.Pick(0, 4)];
        bool hasPrecision = false;
        int precision = -1;
        const std::string prefix = generator.Prefix(true, true, true, hasPrecision, precision);
        const std::string before = Literal(generator);
        const std::string after = Literal(generator);
        const int lengthChoice = generator.Pick(0, 2);  // none, 'l' (32 bits), 'L' (64 bits)
        if (lengthChoice == 2) {
            int64_t value = Interesting64(generator);
            if (hasPrecision && precision == 0 && value == 0)
                value = 7;  // printf writes no digit for the value 0 with precision 0
            const std::string ours = before + prefix + "L" + conversion + after;
            const std::string theirs = before + prefix + "ll" + conversion + after;
            Compare(ours, Expected(theirs, value), value);
        } else {
            int32_t value = Interesting32(generator);
            if (hasPrecision && precision == 0 && value == 0)
                value = 7;
            const std::string ours = before + prefix + (lengthChoice ? "l" : "") + conversion + after;
            const std::string theirs = before + prefix + conversion + after;
            Compare(ours, Expected(theirs, value), value);
        }
    }
}

TEST(StrfmtPrintfDifferential, TextsAndCharacters)
{
    SpecGenerator generator(77);
    static const char* const kTexts[] = {"a", "ab", "abc", "hello world", "0123456789abcdefghij", "%d"};
    for (int i = 0; i < kGeneratedFormats; ++i) {
        bool hasPrecision = false;
        int precision = -1;
        const bool character = generator.Chance(25);
        const std::string prefix = generator.Prefix(false, false, !character, hasPrecision, precision);
        const std::string before = Literal(generator);
        const std::string after = Literal(generator);
        if (character) {
            const int value = generator.Pick(0x21, 0x7E);
            const std::string format = before + prefix + "c" + after;
            Compare(format, Expected(format, value), value);
            continue;
        }
        const char* text = kTexts[generator.Pick(0, 5)];
        const std::string format = before + prefix + "s" + after;
        // A text cut to nothing writes no fill in the formatter; printf pads it.
        if (hasPrecision && precision == 0)
            continue;
        const std::string expected = Expected(format, text);
        char narrow[512];
        FormatIntoNarrowBuffer(narrow, sizeof(narrow), format.c_str(), text);
        ASSERT_EQ(std::string(narrow), expected) << "format '" << format << "'";
        // The wide engine's narrow text is "%S"; its "%s" takes a wide text.
        std::string otherWidth = format;
        otherWidth[otherWidth.rfind('s')] = 'S';
        wchar_t wide[512];
        FormatIntoBuffer(wide, 512, Widen(otherWidth).c_str(), text);
        ASSERT_EQ(std::wstring(wide), Widen(expected)) << "wide format '" << otherWidth << "'";
        const std::wstring wideText = Widen(text);
        FormatIntoBuffer(wide, 512, Widen(format).c_str(), wideText.c_str());
        ASSERT_EQ(std::wstring(wide), Widen(expected)) << "wide format '" << format << "'";
    }
}

TEST(StrfmtPrintfDifferential, SeveralConversionsInOneFormat)
{
    SpecGenerator generator(5);
    for (int i = 0; i < kGeneratedFormats / 4; ++i) {
        bool unused = false;
        int unusedPrecision = -1;
        bool textHasPrecision = false;
        int textPrecision = -1;
        const std::string first = generator.Prefix(true, true, false, unused, unusedPrecision) + "d";
        const std::string second =
            generator.Prefix(false, false, true, textHasPrecision, textPrecision) + "s";
        const std::string third = generator.Prefix(true, false, false, unused, unusedPrecision) + "X";
        if (textHasPrecision && textPrecision == 0)
            continue;  // a text cut to nothing: printf pads it, the formatter writes nothing
        const std::string format = first + "," + second + ";" + third + "%%";
        const int32_t a = Interesting32(generator);
        const char* text = "text";
        const uint32_t c = static_cast<uint32_t>(Interesting32(generator));
        const std::string expected = Expected(format, a, text, c);
        char narrow[512];
        FormatIntoNarrowBuffer(narrow, sizeof(narrow), format.c_str(), a, text, c);
        ASSERT_EQ(std::string(narrow), expected) << "format '" << format << "'";
        std::string otherWidth = format;
        otherWidth[otherWidth.rfind('s')] = 'S';
        wchar_t wide[512];
        FormatIntoBuffer(wide, 512, Widen(otherWidth).c_str(), a, text, c);
        ASSERT_EQ(std::wstring(wide), Widen(expected)) << "wide format '" << otherWidth << "'";
    }
}

}  // namespace
