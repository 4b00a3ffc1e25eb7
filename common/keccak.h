#pragma once
// The Keccak sponge over Keccak-f[1600] with the multi-rate padding pad10*1 (no SHA-3 domain
// bits), and Keccak256, the 256-bit hash on top of it (rate 1088, capacity 512).
//
// Message and queue bits are numbered from the least significant bit of the first byte: bit i is
// bit i mod 8 of byte i/8. The state is kept bit-interleaved, each 64-bit lane as two 32-bit
// words (even-numbered bits, then odd-numbered bits), so that the 32-bit and the 64-bit builds
// run the same word operations.

#include <cstddef>
#include <cstdint>
#include <vector>

class KeccakSponge {
public:
    static constexpr uint32_t kStateBits = 1600;
    static constexpr uint32_t kMaxRate = 1536;  // the queue's size in bits

    // A sponge that still needs Initialize; every operation on it fails.
    KeccakSponge() = default;

    // Starts a new sponge: rate a multiple of 64 from 64 to 1536, capacity 1600 - rate.
    // Answers 0, or 1 for other parameters (the sponge is then left unusable).
    int Initialize(uint32_t rate, uint32_t capacity, uint32_t fixedOutputLength);

    // Absorbs bitLength bits; a length that is not a multiple of 8 takes the final byte's
    // (bitLength mod 8) most significant bits and closes the message. 0 success, 1 failure.
    int Update(const unsigned char* data, uint64_t bitLength);
    // Absorbs bitLength bits, the final byte's low bits when the length ends inside a byte.
    // Fails (1, nothing absorbed) once a piece ended inside a byte or squeezing has begun.
    int Absorb(const unsigned char* data, uint64_t bitLength);
    // Pads on the first call, then hands out bitLength bits (a multiple of 8, else 1).
    int Squeeze(unsigned char* output, uint64_t bitLength);

    uint32_t FixedOutputLength() const { return fixedOutputLength_; }
    bool IsSqueezing() const { return squeezing_ != 0; }

private:
    // Absorbs the queue, which holds exactly rate bits, as one block and empties it.
    void AbsorbQueue();
    void AbsorbBlock(const unsigned char* block);
    void PadAndSwitchToSqueezing();
    void ExtractQueue();

    uint32_t state_[kStateBits / 32] = {};  // lane i: words 2i (even bits) and 2i+1 (odd bits)
    unsigned char queue_[kMaxRate / 8] = {};
    uint32_t rate_ = 0;
    uint32_t capacity_ = 0;
    uint32_t bitsInQueue_ = 0;
    uint32_t fixedOutputLength_ = 0;
    uint32_t squeezing_ = 0;
    uint32_t bitsAvailable_ = 0;
};

class Keccak256 {
public:
    static constexpr size_t kDigestSize = 32;

    Keccak256();

    // Absorbs byteCount bytes; a failure of the sponge (after Finish) is dropped.
    Keccak256& Update(const void* data, size_t byteCount);
    // Squeezes the digest; an empty vector only when it cannot be allocated.
    std::vector<unsigned char> Finish();

private:
    unsigned char digest_[kDigestSize] = {};
    KeccakSponge sponge_;
};
