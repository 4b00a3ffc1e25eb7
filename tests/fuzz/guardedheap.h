#pragma once
// The fuzz program's C heap. malloc, calloc, realloc and free are wrapped (the program is linked
// with --wrap for each), so the library's blocks and those of operator new all come from here.
//
// Each block ends exactly where the committed pages of its slot end; the page behind them is
// never committed, so reading or writing one byte past the block faults at once. The block's
// start is therefore aligned to the largest power of two that divides its size (at most a
// page): every array of a type and every object whose size is a multiple of its alignment is
// aligned as it must be, while a block of odd size holds bytes only. A header just before the
// block is checked when the block is freed (a second free or a wild pointer stops the program).
//
// Committing and decommitting pages costs system calls that are slow under Wine, so a freed
// slot of up to 16 pages is kept: it is filled with a poison byte, waits in a quarantine behind
// the next few thousand freed slots and is handed out again only if the poison is still whole
// (a write after free stops the program there); reads after free see the poison. Larger blocks
// are decommitted when freed, so any use after free faults.
//
// Blocks larger than kGuardedHeapLimit are refused (null, as when memory runs out), so that an
// input that asks for gigabytes tests the code's answer to exhaustion instead of the machine.
// Blocks that the C runtime allocated by itself are recognised and handed to its own free.

#include <cstddef>
#include <cstdint>

constexpr size_t kGuardedHeapLimit = size_t{256} << 20;

// Requests refused so far because they were larger than kGuardedHeapLimit or found no memory.
uint64_t RefusedHeapRequests();
// Blocks served without a guard page so far: the system allows a process only so many separate
// mappings (each slot takes two), so while some tens of thousands of slots exist the next
// blocks come from the C runtime's heap.
uint64_t UnguardedHeapBlocks();
// Whether the pointer is the start of a live guarded block.
bool IsGuardedHeapBlock(const void* block);
