// Linked into every test program as an object of its own, so that the wrapped allocation
// functions exist before any library that calls them is searched.
#include "tests/support/heapcount.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace {

std::atomic<long> liveBlocks{0};
std::atomic<size_t> largestRequest{0};
std::atomic<size_t> requestLimit{SIZE_MAX};

// Notes a request; false when the limit refuses it.
bool AdmitRequest(size_t size)
{
    size_t largest = largestRequest.load();
    while (size > largest && !largestRequest.compare_exchange_weak(largest, size)) {
    }
    if (size <= requestLimit.load())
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
    if (!AdmitRequest(size))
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
