#pragma once
// A watch over the files this program writes. The library is linked into the program, so its
// calls to the system go through the program's own import table: the entries of the functions
// through which it creates, changes, moves or deletes files are replaced by recorders, and that
// of GetModuleFileNameW by one that can give the program another path, so that a target can
// choose where the host program seems to lie. The replacements pass every call on unchanged;
// they record and answer for the program only while a watch is on.

#include <string>
#include <vector>

class FileWriteWatch {
public:
    // Replaces the import table entries (once per process).
    static void Install();
    // From now on: record every file written, and answer hostPath (which must outlive the watch)
    // for the program's own path.
    static void Start(const std::wstring& hostPath);
    // Ends the watch; answers the full paths written since Start, in order.
    static std::vector<std::wstring> Stop();
};
