#include "tests/support/guardedbytes.h"

#include <windows.h>

#include <cstring>
#include <new>

GuardedBytes::GuardedBytes(const std::string& bytes) : count(bytes.size())
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const size_t page = system.dwPageSize;
    const size_t readable = (count + page - 1) / page * page + page;  // at least one page
    region = VirtualAlloc(nullptr, readable + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!region)
        throw std::bad_alloc();
    DWORD old = 0;
    char* base = static_cast<char*>(region);
    VirtualProtect(base + readable, page, PAGE_NOACCESS, &old);
    char* placed = base + readable - count;
    if (count)
        std::memcpy(placed, bytes.data(), count);
    first = placed;
}

GuardedBytes::~GuardedBytes()
{
    VirtualFree(region, 0, MEM_RELEASE);
}
