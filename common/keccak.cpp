/*
 * Absorbs a message into a 1600-bit state one block at a time, then squeezes output from that
 * state. Input runs from Update through Absorb, which passes whole blocks straight from the
 * caller's memory to AbsorbBlock and collects the rest in queue_. The first Squeeze pads and
 * absorbs the queue, and from then on queue_ buffers output instead, so absorbing cannot resume.
 * Initialize has to succeed first, since a rate_ of zero makes both directions fail. Keccak256
 * fixes the parameters and drives one sponge through that sequence.
 */
#include "common/keccak.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr unsigned kLanes = 25;

// Moves the even-numbered bits of a word into its low half and the odd-numbered bits into its
// high half (each stage swaps two groups of bits, so running the stages backwards undoes it).
inline uint32_t SeparateEvenOddBits(uint32_t x)
{
    // For 0x00000002 the stages move the set bit from place 1 to 2, 4, 8 and finally 16, the first
    // place of the odd half.
    uint32_t t;
    t = (x ^ (x >> 1)) & 0x22222222u, x ^= t ^ (t << 1);
    t = (x ^ (x >> 2)) & 0x0C0C0C0Cu, x ^= t ^ (t << 2);
    t = (x ^ (x >> 4)) & 0x00F000F0u, x ^= t ^ (t << 4);
    t = (x ^ (x >> 8)) & 0x0000FF00u, x ^= t ^ (t << 8);
    return x;
}

// Each stage is its own inverse, so the same four stages in the opposite order restore the word:
// 0x00010000 goes back through bits 8, 4 and 2 to bit 1.
inline uint32_t MergeEvenOddBits(uint32_t x)
{
    uint32_t t;
    t = (x ^ (x >> 8)) & 0x0000FF00u, x ^= t ^ (t << 8);
    t = (x ^ (x >> 4)) & 0x00F000F0u, x ^= t ^ (t << 4);
    t = (x ^ (x >> 2)) & 0x0C0C0C0Cu, x ^= t ^ (t << 2);
    t = (x ^ (x >> 1)) & 0x22222222u, x ^= t ^ (t << 1);
    return x;
}

inline uint32_t LoadLittleEndian32(const unsigned char* bytes)
{
    // The casts come before the shifts because a plain byte would be promoted to a signed int,
    // where a shift by 24 can reach the sign bit.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline void StoreLittleEndian32(unsigned char* bytes, uint32_t value)
{
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
    bytes[2] = static_cast<unsigned char>(value >> 16);
    bytes[3] = static_cast<unsigned char>(value >> 24);
}

// Exclusive-ors eight little-endian bytes, as one 64-bit lane, into the interleaved lane.
inline void XorLane(uint32_t* lane, const unsigned char* bytes)
{
    const uint32_t low = SeparateEvenOddBits(LoadLittleEndian32(bytes));
    const uint32_t high = SeparateEvenOddBits(LoadLittleEndian32(bytes + 4));
    // Each separated half carries 16 even bits below 16 odd bits. The even word takes the two
    // lower halves and the odd word the two upper ones, with the bits from bytes 4 to 7 on top.
    lane[0] ^= (low & 0x0000FFFFu) | (high << 16);
    lane[1] ^= (low >> 16) | (high & 0xFFFF0000u);
}

// Writes an interleaved lane back as eight little-endian bytes.
inline void StoreLane(unsigned char* bytes, const uint32_t* lane)
{
    const uint32_t even = lane[0];
    const uint32_t odd = lane[1];
    StoreLittleEndian32(bytes, MergeEvenOddBits((even & 0x0000FFFFu) | (odd << 16)));
    StoreLittleEndian32(bytes + 4, MergeEvenOddBits((even >> 16) | (odd & 0xFFFF0000u)));
}

struct InterleavedWords {
    uint32_t even;
    uint32_t odd;
};

// Bit 2j of the lane becomes bit j of the even word, bit 2j + 1 becomes bit j of the odd word. For
// 0x8082 the set bits 1, 7 and 15 are all odd, giving even 0 and odd 0x89. Being constexpr, it
// lets the round constants be converted at compile time into the same form as the state.
constexpr InterleavedWords Interleave(uint64_t lane)
{
    InterleavedWords words{0, 0};
    for (unsigned j = 0; j < 32; ++j) {
        words.even |= static_cast<uint32_t>((lane >> (2 * j)) & 1) << j;
        words.odd |= static_cast<uint32_t>((lane >> (2 * j + 1)) & 1) << j;
    }
    return words;
}

constexpr uint64_t kRoundConstantLanes[24] = {
    0x0000000000000001ull, 0x0000000000008082ull, 0x800000000000808Aull, 0x8000000080008000ull,
    0x000000000000808Bull, 0x0000000080000001ull, 0x8000000080008081ull, 0x8000000000008009ull,
    0x000000000000008Aull, 0x0000000000000088ull, 0x0000000080008009ull, 0x000000008000000Aull,
    0x000000008000808Bull, 0x800000000000008Bull, 0x8000000000008089ull, 0x8000000000008003ull,
    0x8000000000008002ull, 0x8000000000000080ull, 0x000000000000800Aull, 0x800000008000000Aull,
    0x8000000080008081ull, 0x8000000000008080ull, 0x0000000080000001ull, 0x8000000080008008ull,
};

struct RoundConstants {
    InterleavedWords words[24];
};

constexpr RoundConstants MakeRoundConstants()
{
    RoundConstants constants{};
    for (unsigned round = 0; round < 24; ++round)
        constants.words[round] = Interleave(kRoundConstantLanes[round]);
    return constants;
}

constexpr RoundConstants kRoundConstants = MakeRoundConstants();

// The rotation of each lane (x + 5y) in rho.
constexpr unsigned kRhoOffsets[kLanes] = {
    0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43, 25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14,
};

inline uint32_t RotateLeft(uint32_t word, unsigned amount)
{
    // The mask turns the right shift for amount 0 into 0 instead of 32, which would be undefined
    // for a 32-bit word. The amount must stay below 32; the largest that Round passes is 31.
    return (word << amount) | (word >> ((32 - amount) & 31));
}

// One round from `in` to `out`. The loops have constant bounds over constant tables, so the
// compiler unrolls them fully and every table lookup becomes a constant.
__attribute__((always_inline)) inline void Round(const uint32_t* in, uint32_t* out,
                                                 InterleavedWords roundConstant)
{
    uint32_t column[10];
#pragma GCC unroll 10
    for (unsigned x = 0; x < 5; ++x) {
        column[2 * x] = in[2 * x] ^ in[2 * x + 10] ^ in[2 * x + 20] ^ in[2 * x + 30] ^ in[2 * x + 40];
        column[2 * x + 1] =
            in[2 * x + 1] ^ in[2 * x + 11] ^ in[2 * x + 21] ^ in[2 * x + 31] ^ in[2 * x + 41];
    }
    uint32_t theta[10];
#pragma GCC unroll 10
    for (unsigned x = 0; x < 5; ++x) {
        // Adding 4 modulo 5 steps one column back without letting the unsigned x go below zero.
        const unsigned left = (x + 4) % 5;
        const unsigned right = (x + 1) % 5;
        // A lane rotation by one: the odd word, rotated by one, becomes the even word.
        theta[2 * x] = column[2 * left] ^ RotateLeft(column[2 * right + 1], 1);
        // Rotating the lane by one takes bit 2j to 2j + 1, which is the same place j in the odd
        // word, so the even word needs no rotation here.
        theta[2 * x + 1] = column[2 * left + 1] ^ column[2 * right];
    }
    uint32_t moved[2 * kLanes];
#pragma GCC unroll 25
    for (unsigned lane = 0; lane < kLanes; ++lane) {
        const unsigned x = lane % 5;
        const unsigned y = lane / 5;
        const uint32_t even = in[2 * lane] ^ theta[2 * x];
        const uint32_t odd = in[2 * lane + 1] ^ theta[2 * x + 1];
        // Lane (x, y) moves to column y, row (2x + 3y) mod 5. Lane 1, for instance, has x = 1 and
        // y = 0 and lands on lane 10; its offset 1 is odd, so its odd word rotated by 1 becomes
        // the new even word and its even word becomes the odd one unrotated.
        const unsigned target = y + 5 * ((2 * x + 3 * y) % 5);
        const unsigned amount = kRhoOffsets[lane];
        if (amount % 2 == 0) {
            moved[2 * target] = RotateLeft(even, amount / 2);
            moved[2 * target + 1] = RotateLeft(odd, amount / 2);
        } else {
            // An odd rotation moves odd bits to even places and even bits to odd places.
            moved[2 * target] = RotateLeft(odd, (amount + 1) / 2);
            moved[2 * target + 1] = RotateLeft(even, amount / 2);
        }
    }
#pragma GCC unroll 25
    for (unsigned lane = 0; lane < kLanes; ++lane) {
        const unsigned x = lane % 5;
        const unsigned row = lane - x;
        const unsigned next = row + (x + 1) % 5;
        const unsigned afterNext = row + (x + 2) % 5;
        // Every lane is combined with the next two of its row, wrapping round at the end. Reading
        // from moved matters: by x = 4 the results for lanes 0 and 1 of the row are already
        // written, and their old values are still needed.
        out[2 * lane] = moved[2 * lane] ^ (~moved[2 * next] & moved[2 * afterNext]);
        out[2 * lane + 1] = moved[2 * lane + 1] ^ (~moved[2 * next + 1] & moved[2 * afterNext + 1]);
    }
    // Only lane 0 takes the round constant, and it is what makes the rounds differ from one
    // another.
    out[0] ^= roundConstant.even;
    out[1] ^= roundConstant.odd;
}

// Keccak-f[1600]: 24 rounds, two to a pass, so that the state goes out to a scratch copy and
// comes back without any copying.
__attribute__((always_inline)) inline void Permute(uint32_t* state)
{
    uint32_t scratch[2 * kLanes];
    // The second round of a pass writes back into state, so the result ends there only because the
    // number of rounds is even.
    for (unsigned round = 0; round < 24; round += 2) {
        Round(state, scratch, kRoundConstants.words[round]);
        Round(scratch, state, kRoundConstants.words[round + 1]);
    }
}

// An ordinary function around the force-inlined Permute, giving the general absorb routine and
// Squeeze a shared body to call.
void PermuteState(uint32_t* state)
{
    Permute(state);
}

// The block routines of the common rates: the lane count is fixed and the exclusive-or of the
// block is combined with the permutation in one routine.
template <unsigned LaneCount>
void AbsorbLanesAndPermute(uint32_t* state, const unsigned char* block)
{
#pragma GCC unroll 21
    // The block reaches only the first LaneCount lanes. The remaining lanes are the capacity,
    // which changes through the permutation alone.
    for (unsigned lane = 0; lane < LaneCount; ++lane)
        XorLane(state + 2 * lane, block + 8 * lane);
    Permute(state);
}

// The overload for a lane count known only at run time; it must give the same state as the
// template for the same count.
void AbsorbLanesAndPermute(uint32_t* state, const unsigned char* block, unsigned laneCount)
{
    for (unsigned lane = 0; lane < laneCount; ++lane)
        XorLane(state + 2 * lane, block + 8 * lane);
    PermuteState(state);
}

template <unsigned LaneCount>
void ExtractLanes(const uint32_t* state, unsigned char* output)
{
#pragma GCC unroll 16
    for (unsigned lane = 0; lane < LaneCount; ++lane)
        StoreLane(output + 8 * lane, state + 2 * lane);
}

void ExtractLanes(const uint32_t* state, unsigned char* output, unsigned laneCount)
{
    for (unsigned lane = 0; lane < laneCount; ++lane)
        StoreLane(output + 8 * lane, state + 2 * lane);
}

}  // namespace

// The reset comes before the checks, so refused parameters also wipe an earlier sponge and leave
// rate_ at 0, the value Absorb and Squeeze test for.
int KeccakSponge::Initialize(uint32_t rate, uint32_t capacity, uint32_t fixedOutputLength)
{
    *this = KeccakSponge();
    // Whole lanes are required because blocks are absorbed and extracted lane by lane. The upper
    // limit is tested before the subtraction and keeps it from wrapping; a rate of 1088 demands a
    // capacity of 512.
    if (rate == 0 || rate % 64 != 0 || rate > kMaxRate || capacity != kStateBits - rate)
        return 1;
    rate_ = rate;
    capacity_ = capacity;
    fixedOutputLength_ = fixedOutputLength;
    return 0;
}

void KeccakSponge::AbsorbBlock(const unsigned char* block)
{
    // Each template argument must equal the rate divided by 64, as in 1088 / 64 = 17, or the block
    // would be read at the wrong length. Other valid rates take the general routine.
    switch (rate_) {
    case 576: AbsorbLanesAndPermute<9>(state_, block); break;
    case 832: AbsorbLanesAndPermute<13>(state_, block); break;
    case 1024: AbsorbLanesAndPermute<16>(state_, block); break;
    case 1088: AbsorbLanesAndPermute<17>(state_, block); break;
    case 1152: AbsorbLanesAndPermute<18>(state_, block); break;
    case 1344: AbsorbLanesAndPermute<21>(state_, block); break;
    default: AbsorbLanesAndPermute(state_, block, rate_ / 64); break;
    }
}

void KeccakSponge::AbsorbQueue()
{
    AbsorbBlock(queue_);
    // Only the count is reset. The old bytes stay in queue_, which is why the padding has to clear
    // whatever the message does not fill.
    bitsInQueue_ = 0;
}

void KeccakSponge::ExtractQueue()
{
    if (rate_ == 1024)
        ExtractLanes<16>(state_, queue_);
    else
        ExtractLanes(state_, queue_, rate_ / 64);
}

int KeccakSponge::Update(const unsigned char* data, uint64_t bitLength)
{
    // For 11 bits with a second byte of 0xA0, partialBits is 3 and wholeBits is 8; the byte is
    // shifted right by 5 and its bits are absorbed as the value 5.
    const unsigned partialBits = static_cast<unsigned>(bitLength % 8);
    if (partialBits == 0)
        return Absorb(data, bitLength);
    const uint64_t wholeBits = bitLength - partialBits;
    if (Absorb(data, wholeBits) != 0)
        return 1;
    // The final byte's bits are its most significant ones; absorbed as the low bits of a piece.
    const unsigned char lastByte =
        static_cast<unsigned char>(data[static_cast<size_t>(wholeBits / 8)] >> (8 - partialBits));
    return Absorb(&lastByte, partialBits);
}

int KeccakSponge::Absorb(const unsigned char* data, uint64_t bitLength)
{
    // The copying below starts at byte bitsInQueue_ / 8, so after a partial byte it would
    // overwrite message bits, and once squeezing has begun it would overwrite pending output.
    if (rate_ == 0 || bitsInQueue_ % 8 != 0 || squeezing_ != 0)
        return 1;
    uint64_t i = 0;
    while (i < bitLength) {
        // Blocks may bypass the queue only when it is empty, or the bits would be absorbed out of
        // order. The test of bitLength against rate_ comes first so that the unsigned subtraction
        // cannot wrap. With rate 1088 and 2500 bits, two blocks go directly and the last 324 bits
        // are queued.
        if (bitsInQueue_ == 0 && bitLength >= rate_ && i <= bitLength - rate_) {
            // Whole blocks go straight from the caller's data.
            const uint64_t blocks = (bitLength - i) / rate_;
            const unsigned char* block = data + static_cast<size_t>(i / 8);
            for (uint64_t k = 0; k < blocks; ++k, block += rate_ / 8)
                AbsorbBlock(block);
            i += blocks * rate_;
        } else {
            // The queue is never full here, so a piece always has at least one bit. As the free
            // space is a whole number of bytes, only the end of the message can leave partialBits
            // above zero.
            const uint64_t piece = std::min<uint64_t>(bitLength - i, rate_ - bitsInQueue_);
            const unsigned partialBits = static_cast<unsigned>(piece % 8);
            const uint64_t wholeBits = piece - partialBits;
            std::memcpy(queue_ + bitsInQueue_ / 8, data + static_cast<size_t>(i / 8),
                        static_cast<size_t>(wholeBits / 8));
            bitsInQueue_ += static_cast<uint32_t>(wholeBits);
            i += wholeBits;
            if (bitsInQueue_ == rate_)
                AbsorbQueue();
            if (partialBits > 0) {
                // Bits above the message's end must be zero, because the padding is added to this
                // byte with an or.
                const unsigned mask = (1u << partialBits) - 1;
                queue_[bitsInQueue_ / 8] =
                    static_cast<unsigned char>(data[static_cast<size_t>(i / 8)] & mask);
                bitsInQueue_ += partialBits;
                i += partialBits;
            }
        }
    }
    return 0;
}

void KeccakSponge::PadAndSwitchToSqueezing()
{
    // This is always below rate_, since Absorb empties the queue as soon as it fills.
    const uint32_t queued = bitsInQueue_;
    if (queued + 1 == rate_) {
        // One free bit: it takes the first 1 of the padding, a second block takes the last.
        queue_[queued / 8] |= static_cast<unsigned char>(1u << (queued % 8));
        AbsorbQueue();
        std::memset(queue_, 0, rate_ / 8);
    } else {
        // A partly used byte is kept and clearing starts after it. An empty message at rate 1088
        // clears all 136 bytes, then byte 0 becomes 0x01 and byte 135 becomes 0x80.
        const uint32_t firstFree = (queued + 7) / 8;
        std::memset(queue_ + firstFree, 0, rate_ / 8 - firstFree);
        queue_[queued / 8] |= static_cast<unsigned char>(1u << (queued % 8));
    }
    // The or matters when both padding bits share a byte: 1086 queued bits at rate 1088 set bits 6
    // and 7 of byte 135.
    queue_[(rate_ - 1) / 8] |= static_cast<unsigned char>(1u << ((rate_ - 1) % 8));
    AbsorbQueue();
    ExtractQueue();
    bitsAvailable_ = rate_;
    squeezing_ = 1;
}

int KeccakSponge::Squeeze(unsigned char* output, uint64_t bitLength)
{
    if (rate_ == 0)
        return 1;
    if (squeezing_ == 0)
        PadAndSwitchToSqueezing();
    if (bitLength % 8 != 0)
        return 1;
    uint64_t i = 0;
    while (i < bitLength) {
        // The permutation runs only when more output is wanted after the buffer is used up; the
        // first rate_ bits come from the padding step.
        if (bitsAvailable_ == 0) {
            PermuteState(state_);
            ExtractQueue();
            bitsAvailable_ = rate_;
        }
        const uint64_t piece = std::min<uint64_t>(bitsAvailable_, bitLength - i);
        // Output continues where the last call stopped: at rate 1088, after 256 bits have been
        // taken, 832 are left and reading resumes at byte 32.
        std::memcpy(output + static_cast<size_t>(i / 8), queue_ + (rate_ - bitsAvailable_) / 8,
                    static_cast<size_t>(piece / 8));
        bitsAvailable_ -= static_cast<uint32_t>(piece);
        i += piece;
    }
    return 0;
}

Keccak256::Keccak256()
{
    sponge_.Initialize(1088, 512, 8 * kDigestSize);
}

Keccak256& Keccak256::Update(const void* data, size_t byteCount)
{
    // Widening before the multiplication keeps the bit count from wrapping where size_t has 32
    // bits, which would happen from 512 MiB on.
    sponge_.Update(static_cast<const unsigned char*>(data), static_cast<uint64_t>(byteCount) * 8);
    return *this;
}

// Meant to be called once per message: a second call does not repeat the digest but squeezes the
// 32 bytes that follow it.
std::vector<unsigned char> Keccak256::Finish()
{
    sponge_.Squeeze(digest_, sponge_.FixedOutputLength());
    try {
        return std::vector<unsigned char>(digest_, digest_ + kDigestSize);
    } catch (const std::bad_alloc&) {
        return {};
    }
}
