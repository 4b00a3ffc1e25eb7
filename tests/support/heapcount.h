#pragma once
// The count of live C-heap blocks of the test program. Every test program is linked with
// malloc, calloc, realloc and free wrapped (tests/support/heap), so the count covers the
// library's own blocks and those of operator new; a test compares it before and after an
// operation to show that the operation leaves nothing behind.

#include <cstddef>

long LiveHeapBlocks();

// The largest single block asked of malloc, calloc or realloc since the last reset, whether it
// was granted or not: a test resets it before an operation to show the most that the operation
// asked for.
size_t LargestHeapRequest();
void ResetLargestHeapRequest();

// While it lives, every request for more than the limit fails as an exhausted heap would (and
// operator new throws std::bad_alloc), so that a test can meet a failed large allocation
// without the machine having to refuse it.
class HeapRequestLimit {
public:
    explicit HeapRequestLimit(size_t bytes);
    ~HeapRequestLimit();
    HeapRequestLimit(const HeapRequestLimit&) = delete;
    HeapRequestLimit& operator=(const HeapRequestLimit&) = delete;

private:
    size_t saved_;
};

// While one lives, every C-heap allocation of the thread that made it fails: malloc, calloc
// and realloc answer null (realloc leaves its block as it was), so operator new throws
// std::bad_alloc. Other threads allocate as usual. One at a time.
class FailingHeapScope {
public:
    FailingHeapScope();
    ~FailingHeapScope();
    FailingHeapScope(const FailingHeapScope&) = delete;
    FailingHeapScope& operator=(const FailingHeapScope&) = delete;
};
