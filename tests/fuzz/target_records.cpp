// The two record readers over real alternate data streams in a temporary folder: the status
// record of a placeholder (its three streams) and the identity record of a shared folder's
// marker file (its two streams). An input says which streams exist and what they hold; the
// answers must be the ones the readers' rules give for those bytes, worked out here with the
// fuzz program's own bencode decoder.

#include "tests/fuzz/bencmodel.h"
#include "tests/fuzz/fuzzing.h"
#include "tests/fuzz/mutator.h"
#include "tests/support/sharedfolders.h"
#include "tests/support/tempfolder.h"

#include "shellext/core/sharedfolder.h"

#include <windows.h>

#include <array>
#include <memory>
#include <optional>

namespace {

enum StreamId : uint8_t {
    kStatusStreamId,        // placeholder "com.marveth.Quenda"
    kLegacyStatusStreamId,  // placeholder "com.lumrand.quenda"
    kDownloadStreamId,      // placeholder "LQADOWN"
    kIdentityStreamId,      // marker "com.marveth.Quenda"
    kLegacyIdentityStreamId,  // marker "_TYPE"
    kStreamCount,
};

const wchar_t* const kStreamNames[kStreamCount] = {kStatusStream, kLegacyStatusStream, kDownloadStream,
                                                    kIdentityStream, kLegacyIdentityStream};

using Streams = std::array<std::optional<std::string>, kStreamCount>;

// An input: for each stream present, its id, its length (32 bits, little-endian) and its bytes.
std::string EncodeStreams(const Streams& streams)
{
    std::string input;
    for (uint8_t id = 0; id < kStreamCount; ++id) {
        if (!streams[id])
            continue;
        const auto length = static_cast<uint32_t>(streams[id]->size());
        input += static_cast<char>(id);
        for (int shift = 0; shift < 32; shift += 8)
            input += static_cast<char>((length >> shift) & 0xFF);
        input += *streams[id];
    }
    return input;
}

// The streams of an input; a record cut short keeps what is there, an unknown id is skipped.
Streams DecodeStreams(const std::string& input)
{
    Streams streams;
    size_t at = 0;
    while (at + 5 <= input.size()) {
        const auto id = static_cast<uint8_t>(input[at]);
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<uint32_t>(static_cast<unsigned char>(input[at + 1 + i])) << (8 * i);
        at += 5;
        const size_t taken = std::min<size_t>(length, input.size() - at);
        if (id < kStreamCount)
            streams[id] = input.substr(at, taken);
        at += taken;
    }
    return streams;
}

int32_t RoundPercent(int32_t value)
{
    if (value == -1)
        return -1;
    const auto rounded = static_cast<int32_t>(static_cast<uint32_t>(value) / 5 * 5);
    return rounded > 100 ? 100 : rounded;
}

PlaceholderStatus ExpectedStatus(const Streams& streams)
{
    PlaceholderStatus status;
    const std::optional<std::string>& dictionary =
        streams[kStatusStreamId] ? streams[kStatusStreamId] : streams[kLegacyStatusStreamId];
    if (dictionary) {
        const ModelTree tree = ModelReadRecord(*dictionary);
        if (ModelEntry(tree, "lqa_status"))
            status.percent = RoundPercent(ModelIntField(tree, "lqa_status"));
        if (ModelEntry(tree, "lqa_type"))
            status.isFolder = ModelIntField(tree, "lqa_type") == 2;
        return status;
    }
    const std::optional<std::string>& number = streams[kDownloadStreamId];
    if (number && number->size() >= 8) {
        uint32_t low = 0;
        for (int i = 0; i < 4; ++i)
            low |= static_cast<uint32_t>(static_cast<unsigned char>((*number)[static_cast<size_t>(i)])) << (8 * i);
        status.percent = RoundPercent(static_cast<int32_t>(low));
    }
    return status;
}

// Answers whether a stream opens; the identity when one does.
bool ExpectedIdentity(const Streams& streams, FolderIdentity& identity)
{
    const std::optional<std::string>& record =
        streams[kIdentityStreamId] ? streams[kIdentityStreamId] : streams[kLegacyIdentityStreamId];
    if (!record)
        return false;
    identity = ModelIdentity(*record);
    return true;
}

// What a caller sets before reading, so that a reader that leaves the record alone shows.
FolderIdentity PresetIdentity()
{
    FolderIdentity identity;
    identity.type = 77;
    identity.selective = true;
    identity.removeFromAllDisabled = true;
    identity.owner = L"preset";
    return identity;
}

std::string DescribeIdentity(bool opened, const FolderIdentity& identity)
{
    return std::string(opened ? "opened" : "not opened") + ", type " + std::to_string(identity.type) + ", selective " +
           std::to_string(identity.selective) + ", remove disabled " + std::to_string(identity.removeFromAllDisabled) +
           ", owner \"" + Printable(identity.owner) + "\"";
}

class RecordsTarget final : public FuzzTarget {
public:
    const char* Name() const override { return "records"; }
    const char* Description() const override
    {
        return "status and identity records in real alternate data streams, against the readers' rules";
    }

    void Setup() override
    {
        seeds = SeedInputs("bencode");
        dictionary = {"i", "e", "l", "d", ":", "-", "i0e", "i2e", "i-1e", "i100e", "i4294967295e",
                      "10:lqa_status", "8:lqa_type", "4:type", "4:mode", "5:owner",
                      "31:disable_remove_from_all_devices", "0:"};
        folder = std::make_unique<TempFolder>();
        root = *folder / L"Shared";
        placeholder = root + L"\\report.docx.tvpl";
        FUZZ_CHECK(MakeSharedFolderMarker(root) && MakePlaceholder(placeholder), "cannot make the shared folder");
        files = {placeholder, placeholder, placeholder, MarkerFilePath(root), MarkerFilePath(root)};
    }

    void Teardown() override { folder.reset(); }

    std::string Generate(Rng& rng) override
    {
        const MutationSource source{&seeds, &dictionary, size_t{1} << 16};
        Streams streams;
        for (uint8_t id = 0; id < kStreamCount; ++id) {
            if (!rng.OneIn(2))
                continue;
            std::string bytes;
            if (id == kDownloadStreamId) {
                for (uint64_t n = rng.OneIn(3) ? rng.Below(13) : 8; n > 0; --n)
                    bytes += static_cast<char>(rng.OneIn(2) ? (rng.OneIn(2) ? 0 : 0xFF) : rng.Below(256));
            } else if (!rng.OneIn(10)) {
                bytes = rng.Pick(seeds);
                for (uint64_t n = rng.SkewedBelow(6); n > 0; --n)
                    MutateBencodeOnce(bytes, rng, source);
            }
            // Now and then a record of one byte less, as many or one byte more than the reader
            // reads: 26 bytes around the owner's seven-digit count.
            if (id != kDownloadStreamId && rng.OneIn(2000)) {
                const size_t owner = kModelLargestRecord - 1 + static_cast<size_t>(rng.Below(3)) - 26;
                bytes = "d4:typei2e5:owner" + std::to_string(owner) + ":" + std::string(owner, 'x') + "e";
            }
            streams[id] = bytes;
        }
        return EncodeStreams(streams);
    }

    void Run(const std::string& input) override
    {
        const Streams streams = DecodeStreams(input);
        for (uint8_t id = 0; id < kStreamCount; ++id) {
            const std::wstring stream = files[id] + L":" + kStreamNames[id];
            if (streams[id])
                FUZZ_CHECK(WriteBytes(stream, *streams[id]), "cannot write a stream");
            else if (!DeleteFileW(stream.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
                FUZZ_CHECK(false, "cannot delete a stream");
        }

        const PlaceholderStatus status = GetPlaceholderStatus(placeholder);
        const PlaceholderStatus expectedStatus = ExpectedStatus(streams);
        FUZZ_CHECK(status.percent == expectedStatus.percent && status.isFolder == expectedStatus.isFolder,
              "status " + std::to_string(status.percent) + "/" + std::to_string(status.isFolder) +
                  ", the rules give " + std::to_string(expectedStatus.percent) + "/" +
                  std::to_string(expectedStatus.isFolder));

        FolderIdentity identity = PresetIdentity();
        const bool opened = ReadFolderIdentity(root, identity);
        FolderIdentity expectedIdentity = PresetIdentity();
        const bool expectedOpened = ExpectedIdentity(streams, expectedIdentity);
        FUZZ_CHECK(opened == expectedOpened && identity.type == expectedIdentity.type &&
                  identity.selective == expectedIdentity.selective &&
                  identity.removeFromAllDisabled == expectedIdentity.removeFromAllDisabled &&
                  identity.owner == expectedIdentity.owner,
              "identity " + DescribeIdentity(opened, identity) + "; the rules give " +
                  DescribeIdentity(expectedOpened, expectedIdentity));
    }

private:
    std::vector<std::string> seeds;
    std::vector<std::string> dictionary;
    std::unique_ptr<TempFolder> folder;
    std::wstring root;
    std::wstring placeholder;
    std::array<std::wstring, kStreamCount> files;
};

RecordsTarget target;
TargetRegistration registration(target);

}  // namespace
