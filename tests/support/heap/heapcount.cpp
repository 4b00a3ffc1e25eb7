// Linked into every test program as an object of its own, so that the wrapped allocation
// functions exist before any library that calls them is searched.
#include "tests/support/heapcount.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <new>

namespace {

std::atomic<long> liveBlocks{0};
std::atomic<size_t> largestRequest{0};
std::atomic<size_t> requestLimit{SIZE_MAX};
// The thread whose allocations fail; 0 for none. With failOnce only its next one fails.
std::atomic<DWORD> failingThread{0};
std::atomic<bool> failOnce{false};

bool ThreadAllocationsFail()
{
    const DWORD thread = failingThread.load();
    if (thread == 0 || thread != GetCurrentThreadId())
        return false;
    if (failOnce)
        failingThread = 0;
    return true;
}

// Notes a request; false when the size limit or a failing scope of this thread refuses it.
bool AdmitRequest(size_t size)
{
    size_t largest = largestRequest.load();
    while (size > largest && !largestRequest.compare_exchange_weak(largest, size)) {
    }
    if (size <= requestLimit.load() && !ThreadAllocationsFail())
        return true;
    errno = ENOMEM;
    return false;
}

}  // namespace

long LiveHeapBlocks()
{
    return liveBlocks.load();
}

size_t LargestHeapRequest()
{
    return largestRequest.load();
}

void ResetLargestHeapRequest()
{
    largestRequest.store(0);
}

HeapRequestLimit::HeapRequestLimit(size_t bytes) : saved_(requestLimit.exchange(bytes)) {}

HeapRequestLimit::~HeapRequestLimit()
{
    requestLimit.store(saved_);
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
    if (!AdmitRequest(size))
        return nullptr;
    void* block = __real_malloc(size);
    if (block)
        ++liveBlocks;
    return block;
}

void* __wrap_calloc(size_t count, size_t size)
{
    if (!AdmitRequest(size != 0 && count > SIZE_MAX / size ? SIZE_MAX : count * size))
        return nullptr;
    void* block = __real_calloc(count, size);
    if (block)
        ++liveBlocks;
    return block;
}

void* __wrap_realloc(void* block, size_t size)
{
    // A request for zero bytes frees the block and is never refused.
    if (size != 0 && !AdmitRequest(size))
        return nullptr;  // the block stays as it was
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
