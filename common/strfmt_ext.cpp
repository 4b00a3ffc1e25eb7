// Windows Sockets first: its header must come before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "common/strfmt_ext.h"
#include "common/benccodec.h"
#include "common/bencode.h"
#include "common/utilexternal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <new>
#include <optional>
#include <vector>

namespace {

// Initial capacity of the text of a bencoded value.
constexpr uint64_t kBencTextCapacity = 4096;

// ---- Integers in bases 2 and 8 -----------------------------------------------------------

void ConvertBinary(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    EmitIntegerArgument(output, spec, args, 2, 0);
}

void ConvertOctal(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    EmitIntegerArgument(output, spec, args, 8, 0);
}

// ---- Doubles -----------------------------------------------------------------------------

// Fraction digits computed in one 64-bit integer; further requested digits are zeros.
constexpr int kMostFractionDigits = 18;

int64_t PowerOfTen(int exponent)
{
    int64_t value = 1;
    while (exponent-- > 0)
        value *= 10;
    return value;
}

// Blanks after the text written since start, up to width.
void FillRightFrom(FormatOutput& output, uint64_t start, int32_t width)
{
    output.WriteFill(' ', static_cast<int64_t>(width) - static_cast<int64_t>(output.position - start));
}

// The integer part truncated toward zero, then '.', then the fraction: leading zeros counted
// while scaling it up, and the remaining digits rounded as one integer. A fraction that rounds
// up to a whole power of ten carries into the digit before it, up to the integer part.
void ConvertDouble(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    const double x = va_arg(args.list, double);
    const uint64_t start = output.position;
    const bool precisionGiven = spec.precision >= 0;
    int remaining = precisionGiven ? spec.precision : 6;

    constexpr double kInt64Bound = 9223372036854775808.0;  // 2^63
    int64_t whole = 0;
    double fraction = 0;
    if (std::isnan(x)) {
        whole = 0;
    } else if (x >= kInt64Bound) {
        whole = INT64_MAX;
    } else if (x <= -kInt64Bound) {
        whole = INT64_MIN;
    } else {
        whole = static_cast<int64_t>(x);
        fraction = std::fabs(x - static_cast<double>(whole)) * 10;
    }

    int64_t leadingZeros = 0;
    while (fraction < 1 && remaining > 0) {
        fraction *= 10;
        --remaining;
        ++leadingZeros;
    }
    const int computed = std::min(remaining, kMostFractionDigits);
    for (int i = 1; i < computed; ++i)
        fraction *= 10;
    bool haveDigits = fraction != 0;
    int64_t digits = haveDigits ? static_cast<int64_t>(fraction + 0.5) : 0;
    if (haveDigits && digits >= PowerOfTen(std::max(computed, 1))) {
        if (leadingZeros > 0) {
            --leadingZeros;  // 0.0999.. becomes 0.1000..: the carry takes a zero's place
        } else {
            whole += x < 0 ? -1 : 1;  // .999.. becomes a whole unit
            haveDigits = false;
            leadingZeros = remaining;
        }
    }

    if (x < 0 && whole == 0) {
        // The integer part 0 carries no sign of its own.
        output.WriteNarrow("-", 1);
        EmitInteger(output, 0, 10, -1, -1, spec.flags & ~(kFormatPlusSign | kFormatZeroSign));
    } else {
        EmitInteger(output, static_cast<uint64_t>(whole), 10, -1, -1, spec.flags | kFormatSigned);
    }
    output.WriteNarrow(".", 1);
    output.WriteFill('0', leadingZeros);
    if (haveDigits) {
        EmitInteger(output, static_cast<uint64_t>(digits), 10, precisionGiven ? computed : -1, -1,
                    spec.flags & ~kFormatSigned);
        output.WriteFill('0', remaining - computed);
    }
    FillRightFrom(output, start, spec.width);
}

// ---- Percent and URL encoding ------------------------------------------------------------

bool KeptInUrl(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
           || byte == '-' || byte == '.' || byte == '/' || byte == '_' || byte == '~';
}

// The text's bytes, each as '%' and two lower-case hexadecimal digits unless kept as it is.
// Encoded in runs through a work area of three bytes per input byte.
void EmitPercentEncoded(FormatOutput& output, const FormatSpec& spec, FormatArguments& args,
                        bool keepUrlBytes)
{
    static constexpr char kNullText[] = "<NULL>";
    const char* text = va_arg(args.list, const char*);
    uint64_t length = 0;
    if (!text) {
        text = kNullText;
        length = sizeof(kNullText) - 1;
        if (spec.precision >= 0)
            length = std::min<uint64_t>(length, static_cast<uint64_t>(spec.precision));
    } else {
        length = spec.precision >= 0 ? static_cast<uint64_t>(spec.precision) : std::strlen(text);
    }
    length = std::min(length, output.Room());

    static constexpr char kDigits[] = "0123456789abcdef";
    constexpr size_t kBytesPerRun = 256;
    char work[kBytesPerRun * 3];
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (uint64_t done = 0; done < length && !output.Full();) {
        const uint64_t piece = std::min<uint64_t>(length - done, kBytesPerRun);
        size_t used = 0;
        for (uint64_t i = 0; i < piece; ++i) {
            const unsigned char byte = bytes[done + i];
            if (keepUrlBytes && KeptInUrl(byte)) {
                work[used++] = static_cast<char>(byte);
            } else {
                work[used++] = '%';
                work[used++] = kDigits[byte >> 4];
                work[used++] = kDigits[byte & 0x0F];
            }
        }
        output.WriteNarrow(work, used);
        done += piece;
    }
}

void ConvertPercentEncoded(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    EmitPercentEncoded(output, spec, args, false);
}

void ConvertUrlEncoded(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    EmitPercentEncoded(output, spec, args, true);
}

// ---- Counted text ------------------------------------------------------------------------

// "%.*m": exactly precision bytes, terminator or not; without a precision or a text, nothing.
void ConvertCountedText(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    const char* text = va_arg(args.list, const char*);
    if (!text || spec.precision < 0)
        return;
    EmitText(output, text, static_cast<uint64_t>(spec.precision), spec.width, spec.flags);
}

// ---- Addresses ---------------------------------------------------------------------------

// The four octets, most significant first, with '.' between them.
void EmitIPv4(FormatOutput& output, uint32_t address, int32_t width, int32_t precision, uint32_t flags)
{
    const uint64_t start = output.position;
    const bool zeroFill = flags & kFormatZeroFill;
    // With '0', octets are zero-filled: to 3 digits when left-justified within a width, else
    // to the width itself.
    const bool threeDigits = zeroFill && (flags & kFormatLeftJustify) && width != 0;
    const int32_t octetWidth = !zeroFill ? -1 : threeDigits ? 3 : width;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (shift != 24)
            output.WriteNarrow(".", 1);
        EmitInteger(output, (address >> shift) & 0xFF, 10, octetWidth, precision, flags);
    }
    if (!zeroFill || threeDigits)
        FillRightFrom(output, start, width);
}

void ConvertIPv4(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    EmitIPv4(output, va_arg(args.list, uint32_t), spec.width, spec.precision, spec.flags);
}

// The text of an IPv6 address, or "<ERROR>" when the system cannot give one; answers its length.
size_t IPv6Text(const uint8_t* address, char (&text)[INET6_ADDRSTRLEN])
{
    in6_addr binary;
    std::memcpy(&binary, address, sizeof(binary));
    if (!inet_ntop(AF_INET6, &binary, text, sizeof(text))) {
        static constexpr char kError[] = "<ERROR>";
        std::memcpy(text, kError, sizeof(kError));
    }
    return std::strlen(text);
}

void ConvertIPv6(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    const auto* address = va_arg(args.list, const uint8_t*);
    if (!address)
        return;
    char text[INET6_ADDRSTRLEN];
    uint64_t length = IPv6Text(address, text);
    if (spec.precision >= 0)
        length = std::min<uint64_t>(length, static_cast<uint64_t>(spec.precision));
    EmitText(output, text, length, spec.width, spec.flags);
}

bool IsIPv4Mapped(const uint8_t (&address)[16])
{
    static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(address, kMappedPrefix, sizeof(kMappedPrefix)) == 0;
}

// An IPv4 address dotted, an IPv6 address as its text (in brackets when the port follows),
// then with kFormatWithPort ':' and the port; blanks after it up to width.
void EmitSocketAddress(FormatOutput& output, const SocketAddress* address, int32_t width,
                       int32_t precision, uint32_t flags)
{
    if (!address)
        return;
    const uint64_t start = output.position;
    const bool withPort = flags & kFormatWithPort;
    const bool ipv4 = address->family == 2 || IsIPv4Mapped(address->address);
    if (ipv4) {
        const uint8_t* octets = address->address + 12;
        const uint32_t number = (static_cast<uint32_t>(octets[0]) << 24)
                                | (static_cast<uint32_t>(octets[1]) << 16)
                                | (static_cast<uint32_t>(octets[2]) << 8) | octets[3];
        EmitIPv4(output, number, -1, precision, flags);
    } else {
        if (withPort)
            output.WriteNarrow("[", 1);
        char text[INET6_ADDRSTRLEN];
        uint64_t length = IPv6Text(address->address, text);
        if (precision >= 0)
            length = std::min<uint64_t>(length, static_cast<uint64_t>(precision));
        EmitText(output, text, length, -1, flags);
        if (withPort)
            output.WriteNarrow("]", 1);
    }
    if (withPort) {
        output.WriteNarrow(":", 1);
        EmitInteger(output, address->port, 10, -1, precision, flags);
    }
    FillRightFrom(output, start, width);
}

void ConvertSocketAddressWithPort(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    EmitSocketAddress(output, va_arg(args.list, const SocketAddress*), spec.width, spec.precision,
                      spec.flags | kFormatWithPort);
}

void ConvertSocketAddress(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    EmitSocketAddress(output, va_arg(args.list, const SocketAddress*), spec.width, spec.precision,
                      spec.flags);
}

// ---- Bytes and hashes in hexadecimal -----------------------------------------------------

constexpr size_t kMostVectorBytes = 1024;

void ConvertByteVector(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    const auto* bytes = va_arg(args.list, const std::vector<uint8_t>*);
    if (!bytes)
        return;
    const size_t count = std::min(bytes->size(), kMostVectorBytes);
    for (size_t i = 0; i < count && !output.Full(); ++i)
        EmitInteger(output, (*bytes)[i], 16, 1, 2, spec.flags | kFormatUpperCase);
}

constexpr size_t kHashBytes = 20;

void EmitHash(FormatOutput& output, const uint8_t* hash, uint32_t flags)
{
    if (!hash)
        return;
    for (size_t i = 0; i < kHashBytes && !output.Full(); i += 4) {
        const uint32_t word = (static_cast<uint32_t>(hash[i]) << 24) | (static_cast<uint32_t>(hash[i + 1]) << 16)
                              | (static_cast<uint32_t>(hash[i + 2]) << 8) | hash[i + 3];
        EmitInteger(output, word, 16, -1, 8, flags);
    }
}

void ConvertUpperHash(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    EmitHash(output, va_arg(args.list, const uint8_t*), spec.flags | kFormatUpperCase);
}

void ConvertLowerHash(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    EmitHash(output, va_arg(args.list, const uint8_t*), spec.flags);
}

// ---- Bencoded values ---------------------------------------------------------------------

constexpr const char* kHexShownKeys[] = {"share", "peer", "tree_hash", "pieces_hash", "hash",
                                         "pk",    "p",    "sig",       "owner",       "have_pieces_hash"};
constexpr const char* kMaskedKeys[] = {"secret"};

// A key's bytes as a C text: up to its first zero byte, within its length.
size_t KeyTextLength(const BencKeyView& key)
{
    if (!key.bytes)
        return 0;
    const void* zero = std::memchr(key.bytes, 0, static_cast<size_t>(key.length));
    return zero ? static_cast<size_t>(static_cast<const char*>(zero) - key.bytes)
                : static_cast<size_t>(key.length);
}

// The display mode of a dictionary entry's value: that of the first row naming its key, else 0.
int32_t DisplayModeOfKey(const BencKeyView& key)
{
    const size_t length = KeyTextLength(key);
    for (const ValueDisplayMode& row : ValueDisplayModes) {
        for (size_t i = 0; i < row.count; ++i) {
            if (std::strlen(row.names[i]) == length && std::memcmp(row.names[i], key.bytes, length) == 0)
                return row.mode;
        }
    }
    return 0;
}

// Integers, booleans and strings; nothing for the other types that hold no items.
void AppendBencScalar(ByteBuffer& buffer, const BencEntity& value, int32_t mode)
{
    switch (value.type) {
    case BencEntity::Int32:
    case BencEntity::Int64: {
        char digits[64];
        const int32_t count = FormatIntoNarrowBuffer(digits, sizeof(digits), "%Ld", value.GetInt64());
        buffer.Append(digits, static_cast<uint64_t>(count), 1);
        break;
    }
    case BencEntity::Boolean:
        buffer.AppendCString(value.payload != 0 ? "true" : "false");
        break;
    case BencEntity::String: {
        const ByteBuffer* bytes = value.AsString();
        const char* data = bytes ? bytes->Bytes() : nullptr;
        const uint64_t length = data ? bytes->length : 0;
        if (mode == 1) {
            buffer.AppendByte('"');
            for (uint64_t i = 0; i < length; ++i)
                AppendFormatted(buffer, "%X", static_cast<unsigned char>(data[i]));
            buffer.AppendByte('"');
        } else if (mode == 2) {
            buffer.AppendCString("\"***\"");
        } else {
            AppendJsonString(buffer, data, length);
        }
        break;
    }
    default:
        break;
    }
}

bool HoldsItems(const BencEntity& value)
{
    return value.type == BencEntity::List || value.type == BencEntity::GeneratedList
           || value.type == BencEntity::Dict;
}

// A list or dictionary being written, with the position of its next item or entry.
struct OpenContainer {
    const BencEntity* value;
    uint64_t nextItem;
    std::optional<BencDict::Iterator> nextEntry;  // dictionaries
    bool first;
};

void Open(ByteBuffer& buffer, std::vector<OpenContainer>& open, const BencEntity& value)
{
    OpenContainer container{&value, 0, std::nullopt, true};
    if (const BencDict* dict = value.AsDict())
        container.nextEntry = dict->begin();
    buffer.AppendCString(value.type == BencEntity::Dict ? "{ " : "[ ");
    open.push_back(container);
}

void ConvertBencValue(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    const auto* value = va_arg(args.list, const BencEntity*);
    if (!value)
        return;
    if (value->type != BencEntity::Dict) {
        output.WriteNarrow("invalid", 7);
        return;
    }
    try {
        ByteBuffer text;
        text.Reserve(kBencTextCapacity);
        FormatBencValue(text, *value, 0);
        text.AppendByte(0);
        // Written without fill whatever the conversion's width, also when cut at the limit.
        EmitText(output, text.Bytes(), std::strlen(text.Bytes()), -1, spec.flags | kFormatUpperCase);
    } catch (const std::bad_alloc&) {
        // No storage for the text: the value is not written.
    }
}

// ---- Byte sizes --------------------------------------------------------------------------

std::atomic<ByteSizeUnitNameSource> UnitNameSource{nullptr};

const wchar_t* UnitName(ByteSizeUnit unit)
{
    const ByteSizeUnitNameSource source = UnitNameSource.load(std::memory_order_acquire);
    const wchar_t* name = source ? source(unit) : nullptr;
    return name ? name : FixedByteSizeUnitName(unit);
}

void ConvertByteSize(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    FormatByteSize(output, va_arg(args.list, int64_t), spec.width, spec.flags);
}

void ConvertByteSizeInUnits(FormatOutput& output, const FormatSpec& spec, FormatArguments& args)
{
    FormatByteSize(output, va_arg(args.list, int64_t), spec.width, spec.flags | kFormatAlwaysUnits);
}

// A byte count scaled to its unit: hundredths of the unit, or whole bytes.
struct ScaledByteCount {
    ByteSizeUnit unit;
    int32_t amount;
};

// floor(count * 100 / 2^60) for counts whose product with 100 needs more than 64 bits.
int32_t HundredthsOfExa(uint64_t count)
{
    const uint64_t low = (count & 0xFFFFFFFFu) * 100;
    const uint64_t high = (count >> 32) * 100;
    const uint64_t productLow = low + (high << 32);
    const uint64_t productHigh = (high >> 32) + (productLow < low ? 1 : 0);
    return static_cast<int32_t>((productHigh << 4) | (productLow >> 60));
}

ScaledByteCount ScaleByteCount(int64_t count, bool alwaysUnits)
{
    if (count > INT64_MAX / 100)
        return {ByteSizeUnit::Exa, HundredthsOfExa(static_cast<uint64_t>(count))};
    const int64_t v = static_cast<int64_t>(static_cast<uint64_t>(count) * 100u);
    if (!alwaysUnits && v < 102400)
        return {ByteSizeUnit::Bytes, static_cast<int32_t>(count)};
    struct Row {
        int64_t below;
        ByteSizeUnit unit;
        int shift;
    };
    static constexpr Row kRows[] = {
        {104857600LL, ByteSizeUnit::Kilo, 10},
        {107374182400LL, ByteSizeUnit::Mega, 20},
        {109951162777600LL, ByteSizeUnit::Giga, 30},
        {112589990684262400LL, ByteSizeUnit::Tera, 40},
        {4611686018427387904LL, ByteSizeUnit::Peta, 50},
    };
    for (const Row& row : kRows) {
        if (v < row.below)
            return {row.unit, static_cast<int32_t>(v >> row.shift)};
    }
    return {ByteSizeUnit::Exa, static_cast<int32_t>(v >> 60)};
}

constexpr FormatConversionEntry kEntries[] = {
    {'b', ConvertBinary},
    {'o', ConvertOctal},
    {'f', ConvertDouble},
    {'e', ConvertPercentEncoded},
    {'U', ConvertUrlEncoded},
    {'m', ConvertCountedText},
    {'I', ConvertIPv4},
    {'A', ConvertSocketAddressWithPort},
    {'a', ConvertSocketAddress},
    {'V', ConvertIPv6},
    {'B', ConvertByteVector},
    {'D', ConvertBencValue},
    {'H', ConvertUpperHash},
    {'h', ConvertLowerHash},
    {'Z', ConvertByteSize},
    {'z', ConvertByteSizeInUnits},
};

}  // namespace

const FormatConversionTable kExtensionConversions = {kEntries, sizeof(kEntries) / sizeof(kEntries[0])};

void SetByteSizeUnitNameSource(ByteSizeUnitNameSource source)
{
    UnitNameSource.store(source, std::memory_order_release);
}

const wchar_t* FixedByteSizeUnitName(ByteSizeUnit unit)
{
    static constexpr const wchar_t* kNames[kByteSizeUnitCount] = {L"B",  L"kB", L"MB", L"GB",
                                                                 L"TB", L"PB", L"EB"};
    const auto index = static_cast<size_t>(unit);
    return index < kByteSizeUnitCount ? kNames[index] : L"";
}

void FormatByteSize(FormatOutput& output, int64_t count, int32_t width, uint32_t flags)
{
    const uint64_t start = output.position;
    const bool alternate = flags & kFormatHexPrefix;
    flags &= ~kFormatHexPrefix;
    const ScaledByteCount scaled = ScaleByteCount(count, flags & kFormatAlwaysUnits);
    const bool inBytes = scaled.unit == ByteSizeUnit::Bytes;
    const int32_t d = scaled.amount;

    int32_t number = d;
    int32_t decimals = -1;
    if (!alternate || d == 0) {
        if (!inBytes) {
            number = d / 10;
            decimals = 1;
        }
    } else if (d >= 10000) {
        number = d / 100;
    } else if (!inBytes && d >= 1000) {
        number = d / 10;
        decimals = 1;
    } else if (!inBytes) {
        decimals = 2;
    }
    EmitInteger(output, static_cast<uint64_t>(static_cast<int64_t>(number)), 10, -1, decimals,
                flags | kFormatSigned | (decimals >= 0 ? kFormatFixedPoint : 0));

    output.WriteNarrow(" ", 1);
    const wchar_t* name = UnitName(scaled.unit);
    output.WriteWide(name, std::wcslen(name));
    FillRightFrom(output, start, width);
}

const ValueDisplayMode ValueDisplayModes[2] = {
    {1, kHexShownKeys, sizeof(kHexShownKeys) / sizeof(kHexShownKeys[0])},
    {2, kMaskedKeys, sizeof(kMaskedKeys) / sizeof(kMaskedKeys[0])},
};

// Containers are walked with a stack of their own, so that deep nesting costs heap storage
// rather than the calling thread's stack.
void FormatBencValue(ByteBuffer& buffer, const BencEntity& value, int32_t mode)
{
    if (!HoldsItems(value)) {
        AppendBencScalar(buffer, value, mode);
        return;
    }
    std::vector<OpenContainer> open;
    Open(buffer, open, value);
    while (!open.empty()) {
        OpenContainer& top = open.back();
        const BencEntity* next = nullptr;
        int32_t nextMode = 0;
        if (top.nextEntry) {
            if (*top.nextEntry != top.value->AsDict()->end()) {
                const BencDictEntry& entry = **top.nextEntry;
                ++*top.nextEntry;
                if (!top.first)
                    buffer.AppendCString(", ");
                const BencKeyView key = entry.Key();
                AppendJsonString(buffer, key.bytes, key.length);
                buffer.AppendCString(": ");
                next = &entry.value;
                nextMode = DisplayModeOfKey(key);
            }
        } else {
            // Lists (and a dictionary without storage, which has no entries).
            while (!next && top.nextItem < top.value->ListCount()) {
                if (!top.first)
                    buffer.AppendCString(", ");
                top.first = false;
                next = top.value->ListItem(top.nextItem++);
            }
        }
        if (!next) {
            buffer.AppendCString(top.value->type == BencEntity::Dict ? " }" : " ]");
            open.pop_back();
            continue;
        }
        top.first = false;
        if (HoldsItems(*next))
            Open(buffer, open, *next);  // top is not used after this
        else
            AppendBencScalar(buffer, *next, nextMode);
    }
}
