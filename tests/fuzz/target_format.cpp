// The formatter on random formats: literal text and directives of every conversion with random
// flags, widths (also from '*'), precisions and length letters, each with an argument of the
// matching type. The arguments are laid out in memory as the platform's variable-argument list
// lays them out and handed over as a va_list, ending at a no-access page, so that a conversion
// that takes more arguments than its directive asks for faults; text and byte arguments live in
// guarded heap blocks of their exact size.
//
// The standard conversions (d i u x X c s %) must equal the C runtime's vsnprintf (mingw-w64's
// C99 one) once the documented differences of the format language are applied ('l' reads 32
// bits, ' ' puts '0' in the sign's place, '#' writes "0x" in every base, '0' also fills with a
// precision or with '-', a precision of 0 still writes the digit 0, "<NULL>" for a null text,
// an empty text writes no fill); the others must equal the text their rules give, except '%f',
// which is only run. Every entry point must give the same text, cut at its own limit: the
// growing narrow and wide outputs and fixed narrow and wide buffers of random sizes (the wide
// engine on the same format with 's' and 'S' swapped, so that it takes the same arguments).

#include <winsock2.h>
#include <ws2tcpip.h>

#include "tests/fuzz/bencmodel.h"
#include "tests/fuzz/fuzzing.h"
#include "tests/fuzz/mutator.h"

#include "common/benccodec.h"
#include "common/bencode.h"
#include "common/strfmt.h"
#include "common/utilexternal.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>

namespace {

constexpr char kFlagCharacters[] = {'-', '+', ' ', '#', '0', ':'};
enum FlagBit : uint8_t { kMinus = 1, kPlus = 2, kBlank = 4, kHash = 8, kZero = 16, kColon = 32 };

// The conversions generated, standard first; the last few are no conversions at all.
constexpr char kConversions[] = "diuxXcsS%pbofeUmIAaVBHhDZzykq";
constexpr size_t kConversionCount = sizeof kConversions - 1;

enum class Bound : uint8_t { None, Digits, Star, DotOnly };

// One directive as an input describes it.
struct Directive {
    uint8_t flags = 0;
    Bound widthKind = Bound::None;
    int32_t width = 0;
    Bound precisionKind = Bound::None;
    int32_t precision = 0;
    char length = 0;  // 0, 'l' or 'L'
    char conversion = 'd';
    uint8_t argumentKind = 0;  // for pointers: 0 data, 1 null, 2 an implausible address
    uint64_t value = 0;
    std::string data;  // the bytes behind a pointer argument
    bool literal = false;
    std::string text;  // a literal's bytes (no '%', no NUL)
};

// ---- the input's encoding ----

class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes(bytes) {}
    bool AtEnd() const { return at >= bytes.size(); }
    uint64_t Number(int size)
    {
        uint64_t value = 0;
        for (int i = 0; i < size; ++i)
            value |= static_cast<uint64_t>(at < bytes.size() ? static_cast<unsigned char>(bytes[at++]) : 0) << (8 * i);
        return value;
    }
    std::string Bytes(size_t count)
    {
        const size_t taken = std::min(count, bytes.size() - std::min(at, bytes.size()));
        std::string piece = bytes.substr(std::min(at, bytes.size()), taken);
        at += taken;
        return piece;
    }

private:
    const std::string& bytes;
    size_t at = 0;
};

void Put(std::string& out, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string Encode(const std::vector<Directive>& directives, uint32_t fixedSize)
{
    std::string out;
    Put(out, fixedSize, 4);
    for (const Directive& d : directives) {
        if (d.literal) {
            out += '\0';
            Put(out, d.text.size(), 2);
            out += d.text;
            continue;
        }
        out += '\1';
        out += static_cast<char>(d.flags);
        out += static_cast<char>(d.widthKind);
        Put(out, static_cast<uint32_t>(d.width), 4);
        out += static_cast<char>(d.precisionKind);
        Put(out, static_cast<uint32_t>(d.precision), 4);
        out += d.length;
        out += d.conversion;
        out += static_cast<char>(d.argumentKind);
        Put(out, d.value, 8);
        Put(out, d.data.size(), 4);
        out += d.data;
    }
    return out;
}

std::vector<Directive> Decode(const std::string& input, uint32_t& fixedSize)
{
    Reader reader(input);
    fixedSize = static_cast<uint32_t>(reader.Number(4));
    std::vector<Directive> directives;
    while (!reader.AtEnd() && directives.size() < 64) {
        Directive d;
        if (reader.Number(1) % 2 == 0) {
            d.literal = true;
            d.text = reader.Bytes(static_cast<size_t>(reader.Number(2)));
            for (char& c : d.text)
                if (c == '%' || c == '\0')
                    c = '_';
        } else {
            d.flags = static_cast<uint8_t>(reader.Number(1)) & 63;
            d.widthKind = static_cast<Bound>(reader.Number(1) % 3);
            d.width = static_cast<int32_t>(static_cast<uint32_t>(reader.Number(4)));
            d.precisionKind = static_cast<Bound>(reader.Number(1) % 4);
            d.precision = static_cast<int32_t>(static_cast<uint32_t>(reader.Number(4)));
            const auto length = static_cast<char>(reader.Number(1));
            d.length = length == 'l' || length == 'L' ? length : 0;
            const auto conversion = static_cast<char>(reader.Number(1));
            d.conversion = std::memchr(kConversions, conversion, kConversionCount) && conversion ? conversion : 'd';
            d.argumentKind = static_cast<uint8_t>(reader.Number(1) % 3);
            d.value = reader.Number(8);
            d.data = reader.Bytes(static_cast<size_t>(std::min<uint64_t>(reader.Number(4), 1 << 16)));
            // Digit widths and precisions stay below 2^31: the format's digits wrap beyond. A
            // width written as the digit 0 is the '0' flag.
            if (d.widthKind == Bound::Digits)
                d.width &= 0x7FFFFFFF;
            if (d.precisionKind == Bound::Digits)
                d.precision &= 0x7FFFFFFF;
            if (d.widthKind == Bound::Digits && d.width == 0) {
                d.widthKind = Bound::None;
                d.flags |= kZero;
            }
        }
        directives.push_back(std::move(d));
    }
    return directives;
}

// ---- arguments, laid out as the platform's variable-argument list ----

// The argument slots of one call, copied to the end of a readable region: the page behind the
// last slot is not accessible.
// The widest directive given to the C runtime (mingw-w64's keeps its work area on the stack).
constexpr int32_t kLargestRuntimeWidth = 100000;

// The emitter works in 100 characters: more digits of precision (97 with ':') are left open.
bool PrecisionFits(int32_t precision, uint32_t flags)
{
    return precision <= ((flags & kFormatFixedPoint) ? 97 : 100);
}

class ArgumentList {
public:
    void Int(int32_t value) { Slot(&value, 4); }
    void Int64(uint64_t value) { Slot(&value, 8); }
    void Double(double value) { Slot(&value, 8); }
    void Pointer(const void* value) { Slot(&value, sizeof value); }

    // The va_list of the slots (on both architectures a pointer to the first slot), valid while
    // the object lives and is not sealed again.
    va_list Seal()
    {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        const size_t page = system.dwPageSize;
        const size_t readable = (slots.size() + page - 1) / page * page + page;
        Release();
        region = static_cast<char*>(VirtualAlloc(nullptr, readable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        FUZZ_CHECK(region != nullptr, "cannot map the argument list");
        DWORD old = 0;
        VirtualProtect(region + readable, page, PAGE_NOACCESS, &old);
        char* first = region + readable - slots.size();
        std::memcpy(first, slots.data(), slots.size());
        return first;
    }
    ~ArgumentList() { Release(); }

private:
    // Every slot is 8 bytes on x64 (the high half of a 32-bit argument is junk, so that a
    // conversion that reads 64 bits for it shows) and 4 or 8 bytes on x86.
    void Slot(const void* value, size_t size)
    {
        const size_t slotSize = sizeof(void*) == 8 ? 8 : (size + 3) / 4 * 4;
        std::string slot(slotSize, '\xA5');
        std::memcpy(slot.data(), value, size);
        slots += slot;
    }
    void Release()
    {
        if (region)
            VirtualFree(region, 0, MEM_RELEASE);
        region = nullptr;
    }

    std::string slots;
    char* region = nullptr;
};

// A heap block holding exactly the given bytes (the guarded heap puts its end at a no-access page).
struct HeapBytes {
    std::unique_ptr<char[]> block;
    size_t size = 0;
    explicit HeapBytes(const std::string& bytes) : block(new char[bytes.size()]), size(bytes.size())
    {
        std::memcpy(block.get(), bytes.data(), bytes.size());
    }
};

// ---- the texts the rules give ----

std::string Repeat(char c, int64_t count)
{
    return count > 0 ? std::string(static_cast<size_t>(count), c) : std::string();
}

// The integer emitter: sign, digits, precision or fixed point, "0x", fill.
std::string EmitIntegerModel(uint64_t value, int base, int32_t width, int32_t precision, uint32_t flags)
{
    char sign = 0;
    if (flags & kFormatSigned) {
        if (static_cast<int64_t>(value) < 0) {
            sign = '-';
            value = 0 - value;
        } else if (flags & kFormatPlusSign) {
            sign = '+';
        } else if (flags & kFormatZeroSign) {
            sign = '0';
        }
    }
    const char* digitSet = (flags & kFormatUpperCase) ? "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                      : "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string digits;
    do {
        digits.insert(digits.begin(), digitSet[value % static_cast<uint64_t>(base)]);
        value /= static_cast<uint64_t>(base);
    } while (value);
    if ((flags & kFormatFixedPoint) && precision >= 0) {
        if (digits.size() > static_cast<size_t>(precision))
            digits.insert(digits.size() - static_cast<size_t>(precision), ".");
        else
            digits = "0." + Repeat('0', precision - static_cast<int64_t>(digits.size())) + digits;
    } else if (precision > 0) {
        digits = Repeat('0', precision - static_cast<int64_t>(digits.size())) + digits;
    }
    int64_t fill = static_cast<int64_t>(width) - (sign ? 1 : 0) - static_cast<int64_t>(digits.size()) -
                   ((flags & kFormatHexPrefix) ? 2 : 0);
    std::string out;
    if (!(flags & (kFormatLeftJustify | kFormatZeroFill))) {
        out += Repeat(' ', fill);
        fill = 0;
    }
    if (sign)
        out += sign;
    if (flags & kFormatHexPrefix)
        out += "0x";
    if (flags & kFormatZeroFill) {
        out += Repeat('0', fill);
        fill = 0;
    }
    return out + digits + Repeat(' ', fill);
}

std::string FillRight(std::string text, int32_t width)
{
    return text + Repeat(' ', static_cast<int64_t>(width) - static_cast<int64_t>(text.size()));
}

// The text of one directive. A text conversion (s S c m V) is cut to the output's room before
// its fill is worked out, as the rules say, so near the limit its fill may stand where its
// text would; every other text is simply cut. The wide engine writes the same text widened,
// except that its 'c' takes 16 bits and a wide text keeps its units.
struct Piece {
    std::string text;
    std::wstring wide;  // when it is not the text widened
    bool ownWide = false;
    bool textLike = false;
    int32_t width = -1;
    bool left = false;

    Piece() = default;
    Piece(std::string text) : text(std::move(text)) {}  // NOLINT: a plain text converts
    static Piece Text(std::string text, int32_t width, uint32_t flags)
    {
        Piece piece(std::move(text));
        piece.textLike = true;
        piece.width = width;
        piece.left = flags & kFormatLeftJustify;
        return piece;
    }
    std::wstring Wide() const { return ownWide ? wide : std::wstring(text.begin(), text.end()); }
};

std::wstring Widened(const std::string& text)
{
    std::wstring wide;
    for (const char c : text)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
}

// What the pieces write into a narrow (or, with wide, a wide) output of limit characters.
template <typename String>
String Render(const std::vector<Piece>& pieces, uint64_t limit)
{
    String out;
    uint64_t room = limit;
    auto write = [&out, &room](const String& text) {
        const uint64_t taken = std::min<uint64_t>(text.size(), room);
        out.append(text, 0, static_cast<size_t>(taken));
        room -= taken;
    };
    for (const Piece& piece : pieces) {
        if (room == 0)
            break;
        String whole;
        if constexpr (std::is_same_v<String, std::string>)
            whole = piece.text;
        else
            whole = piece.ownWide ? piece.wide : Widened(piece.text);
        if (!piece.textLike) {
            write(whole);
            continue;
        }
        const uint64_t length = std::min<uint64_t>(whole.size(), room);
        if (length == 0)
            continue;  // an empty text writes not even its fill
        const String fill(static_cast<size_t>(std::max<int64_t>(0, static_cast<int64_t>(piece.width) -
                                                                       static_cast<int64_t>(length))),
                          ' ');
        const String text = whole.substr(0, static_cast<size_t>(length));
        write(piece.left ? text : fill);
        write(piece.left ? fill : text);
    }
    return out;
}

std::string RenderNarrow(const std::vector<Piece>& pieces, uint64_t limit)
{
    return Render<std::string>(pieces, limit);
}

std::wstring RenderWide(const std::vector<Piece>& pieces, uint64_t limit)
{
    return Render<std::wstring>(pieces, limit);
}

// '%I': the four octets, most significant first, each in base 10 through the integer emitter
// with the conversion's precision and flags, "." between them. The '0' flag decides the fill.
std::string IPv4Model(uint32_t address, int32_t width, int32_t precision, uint32_t flags)
{
    const uint32_t octets[4] = {address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF};
    auto dotted = [&](int32_t octetWidth) {
        std::string text;
        for (const uint32_t octet : octets) {
            if (!text.empty())
                text += '.';
            text += EmitIntegerModel(octet, 10, octetWidth, precision, flags);
        }
        return text;
    };
    constexpr int32_t kNoWidth = -1;
    if (!(flags & kFormatZeroFill))
        return FillRight(dotted(kNoWidth), width);  // octets without fill, blanks after the text
    if ((flags & kFormatLeftJustify) && width != 0)
        return FillRight(dotted(3), width);  // each octet zero-filled to 3 digits, blanks after
    return dotted(width);  // each octet zero-filled to the width itself, nothing after
}

std::string IPv6Model(const std::string& address)
{
    in6_addr binary;
    std::memcpy(&binary, address.data(), sizeof binary);
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, &binary, text, sizeof text) ? std::string(text) : std::string("<ERROR>");
}

std::optional<std::string> ByteSizeModel(int64_t count, int32_t width, uint32_t flags)
{
    constexpr int64_t kLargestModelled = INT64_MAX / 100;
    if (count > kLargestModelled || count < -kLargestModelled)
        return std::nullopt;  // count x 100 no longer fits: left open
    static const char* const names[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
    const bool hash = flags & kFormatHexPrefix;
    flags &= ~kFormatHexPrefix;
    const int64_t v = count * 100;
    int unit = 0;
    int64_t d = 0;
    static const int64_t bounds[] = {104857600ll, 107374182400ll, 109951162777600ll, 112589990684262400ll,
                                     4611686018427387904ll};
    if (!(flags & kFormatAlwaysUnits) && v < 102400) {
        d = static_cast<int32_t>(count);
    } else {
        unit = 6;
        for (int i = 0; i < 5; ++i) {
            if (v < bounds[i]) {
                unit = i + 1;
                break;
            }
        }
        d = static_cast<int32_t>(v >> (10 * unit));
    }
    const bool units = unit != 0;
    int64_t number = d;
    int32_t decimals = -1;
    if (!hash || d == 0) {
        if (units) {
            number = d / 10;
            decimals = 1;
        }
    } else if (d >= 10000) {
        number = d / 100;
    } else if (units && d >= 1000) {
        number = d / 10;
        decimals = 1;
    } else if (units) {
        decimals = 2;
    }
    const uint32_t numberFlags = flags | kFormatSigned | (decimals >= 0 ? kFormatFixedPoint : 0);
    const std::string text = EmitIntegerModel(static_cast<uint64_t>(number), 10, -1, decimals, numberFlags) + " " +
                             names[unit];
    return FillRight(text, width);
}

// ---- one generated input ----

std::string RandomText(Rng& rng, bool wide)
{
    std::string text;
    for (uint64_t n = rng.SkewedBelow(rng.OneIn(20) ? 5000 : 40); n > 0; --n) {
        uint32_t unit = rng.OneIn(4) ? static_cast<uint32_t>(1 + rng.Below(wide ? 0xFFFF : 0xFF))
                                     : static_cast<uint32_t>(0x20 + rng.Below(0x5F));
        if (unit == '%')
            unit = '#';
        text += static_cast<char>(unit & 0xFF);
        if (wide)
            text += static_cast<char>(unit >> 8);
    }
    return text;
}

Directive RandomDirective(Rng& rng, const std::vector<std::string>& records)
{
    Directive d;
    for (int bit = 0; bit < 6; ++bit)
        if (rng.OneIn(5))
            d.flags |= static_cast<uint8_t>(1 << bit);
    auto bound = [&rng](Bound& kind, int32_t& number, bool precision) {
        switch (rng.Below(precision ? 5 : 4)) {
        case 0:
        case 1:
            kind = Bound::None;
            break;
        case 2:
            kind = Bound::Digits;
            number = static_cast<int32_t>(rng.OneIn(200) ? rng.Below(2000000) : rng.SkewedBelow(120));
            break;
        case 3: {
            kind = Bound::Star;
            static const int32_t edges[] = {0, -1, 1, -5, 5, 40, -40, 100, 101, INT32_MIN, INT32_MAX};
            number = rng.OneIn(3) ? edges[rng.Below(sizeof edges / sizeof edges[0])]
                                  : static_cast<int32_t>(rng.SkewedBelow(120)) * (rng.OneIn(4) ? -1 : 1);
            // Huge '*' widths and precisions only now and then: they make huge outputs.
            if ((number == INT32_MAX || number < -2000000) && !rng.OneIn(50))
                number = 7;
            break;
        }
        default:
            kind = Bound::DotOnly;
            break;
        }
    };
    bound(d.widthKind, d.width, false);
    bound(d.precisionKind, d.precision, true);
    const uint64_t length = rng.Below(6);
    d.length = length == 0 ? 'l' : length == 1 ? 'L' : 0;
    d.conversion = kConversions[rng.Below(kConversionCount)];
    d.argumentKind = static_cast<uint8_t>(rng.OneIn(8) ? 1 + rng.Below(2) : 0);
    static const uint64_t values[] = {0, 1, 7, 9, 10, 255, 256, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x100000000ull,
                                      0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, ~0ull, 1023, 1024, 1535, 1536,
                                      15360, 157286400, 1048576, 46116860184273880ull};
    d.value = rng.OneIn(2) ? values[rng.Below(sizeof values / sizeof values[0])] : rng.Next() >> rng.Below(64);
    if (rng.OneIn(3))
        d.value = 0 - d.value;
    switch (d.conversion) {
    case 's':
    case 'e':
    case 'U':
        d.data = RandomText(rng, false);
        break;
    case 'S':
        d.data = RandomText(rng, true);
        break;
    case 'm':
        d.data = RandomText(rng, false);
        d.precisionKind = Bound::Star;
        d.precision = static_cast<int32_t>(d.data.size());
        d.argumentKind = 0;
        break;
    case 'V':
    case 'H':
    case 'h':
    case 'A':
    case 'a':
        d.data.clear();
        for (int i = 0; i < 20; ++i)
            d.data += static_cast<char>(rng.OneIn(3) ? 0 : rng.Below(256));
        if (rng.OneIn(2))
            d.data[0] = 2;  // an IPv4 family for A and a
        if (rng.OneIn(3))
            d.data.replace(1, 12, std::string(10, '\0') + "\xFF\xFF");  // IPv4-mapped
        if (d.conversion != 'H' && d.conversion != 'h')
            d.argumentKind = 0;
        break;
    case 'B':
        d.data = RandomText(rng, rng.OneIn(2));
        if (rng.OneIn(30))
            d.data = std::string(1100 + rng.Below(100), '\x5A');
        if (d.argumentKind == 2)
            d.argumentKind = 1;
        break;
    case 'D':
        d.data = rng.Pick(records);
        if (rng.OneIn(3)) {
            const MutationSource source{&records, nullptr, 4096};
            MutateBencodeOnce(d.data, rng, source);
        }
        if (d.argumentKind == 2)
            d.argumentKind = 1;
        break;
    case 'f': {
        static const double doubles[] = {0.0, 1.5, 1.05, 2.25, -0.5, 1e300, -1e300, 1.0 / 3, 9.999999, 1e-300, 123456.789};
        double x = doubles[rng.Below(sizeof doubles / sizeof doubles[0])];
        if (rng.OneIn(3))
            std::memcpy(&x, &d.value, sizeof x);  // any bit pattern: NaN, infinities, tiny values
        std::memcpy(&d.value, &x, sizeof x);
        break;
    }
    default:
        break;
    }
    return d;
}

// ---- running one input ----

std::string FormatOf(const std::vector<Directive>& directives)
{
    std::string format;
    for (const Directive& d : directives) {
        if (d.literal) {
            format += d.text;
            continue;
        }
        format += '%';
        for (int bit = 0; bit < 6; ++bit)
            if (d.flags & (1 << bit))
                format += kFlagCharacters[bit];
        if (d.widthKind == Bound::Digits)
            format += std::to_string(d.width);
        else if (d.widthKind == Bound::Star)
            format += '*';
        if (d.precisionKind == Bound::Digits)
            format += "." + std::to_string(d.precision);
        else if (d.precisionKind == Bound::Star)
            format += ".*";
        else if (d.precisionKind == Bound::DotOnly)
            format += '.';
        if (d.length)
            format += d.length;
        format += d.conversion;
    }
    return format;
}

uint32_t LibraryFlags(uint8_t flags)
{
    uint32_t bits = 0;
    if (flags & kMinus)
        bits |= kFormatLeftJustify;
    if (flags & kPlus)
        bits |= kFormatPlusSign;
    if (flags & kBlank)
        bits |= kFormatZeroSign;
    if (flags & kHash)
        bits |= kFormatHexPrefix;
    if (flags & kZero)
        bits |= kFormatZeroFill;
    if (flags & kColon)
        bits |= kFormatFixedPoint;
    return bits;
}

// What the C runtime writes for one directive, through its own vsnprintf.
std::string CFormat(const std::string& format, ArgumentList& arguments)
{
    va_list list = arguments.Seal();
    const int length = std::vsnprintf(nullptr, 0, format.c_str(), list);
    FUZZ_CHECK(length >= 0, "vsnprintf refused \"" + format + "\"");
    std::string text(static_cast<size_t>(length) + 1, '\0');
    list = arguments.Seal();
    std::vsnprintf(text.data(), text.size(), format.c_str(), list);
    text.resize(static_cast<size_t>(length));
    return text;
}

// Where the sign, or failing that the first character that is not fill, stands.
size_t NumberStart(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? text.size() : first;
}

// The standard integer conversions through the C runtime, with the format language's differences
// applied to its answer.
std::string CIntegerText(const Directive& d, int32_t width, int32_t precision, uint32_t flags, uint64_t value)
{
    const bool isSigned = d.conversion == 'd' || d.conversion == 'i';
    const bool hash = flags & kFormatHexPrefix;
    const bool zero = flags & kFormatZeroFill;
    const bool left = flags & kFormatLeftJustify;
    const bool plus = flags & kFormatPlusSign;
    const bool zeroSign = isSigned && (flags & kFormatZeroSign) && !plus;
    // '0' fills in the C runtime only without a precision and without '-'.
    const bool cZero = zero && precision < 0 && !left;
    std::string format = "%";
    if (left)
        format += '-';
    if (plus || zeroSign)
        format += '+';  // a '+' shows where the '0' of the ' ' flag goes
    if (cZero)
        format += '0';
    ArgumentList arguments;
    const int32_t cWidth = zero && !cZero ? -1 : hash ? width - 2 : width;
    if (cWidth > 0) {
        format += '*';
        arguments.Int(cWidth);
    }
    if (precision >= 0) {
        format += ".*";
        arguments.Int(precision == 0 && value == 0 ? 1 : precision);  // 0 still writes its digit
    }
    format += d.length == 'L' ? "ll" : "";
    format += d.conversion == 'i' ? 'd' : d.conversion;
    if (d.length == 'L')
        arguments.Int64(value);
    else
        arguments.Int(static_cast<int32_t>(value));
    std::string text = CFormat(format, arguments);
    const size_t number = NumberStart(text);
    if (zeroSign && number < text.size() && text[number] == '+')
        text[number] = '0';
    const bool signShown = number < text.size() && isSigned && (text[number] == '-' || text[number] == '+' || zeroSign);
    size_t prefixEnd = number + (signShown ? 1 : 0);
    if (hash) {
        text.insert(prefixEnd, "0x");
        prefixEnd += 2;
    }
    if (zero && !cZero)
        text.insert(prefixEnd, Repeat('0', static_cast<int64_t>(width) - static_cast<int64_t>(text.size())));
    return text;
}

class FormatTarget final : public FuzzTarget {
public:
    const char* Name() const override { return "format"; }
    const char* Description() const override
    {
        return "random formats of every conversion: the C runtime's vsnprintf, the rules, every entry point";
    }

    void Setup() override
    {
        records = SeedInputs("bencode");
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);  // inet_ntop
    }

    void Teardown() override { WSACleanup(); }

    std::string Generate(Rng& rng) override
    {
        std::vector<Directive> directives;
        for (uint64_t n = 1 + rng.SkewedBelow(12); n > 0; --n) {
            if (rng.OneIn(3)) {
                Directive literal;
                literal.literal = true;
                literal.text = RandomText(rng, false);
                for (char& c : literal.text)
                    if (c == '\0')
                        c = '_';
                directives.push_back(std::move(literal));
            } else {
                directives.push_back(RandomDirective(rng, records));
            }
        }
        std::string input = Encode(directives, static_cast<uint32_t>(1 + rng.SkewedBelow(3000)));
        if (rng.OneIn(20)) {
            const MutationSource source{nullptr, nullptr, size_t{1} << 16};
            MutateBytes(input, rng, source, 3);
        }
        return input;
    }

    void Run(const std::string& input) override
    {
        uint32_t fixedSize = 0;
        const std::vector<Directive> directives = Decode(input, fixedSize);
        const std::string format = FormatOf(directives);

        // The arguments (the same slots serve both engines) and the expected text.
        ArgumentList arguments;
        std::vector<std::unique_ptr<HeapBytes>> blocks;
        std::vector<std::unique_ptr<std::vector<uint8_t>>> vectors;
        std::vector<std::unique_ptr<BencEntity>> values;
        // The pieces up to the first directive whose text is left open (or not modelled): the
        // output begins with their text, and is their text when they reach the limit.
        std::vector<Piece> pieces;
        bool known = true;
        for (const Directive& d : directives) {
            if (d.literal) {
                if (known)
                    pieces.emplace_back(d.text);
                continue;
            }
            const std::optional<Piece> piece = Prepare(d, arguments, blocks, vectors, values);
            if (!piece)
                known = false;
            else if (known)
                pieces.push_back(*piece);
        }
        auto matches = [known](const auto& output, const auto& expected, uint64_t limit) {
            if (known || expected.size() == limit)
                return output == expected;
            return output.compare(0, expected.size(), expected) == 0;
        };
        const std::string expected = RenderNarrow(pieces, kFormatHeapLimit);
        const std::string shown = " for \"" + Printable(format) + "\"";

        va_list list = arguments.Seal();
        std::unique_ptr<char, decltype(&std::free)> narrow(FormatNarrowString(format.c_str(), list), &std::free);
        FUZZ_CHECK(narrow != nullptr, "FormatNarrowString gave nothing" + shown);
        const std::string grown(narrow.get());  // to us the growing output ends at its first NUL
        const size_t expectedEnd = expected.find('\0');
        FUZZ_CHECK(expectedEnd != std::string::npos ? grown == expected.substr(0, expectedEnd)
                                                    : matches(grown, expected, kFormatHeapLimit),
                   "FormatNarrowString gave \"" + Printable(grown) + "\", the rules \"" + Printable(expected) + "\"" + shown);

        // A fixed buffer of its size, ending at a no-access page: the terminator is its last byte.
        const size_t size = fixedSize % 4000 + 1;
        {
            HeapBytes buffer(std::string(size, '\x7E'));
            list = arguments.Seal();
            const int32_t count = FormatIntoNarrowBufferV(buffer.block.get(), size, format.c_str(), list);
            FUZZ_CHECK(count >= 0 && static_cast<size_t>(count) < size && buffer.block[static_cast<size_t>(count)] == '\0',
                  "FormatIntoNarrowBufferV answered " + std::to_string(count) + " for a buffer of " +
                      std::to_string(size) + shown);
            {
                const std::string cut = RenderNarrow(pieces, size - 1);
                FUZZ_CHECK(matches(std::string(buffer.block.get(), static_cast<size_t>(count)), cut, size - 1),
                      "FormatIntoNarrowBufferV gave \"" + Printable(std::string(buffer.block.get(), static_cast<size_t>(count))) +
                          "\", the rules \"" + Printable(cut) + "\" (growing output \"" + Printable(grown) +
                          "\")" + shown);
            }

        }

        // The wide engine, 's' and 'S' swapped so that it reads the same arguments.
        std::wstring wideFormat;
        for (const char c : format)
            wideFormat += static_cast<wchar_t>(static_cast<unsigned char>(c));
        SwapTextConversions(directives, wideFormat);
        list = arguments.Seal();
        std::unique_ptr<wchar_t, decltype(&std::free)> wide(FormatString(wideFormat.c_str(), list), &std::free);
        FUZZ_CHECK(wide != nullptr, "FormatString gave nothing" + shown);
        {
            const std::wstring cut = RenderWide(pieces, kFormatHeapLimit);
            const size_t cutEnd = cut.find(L'\0');
            const std::wstring output(wide.get());
            FUZZ_CHECK(cutEnd != std::wstring::npos ? output == cut.substr(0, cutEnd) : matches(output, cut, kFormatHeapLimit),
                       "FormatString gave \"" + Printable(output) + "\", the rules \"" + Printable(cut) + "\"" + shown);
        }
        {
            std::unique_ptr<wchar_t[]> buffer(new wchar_t[size]);
            list = arguments.Seal();
            const int32_t count = FormatIntoBufferV(buffer.get(), size, wideFormat.c_str(), list);
            FUZZ_CHECK(count >= 0 && static_cast<size_t>(count) < size && buffer[static_cast<size_t>(count)] == L'\0',
                  "FormatIntoBufferV answered " + std::to_string(count) + shown);
            {
                const std::wstring cut = RenderWide(pieces, size - 1);
                FUZZ_CHECK(matches(std::wstring(buffer.get(), static_cast<size_t>(count)), cut, size - 1),
                      "FormatIntoBufferV gave \"" + Printable(std::wstring(buffer.get(), static_cast<size_t>(count))) +
                          "\", the rules \"" + Printable(cut) + "\"" + shown);
            }
        }
    }

private:
    static void SwapTextConversions(const std::vector<Directive>& directives, std::wstring& wideFormat)
    {
        // The conversion characters stand where FormatOf put them: find them again in order.
        size_t at = 0;
        for (const Directive& d : directives) {
            if (d.literal) {
                at += d.text.size();
                continue;
            }
            const std::string one = FormatOf({d});
            if (d.conversion == 's' || d.conversion == 'S')
                wideFormat[at + one.size() - 1] = d.conversion == 's' ? L'S' : L's';
            at += one.size();
        }
    }

    // Adds the directive's arguments and answers the text the rules give for it (nullopt when
    // they leave it open or it is not modelled).
    std::optional<Piece> Prepare(const Directive& d, ArgumentList& arguments,
                                       std::vector<std::unique_ptr<HeapBytes>>& blocks,
                                       std::vector<std::unique_ptr<std::vector<uint8_t>>>& vectors,
                                       std::vector<std::unique_ptr<BencEntity>>& values)
    {
        uint32_t flags = LibraryFlags(d.flags);
        int32_t width = -1;
        int32_t precision = -1;
        if (d.widthKind == Bound::Star) {
            arguments.Int(d.width);
            if (d.width < 0) {
                flags |= kFormatLeftJustify;
                width = d.width == INT32_MIN ? INT32_MAX : -d.width;
            } else {
                width = d.width;
            }
        } else if (d.widthKind == Bound::Digits) {
            width = d.width;
        }
        if (d.precisionKind == Bound::Star) {
            arguments.Int(d.precision);
            precision = d.precision > 0 ? d.precision : 0;
        } else if (d.precisionKind == Bound::Digits) {
            precision = d.precision;
        }
        // Outputs beyond the heap limit are cut there: a width that large is compared as well.
        const bool hugeWidth = width > 4000000;

        auto pointer = [&](const std::string& bytes) -> const char* {
            if (d.argumentKind == 1)
                return nullptr;
            if (d.argumentKind == 2)
                return reinterpret_cast<const char*>(uintptr_t{0x100});
            blocks.push_back(std::make_unique<HeapBytes>(bytes));
            return blocks.back()->block.get();
        };
        auto integer = [&](bool isSigned) -> uint64_t {
            if (d.length == 'L') {
                arguments.Int64(d.value);
                return d.value;
            }
            arguments.Int(static_cast<int32_t>(d.value));
            const auto low = static_cast<uint32_t>(d.value);
            return isSigned ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(low))) : low;
        };

        std::string fixed = d.data;  // the 16 or 20 bytes of addresses and hashes
        fixed.resize(20, '\0');

        switch (d.conversion) {
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X': {
            const bool isSigned = d.conversion == 'd' || d.conversion == 'i';
            const uint64_t value = integer(isSigned);
            const int base = d.conversion == 'x' || d.conversion == 'X' ? 16 : 10;
            const uint32_t own = flags | (isSigned ? kFormatSigned : 0) | (d.conversion == 'X' ? kFormatUpperCase : 0);
            if (!PrecisionFits(precision, flags) || hugeWidth)
                return std::nullopt;
            // Fixed point has no counterpart in the C runtime, whose own work area for a width
            // of millions overflows the stack: those follow the rules alone.
            if (((flags & kFormatFixedPoint) && precision >= 0) || width > kLargestRuntimeWidth)
                return EmitIntegerModel(value, base, width, precision, own);
            return CIntegerText(d, width, precision, flags & ~kFormatFixedPoint, value);
        }
        case 'b':
        case 'o': {
            const uint64_t value = integer(false);
            if (!PrecisionFits(precision, flags) || hugeWidth)
                return std::nullopt;
            return EmitIntegerModel(value, d.conversion == 'b' ? 2 : 8, width, precision, flags);
        }
        case 'p': {
            const auto address = reinterpret_cast<const void*>(static_cast<uintptr_t>(d.value));
            arguments.Pointer(address);
            const int32_t digits = precision >= 0 ? precision : 16;
            if (!PrecisionFits(digits, flags) || hugeWidth)
                return std::nullopt;
            return EmitIntegerModel(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)), 16, width, digits,
                                    flags | kFormatHexPrefix);
        }
        case '%':
            return std::string("%");
        case 'c': {
            arguments.Int(static_cast<int32_t>(d.value));
            if (hugeWidth)
                return std::nullopt;
            ArgumentList c;
            std::string format = (flags & kFormatLeftJustify) ? "%-" : "%";
            if (width > 0) {
                format += '*';
                c.Int(width);
            }
            format += 'c';
            c.Int(static_cast<int32_t>(d.value));
            const Piece piece = Piece::Text(std::string(1, static_cast<char>(d.value)), width, flags);
            const std::string runtime = width > kLargestRuntimeWidth ? RenderNarrow({piece}, UINT64_MAX) : CFormat(format, c);
            FUZZ_CHECK(RenderNarrow({piece}, UINT64_MAX) == runtime, "the rules for %c give \"" +
                                                                     Printable(RenderNarrow({piece}, UINT64_MAX)) +
                                                                     "\", the C runtime \"" + Printable(runtime) + "\"");
            Piece wide = piece;
            wide.wide = std::wstring(1, static_cast<wchar_t>(d.value & 0xFFFF));
            wide.ownWide = true;
            return wide;
        }
        case 's': {
            std::string text = d.data.substr(0, d.data.find('\0'));
            const char* argument = pointer(text + '\0');
            arguments.Pointer(argument);
            if (d.argumentKind == 1)
                text = "<NULL>";
            else if (d.argumentKind == 2)
                text = "<ERROR>";
            if (hugeWidth)
                return std::nullopt;
            const std::string cut = precision >= 0 ? text.substr(0, static_cast<size_t>(precision)) : text;
            const Piece piece = Piece::Text(cut, width, flags);
            if (cut.empty())
                return piece;  // an empty text writes not even its fill
            ArgumentList c;
            std::string format = (flags & kFormatLeftJustify) ? "%-" : "%";
            if (width > 0) {
                format += '*';
                c.Int(width);
            }
            format += ".*s";
            c.Int(static_cast<int32_t>(cut.size()));
            const std::string copy = cut;
            c.Pointer(copy.c_str());
            const std::string runtime = width > kLargestRuntimeWidth ? RenderNarrow({piece}, UINT64_MAX) : CFormat(format, c);
            FUZZ_CHECK(RenderNarrow({piece}, UINT64_MAX) == runtime, "the rules for %s give \"" +
                                                                     Printable(RenderNarrow({piece}, UINT64_MAX)) +
                                                                     "\", the C runtime \"" + Printable(runtime) + "\"");
            return piece;
        }
        case 'S': {
            std::wstring wide;
            for (size_t i = 0; i + 1 < d.data.size(); i += 2)
                wide += static_cast<wchar_t>(static_cast<unsigned char>(d.data[i]) | static_cast<unsigned char>(d.data[i + 1]) << 8);
            wide = wide.substr(0, wide.find(L'\0'));
            std::string bytes(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * sizeof(wchar_t));
            arguments.Pointer(pointer(bytes));
            std::wstring text = d.argumentKind == 1 ? L"<NULL>" : d.argumentKind == 2 ? L"<ERROR>" : wide;
            if (precision >= 0)
                text = text.substr(0, static_cast<size_t>(precision));
            std::string low;
            for (const wchar_t unit : text)
                low += static_cast<char>(unit & 0xFF);  // a wide text narrowed by the narrow output
            if (hugeWidth)
                return std::nullopt;
            Piece piece = Piece::Text(low, width, flags);
            piece.wide = text;
            piece.ownWide = true;
            return piece;
        }
        case 'e':
        case 'U': {
            // The text's bytes, at least as many as the precision reads (an output holds at most
            // kFormatHeapLimit characters, so no more are read).
            std::string bytes = d.data + '\0';
            if (precision >= 0 && static_cast<size_t>(precision) > bytes.size())
                bytes.resize(std::min<size_t>(static_cast<size_t>(precision), kFormatHeapLimit), '\x01');
            const char* argument = d.argumentKind == 0 ? pointer(bytes) : nullptr;
            arguments.Pointer(argument);
            const std::string null = "<NULL>";
            const std::string& source = argument ? bytes : null;
            const size_t length = precision >= 0 ? static_cast<size_t>(precision)
                                                 : (argument ? std::strlen(bytes.c_str()) : null.size());
            std::string out;
            for (const char c : source.substr(0, length)) {
                const auto byte = static_cast<unsigned char>(c);
                const bool kept = d.conversion == 'U' && ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                                          (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                                          byte == '/' || byte == '_' || byte == '~');
                if (kept) {
                    out += c;
                } else {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "%%%02x", byte);
                    out += hex;
                }
            }
            return out;
        }
        case 'm': {
            // Exactly the precision's bytes are read, terminator or not.
            std::string bytes = d.data;
            if (precision > 0 && static_cast<size_t>(precision) > bytes.size())
                bytes.resize(std::min<size_t>(static_cast<size_t>(precision), kFormatHeapLimit), 'm');
            blocks.push_back(std::make_unique<HeapBytes>(bytes));
            arguments.Pointer(blocks.back()->block.get());
            if (precision < 0 || hugeWidth)
                return std::nullopt;  // without a precision: left open
            return Piece::Text(bytes.substr(0, static_cast<size_t>(precision)), width, flags);
        }
        case 'I': {
            const auto address = static_cast<uint32_t>(d.value);
            arguments.Int(static_cast<int32_t>(address));
            if (!PrecisionFits(precision, flags) || hugeWidth)
                return std::nullopt;
            return IPv4Model(address, width, precision, flags);
        }
        case 'A':
        case 'a': {
            SocketAddress record{};
            record.family = static_cast<uint8_t>(fixed[0]);
            std::memcpy(record.address, fixed.data() + 1, 16);
            record.port = static_cast<uint16_t>(d.value);
            blocks.push_back(std::make_unique<HeapBytes>(std::string(reinterpret_cast<const char*>(&record), sizeof record)));
            arguments.Pointer(blocks.back()->block.get());
            if (!PrecisionFits(precision, flags) || hugeWidth)
                return std::nullopt;
            const bool withPort = d.conversion == 'A';
            static const char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '\xFF', '\xFF'};
            std::string out;
            if (record.family == 2 || std::memcmp(record.address, mapped, 12) == 0) {
                const uint32_t number = static_cast<uint32_t>(record.address[12]) << 24 |
                                        static_cast<uint32_t>(record.address[13]) << 16 |
                                        static_cast<uint32_t>(record.address[14]) << 8 | record.address[15];
                out = IPv4Model(number, -1, precision, flags);
            } else {
                std::string text = IPv6Model(std::string(reinterpret_cast<const char*>(record.address), 16));
                if (precision >= 0)
                    text = text.substr(0, static_cast<size_t>(precision));
                out = withPort ? "[" + text + "]" : text;
            }
            if (withPort)
                out += ":" + EmitIntegerModel(record.port, 10, -1, precision, flags);
            return FillRight(out, width);
        }
        case 'V': {
            blocks.push_back(std::make_unique<HeapBytes>(fixed.substr(0, 16)));
            arguments.Pointer(blocks.back()->block.get());
            if (hugeWidth)
                return std::nullopt;
            std::string text = IPv6Model(fixed.substr(0, 16));
            if (precision >= 0)
                text = text.substr(0, static_cast<size_t>(precision));
            return Piece::Text(text, width, flags);
        }
        case 'B': {
            if (d.argumentKind == 1) {
                arguments.Pointer(nullptr);
                return std::string();
            }
            vectors.push_back(std::make_unique<std::vector<uint8_t>>(d.data.begin(), d.data.end()));
            arguments.Pointer(vectors.back().get());
            std::string out;
            for (size_t i = 0; i < std::min<size_t>(d.data.size(), 1024); ++i)
                out += EmitIntegerModel(static_cast<unsigned char>(d.data[i]), 16, 1, 2, flags | kFormatUpperCase);
            return out;
        }
        case 'H':
        case 'h': {
            const char* argument = d.argumentKind == 0 ? pointer(fixed) : nullptr;
            arguments.Pointer(argument);
            if (!argument)
                return std::string();
            std::string out;
            for (int word = 0; word < 5; ++word) {
                uint32_t number = 0;
                for (int i = 0; i < 4; ++i)
                    number = number << 8 | static_cast<unsigned char>(fixed[static_cast<size_t>(word * 4 + i)]);
                out += EmitIntegerModel(number, 16, -1, 8, flags | (d.conversion == 'H' ? kFormatUpperCase : 0));
            }
            return out;
        }
        case 'D': {
            if (d.argumentKind == 1) {
                arguments.Pointer(nullptr);
                return std::string();
            }
            values.push_back(std::make_unique<BencEntity>());
            ParseBencode(d.data.data(), *values.back(), d.data.data() + d.data.size());
            arguments.Pointer(values.back().get());
            // One text without fill, cut at the limit like any other.
            return ModelDump(ModelDecode(d.data));
        }
        case 'Z':
        case 'z':
            arguments.Int64(d.value);
            if (hugeWidth)
                return std::nullopt;
            return ByteSizeModel(static_cast<int64_t>(d.value), width,
                                 flags | (d.conversion == 'z' ? kFormatAlwaysUnits : 0));
        case 'f':
            arguments.Int64(d.value);  // the double's bits, in a slot of its own
            return std::nullopt;
        default:
            return std::string();  // no conversion: nothing written, no argument taken
        }
    }

    std::vector<std::string> records;
};

FormatTarget target;
TargetRegistration registration(target);

}  // namespace
