#pragma once
// Test helpers for bencode values: a readable description of a value tree that shows every
// kind distinctly, and a runner that calls a function on a thread with a small stack. (The
// guarded copies of input bytes that the parser tests read come from guardedbytes.h.)

#include "common/bencode.h"
#include "tests/support/guardedbytes.h"

#include <cstddef>
#include <functional>
#include <string>

// none, 7 (64-bit integer), i32:7, true/false, "bytes" (escaped \xNN), <nodata> (a string
// without data), #digits (integer text), [items], gen[items], {"key":value}, type9.
std::string DescribeBenc(const BencEntity& value);

// Runs the function on a new thread whose stack reserve is the given size, and waits for it.
// Answers false when the thread could not be started.
bool RunOnThreadWithStack(size_t stackBytes, const std::function<void()>& body);
