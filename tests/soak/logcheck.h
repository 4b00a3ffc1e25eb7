#pragma once
// Whether a diagnostic log file holds only whole lines, as several threads writing it at once
// must leave it: UTF-16 text, every line a time stamp "yyyy-MM-dd HH:mm:ss.000", a blank, the
// process tag in parentheses, a blank and a message that is not empty, ended by CR LF.

#include <string>
#include <vector>

struct LogLinesCheck {
    size_t lines = 0;
    std::vector<std::string> faults;  // the first few, with their line numbers
};

// processTag: the tag every line must carry, for example quenda_soak_tests.exe:1234.
LogLinesCheck CheckLogLines(const std::wstring& path, const std::wstring& processTag);

// This process's tag as the DLLs write it: the program's file name, a colon and the process id.
std::wstring ThisProcessLogTag();
