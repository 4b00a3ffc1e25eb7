#pragma once
// A command message as the application reads it from its pipe: one bencoded dictionary,
// decoded here by a small reader of its own (independent of the library under test) that
// accepts only whole, canonical bencode: every value complete, integers without leading zeros
// or "-0", keys in strictly ascending byte order, nothing after the dictionary.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CommandMessage {
    int64_t action = 0;
    std::optional<int64_t> last;
    std::optional<std::vector<std::string>> files;
    std::optional<std::string> path;
};

// The message, or none when the bytes are not one whole dictionary of the command keys
// ("action", "files", "last", "path") with their types, "action" among them.
std::optional<CommandMessage> ParseCommandMessage(const std::string& bytes);
