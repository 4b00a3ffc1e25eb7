#pragma once
// Checks of formatted texts shared by the formatter's tests.

#include "common/strfmt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// Latin-1 widening: every byte becomes the unit of the same value, as the wide sinks do.
inline std::wstring Widen(const std::string& text)
{
    std::wstring wide;
    for (char c : text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

// Formats one format through every output of both engines (the wide engine gets the same
// format widened) and checks that all agree with expected.
template <typename... Args>
void ExpectEverywhere(const char* format, const std::string& expected, Args... args)
{
    SCOPED_TRACE(std::string("format '") + format + "'");
    const std::wstring wideFormat = Widen(format);

    std::string narrow;
    EXPECT_EQ(FormatToString(narrow, format, args...), expected) << "FormatToString";
    std::wstring wide;
    EXPECT_EQ(FormatToWString(wide, wideFormat.c_str(), args...), Widen(expected))
        << "FormatToWString";

    char narrowBuffer[512];
    const int32_t narrowCount = FormatIntoNarrowBuffer(narrowBuffer, sizeof(narrowBuffer), format, args...);
    EXPECT_EQ(std::string(narrowBuffer), expected) << "FormatIntoNarrowBuffer";
    EXPECT_EQ(narrowCount, static_cast<int32_t>(expected.size()));

    wchar_t wideBuffer[512];
    const int32_t wideCount = FormatIntoBuffer(wideBuffer, 512, wideFormat.c_str(), args...);
    EXPECT_EQ(std::wstring(wideBuffer), Widen(expected)) << "FormatIntoBuffer";
    EXPECT_EQ(wideCount, static_cast<int32_t>(expected.size()));

    ByteBuffer appended;
    appended.AppendCString("<");
    AppendFormatted(appended, format, args...);
    EXPECT_EQ(std::string(appended.Bytes(), appended.length), "<" + expected) << "AppendFormatted";
}

// Formats into fixed buffers of every size from 1 to beyond the whole text (narrow engine and
// the wide engine with the same format widened): each result is the whole text's prefix.
template <typename... Args>
void ExpectEveryCutIsPrefix(const char* format, Args... args)
{
    SCOPED_TRACE(std::string("format '") + format + "'");
    std::string whole;
    FormatToString(whole, format, args...);
    const std::wstring wideFormat = Widen(format);
    std::wstring wideWhole;
    FormatToWString(wideWhole, wideFormat.c_str(), args...);
    for (size_t size = 1; size <= whole.size() + 1; ++size) {
        std::string narrow(size, '#');
        const int32_t narrowCount = FormatIntoNarrowBuffer(&narrow[0], size, format, args...);
        EXPECT_EQ(narrowCount, static_cast<int32_t>(size - 1)) << "size " << size;
        EXPECT_EQ(narrow.c_str(), whole.substr(0, size - 1)) << "size " << size;
    }
    for (size_t size = 1; size <= wideWhole.size() + 1; ++size) {
        std::wstring wide(size, L'#');
        const int32_t wideCount = FormatIntoBuffer(&wide[0], size, wideFormat.c_str(), args...);
        EXPECT_EQ(wideCount, static_cast<int32_t>(size - 1)) << "size " << size;
        EXPECT_EQ(wide.c_str(), wideWhole.substr(0, size - 1)) << "size " << size;
    }
}
