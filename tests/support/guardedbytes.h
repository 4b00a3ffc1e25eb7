#pragma once
// Input bytes for readers that must not read past their end.

#include <cstddef>
#include <string>

// A copy of some bytes placed at the very end of readable memory: the page after them is not
// accessible, so a reader that goes past the end faults at once.
class GuardedBytes {
public:
    explicit GuardedBytes(const std::string& bytes);
    ~GuardedBytes();
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;

    const char* begin() const { return first; }
    const char* end() const { return first + count; }
    size_t size() const { return count; }

private:
    void* region = nullptr;
    const char* first = nullptr;
    size_t count = 0;
};
