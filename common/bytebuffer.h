#pragma once
// ByteBuffer: the library's growable buffer of fixed-size elements on the C heap. The element
// size is not stored; every growing operation is given it. Counts are in elements.

#include <cstddef>
#include <cstdint>

// The growth rule shared by every growing block of the library: at least double, at least the
// needed count, at least 16 elements.
uint64_t GrownCapacity(uint64_t capacity, uint64_t needed);

struct ByteBuffer {
    void* data = nullptr;
    uint64_t capacity = 0;
    uint64_t length = 0;
    bool borrowed = false;  // data belongs to somebody else and is never freed here

    ByteBuffer() = default;
    ~ByteBuffer() { Release(); }
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;

    // Copies count elements to the end, growing by the growth rule if needed.
    void Append(const void* source, uint64_t count, size_t elementSize);
    // Bytes: appends a NUL-terminated text without its terminator, or one byte.
    void AppendCString(const char* text);
    void AppendByte(char byte);
    // Adds count uninitialised elements and answers the address of the first of them.
    void* GrowBy(uint64_t count, size_t elementSize);
    // Bytes, meant for an empty buffer: stores count bytes after those held, followed by an
    // uncounted zero byte.
    void Assign(const void* source, uint64_t count);
    // Bytes: makes room for count bytes (at least 16) when the capacity is smaller.
    void Reserve(uint64_t count);
    // Count 0 frees the block and answers null; otherwise reallocates to max(16, count) elements.
    void* SetCapacity(uint64_t count, size_t elementSize);
    // Takes ownership of a C-heap block of count elements, all in use; an owned block held
    // before is freed.
    void Attach(void* block, uint64_t count);
    // Hands out the block (free it with free) and leaves the buffer empty.
    void* Detach(uint64_t* lengthOut = nullptr);
    // Bytes: trims the block to max(16, length) first; an empty buffer's block is freed.
    void* ShrinkAndDetach(uint64_t* lengthOut = nullptr);
    // Removes the last element of a non-empty buffer.
    void PopBack();
    // Forgets a borrowed block, frees an owned one; length becomes 0.
    void Release();
    // Frees the block of a buffer that never borrows; length becomes 0.
    void FreeData();

    static void Delete(ByteBuffer* buffer);
    static void DeleteOwned(ByteBuffer*& owner);

    char* Bytes() const { return static_cast<char*>(data); }

private:
    void Reallocate(uint64_t newCapacity, size_t elementSize);
    void EnsureRoom(uint64_t extra, size_t elementSize);
};
