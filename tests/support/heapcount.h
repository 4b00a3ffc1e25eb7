#pragma once
// The count of live C-heap blocks of the test program. Every test program is linked with
// malloc, calloc, realloc and free wrapped (tests/support/heap), so the count covers the
// library's own blocks and those of operator new; a test compares it before and after an
// operation to show that the operation leaves nothing behind.

long LiveHeapBlocks();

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
