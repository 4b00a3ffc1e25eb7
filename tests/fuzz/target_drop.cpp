// The selection as the context-menu handler reads it: the global-memory block of a DROPFILES
// list that a shell data object hands out for CF_HDROP in TYMED_HGLOBAL. An input is the block's
// bytes, wide and ANSI lists of no names to thousands, names up to and beyond the longest path
// and the reader's buffer, of every kind of character (surrogate pairs, unpaired and reversed
// surrogates, high ANSI bytes), and structural changes inside the block: the list's offset
// anywhere in it, a missing final terminator, garbage behind the list, empty names.
//
// The count DragQueryFileW answers and every path ReadDropPaths reads must be those of a second
// reading of the block written here from the DROPFILES layout, each cut where the reader's
// buffer cuts it; and each command's messages (BuildCommandQueue), written as the sender writes
// them, must read back with the library's parser as whole dictionaries carrying exactly those
// paths in order, with "last" where it belongs, in the bytes the message format gives.

#include "tests/fuzz/fuzzing.h"
#include "tests/fuzz/mutator.h"
#include "tests/support/wine.h"

#include "common/benccodec.h"
#include "common/bencode.h"
#include "common/bytebuffer.h"
#include "shellext/contextmenu/commanddelivery.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kHeaderBytes = sizeof(DROPFILES);
constexpr size_t kFilesOffsetAt = offsetof(DROPFILES, pFiles);
constexpr size_t kWideFlagAt = offsetof(DROPFILES, fWide);
// ReadDropPaths' buffer in characters, its terminator included: a longer name is cut to one less.
constexpr size_t kReaderBufferChars = 32771;
constexpr size_t kLongestPath = 32767;
// Bounds of the generated blocks. Each path read walks the list from its start, so an input
// costs about its count of names times its size: the product is bounded too.
constexpr size_t kMostNames = 3000;
constexpr size_t kMostBlockBytes = size_t{1} << 20;
constexpr size_t kMostNamesTimesBytes = size_t{32} << 20;

uint32_t ReadField(const std::string& block, size_t at)
{
    uint32_t value = 0;
    std::memcpy(&value, block.data() + at, sizeof value);
    return value;
}

void WriteField(std::string& block, size_t at, uint32_t value)
{
    std::memcpy(block.data() + at, &value, sizeof value);
}

// The list's offset and character size from a block that holds at least a whole header. Any
// fWide other than 0 means wide characters, as for shell32.
size_t FilesOffset(const std::string& block)
{
    return ReadField(block, kFilesOffsetAt);
}

size_t UnitBytes(const std::string& block)
{
    return ReadField(block, kWideFlagAt) != 0 ? 2 : 1;
}

// The character at a byte offset, little-endian; the zero fill beyond the block's bytes reads 0.
uint32_t UnitAt(const std::string& block, size_t at, size_t unit)
{
    uint32_t value = 0;
    for (size_t i = 0; i < unit; ++i) {
        if (at + i < block.size())
            value |= uint32_t{static_cast<unsigned char>(block[at + i])} << (8 * i);
    }
    return value;
}

// The names of a list, each as its characters' bytes, and the offset just past the last
// character the walk reads. The layout: names from the list's offset on, each ended by a zero
// character, the list by an empty name. Wine's shell32 differs at the start: it takes the first
// name even when it is empty (so it counts one name in a list that holds none) and ends the list
// only at a later empty name. The walk does that when firstAlwaysCounts, which is also the
// furthest any reader of the list goes.
struct ListWalk {
    std::vector<std::string> names;
    size_t end = 0;
    bool cut = false;  // stopped after mostNames names
};

ListWalk WalkList(const std::string& block, bool firstAlwaysCounts, size_t mostNames = SIZE_MAX)
{
    const size_t unit = UnitBytes(block);
    ListWalk walk;
    size_t at = FilesOffset(block);
    for (;;) {
        const bool mustTake = firstAlwaysCounts && walk.names.empty();
        if (!mustTake && UnitAt(block, at, unit) == 0) {
            walk.end = at + unit;
            return walk;
        }
        if (walk.names.size() == mostNames) {
            walk.end = at;
            walk.cut = true;
            return walk;
        }
        std::string name;
        for (uint32_t c; (c = UnitAt(block, at, unit)) != 0; at += unit)
            name.append(reinterpret_cast<const char*>(&c), unit);
        walk.names.push_back(std::move(name));
        at += unit;
    }
}

// The block as it is allocated: the input's bytes, then the zero fill, as far as the header and
// the furthest reading of the list need (a writer that leaves out the final terminators counts
// on the zero fill of a GMEM_ZEROINIT block). Empty when the list's offset lies beyond the bytes:
// no such block comes from the shell. No block is handed over whose list runs past its end:
// shell32 walks the list without a bound, and reading past it would be shell32 reading memory
// the shell made, not our code; on Windows the shell's data object always terminates the list.
std::string AllocatedBlock(const std::string& input)
{
    std::string block = input;
    if (block.size() < kHeaderBytes)
        block.resize(kHeaderBytes, '\0');
    if (FilesOffset(block) > block.size())
        return std::string();
    const size_t end = WalkList(block, true).end;
    if (end > block.size())
        block.resize(end, '\0');
    return block;
}

// A path's expected reading: a wide name cut to the buffer; an ANSI name cut to the buffer in
// bytes and then converted with CP_ACP, as Wine's DragQueryFileW does (through DragQueryFileA).
// With a single-byte code page (here 1252) that is the same as Windows' cut in characters; with
// a double-byte one Windows may cut the converted text instead.
std::wstring ExpectedPath(const std::string& name, bool wide)
{
    constexpr size_t kMostChars = kReaderBufferChars - 1;
    if (wide) {
        std::wstring path(std::min(name.size() / 2, kMostChars), L'\0');
        std::memcpy(path.data(), name.data(), path.size() * sizeof(wchar_t));
        return path;
    }
    const std::string bytes = name.substr(0, kMostChars);
    if (bytes.empty())
        return std::wstring();
    const int units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    FUZZ_CHECK(units > 0, "CP_ACP cannot convert \"" + Printable(bytes) + "\"");
    std::wstring path(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), path.data(), units);
    return path;
}

// UTF-8 of UTF-16 text as WideCharToMultiByte gives it: a surrogate without its partner becomes
// U+FFFD.
std::string Utf8Of(const std::wstring& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = static_cast<uint16_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint16_t>(text[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string BencString(const std::string& bytes)
{
    return std::to_string(bytes.size()) + ":" + bytes;
}

// A block in movable, zero-filled global memory, as a data object hands out CF_HDROP.
class GlobalBlock {
public:
    GlobalBlock(const std::string& input, size_t size) : handle(GlobalAlloc(GHND, size))
    {
        void* bytes = handle ? GlobalLock(handle) : nullptr;
        if (!bytes)
            return;
        std::memcpy(bytes, input.data(), std::min(input.size(), size));
        GlobalUnlock(handle);
        ready = true;
    }
    ~GlobalBlock()
    {
        if (handle)
            GlobalFree(handle);
    }
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;

    HDROP Drop() const { return ready ? static_cast<HDROP>(handle) : nullptr; }

private:
    HGLOBAL handle;
    bool ready = false;
};

// The string bytes of a value, or nothing when it is not a string.
bool StringBytes(const BencEntity* value, std::string& bytes)
{
    const ByteBuffer* buffer = value ? value->AsString() : nullptr;
    if (!buffer)
        return false;
    bytes.assign(buffer->Bytes() ? buffer->Bytes() : "", static_cast<size_t>(buffer->length));
    return true;
}

bool IntegerIs(const BencEntity* value, int64_t expected)
{
    return value && value->IsInteger() && value->GetInt64() == expected;
}

// One message as the sender writes it, read back with the library's parser: a whole dictionary
// of "action", "last" when expected, and "path" or "files" holding the paths; and the bytes the
// message format gives for it.
void CheckMessage(const BencodedDict& message, int32_t action, const std::vector<std::string>& paths, bool last,
                  const std::string& expectedBytes, const std::string& context)
{
    ByteBuffer bytes;
    bytes.Reserve(4096);
    WriteBencode(bytes, message);
    const std::string written(bytes.Bytes() ? bytes.Bytes() : "", static_cast<size_t>(bytes.length));
    BencEntity read;
    FUZZ_CHECK(ParseBencodeExact(written.data(), written.size(), read) && read.AsDict(),
               context + " is not one whole dictionary: \"" + Printable(written) + "\"");
    const bool share = action == CommandActionShare;
    FUZZ_CHECK(read.AsDict()->Count() == (last ? 3u : 2u), context + " holds " + std::to_string(read.AsDict()->Count()) +
                                                               " keys: \"" + Printable(written) + "\"");
    FUZZ_CHECK(IntegerIs(FindDictEntry(read, "action"), action), context + ": \"action\" is not " + std::to_string(action));
    const BencEntity* lastFlag = FindDictEntry(read, "last");
    FUZZ_CHECK(last ? IntegerIs(lastFlag, 1) : !lastFlag,
               context + (last ? ": no \"last\" 1" : ": \"last\" before the final message"));
    if (share) {
        const BencEntity* files = FindDictEntry(read, "files");
        const BencList* list = files ? files->AsList() : nullptr;
        FUZZ_CHECK(list && list->count == paths.size(), context + ": \"files\" is not a list of " +
                                                            std::to_string(paths.size()) + " paths");
        for (size_t i = 0; i < paths.size(); ++i) {
            std::string path;
            FUZZ_CHECK(StringBytes(&list->items[i], path) && path == paths[i],
                       context + ": file " + std::to_string(i) + " reads \"" + Printable(path) + "\", not \"" +
                           Printable(paths[i]) + "\"");
        }
    } else {
        std::string path;
        FUZZ_CHECK(StringBytes(FindDictEntry(read, "path"), path) && path == paths.front(),
                   context + ": \"path\" reads \"" + Printable(path) + "\", not \"" + Printable(paths.front()) + "\"");
    }
    FUZZ_CHECK(written == expectedBytes, context + " is written as \"" + Printable(written) + "\", the format gives \"" +
                                             Printable(expectedBytes) + "\"");
}

void CheckCommandQueue(int32_t action, const std::vector<std::wstring>& paths)
{
    std::vector<std::string> utf8;
    for (const std::wstring& path : paths)
        utf8.push_back(Utf8Of(path));
    const CommandQueue queue = BuildCommandQueue(action, paths);
    const std::string prefix = "action " + std::to_string(action) + ", " + std::to_string(paths.size()) + " paths: ";
    const std::string actionField = "6:actioni" + std::to_string(action) + "e";
    if (action == CommandActionShare) {
        FUZZ_CHECK(queue.size() == 1, prefix + std::to_string(queue.size()) + " messages, not one");
        std::string expected = "d" + actionField + "5:filesl";
        for (const std::string& path : utf8)
            expected += BencString(path);
        expected += "e4:lasti1ee";
        CheckMessage(queue.front(), action, utf8, true, expected, prefix + "the message");
        return;
    }
    FUZZ_CHECK(queue.size() == paths.size(), prefix + std::to_string(queue.size()) + " messages");
    for (size_t i = 0; i < queue.size(); ++i) {
        const bool last = i + 1 == queue.size();
        const std::string expected = "d" + actionField + (last ? "4:lasti1e" : "") + "4:path" + BencString(utf8[i]) + "e";
        CheckMessage(queue[i], action, {utf8[i]}, last, expected, prefix + "message " + std::to_string(i));
    }
}

// ---- generation ----

void AppendUnit(std::string& out, uint32_t c, bool wide)
{
    out += static_cast<char>(c & 0xFF);
    if (wide)
        out += static_cast<char>((c >> 8) & 0xFF);
}

// A run of characters of one kind, none of them zero.
void AppendRun(std::string& out, Rng& rng, bool wide, size_t length)
{
    static const char kPathPunctuation[] = "\\/:. *?\"<>|-_~$%#&'()+,;=@[]^`{}!";
    const uint64_t kind = rng.Below(wide ? 11 : 6);
    for (size_t i = 0; i < length; ++i) {
        switch (kind) {
        case 0:
            AppendUnit(out, 'a' + static_cast<uint32_t>(rng.Below(26)), wide);
            break;
        case 1:
            AppendUnit(out, static_cast<unsigned char>(kPathPunctuation[rng.Below(sizeof kPathPunctuation - 1)]), wide);
            break;
        case 2:
            AppendUnit(out, rng.OneIn(8) ? 0x7F : 1 + static_cast<uint32_t>(rng.Below(31)), wide);  // controls
            break;
        case 3:
            AppendUnit(out, 0x80 + static_cast<uint32_t>(rng.Below(128)), wide);  // high ANSI, Latin-1
            break;
        case 4:
            AppendUnit(out, 0x20 + static_cast<uint32_t>(rng.Below(wide ? 0xFFE0 : 0xE0)), wide);
            break;
        case 5:
            if (wide) {  // characters outside the BMP: a surrogate pair each
                const uint32_t c = 0x10000 + static_cast<uint32_t>(rng.Below(0x100000));
                AppendUnit(out, 0xD800 + ((c - 0x10000) >> 10), true);
                AppendUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), true);
            } else {  // a double-byte character's form
                AppendUnit(out, 0x81 + static_cast<uint32_t>(rng.Below(0x7E)), false);
                AppendUnit(out, 0x40 + static_cast<uint32_t>(rng.Below(0xBF)), false);
            }
            break;
        case 6:
            AppendUnit(out, 0xD800 + static_cast<uint32_t>(rng.Below(0x400)), true);  // unpaired high
            break;
        case 7:
            AppendUnit(out, 0xDC00 + static_cast<uint32_t>(rng.Below(0x400)), true);  // unpaired low
            break;
        case 8:  // a pair in the wrong order
            AppendUnit(out, 0xDC00 + static_cast<uint32_t>(rng.Below(0x400)), true);
            AppendUnit(out, 0xD800 + static_cast<uint32_t>(rng.Below(0x400)), true);
            break;
        case 9: {
            static const uint32_t kOdd[] = {0xFEFF, 0xFFFE, 0xFFFF, 0xFFFD, 0x200B, 0x202E, 0x0300, 0x00A0, 0x3000};
            AppendUnit(out, kOdd[rng.Below(sizeof kOdd / sizeof kOdd[0])], true);
            break;
        }
        default:
            AppendUnit(out, 0x4E00 + static_cast<uint32_t>(rng.Below(0x5200)), true);  // CJK
            break;
        }
    }
}

size_t CharCount(const std::string& bytes, bool wide)
{
    return wide ? bytes.size() / 2 : bytes.size();
}

// One name without its terminator: a path of components, or a run of characters, of a length
// that is mostly short, now and then around MAX_PATH, the longest path and the reader's buffer.
std::string MakeName(Rng& rng, bool wide, bool longOnes)
{
    static const char* const kPrefixes[] = {"C:\\", "\\\\server\\share\\", "\\\\?\\C:\\", "\\\\?\\UNC\\srv\\sh\\",
                                            "\\\\.\\", "", "D:", "\\"};
    size_t length = 0;
    switch (longOnes ? rng.Below(8) : 3) {
    case 0:
        length = 255 + static_cast<size_t>(rng.Below(10));
        break;
    case 1: {
        static const size_t kEdges[] = {kLongestPath - 1, kLongestPath,          kLongestPath + 1,
                                        kReaderBufferChars - 2, kReaderBufferChars - 1, kReaderBufferChars,
                                        kReaderBufferChars + 1, 40000,           65536};
        length = kEdges[rng.Below(sizeof kEdges / sizeof kEdges[0])];
        break;
    }
    case 2:
        length = 1 + static_cast<size_t>(rng.SkewedBelow(2000));
        break;
    default:
        length = 1 + static_cast<size_t>(rng.SkewedBelow(120));
        break;
    }
    std::string name;
    if (rng.OneIn(3)) {
        for (const char* c = kPrefixes[rng.Below(sizeof kPrefixes / sizeof kPrefixes[0])]; *c; ++c)
            AppendUnit(name, static_cast<unsigned char>(*c), wide);
    }
    const bool components = rng.OneIn(2);
    while (CharCount(name, wide) < length) {
        const size_t left = length - CharCount(name, wide);
        AppendRun(name, rng, wide, std::min<size_t>(left, 1 + static_cast<size_t>(rng.SkewedBelow(components ? 24 : 400))));
        if (components && CharCount(name, wide) < length)
            AppendUnit(name, '\\', wide);
    }
    name.resize(length * (wide ? 2 : 1));  // a pair or a double-byte character may have gone one over
    // A pair across the reader's cut leaves its high half as the path's last character.
    if (wide && CharCount(name, wide) >= kReaderBufferChars && rng.OneIn(2)) {
        const size_t at = (kReaderBufferChars - 2) * 2;
        name[at] = '\x3D';
        name[at + 1] = '\xD8';
        name[at + 2] = '\x00';
        name[at + 3] = '\xDE';
    }
    return name;
}

std::string Header(uint32_t filesOffset, uint32_t wideFlag, Rng& rng)
{
    DROPFILES header{};
    header.pFiles = filesOffset;
    if (rng.OneIn(2)) {
        header.pt.x = static_cast<LONG>(rng.Next());
        header.pt.y = static_cast<LONG>(rng.Next());
        header.fNC = rng.OneIn(2);
    }
    header.fWide = static_cast<BOOL>(wideFlag);
    return std::string(reinterpret_cast<const char*>(&header), sizeof header);
}

uint32_t WideFlag(Rng& rng, bool wide)
{
    static const uint32_t kOtherTrue[] = {2, 0x100, 0x80000000u, 0xFFFFFFFFu};
    if (!wide)
        return 0;
    return rng.OneIn(10) ? kOtherTrue[rng.Below(4)] : 1;
}

// A block as a data object makes it: the header, the names, the list's terminator.
std::string BuildBlock(Rng& rng)
{
    const bool wide = !rng.OneIn(3);
    const size_t unit = wide ? 2 : 1;
    const bool many = rng.OneIn(8);
    const size_t count = rng.OneIn(10) ? 0 : 1 + static_cast<size_t>(rng.SkewedBelow(many ? kMostNames : 16));
    std::string block = Header(kHeaderBytes, WideFlag(rng, wide), rng);
    for (size_t i = 0; i < count && block.size() < kMostBlockBytes / 2; ++i) {
        block += MakeName(rng, wide, !many);
        block.append(unit, '\0');
    }
    block.append(unit, '\0');
    return block;
}

// Offsets inside the list where a name begins, from the furthest reading of it.
std::vector<size_t> NameStarts(const std::string& block)
{
    const size_t unit = UnitBytes(block);
    std::vector<size_t> starts;
    size_t at = FilesOffset(block);
    for (const std::string& name : WalkList(block, true).names) {
        starts.push_back(at);
        at += name.size() + unit;
    }
    starts.push_back(at);  // the list's terminator
    return starts;
}

class DropTarget final : public FuzzTarget {
public:
    const char* Name() const override { return "drop"; }
    const char* Description() const override
    {
        return "the selection's CF_HDROP block, wide and ANSI: the paths read and the messages built from them";
    }

    void Setup() override
    {
        seeds = SeedInputs(Name());
        FUZZ_CHECK(!seeds.empty(), "no seed blocks for the drop target");
        underWine = RunningUnderWine();
        dictionary = {std::string(2, '\0'), std::string(1, '\0'), std::string(4, '\0'), std::string("\\\0", 2),
                      std::string("\x00\xD8", 2), std::string("\x00\xDC", 2), std::string("\x3D\xD8\x00\xDE", 4),
                      "\xFF\xFE", "\xFF\xFF", std::string("C\0:\0\\\0", 6), "C:\\", "\x80", "\x81", "\xFF"};
    }

    std::string Generate(Rng& rng) override
    {
        std::string block = rng.OneIn(3) ? rng.Pick(seeds) : BuildBlock(rng);
        for (uint64_t n = rng.SkewedBelow(5); n > 0; --n)
            Mutate(block, rng);
        return Normalised(std::move(block), rng);
    }

    void Run(const std::string& input) override
    {
        const std::string block = AllocatedBlock(input);
        if (block.empty())
            return;
        const bool wide = UnitBytes(block) == 2;
        const ListWalk walk = WalkList(block, underWine);
        std::vector<std::wstring> expected;
        for (const std::string& name : walk.names)
            expected.push_back(ExpectedPath(name, wide));

        const GlobalBlock global(input, block.size());
        FUZZ_CHECK(global.Drop(), "cannot allocate a block of " + std::to_string(block.size()) + " bytes");
        const std::string shown = std::string(wide ? "wide" : "ANSI") + " list at " +
                                  std::to_string(FilesOffset(block)) + " of a block of " + std::to_string(block.size()) +
                                  " bytes";
        const UINT count = DragQueryFileW(global.Drop(), 0xFFFFFFFF, nullptr, 0);
        FUZZ_CHECK(count == expected.size(), "DragQueryFileW counts " + std::to_string(count) + " names, the block holds " +
                                                 std::to_string(expected.size()) + " (" + shown + ")");
        const std::vector<std::wstring> paths = ReadDropPaths(global.Drop(), count);
        FUZZ_CHECK(paths.size() == expected.size(), "ReadDropPaths answers " + std::to_string(paths.size()) + " paths");
        for (size_t i = 0; i < paths.size(); ++i)
            FUZZ_CHECK(paths[i] == expected[i], "path " + std::to_string(i) + " reads \"" + Printable(paths[i]) +
                                                    "\" (" + std::to_string(paths[i].size()) + " characters), the block holds \"" +
                                                    Printable(expected[i]) + "\" (" + std::to_string(expected[i].size()) +
                                                    ") (" + shown + ")");

        for (const int32_t action : {CommandActionDownload, CommandActionCancelDownload, CommandActionRemoveFromThisDevice,
                                     CommandActionRemoveFromAllDevices, CommandActionShare})
            CheckCommandQueue(action, paths);
    }

private:
    // One change that keeps the list inside the block (with its zero fill).
    void Mutate(std::string& block, Rng& rng)
    {
        if (block.size() < kHeaderBytes)
            block.resize(kHeaderBytes, '\0');
        const size_t unit = UnitBytes(block);
        const size_t first = std::min(FilesOffset(block), block.size());
        switch (rng.Below(11)) {
        case 0:  // the list anywhere, its end included
            WriteField(block, kFilesOffsetAt, static_cast<uint32_t>(rng.Below(block.size() + 1)));
            break;
        case 1: {  // a neighbouring offset: odd ones, inside the header, past a name's start
            const int64_t moved = static_cast<int64_t>(first) + static_cast<int64_t>(rng.Below(9)) - 4;
            WriteField(block, kFilesOffsetAt, static_cast<uint32_t>(std::clamp<int64_t>(moved, 0, static_cast<int64_t>(block.size()))));
            break;
        }
        case 2: {  // no final terminator, or not even the last name's: the zero fill supplies them
            size_t keep = block.size();
            for (size_t n = 1 + rng.Below(2); n > 0 && keep >= first + unit; --n) {
                if (UnitAt(block, keep - unit, unit) != 0)
                    break;
                keep -= unit;
            }
            block.resize(keep);
            break;
        }
        case 3: {  // garbage behind the list
            std::string garbage;
            for (uint64_t n = 1 + rng.SkewedBelow(300); n > 0; --n)
                garbage += static_cast<char>(rng.Below(256));
            block += garbage;
            break;
        }
        case 4: {  // an empty name at a character inside the list: it ends the list there
            const std::vector<size_t> starts = NameStarts(block);
            const size_t at = std::min(block.size(), rng.Pick(starts) + unit * static_cast<size_t>(rng.Below(4)));
            block.insert(at, unit, '\0');
            break;
        }
        case 5:  // the same bytes read in the other character size
            WriteField(block, kWideFlagAt, unit == 2 ? 0 : WideFlag(rng, true));
            break;
        case 6: {  // bytewise, in the list
            std::string list = block.substr(first);
            MutateBytesOnce(list, rng, MutationSource{&seeds, &dictionary, kMostBlockBytes});
            block = block.substr(0, first) + list;
            break;
        }
        case 7: {  // another name at a name's start
            const std::vector<size_t> starts = NameStarts(block);
            std::string name = MakeName(rng, unit == 2, starts.size() < 16);
            name.append(unit, '\0');
            block.insert(std::min(block.size(), rng.Pick(starts)), name);
            break;
        }
        case 8: {  // bytes between the header and the list
            std::string gap;
            for (uint64_t n = 1 + rng.SkewedBelow(64); n > 0; --n)
                gap += static_cast<char>(rng.Below(256));
            const size_t at = std::min(first, kHeaderBytes);
            block.insert(at, gap);
            WriteField(block, kFilesOffsetAt, static_cast<uint32_t>(first + gap.size()));
            break;
        }
        case 9:  // the block cut anywhere after its header
            block.resize(kHeaderBytes + static_cast<size_t>(rng.Below(block.size() - kHeaderBytes + 1)));
            break;
        default:  // a header of another data object
            block.replace(0, kHeaderBytes, Header(FilesOffset(block), ReadField(block, kWideFlagAt), rng));
            break;
        }
    }

    // Keeps a generated block within its bounds: a whole header, the list's offset inside it,
    // kMostBlockBytes, and at most kMostNames names and kMostNamesTimesBytes / size (the rest
    // cut off; the zero fill ends the list).
    std::string Normalised(std::string block, Rng& rng) const
    {
        if (block.size() > kMostBlockBytes)
            block.resize(kMostBlockBytes);
        if (block.size() < kHeaderBytes)
            block.resize(kHeaderBytes, '\0');
        if (FilesOffset(block) > block.size())
            WriteField(block, kFilesOffsetAt, static_cast<uint32_t>(rng.Below(block.size() + 1)));
        const ListWalk walk = WalkList(block, true, std::min(kMostNames, kMostNamesTimesBytes / block.size()));
        if (walk.cut)
            block.resize(walk.end);
        return block;
    }

    std::vector<std::string> seeds;
    std::vector<std::string> dictionary;
    bool underWine = false;
};

DropTarget target;
TargetRegistration registration(target);

}  // namespace
