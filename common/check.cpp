#include "common/check.h"

#include <cstdio>
#include <cstdlib>

void ReportConsistencyFailure(const char* source, int line)
{
    std::fprintf(stderr, "\nassert failed %s:%d (%d)\n", source, line, QUENDA_VERSION_NUMBER);
    std::fflush(stderr);
}

void FailConsistencyCheck(const char* source, int line)
{
    ReportConsistencyFailure(source, line);
    std::abort();
}
