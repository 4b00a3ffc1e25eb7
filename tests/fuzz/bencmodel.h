#pragma once
// A second, independent reading of the bencode byte format, written from its rules rather than
// from the library's code, for the fuzz program's differential checks: what it accepts and
// refuses, the tree it reads, the bytes the writer must give for that tree and the readable
// text of the formatter's value dump; and the values the identity record of a shared folder
// gives by its readers' rules.
//
// The tree is flat (nodes refer to each other by index), so that however deep a text nests,
// neither reading, writing nor destroying it recurses.

#include "shellext/core/sharedfolder.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The key order of a dictionary: the common length compared byte by byte as unsigned bytes,
// stopping early at a zero byte both hold; then the shorter first.
int ModelKeyCompare(std::string_view a, std::string_view b);

struct ModelKeyOrder {
    bool operator()(const std::string& a, const std::string& b) const { return ModelKeyCompare(a, b) < 0; }
};

struct ModelNode {
    enum Kind : uint8_t { Integer, String, List, Dict };
    Kind kind = Integer;
    int64_t integer = 0;
    std::string bytes;                                      // a string's bytes
    std::vector<uint32_t> items;                            // a list's items
    std::map<std::string, uint32_t, ModelKeyOrder> entries;  // a dictionary's entries
};

struct ModelTree {
    bool accepted = false;
    size_t consumed = 0;  // bytes the top element takes, when accepted
    std::vector<ModelNode> nodes;  // nodes[0] is the top element
    size_t depth = 0;              // the deepest nesting of containers
    bool keyWithZeroByte = false;  // a key holds a zero byte: the writer cuts it there
};

ModelTree ModelDecode(std::string_view text);
// The bytes the writer gives for the tree (keys cut at their first zero byte).
std::string ModelEncode(const ModelTree& tree);
// The formatter's readable text of the top element as "%D" writes it: a dictionary in the
// display modes of its keys, anything else as "invalid".
std::string ModelDump(const ModelTree& tree);
// The JSON string of some bytes, as the JSON string writer gives it.
std::string ModelJsonString(std::string_view bytes);
// Two trees hold the same values.
bool ModelTreesEqual(const ModelTree& a, const ModelTree& b);

// A record stream larger than this is not read: its reader takes it for unreadable.
constexpr size_t kModelLargestRecord = size_t{1} << 20;

// The tree of a record stream's bytes as its reader reads it (empty when too large).
ModelTree ModelReadRecord(std::string_view bytes);
// The top dictionary's entry of that key; null when absent or the top is no dictionary.
const ModelNode* ModelEntry(const ModelTree& tree, const char* key);
// The low 32 bits of an integer entry, read as signed; 0 when absent or of another kind.
int32_t ModelIntField(const ModelTree& tree, const char* key);
// A record's text: UTF-8, or the ANSI code page when nothing of it converts; up to the first
// zero unit.
std::wstring ModelDecodeText(const std::string& bytes);
// The identity a shared folder's record of these bytes gives.
FolderIdentity ModelIdentity(std::string_view record);
