#pragma once
// Mutations of seed inputs: bytewise (bits, bytes, ranges, tokens of the target's dictionary,
// splices with other seeds, repeated runs, decimal numbers) and, for bencoded text, structural
// (string lengths, integer forms, nesting, duplicated, dropped and swapped elements, elements
// spliced in from other texts, truncation at an element's edge).

#include "tests/fuzz/fuzzing.h"

#include <string>
#include <vector>

struct MutationSource {
    const std::vector<std::string>* pool = nullptr;        // inputs to splice from
    const std::vector<std::string>* dictionary = nullptr;  // tokens worth inserting
    size_t maxSize = size_t{1} << 20;                      // inputs are kept below this size
};

// One bytewise mutation.
void MutateBytesOnce(std::string& data, Rng& rng, const MutationSource& source);
// One to count mutations, each bytewise.
void MutateBytes(std::string& data, Rng& rng, const MutationSource& source, uint64_t count);

// One structural mutation of a bencoded text (bytewise when the text has no elements).
void MutateBencodeOnce(std::string& text, Rng& rng, const MutationSource& source);

// An interesting decimal number as text: edges of 8, 16, 32 and 64 bits, their neighbours, zero
// with leading zeros, numbers of twenty and more digits, signs.
std::string InterestingNumber(Rng& rng);
