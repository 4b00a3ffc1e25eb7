#pragma once
// Test helpers for bencode values: a readable description of a value tree that shows every
// kind distinctly, and a runner that calls a function on a thread with a small stack.

#include "common/bencode.h"

#include <cstddef>
#include <functional>
#include <string>

// none, 7 (64-bit integer), i32:7, true/false, "bytes" (escaped \xNN), <nodata> (a string
// without data), #digits (integer text), [items], gen[items], {"key":value}, type9.
std::string DescribeBenc(const BencEntity& value);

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

// Runs the function on a new thread whose stack reserve is the given size, and waits for it.
// Answers false when the thread could not be started.
bool RunOnThreadWithStack(size_t stackBytes, const std::function<void()>& body);
