// Linked into every test program as an object of its own, so that the wrapped allocation
// functions exist before any library that calls them is searched.
#include "tests/support/heapcount.h"

#include <atomic>
#include <cstddef>

namespace {
std::atomic<long> liveBlocks{0};
}

long LiveHeapBlocks()
{
    return liveBlocks.load();
}

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);

void* __wrap_malloc(size_t size)
{
    void* block = __real_malloc(size);
    if (block)
        ++liveBlocks;
    return block;
}

void* __wrap_calloc(size_t count, size_t size)
{
    void* block = __real_calloc(count, size);
    if (block)
        ++liveBlocks;
    return block;
}

void* __wrap_realloc(void* block, size_t size)
{
    void* moved = __real_realloc(block, size);
    if (!block && moved)
        ++liveBlocks;
    else if (block && size == 0)
        --liveBlocks;  // realloc to zero bytes frees the block
    return moved;
}

void __wrap_free(void* block)
{
    if (block)
        --liveBlocks;
    __real_free(block);
}
}
