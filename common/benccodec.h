#pragma once
// The bencode byte format: the tokenizer, the tree parser that turns bytes into BencEntity
// values, the writer that turns values into bytes, and the JSON string writer.
//
// The reader is lenient where the format allows (leading zeros, unsorted keys, integers clamped
// to the 64-bit range, an integer ended by ':' or by the 'i', 'l' or 'd' that follows it) and
// refuses a malformed text whole: the value is then none and nothing of it survives. The top
// element is always a list or a dictionary. Nesting is limited by memory only; the parser keeps
// its own stack of open containers.

#include "common/bencode.h"
#include "common/bytebuffer.h"

#include <cstddef>
#include <cstdint>

// A source of bencode tokens.
class IBencParser {
public:
    virtual ~IBencParser() = default;
    // Answers a BencTokenKind with the token's pointer and number.
    virtual int NextToken(const char** token, uint64_t* number) = 0;
};

// The tokenizer over the bytes from cursor to end; it never writes to them.
class BencParser : public IBencParser {
public:
    BencParser(const char* begin, const char* end) : cursor(begin), end(end) {}

    int NextToken(const char** token, uint64_t* number) override;
    // The two scanners of NextToken, starting at the token's first byte (a digit, or 'i').
    int ScanString(const char** token, uint64_t* number);
    int ScanInteger(const char** token, uint64_t* number);

    const char* cursor;  // the next unread byte
    const char* end;     // just past the last byte
};

// A tokenizer that also finds the byte span of the value following the first byte string that
// begins with the wanted key (a key or a string value, at any depth).
class BencValueSpanParser : public BencParser {
public:
    BencValueSpanParser(const char* begin, const char* end, const char* wantedKey, uint64_t wantedKeyLength)
        : BencParser(begin, end), wantedKey(wantedKey), wantedKeyLength(wantedKeyLength)
    {
    }

    int NextToken(const char** token, uint64_t* number) override;

    int32_t depth = 0;       // containers open so far
    int32_t matchDepth = 0;  // depth at the start of a matched container value; 0 when none
    const char* spanStart = nullptr;
    const char* spanEnd = nullptr;
    const char* lastString = nullptr;  // the most recent byte string token; null at first
    uint64_t lastStringLength = 0;
    const char* wantedKey;
    uint64_t wantedKeyLength;
};

// Parses the text from begin to end into value with owned copies of every string and key.
// Answers the first byte after the top element, or null when the text is refused.
const char* ParseBencode(const char* begin, BencEntity& value, const char* end);
// True when the text is accepted and its top element takes exactly count bytes.
bool ParseBencodeExact(const char* bytes, size_t count, BencEntity& value);
// True when the text parses and its top element is a dictionary; bytes after it are not read.
bool IsBencodedDict(const char* bytes, size_t count);

// The tree parser behind the entry points. On refusal (or when memory runs out) the value is
// none and false is answered; on success the parser's cursor stands after the top element.
bool ParseBencodeTree(BencEntity& value, BencParser& parser, BencEntity::AllocRegime& policy);
// Read the entries (items) of the open container on top of the parser's stack. Answer true and
// a null nested when the container ended, true and the nested container to fill next, or false
// when the text is refused.
bool ParseDictEntries(BencEntity& dict, BencParser& parser, BencEntity** nested, BencEntity::AllocRegime& policy);
bool ParseListItems(BencEntity& list, BencParser& parser, BencEntity** nested, BencEntity::AllocRegime& policy);

// Appends the value's bencoded bytes: integers and booleans as i<decimal>e, strings as
// <length>:<bytes>, lists and dictionaries (keys in key order, each cut at its first zero byte)
// between l or d and e. A value of a kind that has no bytes (none, integer text and unknown
// kinds) writes nothing; a dictionary entry holding such a value is left out with its key.
// The writer recurses once per nesting level; it fails only by std::bad_alloc.
void WriteBencode(ByteBuffer& output, const BencEntity& value);
// A new C-heap block holding the value's bytes (free it with free), or null when there are
// none; the length is stored when asked.
char* EncodeBencode(const BencEntity& value, uint64_t* length);

// Appends the bytes as a quoted JSON string: quotation mark, backslash and the control bytes
// escaped, every other byte (multi-byte UTF-8 sequences among them) copied unchanged.
void AppendJsonString(ByteBuffer& output, const char* bytes, uint64_t count);
