#include "common/bytebuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

uint64_t GrownCapacity(uint64_t capacity, uint64_t needed)
{
    return std::max<uint64_t>({capacity * 2, needed, 16});
}

void ByteBuffer::Reallocate(uint64_t newCapacity, size_t elementSize)
{
    const uint64_t bytes = newCapacity * elementSize;
    if (bytes / elementSize != newCapacity || bytes > SIZE_MAX)
        throw std::bad_alloc();
    if (borrowed) {
        // A borrowed block belongs to somebody else: it is copied, never resized or freed.
        void* block = std::malloc(static_cast<size_t>(bytes));
        if (!block)
            throw std::bad_alloc();
        const uint64_t kept = std::min(length, newCapacity);
        if (kept)
            std::memcpy(block, data, static_cast<size_t>(kept * elementSize));
        data = block;
        capacity = newCapacity;
        borrowed = false;
        return;
    }
    void* block = std::realloc(data, static_cast<size_t>(bytes));
    if (!block)
        throw std::bad_alloc();
    data = block;
    capacity = newCapacity;
    borrowed = false;
}

void ByteBuffer::EnsureRoom(uint64_t extra, size_t elementSize)
{
    if (length + extra > capacity || borrowed) {
        if (borrowed) {
            // A borrowed block is never resized: the grown copy becomes our own.
            void* old = data;
            const uint64_t oldLength = length;
            data = nullptr;
            capacity = 0;
            borrowed = false;
            Reallocate(GrownCapacity(0, oldLength + extra), elementSize);
            if (oldLength)
                std::memcpy(data, old, static_cast<size_t>(oldLength * elementSize));
            return;
        }
        Reallocate(GrownCapacity(capacity, length + extra), elementSize);
    }
}

void ByteBuffer::Append(const void* source, uint64_t count, size_t elementSize)
{
    void* target = GrowBy(count, elementSize);
    if (count)
        std::memcpy(target, source, static_cast<size_t>(count * elementSize));
}

void ByteBuffer::AppendCString(const char* text)
{
    Append(text, std::strlen(text), 1);
}

void ByteBuffer::AppendByte(char byte)
{
    Append(&byte, 1, 1);
}

void* ByteBuffer::GrowBy(uint64_t count, size_t elementSize)
{
    EnsureRoom(count, elementSize);
    void* first = static_cast<char*>(data) + length * elementSize;
    length += count;
    return first;
}

void ByteBuffer::Assign(const void* source, uint64_t count)
{
    // Room for what the buffer holds already, the count bytes and the zero byte after them;
    // for an empty buffer that is count + 1.
    const uint64_t needed = length + count + 1;
    if (capacity < needed || borrowed)
        Reallocate(std::max<uint64_t>(16, needed), 1);
    if (count)
        std::memcpy(Bytes() + length, source, static_cast<size_t>(count));
    length += count;
    Bytes()[length] = 0;
}

void ByteBuffer::Reserve(uint64_t count)
{
    if (capacity < count)
        Reallocate(std::max<uint64_t>(16, count), 1);
}

void* ByteBuffer::SetCapacity(uint64_t count, size_t elementSize)
{
    if (count == 0) {
        Release();
        data = nullptr;
        capacity = 0;
        return nullptr;
    }
    Reallocate(std::max<uint64_t>(16, count), elementSize);
    return data;
}

void ByteBuffer::Attach(void* block, uint64_t count)
{
    if (block != data)
        Release();  // an owned block held before is freed, a borrowed one forgotten
    borrowed = false;
    data = block;
    length = capacity = count;
}

void* ByteBuffer::Detach(uint64_t* lengthOut)
{
    void* block = data;
    if (lengthOut)
        *lengthOut = length;
    data = nullptr;
    capacity = 0;
    length = 0;
    return block;
}

void* ByteBuffer::ShrinkAndDetach(uint64_t* lengthOut)
{
    if (length == 0) {
        Release();
        if (lengthOut)
            *lengthOut = 0;
        return nullptr;
    }
    const uint64_t trimmed = std::max<uint64_t>(16, length);
    if (trimmed != capacity || borrowed) {
        if (borrowed) {
            EnsureRoom(0, 1);  // take a copy of our own before handing it out
        }
        Reallocate(trimmed, 1);
    }
    return Detach(lengthOut);
}

void ByteBuffer::PopBack()
{
    if (length)
        --length;
}

void ByteBuffer::Release()
{
    if (borrowed)
        data = nullptr;  // not ours to free
    borrowed = false;
    FreeData();
}

void ByteBuffer::FreeData()
{
    std::free(data);
    data = nullptr;
    capacity = 0;
    length = 0;
}

void ByteBuffer::Delete(ByteBuffer* buffer)
{
    if (buffer) {
        buffer->Release();
        delete buffer;
    }
}

void ByteBuffer::DeleteOwned(ByteBuffer*& owner)
{
    if (owner) {
        Delete(owner);
        owner = nullptr;
    }
}
