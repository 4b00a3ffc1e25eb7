/*
 * Decodes a byte string into a CommandMessage in two stages. Reader walks the bytes once from left
 * to right with a single cursor and builds a tree of Value nodes; ParseCommandMessage then checks
 * the keys and types of the top dictionary and copies them into the result. A refusal at any depth
 * comes back as an empty optional and ends the parse, so a partly filled message never reaches the
 * caller.
 */
#include "tests/soak/commandmessage.h"

#include <cctype>
#include <map>

namespace {

// Only the member that kind selects is filled; the others keep their defaults, so test kind before
// reading one.
struct Value {
    enum class Kind { Integer, Text, List, Dictionary } kind = Kind::Integer;
    int64_t integer = 0;
    std::string text;
    std::vector<Value> items;
    std::map<std::string, Value> entries;
};

class Reader {
public:
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}

    std::optional<Value> ReadWhole()
    {
        std::optional<Value> value = ReadValue(0);
        // The cursor must land exactly on the size: "i5ex" is refused because the value ends at
        // position 3 of 4.
        if (!value || position_ != bytes_.size())
            return std::nullopt;
        return value;
    }

private:
    static constexpr int kMaxDepth = 8;

    bool AtEnd() const { return position_ >= bytes_.size(); }
    char Peek() const { return bytes_[position_]; }

    // Decimal digits up to the terminator; no leading zero unless the number is 0.
    std::optional<uint64_t> ReadDigits(char terminator)
    {
        const size_t first = position_;
        uint64_t number = 0;
        while (!AtEnd() && std::isdigit(static_cast<unsigned char>(Peek()))) {
            // Checked before the multiplication so that the next step cannot wrap. The largest
            // number let through, 1844674407370955160, becomes at most 18446744073709551609, which
            // still fits.
            if (number > (UINT64_MAX - 9) / 10)
                return std::nullopt;
            number = number * 10 + uint64_t(Peek() - '0');
            ++position_;
        }
        const size_t count = position_ - first;
        // The digit loop can also stop at the end of the bytes, so AtEnd() has to come before
        // Peek().
        if (count == 0 || (count > 1 && bytes_[first] == '0') || AtEnd() || Peek() != terminator)
            return std::nullopt;
        ++position_;
        return number;
    }

    std::optional<std::string> ReadText()
    {
        const std::optional<uint64_t> length = ReadDigits(':');
        // Comparing with the bytes left, instead of adding the length to the position, keeps a
        // huge length from overflowing. For "5:ab" the length 5 exceeds the 2 bytes left.
        if (!length || *length > bytes_.size() - position_)
            return std::nullopt;
        std::string text = bytes_.substr(position_, size_t(*length));
        position_ += size_t(*length);
        return text;
    }

    std::optional<Value> ReadValue(int depth)
    {
        // The outermost value has depth 0, so nine nested levels pass and a tenth is refused. This
        // bounds the recursion on input such as a long run of "l".
        if (AtEnd() || depth > kMaxDepth)
            return std::nullopt;
        Value value;
        const char tag = Peek();
        if (tag == 'i') {
            ++position_;
            const bool negative = !AtEnd() && Peek() == '-';
            if (negative)
                ++position_;
            const std::optional<uint64_t> magnitude = ReadDigits('e');
            // Capping the magnitude at INT64_MAX makes the negation below free of overflow; the
            // price is that INT64_MIN itself is refused.
            if (!magnitude || *magnitude > uint64_t(INT64_MAX) || (negative && *magnitude == 0))
                return std::nullopt;
            value.integer = negative ? -int64_t(*magnitude) : int64_t(*magnitude);
            return value;
        }
        if (tag == 'l' || tag == 'd') {
            ++position_;
            value.kind = tag == 'l' ? Value::Kind::List : Value::Kind::Dictionary;
            std::optional<std::string> previousKey;
            while (!AtEnd() && Peek() != 'e') {
                if (value.kind == Value::Kind::List) {
                    std::optional<Value> item = ReadValue(depth + 1);
                    if (!item)
                        return std::nullopt;
                    value.items.push_back(std::move(*item));
                    continue;
                }
                std::optional<std::string> key = ReadText();
                // Strictly ascending order also rules out a repeated key, so the emplace below
                // always inserts.
                if (!key || (previousKey && !(*previousKey < *key)))
                    return std::nullopt;
                std::optional<Value> entry = ReadValue(depth + 1);
                if (!entry)
                    return std::nullopt;
                value.entries.emplace(*key, std::move(*entry));
                previousKey = std::move(key);
            }
            // The loop ends either at the closing "e" or at the end of the bytes; only the first
            // completes the container.
            if (AtEnd())
                return std::nullopt;
            ++position_;
            return value;
        }
        // Any other tag is tried as text, and ReadDigits refuses it unless it is a digit.
        std::optional<std::string> text = ReadText();
        if (!text)
            return std::nullopt;
        value.kind = Value::Kind::Text;
        value.text = std::move(*text);
        return value;
    }

    const std::string& bytes_;
    size_t position_ = 0;
};

}  // namespace

std::optional<CommandMessage> ParseCommandMessage(const std::string& bytes)
{
    const std::optional<Value> whole = Reader(bytes).ReadWhole();
    if (!whole || whole->kind != Value::Kind::Dictionary)
        return std::nullopt;
    CommandMessage message;
    bool hasAction = false;
    for (const auto& [key, value] : whole->entries) {
        if ((key == "action" || key == "last") && value.kind == Value::Kind::Integer) {
            if (key == "action") {
                message.action = value.integer;
                hasAction = true;
            } else {
                message.last = value.integer;
            }
        } else if (key == "path" && value.kind == Value::Kind::Text) {
            message.path = value.text;
        } else if (key == "files" && value.kind == Value::Kind::List) {
            std::vector<std::string> files;
            for (const Value& item : value.items) {
                if (item.kind != Value::Kind::Text)
                    return std::nullopt;
                files.push_back(item.text);
            }
            // An empty list still sets files, to an empty vector, which keeps it distinct from a
            // message without the key.
            message.files = std::move(files);
        } else {
            // A known key with the wrong type lands here too, because each branch tests key and
            // kind together.
            return std::nullopt;
        }
    }
    if (!hasAction)
        return std::nullopt;
    return message;
}
