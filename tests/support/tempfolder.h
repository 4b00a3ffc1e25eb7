#pragma once
// A test's own temporary folder, removed with everything in it when the fixture goes.

#include <set>
#include <string>

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return path_; }
    // The path of a child: Path() + "\" + relative.
    std::wstring operator/(const std::wstring& relative) const;

private:
    std::wstring path_;
};

// Creates every missing folder of the path.
bool MakeFolders(const std::wstring& path);
// Removes a folder and everything below it, read-only files included. Under Wine a stream lives
// as a file named "file:stream" beside its file, so the listing finds and removes streams too.
void RemoveTree(const std::wstring& path);
// Writes a whole file (or stream, "file:stream"), replacing what was there.
bool WriteBytes(const std::wstring& path, const std::string& bytes);
// Reads a whole file (or stream); empty when it cannot be read.
std::string ReadBytes(const std::wstring& path);
// Whether something exists under the path.
bool Exists(const std::wstring& path);
// Whether a folder exists under the path.
bool IsFolder(const std::wstring& path);
// The names in a folder, "." and ".." left out.
std::set<std::wstring> NamesIn(const std::wstring& folder);

// Makes a folder the process's current directory while the object lives. Declare it after the
// TempFolder it names, so that the directory is left before the folder is removed.
class ScopedCurrentDirectory {
public:
    explicit ScopedCurrentDirectory(const std::wstring& folder);
    ~ScopedCurrentDirectory();
    ScopedCurrentDirectory(const ScopedCurrentDirectory&) = delete;
    ScopedCurrentDirectory& operator=(const ScopedCurrentDirectory&) = delete;

    // Whether the folder became the current directory.
    bool Changed() const { return changed_; }

private:
    std::wstring previous_;
    bool changed_ = false;
};
