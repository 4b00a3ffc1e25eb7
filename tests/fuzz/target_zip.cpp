// The language archive reader on mutated archives: the build's own language archive and small
// archives of stored, deflated, empty, streamed and zip64 entries, with long names and none.
// The mutations change the fields of local headers, central directory records and the end
// record (sizes, offsets, counts, name and extra lengths, methods, checksums) as well as bytes.
// For every listed name and a few others: no exception leaves the reader, a failed read leaves
// the output empty with a failure status, a second reader over the same bytes gives the same
// answer whatever the first one read before (a failed read leaves the reader usable), reading
// again gives the same answer, and a language file applied from the archive leaves 308 texts
// without a NUL in them.

#include "tests/fuzz/fuzzing.h"
#include "tests/fuzz/mutator.h"

#include "common/langzip.h"
#include "common/textconv.h"
#include "common/uistrings.h"

#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kLocalHeader = 0x04034B50;
constexpr uint32_t kCentralRecord = 0x02014B50;
constexpr uint32_t kEndRecord = 0x06054B50;
constexpr uint32_t kZip64EndRecord = 0x06064B50;
constexpr size_t kMostNamesRead = 24;

uint32_t Read32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return value;
}

void Write(std::string& bytes, size_t at, uint64_t value, size_t size)
{
    for (size_t i = 0; i < size && at + i < bytes.size(); ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Offsets (from a record's signature) and sizes of the fields worth changing.
struct Field {
    size_t offset;
    size_t size;
};
const Field kLocalFields[] = {{4, 2}, {6, 2}, {8, 2}, {14, 4}, {18, 4}, {22, 4}, {26, 2}, {28, 2}};
const Field kCentralFields[] = {{6, 2}, {8, 2}, {10, 2}, {16, 4}, {20, 4}, {24, 4}, {28, 2}, {30, 2}, {32, 2}, {42, 4}};
const Field kEndFields[] = {{4, 2}, {6, 2}, {8, 2}, {10, 2}, {12, 4}, {16, 4}, {20, 2}};
const Field kZip64EndFields[] = {{24, 8}, {32, 8}, {40, 8}, {48, 8}};

uint64_t InterestingFieldValue(Rng& rng, uint64_t old, size_t size)
{
    static const uint64_t values[] = {0, 1, 2, 7, 8, 12, 99, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0xFFFF,
                                      0x10000, 0x7FFFFFFF, 0x80000000, 0x90000000, 0xFFFFFFFE, 0xFFFFFFFF,
                                      0x100000000ull, 0xFFFFFFFFFFFFFFFFull};
    uint64_t value = 0;
    switch (rng.Below(4)) {
    case 0:
        value = old + 1;
        break;
    case 1:
        value = old - 1;
        break;
    case 2:
        value = old + rng.Below(64) - 32;
        break;
    default:
        value = values[rng.Below(sizeof values / sizeof values[0])];
        break;
    }
    return size >= 8 ? value : value & ((uint64_t{1} << (8 * size)) - 1);
}

void MutateArchive(std::string& archive, Rng& rng, const MutationSource& source)
{
    std::vector<std::pair<size_t, uint32_t>> records;
    for (size_t at = 0; at + 4 <= archive.size(); ++at) {
        const uint32_t signature = Read32(archive, at);
        if (signature == kLocalHeader || signature == kCentralRecord || signature == kEndRecord ||
            signature == kZip64EndRecord)
            records.emplace_back(at, signature);
    }
    if (records.empty() || rng.OneIn(4)) {
        MutateBytesOnce(archive, rng, source);
        return;
    }
    const auto [at, signature] = rng.Pick(records);
    const Field* fields = kLocalFields;
    size_t count = sizeof kLocalFields / sizeof kLocalFields[0];
    if (signature == kCentralRecord) {
        fields = kCentralFields;
        count = sizeof kCentralFields / sizeof kCentralFields[0];
    } else if (signature == kEndRecord) {
        fields = kEndFields;
        count = sizeof kEndFields / sizeof kEndFields[0];
    } else if (signature == kZip64EndRecord) {
        fields = kZip64EndFields;
        count = sizeof kZip64EndFields / sizeof kZip64EndFields[0];
    }
    const Field& field = fields[rng.Below(count)];
    uint64_t old = 0;
    for (size_t i = 0; i < field.size && at + field.offset + i < archive.size(); ++i)
        old |= static_cast<uint64_t>(static_cast<unsigned char>(archive[at + field.offset + i])) << (8 * i);
    Write(archive, at + field.offset, InterestingFieldValue(rng, old, field.size), field.size);
}

struct Answer {
    bool read = false;
    int32_t status = 0;
    std::vector<uint8_t> bytes;

    bool operator==(const Answer& other) const
    {
        return read == other.read && status == other.status && bytes == other.bytes;
    }
};

std::string Describe(const Answer& answer)
{
    return std::string(answer.read ? "read" : "failed") + ", status " + std::to_string(answer.status) + ", " +
           std::to_string(answer.bytes.size()) + " bytes";
}

Answer ReadEntry(ZipReader& reader, const std::wstring& name)
{
    Answer answer;
    answer.bytes.assign(7, 0x55);  // what a failed read must not leave behind
    answer.read = ReadZipEntry(reader, name, answer.bytes);
    answer.status = reader.status;
    return answer;
}

class ZipTarget final : public FuzzTarget {
public:
    const char* Name() const override { return "zip"; }
    const char* Description() const override
    {
        return "mutated language archives through the ZIP reader, and the language files in them";
    }

    void Setup() override
    {
        seeds = SeedInputs(Name());
        dictionary = {"PK\x03\x04", "PK\x01\x02", "PK\x05\x06", "PK\x06\x06", "PK\x06\x07", "english.txt", "!", ".txt"};
        PrepareBuiltInStrings();
    }

    std::string Generate(Rng& rng) override
    {
        const MutationSource source{&seeds, &dictionary, size_t{1} << 20};
        std::string archive = rng.Pick(seeds);
        for (uint64_t n = rng.OneIn(10) ? 0 : 1 + rng.SkewedBelow(8); n > 0; --n)
            MutateArchive(archive, rng, source);
        return archive;
    }

    long HeldHeapBlocks() const override
    {
        // The table's texts keep their storage from one language to the next.
        long held = 0;
        for (const std::wstring& text : UiStringTable)
            held += text.capacity() > std::wstring().capacity() ? 1 : 0;
        return held;
    }

    void Run(const std::string& input) override
    {
        const std::vector<uint8_t> bytes(input.begin(), input.end());
        ZipReader first;
        ListZipEntries(first, std::make_shared<ByteVectorData>(bytes));
        FUZZ_CHECK(first.status == ZipReader::Ok || first.status == ZipReader::ArchiveOpenFailed,
              "listing answered status " + std::to_string(first.status));
        FUZZ_CHECK(first.status == ZipReader::Ok || first.entries.empty(), "an archive that did not open lists entries");

        std::vector<std::wstring> names;
        for (const std::wstring& entry : first.entries) {
            FUZZ_CHECK(entry.find(L'\0') == std::wstring::npos, "a listed name holds a NUL");
            if (names.size() < kMostNamesRead)
                names.push_back(entry);
        }
        names.push_back(L"english.txt");
        names.push_back(L"/english.txt");
        names.push_back(L"ENGLISH.TXT");
        names.push_back(L"missing.txt");
        names.push_back(std::wstring(300, L'n'));

        std::vector<Answer> answers;
        for (const std::wstring& name : names) {
            const std::string shown = " for \"" + Printable(name) + "\"";
            const Answer answer = ReadEntry(first, name);
            if (answer.read)
                FUZZ_CHECK(answer.status == ZipReader::Ok, "a read answered status " + std::to_string(answer.status) + shown);
            else
                FUZZ_CHECK(answer.bytes.empty() && answer.status >= ZipReader::EntryNotFound &&
                          answer.status <= ZipReader::EntryOpenFailed,
                      "a failed read: " + Describe(answer) + shown);
            // The same entry through a reader that read nothing before.
            ZipReader fresh;
            ListZipEntries(fresh, std::make_shared<ByteVectorData>(bytes));
            const Answer again = ReadEntry(fresh, name);
            FUZZ_CHECK(again == answer, "after the reads before it: " + Describe(answer) + "; through a new reader: " +
                                       Describe(again) + shown);
            answers.push_back(answer);
        }
        for (size_t i = 0; i < names.size(); ++i) {
            const Answer repeated = ReadEntry(first, names[i]);
            FUZZ_CHECK(repeated == answers[i], "read again after the others: " + Describe(repeated) + ", at first " +
                                              Describe(answers[i]) + " for \"" + Printable(names[i]) + "\"");
        }

        // A language file of the archive against its "english.txt".
        for (const std::wstring& entry : first.entries) {
            if (entry.find(L'!') == std::wstring::npos)
                continue;
            LoadBuiltInStrings();
            ApplyLanguageFile(first, entry);
            for (uint32_t id = 0; id < UiStringCount; ++id)
                FUZZ_CHECK(UiStringTable[id].find(L'\0') == std::wstring::npos, "text " + std::to_string(id) + " holds a NUL");
            break;
        }
    }

private:
    std::vector<std::string> seeds;
    std::vector<std::string> dictionary;
};

ZipTarget target;
TargetRegistration registration(target);

}  // namespace
