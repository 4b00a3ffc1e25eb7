#include "tests/fuzz/mutator.h"

#include <algorithm>
#include <utility>

namespace {

size_t Position(std::string& data, Rng& rng)
{
    return static_cast<size_t>(rng.Below(data.size() + 1));
}

// A range [first, first + length) inside the data, mostly short.
std::pair<size_t, size_t> Range(const std::string& data, Rng& rng)
{
    if (data.empty())
        return {0, 0};
    const size_t first = static_cast<size_t>(rng.Below(data.size()));
    const size_t length = 1 + static_cast<size_t>(rng.SkewedBelow(data.size() - first));
    return {first, std::min(length, data.size() - first)};
}

char InterestingByte(Rng& rng)
{
    static const unsigned char bytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, '\r', '\n', ' ', '\t', '\\',
                                          '/',  ':',  '.',  '*',  '|',  '%',  '?',  '"', 0xC3, 0xED};
    return static_cast<char>(bytes[rng.Below(sizeof bytes)]);
}

const std::string& PoolEntry(Rng& rng, const MutationSource& source)
{
    static const std::string empty;
    if (!source.pool || source.pool->empty())
        return empty;
    return rng.Pick(*source.pool);
}

void ReplaceDecimalRun(std::string& data, Rng& rng)
{
    // The digits around a random position, or the first run after it.
    size_t at = static_cast<size_t>(rng.Below(data.size()));
    while (at < data.size() && !(data[at] >= '0' && data[at] <= '9'))
        ++at;
    if (at == data.size())
        return;
    size_t first = at;
    while (first > 0 && data[first - 1] >= '0' && data[first - 1] <= '9')
        --first;
    size_t last = at;
    while (last < data.size() && data[last] >= '0' && data[last] <= '9')
        ++last;
    data.replace(first, last - first, InterestingNumber(rng));
}

// One element of a bencoded text, found by a lenient scan.
struct Element {
    enum Kind { Integer, String, List, Dict } kind;
    size_t first;
    size_t end;      // just past it
    size_t payload;  // a string: its first byte; an integer: its first character after 'i'
};

// The elements of a text: containers from their 'l' or 'd' to the matching 'e', integers from
// 'i' to their 'e', strings from their count to their last byte (cut at the text's end). Bytes
// that start nothing are stepped over.
std::vector<Element> FindElements(const std::string& text)
{
    std::vector<Element> elements;
    std::vector<std::pair<Element::Kind, size_t>> open;
    size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == 'l' || c == 'd') {
            open.emplace_back(c == 'l' ? Element::List : Element::Dict, at);
            ++at;
        } else if (c == 'e') {
            if (!open.empty()) {
                elements.push_back({open.back().first, open.back().second, at + 1, open.back().second + 1});
                open.pop_back();
            }
            ++at;
        } else if (c == 'i') {
            size_t end = at + 1;
            while (end < text.size() && (text[end] == '-' || (text[end] >= '0' && text[end] <= '9')))
                ++end;
            if (end < text.size() && text[end] == 'e')
                ++end;
            elements.push_back({Element::Integer, at, end, at + 1});
            at = end;
        } else if (c >= '0' && c <= '9') {
            size_t colon = at;
            uint64_t count = 0;
            while (colon < text.size() && text[colon] >= '0' && text[colon] <= '9' && count < (uint64_t{1} << 40)) {
                count = count * 10 + static_cast<uint64_t>(text[colon] - '0');
                ++colon;
            }
            if (colon < text.size() && text[colon] == ':') {
                const size_t end = static_cast<size_t>(std::min<uint64_t>(colon + 1 + count, text.size()));
                elements.push_back({Element::String, at, end, colon + 1});
                at = end;
            } else {
                at = colon + 1;
            }
        } else {
            ++at;
        }
    }
    return elements;
}

std::string Nested(Rng& rng, size_t depth)
{
    std::string text;
    text.reserve(depth * 2 + 8);
    std::string closing;
    for (size_t i = 0; i < depth; ++i) {
        if (rng.OneIn(4)) {
            text += "d1:k";
        } else {
            text += 'l';
        }
        closing += 'e';
    }
    if (rng.OneIn(2))
        text += "i0e";
    return text + closing;
}

}  // namespace

std::string InterestingNumber(Rng& rng)
{
    static const char* const numbers[] = {
        "0", "1", "2", "7", "9", "10", "15", "16", "17", "31", "32", "63", "64", "99", "100", "101", "104", "127",
        "128", "255", "256", "259", "260", "1000", "1023", "1024", "4095", "4096", "32767", "32768", "65535",
        "65536", "1048576", "1048577", "2147483647", "2147483648", "2147483649", "4294967295", "4294967296",
        "9223372036854775807", "9223372036854775808", "18446744073709551615", "18446744073709551616",
        "99999999999999999999", "000", "007", "00000000000000000000000001"};
    std::string number = numbers[rng.Below(sizeof numbers / sizeof numbers[0])];
    if (rng.OneIn(5))
        number = "-" + number;
    else if (rng.OneIn(20))
        number = std::to_string(rng.Next());
    return number;
}

void MutateBytesOnce(std::string& data, Rng& rng, const MutationSource& source)
{
    switch (rng.Below(15)) {
    case 0:
        if (!data.empty())
            data[static_cast<size_t>(rng.Below(data.size()))] ^= static_cast<char>(1 << rng.Below(8));
        break;
    case 1:
        if (!data.empty())
            data[static_cast<size_t>(rng.Below(data.size()))] = static_cast<char>(rng.Below(256));
        break;
    case 2:
        if (!data.empty())
            data[static_cast<size_t>(rng.Below(data.size()))] = InterestingByte(rng);
        break;
    case 3: {
        std::string bytes;
        for (uint64_t n = 1 + rng.Below(8); n > 0; --n)
            bytes += rng.OneIn(2) ? InterestingByte(rng) : static_cast<char>(rng.Below(256));
        data.insert(Position(data, rng), bytes);
        break;
    }
    case 4: {
        const auto [first, length] = Range(data, rng);
        data.erase(first, length);
        break;
    }
    case 5: {
        const auto [first, length] = Range(data, rng);
        data.insert(Position(data, rng), data.substr(first, length));
        break;
    }
    case 6:
    case 7:
        if (source.dictionary && !source.dictionary->empty()) {
            const std::string& token = rng.Pick(*source.dictionary);
            const size_t at = Position(data, rng);
            if (rng.OneIn(2) || at == data.size())
                data.insert(at, token);
            else
                data.replace(at, std::min(token.size(), data.size() - at), token);
        }
        break;
    case 8:
        data.resize(Position(data, rng));
        break;
    case 9: {
        const std::string& other = PoolEntry(rng, source);
        data = data.substr(0, Position(data, rng)) + other.substr(static_cast<size_t>(rng.Below(other.size() + 1)));
        break;
    }
    case 10: {
        std::string other = PoolEntry(rng, source);
        const auto [first, length] = Range(other, rng);
        data.insert(Position(data, rng), other.substr(first, length));
        break;
    }
    case 11: {
        const auto [first, length] = Range(data, rng);
        if (length == 0)
            break;
        const std::string run = data.substr(first, std::min<size_t>(length, 64));
        std::string repeated;
        for (uint64_t n = 1 + rng.SkewedBelow(2000); n > 0 && repeated.size() < source.maxSize / 2; --n)
            repeated += run;
        data.insert(first, repeated);
        break;
    }
    case 12: {
        const auto [a, aLength] = Range(data, rng);
        const auto [b, bLength] = Range(data, rng);
        if (a + aLength <= b) {
            const std::string second = data.substr(b, bLength);
            const std::string firstPart = data.substr(a, aLength);
            data.replace(b, bLength, firstPart);
            data.replace(a, aLength, second);
        }
        break;
    }
    default:
        if (!data.empty())
            ReplaceDecimalRun(data, rng);
        break;
    }
    if (data.size() > source.maxSize)
        data.resize(source.maxSize);
}

void MutateBytes(std::string& data, Rng& rng, const MutationSource& source, uint64_t count)
{
    for (uint64_t n = 1 + rng.Below(count); n > 0; --n)
        MutateBytesOnce(data, rng, source);
}

void MutateBencodeOnce(std::string& text, Rng& rng, const MutationSource& source)
{
    const std::vector<Element> elements = FindElements(text);
    if (elements.empty() || rng.OneIn(8)) {
        MutateBytesOnce(text, rng, source);
        return;
    }
    const Element& element = rng.Pick(elements);
    const size_t length = element.end - element.first;
    switch (rng.Below(11)) {
    case 0: {
        // A string's count: one off, zero, huge, leading zeros, no colon.
        if (element.kind != Element::String)
            break;
        const size_t colon = element.payload - 1;
        const uint64_t count = element.end - element.payload;
        std::string replacement;
        switch (rng.Below(6)) {
        case 0:
            replacement = std::to_string(count + 1);
            break;
        case 1:
            replacement = std::to_string(count ? count - 1 : 0);
            break;
        case 2:
            replacement = "0";
            break;
        case 3:
            replacement = "00" + std::to_string(count);
            break;
        case 4:
            replacement = InterestingNumber(rng);
            break;
        default:
            replacement = std::to_string(count);
            text.erase(colon, 1);
            break;
        }
        text.replace(element.first, colon - element.first, replacement);
        break;
    }
    case 1: {
        // An integer's form: digits, sign, its closing byte.
        if (element.kind != Element::Integer)
            break;
        size_t digitsEnd = element.payload;
        while (digitsEnd < element.end && text[digitsEnd] != 'e')
            ++digitsEnd;
        switch (rng.Below(4)) {
        case 0:
            text.replace(element.payload, digitsEnd - element.payload, InterestingNumber(rng));
            break;
        case 1:
            text.replace(element.payload, digitsEnd - element.payload, rng.OneIn(2) ? "" : "-");
            break;
        case 2:
            if (digitsEnd < text.size() && text[digitsEnd] == 'e') {
                static const char* const closers[] = {":", "", "i", "l", "d", "x"};
                text.replace(digitsEnd, 1, closers[rng.Below(6)]);
            }
            break;
        default:
            text.insert(element.payload, rng.OneIn(2) ? "0" : "-0");
            break;
        }
        break;
    }
    case 2: {
        // Wrap the element in a list or a dictionary entry.
        const bool list = rng.OneIn(2);
        text.insert(element.end, "e");
        text.insert(element.first, list ? "l" : "d1:k");
        break;
    }
    case 3:
        // Nesting in place of or beside the element, now and then very deep.
        text.insert(rng.OneIn(2) ? element.first : element.end,
                    Nested(rng, 1 + rng.SkewedBelow(rng.OneIn(50) ? 100000 : 64)));
        break;
    case 4:
        text.insert(element.end, text.substr(element.first, length));  // repeated (a key: a repeated key)
        break;
    case 5:
        text.erase(element.first, length);
        break;
    case 6: {
        // Swap with another element that follows it.
        const Element& other = rng.Pick(elements);
        if (other.first >= element.end) {
            const std::string first = text.substr(element.first, length);
            const std::string second = text.substr(other.first, other.end - other.first);
            text.replace(other.first, second.size(), first);
            text.replace(element.first, length, second);
        }
        break;
    }
    case 7: {
        // Splice in an element of another text.
        std::string other = PoolEntry(rng, source);
        const std::vector<Element> theirs = FindElements(other);
        if (theirs.empty())
            break;
        const Element& taken = rng.Pick(theirs);
        const std::string piece = other.substr(taken.first, taken.end - taken.first);
        if (rng.OneIn(2))
            text.replace(element.first, length, piece);
        else
            text.insert(element.end, piece);
        break;
    }
    case 8: {
        // A zero byte or other odd byte inside a string, its count kept right.
        if (element.kind != Element::String)
            break;
        const size_t colon = element.payload - 1;
        const size_t at = element.payload + static_cast<size_t>(rng.Below(element.end - element.payload + 1));
        text.insert(at, 1, rng.OneIn(2) ? '\0' : InterestingByte(rng));
        text.replace(element.first, colon - element.first, std::to_string(element.end - element.payload + 1));
        break;
    }
    case 9:
        text.resize(rng.OneIn(2) ? element.end : element.first + static_cast<size_t>(rng.Below(length + 1)));
        break;
    default:
        MutateBytesOnce(text, rng, source);
        break;
    }
    if (text.size() > source.maxSize)
        text.resize(source.maxSize);
}
