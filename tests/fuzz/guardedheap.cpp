// Linked into the fuzz program as an object of its own, so that the wrapped allocation functions
// exist before any library that calls them is searched.
#include "tests/fuzz/guardedheap.h"

#include "tests/support/heapcount.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstring>

extern "C" {
void* __real_malloc(size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);
void __wrap_free(void* block);
}

namespace {

constexpr size_t kPageSize = 4096;
// The arena that the slots' pages are carved from: reserved once, committed slot by slot.
#ifdef _WIN64
constexpr size_t kArenaBytes = size_t{16} << 30;
#else
constexpr size_t kArenaBytes = size_t{768} << 20;
#endif
constexpr size_t kArenaPages = kArenaBytes / kPageSize;
constexpr size_t kWordBits = 64;
// Slots of up to this many committed pages are kept for reuse when their block is freed.
constexpr uint32_t kCachedPages = 16;
// Linux allows a process 65,530 separate mappings by default (vm.max_map_count) and each slot
// takes two (its committed pages and its guard): at most this many slots exist at once, which
// leaves Wine room for its own mappings.
constexpr uint32_t kMaxSlots = 24000;
constexpr uint32_t kQuarantineSlots = 2048;
constexpr unsigned char kPoison = 0xDD;
// Blocks of this size and more get a reservation of their own, so that the arena does not need
// long free runs.
constexpr size_t kOwnReservationBytes = size_t{16} << 20;
constexpr uint32_t kNoSlot = UINT32_MAX;

struct Slot {
    enum State : uint8_t { Unused, Live, Quarantined, Free };
    char* base = nullptr;  // the first committed page; null while the slot has no pages
    uint32_t pages = 0;    // committed pages; the page behind them is the guard
    uint32_t next = kNoSlot;  // the next slot in the free list of its size, or of unused slots
    State state = Unused;
    bool own = false;  // the pages are a reservation of their own
};

// Written just before every block (at any alignment, so it is copied, never dereferenced).
struct BlockHeader {
    uintptr_t seal;  // kSeal ^ the block's address
    size_t size;
    uint32_t slot;
};
constexpr uintptr_t kSeal = static_cast<uintptr_t>(0x9E3779B97F4A7C15ull);

// A block that could not be guarded comes from the C runtime's heap, behind a header of its own.
struct UnguardedHeader {
    uintptr_t seal;  // kUnguardedSeal ^ the block's address
    size_t size;
};
constexpr size_t kUnguardedHeaderBytes = 16;  // keeps the runtime's 16-byte alignment
static_assert(sizeof(UnguardedHeader) <= kUnguardedHeaderBytes, "the header fits before the block");
constexpr uintptr_t kUnguardedSeal = static_cast<uintptr_t>(0xC2B2AE3D27D4EB4Full);

class SpinLock {
public:
    void Lock()
    {
        while (flag.test_and_set(std::memory_order_acquire))
            SwitchToThread();
    }
    void Unlock() { flag.clear(std::memory_order_release); }

private:
    std::atomic_flag flag = ATOMIC_FLAG_INIT;
};

class Guard {
public:
    explicit Guard(SpinLock& lock) : lock(lock) { lock.Lock(); }
    ~Guard() { lock.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    SpinLock& lock;
};

// Everything below is guarded by heapLock.
SpinLock heapLock;
char* arenaBase = nullptr;
size_t arenaPages = 0;
bool arenaTried = false;
uint64_t usedPages[kArenaPages / kWordBits];  // one bit per arena page: a slot's or its guard
size_t cursor = 0;                            // where the search for free pages goes on
Slot slots[kMaxSlots];
uint32_t slotsMade = 0;                       // slots[0, slotsMade) have been handed out once
uint32_t unusedSlots = kNoSlot;               // released slots, linked by next
uint32_t freeSlots[kCachedPages + 1] = {};    // kept slots by page count, linked by next
uint32_t quarantine[kQuarantineSlots];
uint32_t quarantineFirst = 0;
uint32_t quarantineCount = 0;
bool listsReady = false;

std::atomic<long> liveBlocks{0};
std::atomic<uint64_t> refusedRequests{0};
std::atomic<uint64_t> unguardedBlocks{0};

[[noreturn]] void HeapFault(const char* what)
{
    // No allocation here: the heap itself is what went wrong.
    DWORD written = 0;
    const char prefix[] = "\nguarded heap: ";
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    WriteFile(error, prefix, sizeof prefix - 1, &written, nullptr);
    WriteFile(error, what, static_cast<DWORD>(std::strlen(what)), &written, nullptr);
    WriteFile(error, "\n", 1, &written, nullptr);
    __builtin_trap();
}

void* Refuse()
{
    ++refusedRequests;
    errno = ENOMEM;
    return nullptr;
}

void PrepareLists()
{
    if (listsReady)
        return;
    for (uint32_t& head : freeSlots)
        head = kNoSlot;
    listsReady = true;
}

void ReserveArena()
{
    arenaTried = true;
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    if (system.dwPageSize != kPageSize)
        HeapFault("the page size is not 4096 bytes");
    for (size_t bytes = kArenaBytes; bytes >= (size_t{64} << 20); bytes /= 2) {
        arenaBase = static_cast<char*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS));
        if (arenaBase) {
            arenaPages = bytes / kPageSize;
            return;
        }
    }
}

bool PageUsed(size_t page)
{
    return (usedPages[page / kWordBits] >> (page % kWordBits)) & 1;
}

void MarkPages(size_t first, size_t count, bool used)
{
    for (size_t page = first; page < first + count; ++page) {
        const uint64_t bit = uint64_t{1} << (page % kWordBits);
        if (used)
            usedPages[page / kWordBits] |= bit;
        else
            usedPages[page / kWordBits] &= ~bit;
    }
}

// The first run of count free pages in [from, limit); limit when there is none.
size_t FindFreeRun(size_t from, size_t limit, size_t count)
{
    size_t runStart = from;
    size_t run = 0;
    size_t page = from;
    while (page < limit) {
        const uint64_t word = usedPages[page / kWordBits];
        if (page % kWordBits == 0 && page + kWordBits <= limit && (word == 0 || word == ~uint64_t{0})) {
            if (word == 0) {
                if (run == 0)
                    runStart = page;
                run += kWordBits;
            } else {
                run = 0;
            }
            page += kWordBits;
        } else {
            if (PageUsed(page)) {
                run = 0;
            } else {
                if (run == 0)
                    runStart = page;
                ++run;
            }
            ++page;
        }
        if (run >= count)
            return runStart;
    }
    return limit;
}

// Takes count arena pages, searching forward from the cursor and wrapping round once, so that
// released pages are reused as late as possible. Null when the arena has no such run.
char* TakeArenaPages(size_t count)
{
    Guard guard(heapLock);
    if (!arenaTried)
        ReserveArena();
    if (!arenaBase || count > arenaPages)
        return nullptr;
    size_t first = FindFreeRun(cursor, arenaPages, count);
    if (first == arenaPages)
        first = FindFreeRun(0, arenaPages, count);
    if (first == arenaPages)
        return nullptr;
    MarkPages(first, count, true);
    cursor = first + count;
    if (cursor >= arenaPages)
        cursor = 0;
    return arenaBase + first * kPageSize;
}

bool InArena(const void* block)
{
    const char* p = static_cast<const char*>(block);
    Guard guard(heapLock);
    return arenaBase && p >= arenaBase && p <= arenaBase + arenaPages * kPageSize;
}

// A slot for a new block of the given page count: a kept slot of that size or, failing that, of
// the next larger size (its pages poisoned), else a record without pages; when every record is
// in use, the pages of a kept slot of another size are given back and its record is used.
// kNoSlot when no slot can be had.
uint32_t TakeSlot(uint32_t pages)
{
    Guard guard(heapLock);
    PrepareLists();
    uint32_t index = kNoSlot;
    for (uint32_t size = pages; size <= kCachedPages && index == kNoSlot; ++size) {
        if (freeSlots[size] != kNoSlot) {
            index = freeSlots[size];
            freeSlots[size] = slots[index].next;
        }
    }
    if (index == kNoSlot && unusedSlots != kNoSlot) {
        index = unusedSlots;
        unusedSlots = slots[index].next;
    } else if (index == kNoSlot && slotsMade < kMaxSlots) {
        index = slotsMade++;
    }
    for (uint32_t size = 1; size <= kCachedPages && index == kNoSlot; ++size) {
        if (freeSlots[size] != kNoSlot) {
            index = freeSlots[size];
            freeSlots[size] = slots[index].next;
            Slot& slot = slots[index];
            VirtualFree(slot.base, size_t{slot.pages} * kPageSize, MEM_DECOMMIT);
            MarkPages(static_cast<size_t>(slot.base - arenaBase) / kPageSize, slot.pages + 1, false);
            slot = Slot();
        }
    }
    if (index != kNoSlot) {
        slots[index].state = Slot::Live;
        slots[index].next = kNoSlot;
    }
    return index;
}

// Gives a slot's record back once its pages are gone.
void ForgetSlot(uint32_t index)
{
    Guard guard(heapLock);
    Slot& slot = slots[index];
    if (slot.base && !slot.own)
        MarkPages(static_cast<size_t>(slot.base - arenaBase) / kPageSize, slot.pages + 1, false);
    slot = Slot();
    slot.next = unusedSlots;
    unusedSlots = index;
}

// Commits the pages of a slot record that has none; false when the system gives none.
bool GiveSlotPages(Slot& slot, uint32_t pages)
{
    const size_t committed = size_t{pages} * kPageSize;
    const bool own = committed >= kOwnReservationBytes;
    char* base = own ? static_cast<char*>(VirtualAlloc(nullptr, committed + kPageSize, MEM_RESERVE, PAGE_NOACCESS))
                     : TakeArenaPages(size_t{pages} + 1);
    if (!base)
        return false;
    slot.base = base;
    slot.pages = pages;
    slot.own = own;
    if (!VirtualAlloc(base, committed, MEM_COMMIT, PAGE_READWRITE)) {
        if (own)
            VirtualFree(base, 0, MEM_RELEASE);
        slot.base = own ? nullptr : base;  // arena pages are given back by ForgetSlot
        return false;
    }
    return true;
}

void* AllocateUnguarded(size_t size)
{
    char* base = static_cast<char*>(__real_malloc(size + kUnguardedHeaderBytes));
    if (!base)
        return Refuse();
    char* block = base + kUnguardedHeaderBytes;
    const UnguardedHeader header{kUnguardedSeal ^ reinterpret_cast<uintptr_t>(block), size};
    std::memcpy(block - sizeof header, &header, sizeof header);
    ++unguardedBlocks;
    ++liveBlocks;
    return block;
}

void* Allocate(size_t size)
{
    if (size > kGuardedHeapLimit)
        return Refuse();
    const auto pages = static_cast<uint32_t>((size + sizeof(BlockHeader) + kPageSize - 1) / kPageSize);
    const uint32_t index = TakeSlot(pages);
    if (index == kNoSlot)
        return AllocateUnguarded(size);
    Slot& slot = slots[index];
    if (!slot.base && !GiveSlotPages(slot, pages)) {
        ForgetSlot(index);
        return AllocateUnguarded(size);
    }
    // A kept slot may be larger than needed: the block still ends where its pages end.
    char* block = slot.base + size_t{slot.pages} * kPageSize - size;
    const BlockHeader header{kSeal ^ reinterpret_cast<uintptr_t>(block), size, index};
    std::memcpy(block - sizeof header, &header, sizeof header);
    ++liveBlocks;
    return block;
}

// The slot of a live guarded block, or kNoSlot for any other pointer. Reading before a block of
// the C runtime's heap is safe: its own header lies there.
uint32_t LiveSlotOf(const void* block, BlockHeader& header)
{
    std::memcpy(&header, static_cast<const char*>(block) - sizeof header, sizeof header);
    if (header.seal != (kSeal ^ reinterpret_cast<uintptr_t>(block)) || header.slot >= kMaxSlots)
        return kNoSlot;
    Guard guard(heapLock);
    const Slot& slot = slots[header.slot];
    if (slot.state != Slot::Live || !slot.base ||
        static_cast<const char*>(block) + header.size != slot.base + size_t{slot.pages} * kPageSize)
        return kNoSlot;
    return header.slot;
}

bool IsUnguarded(const void* block, UnguardedHeader& header)
{
    std::memcpy(&header, static_cast<const char*>(block) - sizeof header, sizeof header);
    return header.seal == (kUnguardedSeal ^ reinterpret_cast<uintptr_t>(block));
}

bool PoisonIntact(const Slot& slot)
{
    const auto* word = reinterpret_cast<const uint64_t*>(slot.base);
    const uint64_t* end = word + size_t{slot.pages} * kPageSize / sizeof(uint64_t);
    const uint64_t poison = 0x0101010101010101ull * kPoison;
    for (; word != end; ++word)
        if (*word != poison)
            return false;
    return true;
}

void Release(uint32_t index)
{
    Slot& slot = slots[index];
    const size_t committed = size_t{slot.pages} * kPageSize;
    --liveBlocks;
    if (slot.pages > kCachedPages || slot.own) {
        if (slot.own)
            VirtualFree(slot.base, 0, MEM_RELEASE);
        else
            VirtualFree(slot.base, committed, MEM_DECOMMIT);
        if (slot.own)
            slot.base = nullptr;
        ForgetSlot(index);
        return;
    }
    // The poison also wipes the header's seal, so that a second free is told apart from a first.
    std::memset(slot.base, kPoison, committed);
    uint32_t leaving = kNoSlot;
    {
        Guard guard(heapLock);
        slot.state = Slot::Quarantined;
        if (quarantineCount == kQuarantineSlots) {
            leaving = quarantine[quarantineFirst];
            quarantineFirst = (quarantineFirst + 1) % kQuarantineSlots;
            --quarantineCount;
        }
        quarantine[(quarantineFirst + quarantineCount) % kQuarantineSlots] = index;
        ++quarantineCount;
    }
    if (leaving == kNoSlot)
        return;
    Slot& kept = slots[leaving];
    if (!PoisonIntact(kept))
        HeapFault("a freed block was written to after it was freed");
    Guard guard(heapLock);
    kept.state = Slot::Free;
    kept.next = freeSlots[kept.pages];
    freeSlots[kept.pages] = leaving;
}

}  // namespace

long LiveHeapBlocks()
{
    return liveBlocks.load();
}

uint64_t RefusedHeapRequests()
{
    return refusedRequests.load();
}

uint64_t UnguardedHeapBlocks()
{
    return unguardedBlocks.load();
}

bool IsGuardedHeapBlock(const void* block)
{
    BlockHeader header;
    return block && LiveSlotOf(block, header) != kNoSlot;
}

extern "C" {

void* __wrap_malloc(size_t size)
{
    return Allocate(size);
}

void* __wrap_calloc(size_t count, size_t size)
{
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total))
        return Refuse();
    void* block = Allocate(total);
    if (block)
        std::memset(block, 0, total);  // a kept slot holds the poison
    return block;
}

void* __wrap_realloc(void* block, size_t size)
{
    if (!block)
        return Allocate(size);
    size_t held = 0;
    BlockHeader header;
    UnguardedHeader unguarded;
    if (LiveSlotOf(block, header) != kNoSlot)
        held = header.size;
    else if (IsUnguarded(block, unguarded))
        held = unguarded.size;
    else if (InArena(block))
        HeapFault("realloc of a pointer that is no live block");
    else
        return __real_realloc(block, size);  // a block of the C runtime's own heap
    if (size == 0) {
        __wrap_free(block);
        return nullptr;
    }
    void* moved = Allocate(size);
    if (!moved)
        return nullptr;
    std::memcpy(moved, block, held < size ? held : size);
    __wrap_free(block);
    return moved;
}

void __wrap_free(void* block)
{
    if (!block)
        return;
    BlockHeader header;
    UnguardedHeader unguarded;
    const uint32_t index = LiveSlotOf(block, header);
    if (index != kNoSlot) {
        Release(index);
    } else if (IsUnguarded(block, unguarded)) {
        const uintptr_t broken = 0;
        std::memcpy(static_cast<char*>(block) - sizeof unguarded, &broken, sizeof broken);
        __real_free(static_cast<char*>(block) - kUnguardedHeaderBytes);
        --liveBlocks;
    } else if (InArena(block)) {
        HeapFault("free of a pointer that is no live block (freed twice, or never allocated)");
    } else {
        __real_free(block);  // a block of the C runtime's own heap
    }
}
}
