// Paths as Explorer hands them over, on a fixed tree of shared folders in a temporary folder:
// long-path, device and network prefixes, relative forms, doubled and trailing separators,
// names ending in dots or blanks, ".tvpl" in any case, odd characters and lengths up to 32,767
// and beyond. For each path: TokenVector, PathVector (fresh and assigned over a filled one),
// Join, CanonicalPathVector, GetPathExtension, FindSharedFolderRoot and the three overlays'
// IsMemberOf, under every state of the "EnableOverlay" switch, against the rules worked out
// from the file system's own answers; and, for the plain paths of the tree, against what the
// tree was built to give.

#include "tests/fuzz/bencmodel.h"
#include "tests/fuzz/fuzzing.h"
#include "tests/fuzz/pathmodel.h"
#include "tests/support/sharedfolders.h"
#include "tests/support/tempfolder.h"
#include "tests/support/testregistry.h"

#include "common/paths.h"
#include "common/textconv.h"
#include "common/utilexternal.h"
#include "shellext/core/sharedfolder.h"
#include "shellext/overlay/overlayicons.h"

#include <windows.h>

#include <memory>
#include <optional>

namespace {

// Lives under HKEY_CURRENT_USER, which Setup has already redirected through CurrentUserOverride.
// SetSwitch deletes this whole key, so it must not run before that redirection is active.
const wchar_t kProductKey[] = L"Software\\Marveth\\Quenda";

// The states of the switch an input can ask for.
enum SwitchState : uint8_t {
    kNoKey,
    kNoValue,
    kDwordZero,
    kDwordOne,
    kDwordOther,
    kStringOne,    // REG_SZ "1": four bytes, the first of them not zero
    kShortBinary,  // two bytes
    kLongBinary,   // eight bytes: too large for the four-byte buffer
    // The count of the states, used to draw a state and to reduce an input byte to one. As a value
    // of switchState it also means that no state has been written yet.
    kSwitchStates,
};

// Whether the switch reads as on: a query into four bytes that succeeds with a value not 0.
bool SwitchOn(SwitchState state)
{
    // The string "1" is stored as the bytes 31 00 00 00 and the short binary as 00 07, so both
    // leave something other than 0 in the four bytes. The eight-byte value makes the query fail,
    // as a missing key or value does.
    return state == kDwordOne || state == kDwordOther || state == kStringOne || state == kShortBinary;
}

void SetSwitch(SwitchState state)
{
    // The results are not looked at because the key may already be absent, which is the state
    // asked for.
    if (state == kNoKey) {
        RegDeleteTreeW(HKEY_CURRENT_USER, kProductKey);
        RegDeleteKeyW(HKEY_CURRENT_USER, kProductKey);
        return;
    }
    const wchar_t kSwitch[] = L"EnableOverlay";
    bool written = true;
    switch (state) {
    case kNoValue:
        // Written first so that the key is there without the value.
        written = WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, kSwitch, 0);
        DeleteRegistryValue(HKEY_CURRENT_USER, kProductKey, kSwitch);
        break;
    case kDwordZero:
        written = WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, kSwitch, 0);
        break;
    case kDwordOne:
        written = WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, kSwitch, 1);
        break;
    // Only the top bit is set, so a reader that looks at the low byte, or tests for a signed value
    // above 0, would wrongly see the switch as off.
    case kDwordOther:
        written = WriteRegistryDword(HKEY_CURRENT_USER, kProductKey, kSwitch, 0x80000000);
        break;
    case kStringOne:
        written = WriteRegistryString(HKEY_CURRENT_USER, kProductKey, kSwitch, L"1");
        break;
    // The length is passed to std::string because the literal starts with a NUL and would
    // otherwise give an empty string. The first byte is 0, so the value counts as on only through
    // its second byte.
    case kShortBinary:
        written = WriteRegistryBytes(HKEY_CURRENT_USER, kProductKey, kSwitch, REG_BINARY, std::string("\0\7", 2));
        break;
    // kLongBinary has no label of its own and lands here. A state added to the enum without a case
    // would be written as these eight bytes too.
    default:
        // Eight bytes: too large for the four-byte buffer.
        written = WriteRegistryBytes(HKEY_CURRENT_USER, kProductKey, kSwitch, REG_BINARY,
                                     std::string("\1\0\0\0\0\0\0\0", 8));
        break;
    }
    FUZZ_CHECK(written, "cannot set the switch");
}

// One shared folder to build, with the answers expected of it. Type, selective and ownedByUser are
// written by hand, not computed from the bytes, so CheckPlainPath can judge the answers without
// the model. A change to a record must be matched in these fields.
struct RootSpec {
    // Relative to base. A root may lie inside another one, as "A\B" does.
    const wchar_t* folder;
    std::string identity;        // the record's bytes
    const wchar_t* stream;       // its stream; null: the marker has no record
    int32_t type;                // what the record gives
    bool selective;
    bool ownedByUser;
};

struct Entry {
    std::wstring relative;
    enum Kind { File, Folder, Missing } kind;
};

// A folder gives false just as a missing path does. The root search depends on this: in "F" the
// name ID belongs to a folder, and "F" must not count as a root.
bool IsFileOnDisk(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The identity record at a root as the readers' rules give it: the first of the two streams
// that opens, read whole and decoded; nullopt when neither opens.
std::optional<FolderIdentity> ReadIdentityByRules(const std::wstring& root)
{
    const std::wstring marker = root + L"\\.quenda\\ID";
    for (const wchar_t* stream : {L"com.marveth.Quenda", L"_TYPE"}) {
        // The order of the two names matters: the second stream is tried only when the first does
        // not open. A first stream that opens with useless content still decides the result.
        const std::wstring name = ModelStreamOpenName(marker, stream);
        const ScopedFileHandle file(CreateFileW(name.c_str(), GENERIC_READ,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.IsValid())
            continue;
        std::string bytes;
        LARGE_INTEGER size{};
        // A size of zero or above kModelLargestRecord leaves the bytes empty. The function then
        // decodes an empty record instead of moving on to the other stream.
        if (GetFileSizeEx(file.Get(), &size) && size.QuadPart > 0 &&
            static_cast<uint64_t>(size.QuadPart) <= kModelLargestRecord) {
            bytes.resize(static_cast<size_t>(size.QuadPart));
            DWORD read = 0;
            ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
            // Cuts the buffer to what was really read. After a failed read the count is still 0,
            // so the record is empty rather than a run of zero bytes.
            bytes.resize(read);
        }
        return ModelIdentity(bytes);
    }
    return std::nullopt;
}

// An input is one byte for the switch state followed by the path as UTF-16 units, low byte first.
// Generate writes that form and Run reads it back, then compares the code under test with the
// model in CheckVectors and CheckOverlays and with the hand-written tables in CheckPlainPath.
// Setup must come first, since the checks need the tree, the user's name and the three overlay
// objects.
class PathsTarget final : public FuzzTarget {
public:
    const char* Name() const override { return "paths"; }
    const char* Description() const override
    {
        return "paths of every form on a tree of shared folders: path vectors, root search, the overlays";
    }

    void Setup() override
    {
        // Comes before everything else so that no registry write of this target reaches the real
        // key of the user.
        registry = std::make_unique<CurrentUserOverride>();
        FUZZ_CHECK(registry->Active(), "cannot give the current user's registry a key of its own");
        folder = std::make_unique<TempFolder>();
        base = folder->Path();
        wchar_t name[256];
        DWORD size = 256;
        FUZZ_CHECK(GetUserNameW(name, &size), "cannot read the user's name");
        user = name;
        const std::string userUtf8 = WideToUtf8(user);
        std::wstring upper = user;
        CharUpperW(upper.data());
        const std::string upperUtf8 = WideToUtf8(upper);
        // Folder "D" is owned by the upper-case spelling and is expected not to belong to the
        // user, because owners are compared exactly. With a name that has no lower-case letter
        // both spellings would be equal and that expectation would be false.
        FUZZ_CHECK(upper != user, "the user's name has no lower-case letter to change");

        auto record = [](const std::string& body) { return "d" + body + "e"; };
        // The length prefix counts UTF-8 bytes, not characters: "bob" becomes "3:bob", while a
        // name with an accented letter gets a larger number than its letter count.
        auto text = [](const std::string& value) { return std::to_string(value.size()) + ":" + value; };
        // "C" has an empty owner, "G" keeps its record in the legacy stream, "H" is not bencode,
        // "I" is a list instead of a dictionary, and "J" has bytes after a complete record that
        // must not spoil it. "L" holds numbers beyond 32 bits and expects their low 32 bits:
        // 4294967296 becomes mode 0, so not selective, and 4294967298 becomes type 2.
        roots = {
            {L"A", record("4:modei1e5:owner" + text(userUtf8) + "4:typei2e"), kIdentityStream, 2, true, true},
            {L"A\\B", record("4:modei0e5:owner" + text(userUtf8) + "4:typei1e"), kIdentityStream, 1, false, true},
            {L"C", record("4:modei3e5:owner0:4:typei2e"), kIdentityStream, 2, true, false},
            {L"D", record("4:modei1e5:owner" + text(upperUtf8) + "4:typei1e"), kIdentityStream, 1, true, false},
            {L"G", record("4:modei2e5:owner" + text(userUtf8) + "4:typei1e"), kLegacyIdentityStream, 1, true, true},
            {L"H", "xyz", kIdentityStream, 0, false, false},
            {L"I", "li2ee", kIdentityStream, 0, false, false},
            {L"J", record("4:modei1e5:owner" + text(userUtf8) + "4:typei2e") + "trailing", kIdentityStream, 2, true,
             true},
            {L"K", "", nullptr, 0, false, false},
            {L"L", record("4:modei4294967296e5:owner" + text(userUtf8) + "4:typei4294967298e"), kIdentityStream, 2,
             false, true},
        };
        for (const RootSpec& root : roots) {
            const std::wstring path = base + L"\\" + root.folder;
            const bool made = root.stream ? MakeSharedFolder(path, root.identity, root.stream)
                                          : MakeSharedFolderMarker(path);
            FUZZ_CHECK(made, "cannot make a shared folder");
        }
        // "E" is a folder without a marker, and nothing is ever made for "Z". "sub.x\file" has its
        // dot in the folder's name, not in the file's, and "image.TVPL" differs from the
        // placeholder ending only in case.
        entries = {
            {L"A", Entry::Folder},
            {L"A\\docs", Entry::Folder},
            {L"A\\docs\\report.docx", Entry::File},
            {L"A\\docs\\report.docx.tvpl", Entry::File},
            {L"A\\docs\\image.TVPL", Entry::File},
            {L"A\\docs\\sub.x\\file", Entry::File},
            {L"A\\docs\\a b", Entry::File},
            {L"A\\empty", Entry::Folder},
            {L"A\\B", Entry::Folder},
            {L"A\\B\\notes.txt", Entry::File},
            {L"C", Entry::Folder},
            {L"C\\f.txt", Entry::File},
            {L"D", Entry::Folder},
            {L"D\\f.txt", Entry::File},
            {L"E", Entry::Folder},
            {L"E\\f.txt", Entry::File},
            {L"F", Entry::Folder},
            {L"F\\f.txt", Entry::File},
            {L"G", Entry::Folder},
            {L"G\\f.txt", Entry::File},
            {L"H", Entry::Folder},
            {L"H\\f.txt", Entry::File},
            {L"I", Entry::Folder},
            {L"I\\f.txt", Entry::File},
            {L"J", Entry::Folder},
            {L"J\\f.txt", Entry::File},
            {L"K", Entry::Folder},
            {L"K\\f.txt", Entry::File},
            {L"L", Entry::Folder},
            {L"L\\f.txt", Entry::File},
            {L"A\\missing.txt", Entry::Missing},
            {L"A\\docs\\missing\\deeper.txt", Entry::Missing},
            {L"Z\\f.txt", Entry::Missing},
            {L"A\\.quenda\\ID", Entry::File},
            {L"A\\.quenda", Entry::Folder},
        };
        for (const Entry& entry : entries) {
            const std::wstring path = base + L"\\" + entry.relative;
            if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
                continue;  // the markers are there already
            // A Missing entry matches neither branch, so nothing is created for it.
            if (entry.kind == Entry::File)
                FUZZ_CHECK(MakeFile(path), "cannot make a file of the tree");
            else if (entry.kind == Entry::Folder)
                FUZZ_CHECK(MakeFolders(path), "cannot make a folder of the tree");
        }
        // A folder named "ID" in ".quenda" makes no root.
        FUZZ_CHECK(MakeFolders(base + L"\\F\\.quenda\\ID"), "cannot make the folder ID");
        // MakePath produces relative paths and paths without a drive. Both resolve through the
        // current directory, so they reach the tree only while the process stays in it.
        FUZZ_CHECK(SetCurrentDirectoryW(base.c_str()), "cannot enter the tree");
        wchar_t current[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, current);
        // The directory is read back from the system rather than copied from base, so that the
        // model resolves relative paths from the same spelling the system uses.
        currentDirectory = current;

        readOnly = new ShellROFolderOverlayIcon;
        readWrite = new ShellRWFolderOverlayIcon;
        done = new ShellDoneOverlayIcon;
        // Takes the one reference to each object that Teardown gives back, so the objects last
        // through all the runs.
        readOnly->AddRef();
        readWrite->AddRef();
        done->AddRef();
        // Matches no real state, so the first Run writes the switch whatever it asks for. The
        // redirected registry key is new here, and a state remembered from before would not be in
        // it.
        switchState = kSwitchStates;
    }

    void Teardown() override
    {
        readOnly->Release();
        readWrite->Release();
        done->Release();
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        // The process has to leave the tree before the folder is reset, because Windows does not
        // remove a directory that is some process's current one.
        SetCurrentDirectoryW(temp);
        folder.reset();
        registry.reset();
    }

    std::string Generate(Rng& rng) override
    {
        std::wstring path = MakePath(rng);
        // The path has been drawn already at this point. Changing the order of the draws changes
        // the input that a given random sequence yields.
        std::string input(1, static_cast<char>(rng.Below(kSwitchStates)));
        for (const wchar_t unit : path) {
            input += static_cast<char>(unit & 0xFF);
            input += static_cast<char>(unit >> 8);
        }
        return input;
    }

    void Run(const std::string& input) override
    {
        if (input.empty())
            return;
        // Any byte is a valid state: 10 gives 10 % 8 = 2, which is kDwordZero. The cast to
        // unsigned char comes first because a negative char would give a negative remainder.
        const auto state = static_cast<SwitchState>(static_cast<unsigned char>(input[0]) % kSwitchStates);
        // The registry is touched only when the state differs from the last one written. This
        // holds as long as nothing else changes the key between runs.
        if (state != switchState) {
            SetSwitch(state);
            switchState = state;
        }
        std::wstring path;
        // A last byte without a partner is dropped. With four bytes of input, bytes 1 and 2 make a
        // unit, and the loop ends before byte 3.
        for (size_t i = 1; i + 1 < input.size(); i += 2)
            path += static_cast<wchar_t>(static_cast<unsigned char>(input[i]) |
                                         static_cast<unsigned char>(input[i + 1]) << 8);
        path = path.substr(0, path.find(L'\0'));  // the path Explorer hands over ends at its NUL
        const std::string shown = " for \"" + Printable(path) + "\"";

        CheckVectors(path, shown);

        std::wstring extension;
        const bool hasExtension = ModelExtension(path, extension);
        const std::optional<std::wstring_view> found = GetPathExtension(path);
        // Both the presence and the text of the extension must agree. The text is compared only
        // when one was found.
        FUZZ_CHECK(found.has_value() == hasExtension && (!found || *found == extension), "GetPathExtension is wrong" + shown);

        const std::wstring root = FindSharedFolderRoot(path);
        const std::wstring expectedRoot = ModelFindRoot(path, [](const std::wstring& candidate) {
            return IsFileOnDisk(candidate + L"\\.quenda\\ID");
        });
        FUZZ_CHECK(root == expectedRoot, "FindSharedFolderRoot gives \"" + Printable(root) + "\", the rules \"" +
                                        Printable(expectedRoot) + "\"" + shown);

        const bool on = SwitchOn(state);
        CheckOverlays(path, on, shown);
        CheckPlainPath(path, root, on, shown);
    }

private:
    std::wstring MakePath(Rng& rng)
    {
        const Entry& entry = rng.Pick(entries);
        std::wstring path;
        // Values 6 to 9 fall to the default, so four in ten paths start in the plain form that
        // CheckPlainPath can look up.
        switch (rng.Below(10)) {
        case 0:
            path = L"\\\\?\\" + base + L"\\" + entry.relative;
            break;
        case 1:
            path = L"\\\\.\\" + base + L"\\" + entry.relative;
            break;
        case 2:
            path = L"\\\\?\\UNC\\localhost\\share\\" + entry.relative;
            break;
        case 3:
            path = L"\\\\localhost\\share\\" + entry.relative;
            break;
        case 4:
            path = rng.OneIn(2) ? entry.relative : L".\\" + entry.relative;
            break;
        case 5:
            // Drops the drive letter and colon, so "C:\t\x" becomes "\t\x". This relies on base
            // starting with a drive letter.
            path = base.substr(2) + L"\\" + entry.relative;  // from the root of the current drive
            break;
        default:
            path = base + L"\\" + entry.relative;
            break;
        }
        // A share of the paths gets no edit at all. Without these, few inputs would match an entry
        // exactly and CheckPlainPath would rarely have anything to check.
        for (uint64_t n = rng.OneIn(3) ? 0 : 1 + rng.SkewedBelow(6); n > 0; --n)
            EditPath(path, rng);
        return path;
    }

    // Picks one of the backslashes at random; forward slashes do not count. Without any it returns
    // path.size(), which is valid for an insert but not as an index.
    static size_t SeparatorPosition(const std::wstring& path, Rng& rng)
    {
        std::vector<size_t> separators;
        for (size_t i = 0; i < path.size(); ++i)
            if (path[i] == L'\\')
                separators.push_back(i);
        return separators.empty() ? path.size() : rng.Pick(separators);
    }

    static void EditPath(std::wstring& path, Rng& rng)
    {
        // The first six must stay the dots and blanks, because the edit for name endings draws
        // from those alone. The list also has lone halves of surrogate pairs, which are not valid
        // UTF-16 but can still occur in a path.
        static const wchar_t* const odd[] = {L".", L" ", L"..", L"...", L". ", L" .", L":", L"*", L"?", L"\"",
                                             L"<", L"|", L"\t", L"\u00E9", L"\U0001F600", L"\xD800", L"\xDC00",
                                             L"\uFFFF", L"\u0001", L"\u00AD", L"/", L"~1"};
        const size_t separator = SeparatorPosition(path, rng);
        switch (rng.Below(12)) {
        case 0:
            path.insert(separator, rng.OneIn(2) ? L"\\" : L"\\\\");  // doubled separators
            break;
        case 1:
            path += rng.OneIn(2) ? L"\\" : L"\\\\";
            break;
        case 2:
            // The position equals the size when the path has no backslash, and then there is
            // nothing to replace.
            if (separator < path.size())
                path[separator] = L'/';
            break;
        case 3:
            path.insert(separator, odd[rng.Below(6)]);  // a name ending in dots or blanks
            break;
        case 4:
            // Both forms lead back to the same folder once resolved: "A\docs" may become
            // "A\.\docs" or "A\x\..\docs".
            path.insert(separator, rng.OneIn(2) ? L"\\." : L"\\x\\..");
            break;
        case 5: {
            // ".tvpl" in another case, or the case of any letter changed.
            const size_t dot = path.rfind(L".tvpl");
            if (dot != std::wstring::npos && rng.OneIn(2)) {
                // Flips the case of one of the four letters after the dot, as 0x20 is the bit that
                // separates the cases in ASCII: "t" is 0x74 and "T" is 0x54.
                path[dot + 1 + rng.Below(4)] ^= 0x20;
            } else if (!path.empty()) {
                wchar_t& c = path[static_cast<size_t>(rng.Below(path.size()))];
                if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'))
                    c ^= 0x20;
            }
            break;
        }
        case 6:
            path += rng.OneIn(2) ? L".tvpl" : L".TvPl";
            break;
        case 7:
            // The range includes the end of the path, and the position may fall between the two
            // halves of a surrogate pair.
            path.insert(static_cast<size_t>(rng.Below(path.size() + 1)), odd[rng.Below(sizeof odd / sizeof odd[0])]);
            break;
        case 8: {
            // A long component: near MAX_PATH, or far beyond it.
            const size_t length = rng.OneIn(2) ? 200 + rng.Below(100) : 1 + rng.SkewedBelow(40000);
            path.insert(separator, L"\\" + std::wstring(length, static_cast<wchar_t>(L'a' + rng.Below(26))));
            break;
        }
        case 9: {
            // Many components that cancel out. Each ancestor costs an attribute query, which
            // Wine makes in time that grows with the square of the count of ".." components
            // (2,400 of them take minutes per input), so a few hundred at most; the longest
            // paths come from long components.
            std::wstring repeated;
            for (uint64_t n = 1 + rng.SkewedBelow(rng.OneIn(100) ? 400 : 16); n > 0; --n)
                repeated += L"\\s\\..";
            path.insert(separator, repeated);
            break;
        }
        case 10:
            // The new length may be anything from 0 to the present one, so this can also give the
            // empty path.
            path.resize(static_cast<size_t>(rng.Below(path.size() + 1)));
            break;
        default:
            if (!path.empty())
                path[static_cast<size_t>(rng.Below(path.size()))] = static_cast<wchar_t>(1 + rng.Below(0xFFFF));
            break;
        }
    }

    // Compares the vectors with the model step by step: the plain split, the path components, the
    // joined text, and last the full path resolved from that text.
    void CheckVectors(const std::wstring& path, const std::string& shown)
    {
        const Components split = ModelSplit(path);
        const TokenVector tokens(path.c_str());
        FUZZ_CHECK(Components(tokens.begin(), tokens.end()) == split, "TokenVector is wrong" + shown);

        bool unchanged = false;
        const Components components = ModelPathComponents(path, unchanged);
        const PathVector fresh(path.c_str());
        FUZZ_CHECK(Components(fresh.begin(), fresh.end()) == components, "PathVector is wrong" + shown);
        // Starts from three known components, so leftovers of the old content show up. Where the
        // model reports "unchanged", Assign must keep exactly these three, while in the other
        // cases none may remain.
        PathVector assigned(L"X:\\filled\\before");
        assigned.Assign(path.c_str());
        const Components expectedAssigned = unchanged ? Components{L"X:", L"filled", L"before"} : components;
        FUZZ_CHECK(Components(assigned.begin(), assigned.end()) == expectedAssigned,
              "PathVector::Assign over components is wrong" + shown);
        FUZZ_CHECK(fresh.Join(L'\\') == ModelJoin(components), "PathVector::Join is wrong" + shown);

        const std::wstring joined = ModelJoin(components);
        Components canonical;
        // An empty text is not passed on for resolving. The canonical vector of an empty one is
        // expected to be empty, not the current directory.
        if (!joined.empty()) {
            bool ignored = false;
            canonical = ModelPathComponents(ModelFullPath(joined, currentDirectory), ignored);
        }
        const CanonicalPathVector full(fresh);
        FUZZ_CHECK(Components(full.begin(), full.end()) == canonical,
              "CanonicalPathVector gives \"" + Printable(full.Join(L'\\')) + "\", the rules \"" +
                  Printable(ModelJoin(canonical)) + "\"" + shown);
        FUZZ_CHECK(full.IsCanonical() && !fresh.IsCanonical(), "IsCanonical is wrong");
        // The two directions differ on purpose. For the relative "A\docs" the canonical vector
        // holds the drive and the folders of base as well, yet it must equal its source, while the
        // plain vector compares its components as they stand and must answer false.
        FUZZ_CHECK(full.Equals(fresh), "a canonical vector does not equal the vector it was made from" + shown);
        FUZZ_CHECK(fresh.Equals(full) == (components == canonical), "PathVector::Equals is wrong" + shown);
    }

    void CheckOverlays(const std::wstring& path, bool on, const std::string& shown)
    {
        const bool marked = IsFileOnDisk(path + L"\\.quenda\\ID");
        const FolderIdentity identity = ReadIdentityByRules(path).value_or(FolderIdentity());
        for (IconOverlayBase* overlay : {static_cast<IconOverlayBase*>(readOnly), static_cast<IconOverlayBase*>(readWrite)}) {
            // Only the folder's own record counts here, not that of a folder above it. The owner
            // must match in case too, and the selective flag plays no part.
            const bool member = marked && identity.type == overlay->FolderType() && identity.owner == user && on;
            const HRESULT answer = overlay->IsMemberOf(path.c_str(), 0);
            // The exact code is compared, so an error code fails the check even where "not a
            // member" is expected.
            FUZZ_CHECK(answer == (member ? S_OK : S_FALSE), "the folder overlay of type " +
                                                           std::to_string(overlay->FolderType()) + " answers " +
                                                           std::to_string(answer) + shown);
        }

        // A path of four units or fewer is never a member, even when it names a real file, such as
        // a relative "a.b".
        bool member = IsFileOnDisk(path) && path.size() > 4 && on;
        std::wstring extension;
        if (member && ModelExtension(path, extension) && extension == L"tvpl")
            member = false;
        if (member) {
            const std::wstring root = ModelFindRoot(path, [](const std::wstring& candidate) {
                return IsFileOnDisk(candidate + L"\\.quenda\\ID");
            });
            const FolderIdentity rootIdentity =
                root.empty() ? FolderIdentity() : ReadIdentityByRules(root).value_or(FolderIdentity());
            // The nearest root alone decides. "A\B\notes.txt" is not a member, because "A\B" is
            // not selective, although "A" above it is.
            member = !root.empty() && rootIdentity.selective && rootIdentity.owner == user;
        }
        const HRESULT answer = done->IsMemberOf(path.c_str(), 0);
        FUZZ_CHECK(answer == (member ? S_OK : S_FALSE), "the done overlay answers " + std::to_string(answer) + shown);
    }

    // The answers for a path of the tree written as it was built.
    void CheckPlainPath(const std::wstring& path, const std::wstring& root, bool on, const std::string& shown)
    {
        // The prefix must match exactly. Relative, prefixed or differently cased spellings of the
        // same file are left to the checks against the model.
        if (path.compare(0, base.size() + 1, base + L"\\") != 0)
            return;
        const std::wstring relative = path.substr(base.size() + 1);
        const Entry* entry = nullptr;
        for (const Entry& candidate : entries)
            if (candidate.relative == relative)
                entry = &candidate;
        if (!entry)
            return;
        const RootSpec* nearest = nullptr;
        for (const RootSpec& spec : roots) {
            // The backslash at the end keeps a root from being its own nearest root: "A\B" belongs
            // to "A", and "A" itself has none. For "A\B\notes.txt" both "A" and "A\B" match, and
            // the longer one wins.
            const std::wstring prefix = std::wstring(spec.folder) + L"\\";
            if (relative.compare(0, prefix.size(), prefix) == 0 &&
                (!nearest || std::wstring(spec.folder).size() > std::wstring(nearest->folder).size()))
                nearest = &spec;
        }
        const std::wstring expectedRoot = nearest ? base + L"\\" + nearest->folder : std::wstring();
        FUZZ_CHECK(root == expectedRoot, "FindSharedFolderRoot is not the tree's nearest root" + shown);

        const RootSpec* itself = nullptr;
        for (const RootSpec& spec : roots)
            if (relative == spec.folder)
                itself = &spec;
        for (IconOverlayBase* overlay : {static_cast<IconOverlayBase*>(readOnly), static_cast<IconOverlayBase*>(readWrite)}) {
            const bool member = itself && itself->type == overlay->FolderType() && itself->ownedByUser && on;
            FUZZ_CHECK((overlay->IsMemberOf(path.c_str(), 0) == S_OK) == member,
                  "the folder overlay does not answer as the tree was built" + shown);
        }
        // The comparison is exact in case, so "report.docx.tvpl" is a placeholder but "image.TVPL"
        // is an ordinary file and expected to be a member.
        const bool placeholder = relative.size() >= 5 && relative.compare(relative.size() - 5, 5, L".tvpl") == 0;
        const bool member = entry->kind == Entry::File && !placeholder && nearest && nearest->selective &&
                            nearest->ownedByUser && on && relative.find(L".quenda") == std::wstring::npos;
        // For entries inside ".quenda" the tables state no answer of the done overlay, so only
        // CheckOverlays tests it there.
        if (relative.find(L".quenda") == std::wstring::npos)
            FUZZ_CHECK((done->IsMemberOf(path.c_str(), 0) == S_OK) == member,
                  "the done overlay does not answer as the tree was built" + shown);
    }

    std::unique_ptr<CurrentUserOverride> registry;
    std::unique_ptr<TempFolder> folder;
    // Held without a backslash at the end; each use adds its own.
    std::wstring base;
    std::wstring user;
    std::wstring currentDirectory;
    std::vector<RootSpec> roots;
    std::vector<Entry> entries;
    // Each of the three pointers owns one reference from Setup to Teardown and must not be used
    // outside that span.
    IconOverlayBase* readOnly = nullptr;
    IconOverlayBase* readWrite = nullptr;
    IconOverlayBase* done = nullptr;
    SwitchState switchState = kSwitchStates;
};

PathsTarget target;
// Defined after target on purpose: objects in one source file are constructed in the order of
// their definitions, so target is complete when it is registered.
TargetRegistration registration(target);

}  // namespace
