#pragma once
// Reading what a diagnostic log file holds, for tests that check the lines a component logs.

#include <string>
#include <vector>

// The messages of a log file's lines: what follows the process tag's closing parenthesis and
// blank. The file is UTF-16 without a byte-order mark, each line ended by CR LF; a missing file
// has no lines.
std::vector<std::wstring> ReadLogMessages(const std::wstring& path);
