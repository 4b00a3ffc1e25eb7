#pragma once
// The count of live C-heap blocks of the test program. Every test program is linked with
// malloc, calloc, realloc and free wrapped (tests/support/heap), so the count covers the
// library's own blocks and those of operator new; a test compares it before and after an
// operation to show that the operation leaves nothing behind.

long LiveHeapBlocks();
