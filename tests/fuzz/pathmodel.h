#pragma once
// The path rules written out once more for the fuzz program's checks: splitting into tokens and
// path components with the long-path and network prefixes, joining, the full canonical form, the
// extension of the last component and the search for a shared-folder root.

#include <functional>
#include <string>
#include <vector>

using Components = std::vector<std::wstring>;

// The non-empty pieces between backslashes.
Components ModelSplit(const std::wstring& text);
// The components of a path: "\\?\C:" (drive form) and "\\?\UNC" as first components of long
// paths, "\" for a network path. unchanged is set (and nothing answered) for an empty text and a
// long path of another form, which leave a path object as it was.
Components ModelPathComponents(const std::wstring& text, bool& unchanged);
std::wstring ModelJoin(const Components& components);
// The full canonical form of a text, relative texts taken from the current directory.
std::wstring ModelFullPath(const std::wstring& text, const std::wstring& currentDirectory);
// The text behind the last component's last dot; false when it has none.
bool ModelExtension(const std::wstring& path, std::wstring& extension);
// The nearest ancestor (parent first) for which isRoot holds, by cutting at the last backslash;
// empty when none does. isRoot is asked in the order the rules ask.
std::wstring ModelFindRoot(const std::wstring& path, const std::function<bool(const std::wstring&)>& isRoot);
// The name under which a stream of a file is opened, as the handle factory makes it from the
// text file + "\" + stream: split, joined, split again; the last component is the stream.
std::wstring ModelStreamOpenName(const std::wstring& file, const std::wstring& stream);
