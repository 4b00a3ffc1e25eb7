/*
 * Reads bencode text into a flat tree and derives from it the writer's bytes, the dump text,
 * equality and the fields of a folder record. Tokens cuts the text into tokens, and ModelDecode
 * turns them into nodes that refer to each other by index. Encoding, dumping and comparing walk
 * those nodes with a stack of their own instead of recursion. A refused text leaves a tree without
 * nodes, so the functions that start at nodes[0] check accepted first.
 */
#include "tests/fuzz/bencmodel.h"

#include <windows.h>

#include <cstdio>
#include <utility>

namespace {

bool IsDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

struct Token {
    enum Kind { Error, Integer, String, ListStart, DictStart, End, EndOfInput };
    Kind kind = Error;
    // A view into the decoded text, so a token must not outlive that text; NodeOf copies what the
    // tree keeps.
    std::string_view text;  // an integer's sign and digits; a string's bytes
};

// The tokens of a text, one at a time.
class Tokens {
public:
    explicit Tokens(std::string_view text) : text(text) {}

    Token Next()
    {
        if (at == text.size())
            return {Token::EndOfInput, {}};
        // The lead byte is consumed even when it starts no token, which does no harm because
        // ModelDecode gives up on an Error.
        const char lead = text[at++];
        switch (lead) {
        case 'l':
            return {Token::ListStart, {}};
        case 'd':
            return {Token::DictStart, {}};
        case 'e':
            return {Token::End, {}};
        case 'i':
            return IntegerAfterLead();
        default:
            return IsDecimalDigit(lead) ? StringAfterFirstDigit(lead) : Token{Token::Error, {}};
        }
    }

    size_t Position() const { return at; }

private:
    // An optional '-' and the digits that follow; an 'e' or a ':' behind them belongs to the
    // integer, any other byte to the next token.
    Token IntegerAfterLead()
    {
        // The closing byte is optional: "i12e", "i12:" and a bare "i12" at the end of the text all
        // give "12". "ie" gives an empty text, which IntegerValue reads as 0.
        const size_t first = at;
        if (at < text.size() && text[at] == '-')
            ++at;
        while (at < text.size() && IsDecimalDigit(text[at]))
            ++at;
        const Token token{Token::Integer, text.substr(first, at - first)};
        if (at < text.size() && (text[at] == 'e' || text[at] == ':'))
            ++at;
        return token;
    }

    // The count runs up to a ':'; the string's bytes follow it and must all be there.
    Token StringAfterFirstDigit(char firstDigit)
    {
        // The digits are gathered as text because a count may have more of them than an integer
        // can hold, for example through leading zeros.
        std::string digits(1, firstDigit);
        for (;;) {
            if (at == text.size())
                return {Token::Error, {}};
            const char c = text[at++];
            if (c == ':')
                break;
            if (!IsDecimalDigit(c))
                return {Token::Error, {}};
            digits += c;
        }
        // Leading zeros must go before the number of digits is compared: "003" counts as "3", and
        // "000" as "0".
        const size_t significant = digits.find_first_not_of('0');
        const std::string_view count = significant == std::string::npos ? std::string_view("0")
                                                                         : std::string_view(digits).substr(significant);
        // Two checks bound the count. With 10 bytes left, "100" has more digits than "10" and is
        // refused before it is summed, while "11" is summed and then found larger than 10. The
        // first check keeps a very long count from overflowing the sum.
        const size_t left = text.size() - at;
        // More digits than the number of bytes left has can never be satisfied.
        if (count.size() > std::to_string(left).size())
            return {Token::Error, {}};
        uint64_t length = 0;
        for (const char c : count)
            length = length * 10 + static_cast<uint64_t>(c - '0');
        if (length > left)
            return {Token::Error, {}};
        const Token token{Token::String, text.substr(at, static_cast<size_t>(length))};
        at += static_cast<size_t>(length);
        return token;
    }

    std::string_view text;
    size_t at = 0;
};

// The integer of a token's sign and digits: no digits give 0, values beyond the signed 64-bit
// range give the nearest limit.
int64_t IntegerValue(std::string_view chars)
{
    // A lone "-" leaves no digits and so gives 0, like an empty text.
    const bool negative = !chars.empty() && chars[0] == '-';
    std::string_view digits = negative ? chars.substr(1) : chars;
    const size_t significant = digits.find_first_not_of('0');
    digits = significant == std::string::npos ? std::string_view() : digits.substr(significant);
    // With leading zeros gone, 20 digits mean at least 10^19, which is beyond the signed range
    // (about 9.22 * 10^18) in either direction.
    if (digits.size() > 19)
        return negative ? INT64_MIN : INT64_MAX;
    uint64_t magnitude = 0;  // 19 digits always fit
    for (const char c : digits)
        magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    // The magnitude 2^63 is answered as INT64_MIN directly, because it has no positive int64_t
    // that could be negated.
    if (negative)
        return magnitude >= (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude);
    return magnitude > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(magnitude);
}

// Makes a node without children; ModelDecode links them in later. The default case stands for
// DictStart, so callers must sort out Error, End and EndOfInput beforehand.
ModelNode NodeOf(const Token& token)
{
    ModelNode node;
    switch (token.kind) {
    case Token::Integer:
        node.kind = ModelNode::Integer;
        node.integer = IntegerValue(token.text);
        break;
    case Token::String:
        node.kind = ModelNode::String;
        node.bytes = std::string(token.text);
        break;
    case Token::ListStart:
        node.kind = ModelNode::List;
        break;
    default:
        node.kind = ModelNode::Dict;
        break;
    }
    return node;
}

bool IsContainer(Token::Kind kind)
{
    return kind == Token::ListStart || kind == Token::DictStart;
}

std::string Decimal(int64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    return text;
}

// Cuts a key at its first zero byte, as a reader of C strings would see it: "ab\0cd" gives "ab".
// Without a zero byte find answers npos and the whole key stays.
std::string CText(const std::string& key)
{
    return key.substr(0, key.find('\0'));
}

// The display mode of a dictionary value by its key: 1 hexadecimal, 2 masked, 0 JSON.
int DisplayMode(const std::string& key)
{
    static const char* const hexadecimal[] = {"share", "peer", "tree_hash", "pieces_hash", "hash",
                                              "pk",    "p",    "sig",       "owner",       "have_pieces_hash"};
    // The name is cut first, so a key "pk\0x" gets the mode of "pk".
    const std::string name = CText(key);
    for (const char* candidate : hexadecimal)
        if (name == candidate)
            return 1;
    return name == "secret" ? 2 : 0;
}

}  // namespace

int ModelKeyCompare(std::string_view a, std::string_view b)
{
    const size_t common = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < common; ++i) {
        // Compared as unsigned, 0x80 comes after 0x7F; a signed char would reverse them.
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        // Behind a shared zero byte only the lengths count. "a\0b" and "a\0c" therefore compare as
        // equal and are one key to the entries map.
        if (x == 0)
            break;
    }
    const auto difference = static_cast<int32_t>(static_cast<uint32_t>(a.size()) - static_cast<uint32_t>(b.size()));
    return difference < 0 ? -1 : difference > 0 ? 1 : 0;
}

ModelTree ModelDecode(std::string_view text)
{
    ModelTree tree;
    Tokens tokens(text);
    const Token first = tokens.Next();
    // The top element must be a list or a dictionary; a lone integer or string is refused.
    if (!IsContainer(first.kind))
        return tree;
    tree.nodes.push_back(NodeOf(first));
    // Indexes of the containers not yet closed, innermost last. The loop ends when the top one
    // closes, so bytes behind it are not looked at.
    std::vector<uint32_t> open{0};
    tree.depth = 1;
    // Dropping the partly built tree keeps the rule that a refused text has no nodes.
    auto refuse = [&tree]() {
        tree = ModelTree();
        return tree;
    };
    while (!open.empty()) {
        const uint32_t top = open.back();
        const Token token = tokens.Next();
        // An end closes a list, or a dictionary that is waiting for a key. Between a key and its
        // value it is refused further down.
        if (token.kind == Token::End) {
            open.pop_back();
            continue;
        }
        Token value = token;
        std::string key;
        if (tree.nodes[top].kind == ModelNode::List) {
            if (token.kind == Token::Error || token.kind == Token::EndOfInput)
                return refuse();
        } else {
            // In a dictionary the tokens come in pairs, and the first of each pair must be a
            // string.
            if (token.kind != Token::String)
                return refuse();
            key = std::string(token.text);
            value = tokens.Next();
            if (value.kind == Token::Error || value.kind == Token::End || value.kind == Token::EndOfInput)
                return refuse();
            // Duplicates are judged by ModelKeyCompare, so two keys of equal length that differ
            // only behind a shared zero byte are refused as well.
            if (tree.nodes[top].entries.count(key))
                return refuse();
        }
        // The child's index is the size before the push. For "d1:ai5ee" node 0 is the dictionary,
        // node 1 the integer 5, and the entry "a" holds 1.
        const auto child = static_cast<uint32_t>(tree.nodes.size());
        tree.nodes.push_back(NodeOf(value));
        // This reference must be taken after the push, which may move the nodes to new storage.
        ModelNode& parent = tree.nodes[top];
        if (parent.kind == ModelNode::List) {
            parent.items.push_back(child);
        } else {
            // The key has to be examined here, before the next statement moves it away.
            if (key.find('\0') != std::string::npos)
                tree.keyWithZeroByte = true;
            parent.entries.emplace(std::move(key), child);
        }
        if (IsContainer(value.kind)) {
            open.push_back(child);
            if (open.size() > tree.depth)
                tree.depth = open.size();
        }
    }
    tree.accepted = true;
    // Tokens reads no further than the token it returns, so this is the length of the top element:
    // "d1:ai5ee" followed by other bytes gives 8.
    tree.consumed = tokens.Position();
    return tree;
}

std::string ModelEncode(const ModelTree& tree)
{
    std::string out;
    if (!tree.accepted)
        return out;
    // Work in reverse order of writing: a node, a literal text or a key.
    struct Step {
        enum { Node, Text, Key } what;
        uint32_t node;
        // Points at the static end text or at a key inside the tree; neither moves while the steps
        // run.
        const std::string* text;
    };
    static const std::string end = "e";
    std::vector<Step> steps{{Step::Node, 0, nullptr}};
    while (!steps.empty()) {
        const Step step = steps.back();
        steps.pop_back();
        if (step.what == Step::Text) {
            out += *step.text;
            continue;
        }
        if (step.what == Step::Key) {
            const std::string cut = CText(*step.text);
            // The length is that of the cut key, so "ab\0c" is written as "2:ab".
            out += std::to_string(cut.size()) + ":" + cut;
            continue;
        }
        const ModelNode& node = tree.nodes[step.node];
        switch (node.kind) {
        case ModelNode::Integer:
            // The value is written anew from its number, so "i007e" in the input comes out as
            // "i7e".
            out += "i" + Decimal(node.integer) + "e";
            break;
        case ModelNode::String:
            out += std::to_string(node.bytes.size()) + ":" + node.bytes;
            break;
        case ModelNode::List:
            out += 'l';
            // Pushed before the items, so that it is popped after them and after everything nested
            // in them.
            steps.push_back({Step::Text, 0, &end});
            for (auto item = node.items.rbegin(); item != node.items.rend(); ++item)
                steps.push_back({Step::Node, *item, nullptr});
            break;
        case ModelNode::Dict:
            out += 'd';
            steps.push_back({Step::Text, 0, &end});
            // Walking backwards makes the smallest key come off the stack first. Within an entry
            // the value is pushed before the key, because the key has to be written first.
            for (auto entry = node.entries.rbegin(); entry != node.entries.rend(); ++entry) {
                steps.push_back({Step::Node, entry->second, nullptr});
                steps.push_back({Step::Key, 0, &entry->first});
            }
            break;
        }
    }
    return out;
}

std::string ModelJsonString(std::string_view bytes)
{
    std::string out = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass through unchanged, without a check that they form valid UTF-8.
        if (byte >= 0x20 && c != '"' && c != '\\') {
            out += c;
            continue;
        }
        out += '\\';
        switch (byte) {
        case 0x08:
            out += 'b';
            break;
        case 0x09:
            out += 't';
            break;
        case 0x0A:
            out += 'n';
            break;
        case 0x0C:
            out += 'f';
            break;
        case 0x0D:
            out += 'r';
            break;
        case '"':
        case '\\':
            out += c;
            break;
        default: {
            char escape[8];
            std::snprintf(escape, sizeof escape, "u00%02x", byte);
            out += escape;
            break;
        }
        }
    }
    return out + "\"";
}

std::string ModelDump(const ModelTree& tree)
{
    if (!tree.accepted || tree.nodes[0].kind != ModelNode::Dict)
        return "invalid";
    struct Step {
        uint32_t node;
        // The mode matters to strings alone; integers are written as numbers in any mode, and list
        // items start again with mode 0.
        int mode;
        std::string text;  // written as it is when node is kNoNode
    };
    constexpr uint32_t kNoNode = UINT32_MAX;
    std::string out;
    std::vector<Step> steps{{0, 0, {}}};
    while (!steps.empty()) {
        Step step = std::move(steps.back());
        steps.pop_back();
        if (step.node == kNoNode) {
            out += step.text;
            continue;
        }
        const ModelNode& node = tree.nodes[step.node];
        switch (node.kind) {
        case ModelNode::Integer:
            out += Decimal(node.integer);
            break;
        case ModelNode::String:
            if (step.mode == 1) {
                out += '"';
                for (const char c : node.bytes) {
                    char hex[4];
                    // There is no padding to two digits: the bytes 0x0A 0xFF give "AFF".
                    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned char>(c));
                    out += hex;
                }
                out += '"';
            } else if (step.mode == 2) {
                out += "\"***\"";
            } else {
                out += ModelJsonString(node.bytes);
            }
            break;
        case ModelNode::List:
            out += "[ ";
            steps.push_back({kNoNode, 0, " ]"});
            for (size_t i = node.items.size(); i-- > 0;) {
                steps.push_back({node.items[i], 0, {}});
                // The separator is pushed after its item and so comes out in front of it; the
                // first item gets none.
                if (i > 0)
                    steps.push_back({kNoNode, 0, ", "});
            }
            break;
        case ModelNode::Dict: {
            out += "{ ";
            steps.push_back({kNoNode, 0, " }"});
            size_t remaining = node.entries.size();
            // The count falls to 1 at the first key, which therefore gets no separator. Integer
            // entries a and b come out as { "a": 1, "b": 2 }.
            for (auto entry = node.entries.rbegin(); entry != node.entries.rend(); ++entry, --remaining) {
                steps.push_back({entry->second, DisplayMode(entry->first), {}});
                steps.push_back({kNoNode, 0, ModelJsonString(entry->first) + ": "});
                if (remaining > 1)
                    steps.push_back({kNoNode, 0, ", "});
            }
            break;
        }
        }
    }
    return out;
}

bool ModelTreesEqual(const ModelTree& a, const ModelTree& b)
{
    if (a.accepted != b.accepted)
        return false;
    // Two refused trees count as equal; they have no nodes to compare.
    if (!a.accepted)
        return true;
    std::vector<std::pair<uint32_t, uint32_t>> pending{{0, 0}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        const ModelNode& p = a.nodes[x];
        const ModelNode& q = b.nodes[y];
        // Fields that a kind does not use keep their defaults, so they can be compared for every
        // kind. Equal sizes are needed before the loops below index and step through both sides
        // together.
        if (p.kind != q.kind || p.integer != q.integer || p.bytes != q.bytes || p.items.size() != q.items.size() ||
            p.entries.size() != q.entries.size())
            return false;
        for (size_t i = 0; i < p.items.size(); ++i)
            pending.emplace_back(p.items[i], q.items[i]);
        // Both maps have the same key order, so entries at the same position belong together. The
        // keys are then compared in full, bytes behind a zero byte included.
        for (auto i = p.entries.begin(), j = q.entries.begin(); i != p.entries.end(); ++i, ++j) {
            if (i->first != j->first)
                return false;
            pending.emplace_back(i->second, j->second);
        }
    }
    return true;
}

ModelTree ModelReadRecord(std::string_view bytes)
{
    // A record of exactly the limit is still decoded.
    return bytes.size() > kModelLargestRecord ? ModelTree() : ModelDecode(bytes);
}

const ModelNode* ModelEntry(const ModelTree& tree, const char* key)
{
    if (!tree.accepted || tree.nodes[0].kind != ModelNode::Dict)
        return nullptr;
    const auto found = tree.nodes[0].entries.find(key);
    // The answer points into the tree and is valid as long as the tree is.
    return found == tree.nodes[0].entries.end() ? nullptr : &tree.nodes[found->second];
}

int32_t ModelIntField(const ModelTree& tree, const char* key)
{
    const ModelNode* node = ModelEntry(tree, key);
    // The upper bits are dropped rather than clamped: 4294967297 gives 1, and 2147483648 gives
    // -2147483648.
    return node && node->kind == ModelNode::Integer ? static_cast<int32_t>(static_cast<uint64_t>(node->integer)) : 0;
}

std::wstring ModelDecodeText(const std::string& bytes)
{
    std::wstring text;
    for (const UINT codePage : {static_cast<UINT>(CP_UTF8), static_cast<UINT>(CP_ACP)}) {
        // The first call asks for the length, the second fills the text. Empty input gives 0 units
        // in both code pages and ends as an empty text.
        const int units = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
        if (units > 0) {
            text.resize(static_cast<size_t>(units));
            MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), units);
            break;
        }
    }
    return text.substr(0, text.find(L'\0'));
}

FolderIdentity ModelIdentity(std::string_view record)
{
    // An unreadable record gives a refused tree, from which the lookups below yield type 0, both
    // flags false and an empty owner.
    const ModelTree tree = ModelReadRecord(record);
    FolderIdentity identity;
    identity.type = ModelIntField(tree, "type");
    identity.selective = ModelIntField(tree, "mode") != 0;
    identity.removeFromAllDisabled = ModelIntField(tree, "disable_remove_from_all_devices") != 0;
    const ModelNode* owner = ModelEntry(tree, "owner");
    identity.owner = owner && owner->kind == ModelNode::String ? ModelDecodeText(owner->bytes) : std::wstring();
    return identity;
}
