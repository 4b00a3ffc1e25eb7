#pragma once
// Shared-folder roots and the records the desktop application keeps in alternate data streams:
// the identity record on a root's marker file ".quenda\ID" and the status record of a
// placeholder file. Everything here only reads, keeps no state, throws nothing and answers
// defaults on failure.

#include <cstdint>
#include <string>

// Records are a few hundred bytes: a record stream larger than this is not read at all and
// counts as unreadable.
constexpr uint64_t kMaxRecordStreamSize = 1024 * 1024;

// The folder types of an identity record.
constexpr int32_t kReadOnlyFolderType = 1;
constexpr int32_t kReadWriteFolderType = 2;

// The extension of placeholder files, whose status records GetPlaceholderStatus reads.
inline constexpr wchar_t kPlaceholderExtension[] = L".tvpl";

// A shared folder's identity. Callers set the defaults before reading.
struct FolderIdentity {
    int32_t type = 0;                     // a folder type above, 0 missing
    bool selective = false;               // "mode" is not 0: the folder may hold placeholders
    bool removeFromAllDisabled = false;   // "disable_remove_from_all_devices" is not 0
    std::wstring owner;                   // the owner's user name; empty when missing
};

// A placeholder's download state.
struct PlaceholderStatus {
    int32_t percent = -1;   // -1 not downloading, else 0 to 100 in steps of 5
    bool isFolder = false;  // the placeholder stands for a folder
};

// True when path + "\.quenda\ID" names an existing file (not a folder).
bool IsSharedFolderRoot(const std::wstring& path);
// The nearest ancestor of the path (parent first) that is a shared-folder root; empty when none.
// The path itself is never tested.
std::wstring FindSharedFolderRoot(const std::wstring& path);
// Fills identity from the root's identity record ("com.marveth.Quenda", else "_TYPE" of the
// marker file). True when one of the two streams could be opened, whatever it holds.
bool ReadFolderIdentity(const std::wstring& root, FolderIdentity& identity);
// The status record of a placeholder file; the defaults when none can be read.
PlaceholderStatus GetPlaceholderStatus(const std::wstring& path);
// A stored percent rounded down to a step of 5 and capped at 100; -1 stays -1.
int32_t RoundStatusPercent(int32_t value);
