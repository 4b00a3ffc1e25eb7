#pragma once
// The library's consistency check: a broken internal invariant is reported on the standard
// error stream as "\nassert failed SOURCE:LINE (VERSION)\n" and, except where a caller chooses
// to go on, ends the process.

// Writes the failure message; the caller decides whether to go on.
void ReportConsistencyFailure(const char* source, int line);

// Writes the failure message and ends the process.
[[noreturn]] void FailConsistencyCheck(const char* source, int line);

// Checks a condition; on failure, FailConsistencyCheck with the given source and line.
inline void ConsistencyCheck(bool condition, const char* source, int line)
{
    if (!condition)
        FailConsistencyCheck(source, line);
}
