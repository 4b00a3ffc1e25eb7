#include "common/benccodec.h"

#include "common/strfmt.h"
#include "common/textconv.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The policies take signed 32-bit lengths; a longer token cannot be copied and is refused.
bool FitsPolicyLength(uint64_t number)
{
    return number <= static_cast<uint64_t>(INT32_MAX);
}

bool MakeValue(BencEntity& value, int kind, const char* token, uint64_t number, BencEntity::AllocRegime& policy)
{
    if (!FitsPolicyLength(number))
        return false;
    return value.SetFromToken(kind, token, static_cast<int32_t>(number), policy);
}

bool IsContainerStart(int kind)
{
    return kind == kBencTokenListStart || kind == kBencTokenDictStart;
}

}  // namespace

// ---- tokenizer ----

int BencParser::NextToken(const char** token, uint64_t* number)
{
    *number = 0;
    if (cursor == end)
        return kBencTokenEndOfInput;
    if (cursor > end)
        return kBencTokenError;
    const char lead = *cursor;
    if (IsDigit(lead))
        return ScanString(token, number);
    if (lead == 'i')
        return ScanInteger(token, number);
    ++cursor;
    *token = cursor;
    switch (lead) {
    case 'l':
        return kBencTokenListStart;
    case 'd':
        return kBencTokenDictStart;
    case 'e':
        return kBencTokenEnd;
    default:
        return kBencTokenError;  // the byte stays consumed
    }
}

int BencParser::ScanString(const char** token, uint64_t* number)
{
    *number = 0;
    uint64_t count = 0;
    for (;;) {
        if (cursor >= end)
            return kBencTokenError;  // the count lacks its ':'
        const char c = *cursor++;
        if (c == ':')
            break;
        if (!IsDigit(c))
            return kBencTokenError;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // A count too large for 64 bits exceeds every input: keep it saturated.
        count = count > (UINT64_MAX - digit) / 10 ? UINT64_MAX : count * 10 + digit;
    }
    if (count > static_cast<uint64_t>(end - cursor))
        return kBencTokenError;
    *token = cursor;
    *number = count;
    cursor += count;
    return kBencTokenString;
}

int BencParser::ScanInteger(const char** token, uint64_t* number)
{
    *number = 0;
    if (cursor >= end || *cursor != 'i')
        return kBencTokenError;
    const char* first = ++cursor;
    if (cursor != end && *cursor == '-')
        ++cursor;
    while (cursor != end && IsDigit(*cursor))
        ++cursor;
    *token = first;
    *number = static_cast<uint64_t>(cursor - first);
    // 'e' or ':' closes the integer; any other byte starts the next token.
    if (cursor != end && (*cursor == 'e' || *cursor == ':'))
        ++cursor;
    return kBencTokenInteger;
}

int BencValueSpanParser::NextToken(const char** token, uint64_t* number)
{
    const char* noted = cursor;
    const int kind = BencParser::NextToken(token, number);
    if (spanStart && spanEnd)
        return kind;
    const bool match = lastString && !spanStart && lastStringLength >= wantedKeyLength &&
                       std::memcmp(lastString, wantedKey, static_cast<size_t>(wantedKeyLength)) == 0;
    switch (kind) {
    case kBencTokenInteger:
        if (match) {
            spanStart = noted;
            spanEnd = cursor;
        }
        break;
    case kBencTokenString:
        if (match) {
            spanStart = noted;
            spanEnd = *token + *number;
        }
        lastString = *token;
        lastStringLength = *number;
        break;
    case kBencTokenListStart:
    case kBencTokenDictStart:
        if (match) {
            spanStart = noted;
            matchDepth = depth;
        }
        ++depth;
        break;
    case kBencTokenEnd:
        --depth;
        if (matchDepth != 0 && spanStart && depth == matchDepth && !spanEnd)
            spanEnd = cursor;
        break;
    default:
        break;
    }
    return kind;
}

// ---- tree parser ----

bool ParseDictEntries(BencEntity& dict, BencParser& parser, BencEntity** nested, BencEntity::AllocRegime& policy)
{
    *nested = nullptr;
    BencDict* entries = dict.AsDict();
    if (!entries)
        return false;
    const char* token = nullptr;
    uint64_t number = 0;
    int kind = parser.BencParser::NextToken(&token, &number);
    for (;;) {
        if (kind == kBencTokenEnd)
            return true;
        if (kind != kBencTokenString || !FitsPolicyLength(number))
            return false;  // only a byte string can be a key
        const char* key = token;
        const uint64_t keyLength = number;
        const int valueKind = parser.BencParser::NextToken(&token, &number);
        if (valueKind == kBencTokenError || valueKind == kBencTokenEnd || valueKind == kBencTokenEndOfInput)
            return false;
        auto entry = std::make_unique<BencDictEntry>();
        entry->key = policy.CopyKey(key, static_cast<int32_t>(keyLength));
        const BencDict::Inserted inserted = entries->InsertNode(std::move(entry));
        if (!inserted.inserted)
            return false;  // a repeated key
        BencEntity& value = inserted.entry->value;
        if (!MakeValue(value, valueKind, token, number, policy))
            return false;
        if (IsContainerStart(valueKind)) {
            *nested = &value;
            return true;
        }
        kind = parser.BencParser::NextToken(&token, &number);
    }
}

bool ParseListItems(BencEntity& list, BencParser& parser, BencEntity** nested, BencEntity::AllocRegime& policy)
{
    *nested = nullptr;
    BencList* items = list.AsList();
    if (!items)
        return false;
    const char* token = nullptr;
    uint64_t number = 0;
    int kind = parser.BencParser::NextToken(&token, &number);
    for (;;) {
        if (kind == kBencTokenError || kind == kBencTokenEndOfInput)
            return false;
        if (kind == kBencTokenEnd) {
            if (items->count)
                items->SetCapacity(items->count);  // trimmed to what the list holds
            return true;
        }
        BencEntity& item = *items->AppendSlot();
        if (!MakeValue(item, kind, token, number, policy))
            return false;
        if (IsContainerStart(kind)) {
            *nested = &item;
            return true;
        }
        kind = parser.BencParser::NextToken(&token, &number);
    }
}

bool ParseBencodeTree(BencEntity& value, BencParser& parser, BencEntity::AllocRegime& policy)
{
    value.Clear();
    try {
        const char* token = nullptr;
        uint64_t number = 0;
        const int kind = parser.BencParser::NextToken(&token, &number);
        if (!IsContainerStart(kind) || !value.SetFromToken(kind, token, 0, policy))
            return false;
        // Only the container on top is ever changed, so the pointers below it stay valid even
        // when its item array moves.
        std::vector<BencEntity*> open;
        open.reserve(16);
        open.push_back(&value);
        while (!open.empty()) {
            BencEntity& top = *open.back();
            BencEntity* nested = nullptr;
            const bool accepted = top.type == BencEntity::List ? ParseListItems(top, parser, &nested, policy)
                                                               : ParseDictEntries(top, parser, &nested, policy);
            if (!accepted) {
                value.Clear();
                return false;
            }
            if (nested) {
                if (open.size() == open.capacity())
                    open.reserve(GrownCapacity(open.capacity(), open.size() + 1));
                open.push_back(nested);
            } else {
                open.pop_back();
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
        value.Clear();  // a text too large for memory is refused like a malformed one
        return false;
    }
}

const char* ParseBencode(const char* begin, BencEntity& value, const char* end)
{
    BencParser parser(begin, end);
    BencEntity::AllocateMemRegime policy;
    if (!ParseBencodeTree(value, parser, policy))
        return nullptr;
    return parser.cursor;
}

bool ParseBencodeExact(const char* bytes, size_t count, BencEntity& value)
{
    const char* end = bytes + count;
    const char* after = ParseBencode(bytes, value, end);
    return after != nullptr && after == end;
}

bool IsBencodedDict(const char* bytes, size_t count)
{
    BencEntity value;
    return ParseBencode(bytes, value, bytes + count) != nullptr && value.type == BencEntity::Dict;
}

// ---- writer ----

namespace {

// Whether the writer gives the value any bytes; a dictionary entry whose value has none is
// left out whole, since a key without its value would make the text unreadable.
bool HasBencodedForm(const BencEntity& value)
{
    switch (value.type) {
    case BencEntity::Int32:
    case BencEntity::Int64:
    case BencEntity::Boolean:
    case BencEntity::String:
    case BencEntity::List:
    case BencEntity::GeneratedList:
    case BencEntity::Dict:
        return true;
    default:
        return false;
    }
}

// Appends the number written through a format into a 64-byte scratch buffer.
template <typename Number>
void AppendNumber(ByteBuffer& output, const char* format, Number number)
{
    char scratch[64];
    const int32_t written = FormatIntoNarrowBuffer(scratch, sizeof scratch, format, number);
    output.Append(scratch, static_cast<uint64_t>(written), 1);
}

}  // namespace

void WriteBencode(ByteBuffer& output, const BencEntity& value)
{
    switch (value.type) {
    case BencEntity::Int32:
    case BencEntity::Int64:
    case BencEntity::Boolean:
        AppendNumber(output, "i%Lde", static_cast<int64_t>(value.payload));
        break;
    case BencEntity::String: {
        const ByteBuffer* bytes = value.AsString();
        const uint32_t length = bytes ? static_cast<uint32_t>(bytes->length) : 0;
        AppendNumber(output, "%d:", static_cast<int32_t>(length));
        if (length)
            output.Append(bytes->data, length, 1);
        break;
    }
    case BencEntity::List:
    case BencEntity::GeneratedList: {
        output.AppendByte('l');
        const uint64_t count = value.ListCount();
        for (uint64_t i = 0; i < count; ++i) {
            if (const BencEntity* item = value.ListItem(i))
                WriteBencode(output, *item);
        }
        output.AppendByte('e');
        break;
    }
    case BencEntity::Dict:
        output.AppendByte('d');
        for (const BencDictEntry& entry : *value.AsDict()) {
            if (!HasBencodedForm(entry.value))
                continue;
            // A key is written up to its first zero byte.
            const uint32_t keyLength = StringLengthN(entry.key->Bytes(), static_cast<size_t>(entry.key->length));
            AppendNumber(output, "%u:", keyLength);
            output.Append(entry.key->data, keyLength, 1);
            WriteBencode(output, entry.value);
        }
        output.AppendByte('e');
        break;
    default:
        break;  // none and unknown kinds have no bytes
    }
}

char* EncodeBencode(const BencEntity& value, uint64_t* length)
{
    ByteBuffer output;
    output.Reserve(4096);
    WriteBencode(output, value);
    return static_cast<char*>(output.ShrinkAndDetach(length));
}

void AppendJsonString(ByteBuffer& output, const char* bytes, uint64_t count)
{
    output.AppendByte('"');
    const char* cursor = bytes;
    const char* const end = bytes ? bytes + count : bytes;
    while (cursor != end) {
        const char* run = cursor;
        while (run != end && static_cast<unsigned char>(*run) >= 0x20 && *run != '"' && *run != '\\')
            ++run;
        output.Append(cursor, static_cast<uint64_t>(run - cursor), 1);
        if (run == end)
            break;
        const auto stopper = static_cast<unsigned char>(*run);
        output.AppendByte('\\');
        switch (stopper) {
        case 0x08:
            output.AppendByte('b');
            break;
        case 0x09:
            output.AppendByte('t');
            break;
        case 0x0A:
            output.AppendByte('n');
            break;
        case 0x0C:
            output.AppendByte('f');
            break;
        case 0x0D:
            output.AppendByte('r');
            break;
        case '"':
        case '\\':
            output.AppendByte(static_cast<char>(stopper));
            break;
        default:
            AppendFormatted(output, "u00%02x", static_cast<unsigned>(stopper));
            break;
        }
        cursor = run + 1;
    }
    output.AppendByte('"');
}
