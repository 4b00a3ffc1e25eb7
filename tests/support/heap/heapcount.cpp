// Linked into every test program as an object of its own, so that the wrapped allocation
// functions exist before any library that calls them is searched.
#include "tests/support/heapcount.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace {
std::atomic<long> liveBlocks{0};
// The thread whose allocations fail; 0 for none. With failOnce only its next one fails.
std::atomic<DWORD> failingThread{0};
std::atomic<bool> failOnce{false};

bool AllocationFails()
{
    const DWORD thread = failingThread.load();
    if (thread == 0 || thread != GetCurrentThreadId())
        return false;
    if (failOnce)
        failingThread = 0;
    return true;
}
}  // namespace

long LiveHeapBlocks()
{
    return liveBlocks.load();
}

FailingHeapScope::FailingHeapScope()
{
    // When the heap fails, the runtime takes the exception object of a throw from its emergency
    // pool, whose lock is made on the heap at its first use; without a heap that would throw
    // again, for ever. One throw whose allocation alone fails readies the pool.
    failOnce = true;
    failingThread = GetCurrentThreadId();
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
    failOnce = false;
    failingThread = GetCurrentThreadId();
}

FailingHeapScope::~FailingHeapScope()
{
    failingThread = 0;
}

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);

void* __wrap_malloc(size_t size)
{
    if (AllocationFails())
        return nullptr;
    void* block = __real_malloc(size);
    if (block)
        ++liveBlocks;
    return block;
}

void* __wrap_calloc(size_t count, size_t size)
{
    if (AllocationFails())
        return nullptr;
    void* block = __real_calloc(count, size);
    if (block)
        ++liveBlocks;
    return block;
}

void* __wrap_realloc(void* block, size_t size)
{
    if (size != 0 && AllocationFails())
        return nullptr;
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
