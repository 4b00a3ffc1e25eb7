// The bencode reader and writer on mutated records and messages. Every input is read by the
// library and by the fuzz program's own decoder (bencmodel.h): both must accept or refuse it
// alike, read the same tree and stop at the same byte. An accepted tree must write back to the
// bytes the writing rules give, which must read again to the same tree (unless a key held a zero
// byte, which the writer cuts), and its readable dump must be the one the formatter's rules give.

#include "tests/fuzz/bencmodel.h"
#include "tests/fuzz/fuzzing.h"
#include "tests/fuzz/mutator.h"
#include "tests/support/guardedbytes.h"

#include "common/benccodec.h"
#include "common/bencode.h"
#include "common/strfmt.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// The writer recurses once per nesting level (the DLLs only ever write the shallow messages they
// build themselves), so deeper trees are only read and dumped.
constexpr size_t kDeepestWrittenTree = 2000;

std::string Describe(const BencEntity& value)
{
    switch (value.type) {
    case BencEntity::Int64:
        return "integer " + std::to_string(value.GetInt64());
    case BencEntity::String:
        return "string";
    case BencEntity::List:
        return "list of " + std::to_string(value.ListCount());
    case BencEntity::Dict:
        return "dictionary of " + std::to_string(value.AsDict()->Count());
    default:
        return "type " + std::to_string(value.type);
    }
}

// The library's tree against the model's, node by node without recursion.
void CheckSameTree(const BencEntity& value, const ModelTree& model, const std::string& context)
{
    std::vector<std::pair<const BencEntity*, uint32_t>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [entity, index] = pending.back();
        pending.pop_back();
        const ModelNode& node = model.nodes[index];
        const std::string where = context + ": node " + std::to_string(index) + " (" + Describe(*entity) + ")";
        switch (node.kind) {
        case ModelNode::Integer:
            FUZZ_CHECK(entity->type == BencEntity::Int64 && entity->GetInt64() == node.integer,
                  where + " should be the 64-bit integer " + std::to_string(node.integer));
            break;
        case ModelNode::String: {
            const ByteBuffer* bytes = entity->AsString();
            FUZZ_CHECK(bytes && bytes->data, where + " should be a string with data");
            FUZZ_CHECK(std::string(bytes->Bytes(), static_cast<size_t>(bytes->length)) == node.bytes,
                  where + " should hold \"" + Printable(node.bytes) + "\"");
            FUZZ_CHECK(bytes->Bytes()[bytes->length] == '\0', where + ": no zero byte after the string's bytes");
            break;
        }
        case ModelNode::List: {
            const BencList* list = entity->AsList();
            FUZZ_CHECK(list && list->count == node.items.size(),
                  where + " should be a list of " + std::to_string(node.items.size()));
            for (size_t i = 0; i < node.items.size(); ++i)
                pending.emplace_back(&list->items[i], node.items[i]);
            break;
        }
        case ModelNode::Dict: {
            const BencDict* dict = entity->AsDict();
            FUZZ_CHECK(dict && dict->Count() == node.entries.size(),
                  where + " should be a dictionary of " + std::to_string(node.entries.size()));
            auto expected = node.entries.begin();
            for (const BencDictEntry& entry : *dict) {
                const std::string key(entry.key->Bytes(), static_cast<size_t>(entry.key->length));
                FUZZ_CHECK(key == expected->first, where + ": key \"" + Printable(key) + "\" where \"" +
                                                  Printable(expected->first) + "\" belongs in key order");
                pending.emplace_back(&entry.value, expected->second);
                ++expected;
            }
            break;
        }
        }
    }
}

// Reads the text (placed against a no-access page) with the library and checks every reading
// of it against the model's; answers the model's tree and the library's value.
ModelTree CheckReading(const std::string& text, BencEntity& value, const std::string& context)
{
    const GuardedBytes bytes(text);
    const ModelTree model = ModelDecode(text);
    const char* after = ParseBencode(bytes.begin(), value, bytes.end());
    FUZZ_CHECK(std::memcmp(bytes.begin(), text.data(), text.size()) == 0, context + ": the reader changed its input");
    if (!model.accepted) {
        FUZZ_CHECK(!after, context + ": accepted a text the rules refuse (" + Describe(value) + ")");
        FUZZ_CHECK(value.type == BencEntity::None, context + ": a refused text left a value");
    } else {
        FUZZ_CHECK(after != nullptr, context + ": refused a text the rules accept");
        FUZZ_CHECK(static_cast<size_t>(after - bytes.begin()) == model.consumed,
              context + ": stopped after " + std::to_string(after - bytes.begin()) + " bytes, not " +
                  std::to_string(model.consumed));
        CheckSameTree(value, model, context);
    }
    const bool dictionary = model.accepted && model.nodes[0].kind == ModelNode::Dict;
    FUZZ_CHECK(IsBencodedDict(bytes.begin(), bytes.size()) == dictionary, context + ": IsBencodedDict answers wrong");
    BencEntity exact;
    const bool whole = model.accepted && model.consumed == text.size();
    FUZZ_CHECK(ParseBencodeExact(bytes.begin(), bytes.size(), exact) == whole, context + ": ParseBencodeExact answers wrong");
    return model;
}

class BencodeTarget final : public FuzzTarget {
public:
    const char* Name() const override { return "bencode"; }
    const char* Description() const override
    {
        return "bencoded records and messages: reading against the rules, writing back, the value dump";
    }

    void Setup() override
    {
        seeds = SeedInputs(Name());
        dictionary = {"i", "e", "l", "d", ":", "-", "0", "i0e", "i-0e", "ie", "i-e", "le", "de", "0:", "1:a",
                      "4:type", "4:mode", "5:owner", "10:lqa_status", "8:lqa_type", "6:action", "5:files",
                      "4:path", "4:last", "6:secret", "4:hash", "31:disable_remove_from_all_devices",
                      "i99999999999999999999e", "i-9223372036854775808e", "4294967296:", "2147483648:"};
    }

    std::string Generate(Rng& rng) override
    {
        const MutationSource source{&seeds, &dictionary, size_t{1} << 20};
        std::string text = rng.Pick(seeds);
        for (uint64_t n = 1 + rng.SkewedBelow(8); n > 0; --n) {
            if (rng.OneIn(3))
                MutateBytesOnce(text, rng, source);
            else
                MutateBencodeOnce(text, rng, source);
        }
        return text;
    }

    void Run(const std::string& input) override
    {
        BencEntity value;
        const ModelTree model = CheckReading(input, value, "reading the input");
        if (!model.accepted)
            return;

        std::string dump;
        FormatToString(dump, "%D", &value);
        std::string dumpExpected = ModelDump(model);
        if (dumpExpected.size() > kFormatHeapLimit)
            dumpExpected.resize(kFormatHeapLimit);
        FUZZ_CHECK(dump == dumpExpected, "%D gives \"" + Printable(dump) + "\", the rules give \"" + Printable(dumpExpected) + "\"");

        if (model.depth > kDeepestWrittenTree)
            return;

        uint64_t length = 0;
        const std::unique_ptr<char, decltype(&std::free)> written(EncodeBencode(value, &length), &std::free);
        const std::string bytes = written ? std::string(written.get(), static_cast<size_t>(length)) : std::string();
        const std::string expected = ModelEncode(model);
        FUZZ_CHECK(bytes == expected, "written as \"" + Printable(bytes) + "\", the rules give \"" + Printable(expected) + "\"");

        BencEntity again;
        const ModelTree reread = CheckReading(bytes, again, "reading what was written");
        if (!model.keyWithZeroByte) {
            FUZZ_CHECK(reread.accepted && reread.consumed == bytes.size(), "what was written is not read back whole");
            FUZZ_CHECK(ModelTreesEqual(model, reread), "what was written reads back to another tree");
        }
    }

private:
    std::vector<std::string> seeds;
    std::vector<std::string> dictionary;
};

BencodeTarget target;
TargetRegistration registration(target);

}  // namespace
