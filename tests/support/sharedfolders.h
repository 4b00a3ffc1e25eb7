#pragma once
// Builders for what the desktop application leaves on disk: shared-folder roots (the marker file
// ".quenda\ID" with its identity record) and placeholder files with their status records, all in
// alternate data streams. The bencoded records are written by hand here, independently of the
// library's own writer.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A bencoded dictionary of integers and texts, keys written in sorted order.
class BencodedRecord {
public:
    BencodedRecord& Int(const std::string& key, int64_t value);
    BencodedRecord& Text(const std::string& key, const std::string& utf8);
    std::string Bytes() const;

private:
    std::vector<std::pair<std::string, std::string>> entries_;  // key, encoded value
};

inline constexpr wchar_t kIdentityStream[] = L"com.marveth.Quenda";
inline constexpr wchar_t kLegacyIdentityStream[] = L"_TYPE";
inline constexpr wchar_t kStatusStream[] = L"com.marveth.Quenda";
inline constexpr wchar_t kLegacyStatusStream[] = L"com.lumrand.quenda";
inline constexpr wchar_t kDownloadStream[] = L"LQADOWN";

// The keys of an identity record; a key left unset is not written.
struct IdentityRecord {
    std::optional<int64_t> type;
    std::optional<int64_t> mode;
    std::optional<std::string> owner;  // UTF-8
    std::optional<int64_t> disableRemoveFromAllDevices;

    std::string Bytes() const;
};

// The keys of a placeholder's status dictionary; a key left unset is not written.
struct StatusRecord {
    std::optional<int64_t> status;  // "lqa_status"
    std::optional<int64_t> type;    // "lqa_type"

    std::string Bytes() const;
};

// The 8-byte little-endian number of the "LQADOWN" stream.
std::string DownloadNumberBytes(uint64_t value);

// Writes a stream of a file ("file:stream" on disk), creating the file when it is missing.
bool WriteStream(const std::wstring& file, const wchar_t* stream, const std::string& bytes);

// A stream that holds the given bytes at its start and then reads as zeros up to its size, a hole
// that costs no disk (the file is made sparse where the file system can, and the end of the
// stream is set past the bytes). The stream is removed with the object: under Wine a stream is
// a file of its own, "file:stream", that does not go with its file.
class SparseStream {
public:
    SparseStream(const std::wstring& file, const wchar_t* stream, const std::string& head, uint64_t size);
    ~SparseStream();
    SparseStream(const SparseStream&) = delete;
    SparseStream& operator=(const SparseStream&) = delete;

    // Whether the stream was written and has its full size.
    bool Made() const { return made_; }
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
    bool made_ = false;
};

// The marker file of a shared-folder root.
std::wstring MarkerFilePath(const std::wstring& root);

// Makes root (and its parents), root\.quenda and the empty marker file root\.quenda\ID.
bool MakeSharedFolderMarker(const std::wstring& root);
// A marker with the identity record's bytes in the given stream.
bool MakeSharedFolder(const std::wstring& root, const std::string& identityBytes,
                      const wchar_t* stream = kIdentityStream);
bool MakeSharedFolder(const std::wstring& root, const IdentityRecord& identity,
                      const wchar_t* stream = kIdentityStream);

// Makes an (empty) placeholder file, its folder included; without a status record.
bool MakePlaceholder(const std::wstring& path);
// A placeholder with a status record of the given bytes in the given stream.
bool MakePlaceholder(const std::wstring& path, const wchar_t* stream, const std::string& bytes);
// Makes an ordinary file with the given content, its folder included.
bool MakeFile(const std::wstring& path, const std::string& content = "content");
