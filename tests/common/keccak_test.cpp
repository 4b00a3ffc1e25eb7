#include "common/keccak.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Bits = std::vector<bool>;

std::string Hex(const Bytes& bytes)
{
    std::string text;
    char digits[3];
    for (unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", byte);
        text += digits;
    }
    return text;
}

// A plain Keccak[r, c] on 64-bit lanes and a vector of message bits, written from the
// definition (rotation offsets and round constants derived, not tabled), to check the
// interleaved sponge against.
class ReferenceKeccak {
public:
    // pad10*1, then the sponge.
    static Bytes Hash(uint32_t rate, Bits message, uint64_t outputBits)
    {
        message.push_back(true);
        while (message.size() % rate != rate - 1)
            message.push_back(false);
        message.push_back(true);
        return Sponge(rate, message, outputBits);
    }

    // The sponge over bits that are already padded to whole blocks.
    static Bytes Sponge(uint32_t rate, const Bits& message, uint64_t outputBits)
    {
        uint64_t state[25] = {};
        for (size_t block = 0; block < message.size(); block += rate) {
            for (uint32_t i = 0; i < rate; ++i)
                state[i / 64] ^= static_cast<uint64_t>(message[block + i]) << (i % 64);
            Permute(state);
        }
        Bytes output(static_cast<size_t>(outputBits / 8), 0);
        uint32_t taken = 0;
        for (uint64_t i = 0; i < outputBits; ++i, ++taken) {
            if (taken == rate) {
                Permute(state);
                taken = 0;
            }
            if ((state[taken / 64] >> (taken % 64)) & 1)
                output[static_cast<size_t>(i / 8)] |= static_cast<unsigned char>(1u << (i % 8));
        }
        return output;
    }

private:
    static uint64_t Rotate(uint64_t lane, unsigned amount)
    {
        return amount == 0 ? lane : (lane << amount) | (lane >> (64 - amount));
    }

    static void Permute(uint64_t a[25])
    {
        unsigned offsets[25] = {};
        for (unsigned t = 0, x = 1, y = 0; t < 24; ++t) {
            offsets[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
            const unsigned nextY = (2 * x + 3 * y) % 5;
            x = y;
            y = nextY;
        }
        uint8_t lfsr = 1;
        for (int round = 0; round < 24; ++round) {
            uint64_t c[5];
            for (int x = 0; x < 5; ++x)
                c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
            for (int x = 0; x < 5; ++x)
                for (int y = 0; y < 5; ++y)
                    a[x + 5 * y] ^= c[(x + 4) % 5] ^ Rotate(c[(x + 1) % 5], 1);
            uint64_t b[25];
            for (int x = 0; x < 5; ++x)
                for (int y = 0; y < 5; ++y)
                    b[y + 5 * ((2 * x + 3 * y) % 5)] = Rotate(a[x + 5 * y], offsets[x + 5 * y]);
            for (int x = 0; x < 5; ++x)
                for (int y = 0; y < 5; ++y)
                    a[x + 5 * y] = b[x + 5 * y] ^ (~b[(x + 1) % 5 + 5 * y] & b[(x + 2) % 5 + 5 * y]);
            for (int j = 0; j < 7; ++j) {
                if (lfsr & 1)
                    a[0] ^= uint64_t{1} << ((1u << j) - 1);
                lfsr = static_cast<uint8_t>((lfsr << 1) ^ ((lfsr & 0x80) ? 0x71 : 0));
            }
        }
    }
};

Bytes TestMessage(size_t size, unsigned seed)
{
    Bytes bytes(size);
    uint32_t value = 0x9E3779B9u * (seed + 1);
    for (auto& byte : bytes) {
        value = value * 1664525u + 1013904223u;
        byte = static_cast<unsigned char>(value >> 24);
    }
    return bytes;
}

// The first bitCount bits of the bytes, in the library's numbering (low bit of byte 0 first).
Bits LowBits(const Bytes& bytes, uint64_t bitCount)
{
    Bits bits;
    for (uint64_t i = 0; i < bitCount; ++i)
        bits.push_back((bytes[static_cast<size_t>(i / 8)] >> (i % 8)) & 1);
    return bits;
}

// The bits that Update takes for bitLength: whole bytes, then the final byte's most
// significant (bitLength mod 8) bits, lowest of them first.
Bits UpdateBits(const Bytes& bytes, uint64_t bitLength)
{
    const unsigned partial = static_cast<unsigned>(bitLength % 8);
    Bits bits = LowBits(bytes, bitLength - partial);
    for (unsigned k = 0; k < partial; ++k)
        bits.push_back((bytes[static_cast<size_t>(bitLength / 8)] >> (8 - partial + k)) & 1);
    return bits;
}

Bytes Squeezed(KeccakSponge& sponge, uint64_t bits)
{
    Bytes output(static_cast<size_t>(bits / 8), 0xCC);
    EXPECT_EQ(sponge.Squeeze(output.data(), bits), 0);
    return output;
}

KeccakSponge NewSponge(uint32_t rate)
{
    KeccakSponge sponge;
    EXPECT_EQ(sponge.Initialize(rate, 1600 - rate, 0), 0) << "rate " << rate;
    return sponge;
}

}  // namespace

TEST(Keccak256, KnownDigests)
{
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {"abc", "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
    };
    for (const auto& c : cases) {
        Keccak256 hash;
        EXPECT_EQ(Hex(hash.Update(c.message.data(), c.message.size()).Finish()), c.digest)
            << '"' << c.message << '"';
    }
}

TEST(KeccakSponge, KnownDigestsOfTheEmptyMessageAtOtherRates)
{
    // The submission's Keccak-224, -384 and -512 (its padding, not SHA-3's).
    struct Case {
        uint32_t rate;
        uint32_t outputBits;
        const char* digest;
    };
    const Case cases[] = {
        {1152, 224, "f71837502ba8e10837bdd8d365adb85591895602fc552b48b7390abd"},
        {832, 384,
         "2c23146a63a29acf99e73b88f8c24eaa7dc60aa771780ccc006afbfa8fe2479b2dd2b21362337441ac12b515911957ff"},
        {576, 512,
         "0eab42de4c3ceb9235fc91acffe746b29c29a8c366b7c60e4e67c466f36a4304c00fa9caf9d87976ba469bcbe06713b4"
         "35f091ef2769fb160cdab33d3670680e"},
    };
    for (const auto& c : cases) {
        KeccakSponge sponge = NewSponge(c.rate);
        EXPECT_EQ(Hex(Squeezed(sponge, c.outputBits)), c.digest) << "rate " << c.rate;
    }
}

TEST(KeccakSponge, EveryRateMatchesTheGeneralConstruction)
{
    // The six rates with their own block routine and rates that use the general one.
    const uint32_t rates[] = {576, 832, 1024, 1088, 1152, 1344, 64, 640, 1536};
    for (uint32_t rate : rates) {
        // Empty, short, one bit short of a block (padded over two blocks), exactly one block,
        // a block and a partial byte, several blocks ending inside a byte.
        const uint64_t lengths[] = {0, 8, 13, rate - 8, rate - 1, rate, rate + 5, 3 * rate + 13};
        for (uint64_t bits : lengths) {
            const Bytes message = TestMessage(static_cast<size_t>(bits / 8 + 1), rate);
            KeccakSponge sponge = NewSponge(rate);
            ASSERT_EQ(sponge.Update(message.data(), bits), 0);
            const uint64_t outputBits = 2 * rate + 64;  // crosses two output blocks
            EXPECT_EQ(Hex(Squeezed(sponge, outputBits)),
                      Hex(ReferenceKeccak::Hash(rate, UpdateBits(message, bits), outputBits)))
                << "rate " << rate << ", " << bits << " message bits";
        }
    }
}

TEST(KeccakSponge, AbsorbingInPiecesEqualsOneAbsorb)
{
    const uint32_t rate = 1088;
    const Bytes message = TestMessage(500, 7);
    KeccakSponge whole = NewSponge(rate);
    ASSERT_EQ(whole.Absorb(message.data(), 8 * message.size()), 0);
    const Bytes expected = Squeezed(whole, 256);
    EXPECT_EQ(Hex(expected), Hex(ReferenceKeccak::Hash(rate, LowBits(message, 8 * message.size()), 256)));

    // Cuts that fill the queue partly, exactly, and leave whole blocks to go straight through.
    const std::vector<std::vector<size_t>> cutLists = {
        {1, 135, 136, 137, 300}, {136, 272}, {5, 10, 15, 499}, {0, 0, 250}};
    for (const auto& cuts : cutLists) {
        KeccakSponge pieces = NewSponge(rate);
        size_t start = 0;
        for (size_t cut : cuts) {
            ASSERT_EQ(pieces.Absorb(message.data() + start, 8 * (cut - start)), 0);
            start = cut;
        }
        ASSERT_EQ(pieces.Absorb(message.data() + start, 8 * (message.size() - start)), 0);
        EXPECT_EQ(Hex(Squeezed(pieces, 256)), Hex(expected)) << "first cut at " << cuts[0];
    }
}

TEST(KeccakSponge, OneFreeBitIsPaddedOverTwoBlocks)
{
    const uint32_t rate = 1088;
    const Bytes message = TestMessage(rate / 8, 3);
    KeccakSponge sponge = NewSponge(rate);
    ASSERT_EQ(sponge.Absorb(message.data(), rate - 1), 0);

    // By hand: the first block ends with the single 1 bit, the second is all zeros but its last.
    Bits blocks = LowBits(message, rate - 1);
    blocks.push_back(true);
    Bits second(rate, false);
    second.back() = true;
    blocks.insert(blocks.end(), second.begin(), second.end());
    EXPECT_EQ(Hex(Squeezed(sponge, 256)), Hex(ReferenceKeccak::Sponge(rate, blocks, 256)));
}

TEST(KeccakSponge, MessageEndingInsideAByteClosesTheMessage)
{
    const Bytes message = {0xA5, 0xF8};  // 13 bits: 0xA5 whole, then the top five bits of 0xF8
    KeccakSponge sponge = NewSponge(1088);
    ASSERT_EQ(sponge.Update(message.data(), 13), 0);
    const Bytes more = {0x11};
    EXPECT_EQ(sponge.Update(more.data(), 8), 1) << "a later piece fails";
    EXPECT_EQ(sponge.Absorb(more.data(), 8), 1);
    const Bytes output = Squeezed(sponge, 256);
    EXPECT_EQ(Hex(output), Hex(ReferenceKeccak::Hash(1088, UpdateBits(message, 13), 256)));

    // Absorb takes the final byte's low bits: 0x1F is 0xF8 shifted down by three.
    const Bytes lowForm = {0xA5, 0x1F};
    KeccakSponge direct = NewSponge(1088);
    ASSERT_EQ(direct.Absorb(lowForm.data(), 13), 0);
    EXPECT_EQ(Hex(Squeezed(direct, 256)), Hex(output));

    // The failed pieces changed nothing: the same message alone gives the same digest.
    KeccakSponge alone = NewSponge(1088);
    ASSERT_EQ(alone.Update(message.data(), 13), 0);
    EXPECT_EQ(Hex(Squeezed(alone, 256)), Hex(output));
}

TEST(KeccakSponge, SqueezingInOneCallOrManyGivesTheSameBytes)
{
    const uint32_t rate = 1088;
    const Bytes message = TestMessage(40, 11);
    const uint64_t outputBits = 3 * rate + 64;
    KeccakSponge once = NewSponge(rate);
    ASSERT_EQ(once.Absorb(message.data(), 8 * message.size()), 0);
    const Bytes whole = Squeezed(once, outputBits);
    EXPECT_EQ(Hex(whole), Hex(ReferenceKeccak::Hash(rate, LowBits(message, 8 * message.size()), outputBits)));

    for (uint64_t step : {64u, 256u, 1000u}) {
        KeccakSponge many = NewSponge(rate);
        ASSERT_EQ(many.Absorb(message.data(), 8 * message.size()), 0);
        Bytes pieces;
        for (uint64_t taken = 0; taken < outputBits; taken += step) {
            const Bytes piece = Squeezed(many, std::min(step, outputBits - taken));
            pieces.insert(pieces.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(Hex(pieces), Hex(whole)) << step << " bits at a time";
    }
}

TEST(KeccakSponge, SqueezeOfPartialBytesFailsAfterPadding)
{
    KeccakSponge sponge = NewSponge(1088);
    const Bytes message = {'a', 'b', 'c'};
    ASSERT_EQ(sponge.Absorb(message.data(), 24), 0);
    unsigned char output[2] = {0x5A, 0x5A};
    EXPECT_EQ(sponge.Squeeze(output, 12), 1);
    EXPECT_EQ(output[0], 0x5A) << "no output taken";
    EXPECT_TRUE(sponge.IsSqueezing());
    EXPECT_EQ(sponge.Absorb(message.data(), 24), 1) << "absorbing after the switch fails";
    EXPECT_EQ(Hex(Squeezed(sponge, 256)),
              "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
}

TEST(KeccakSponge, InitializeAcceptsOnlyWholeLaneRatesThatFitTheQueue)
{
    struct Case {
        uint32_t rate;
        uint32_t capacity;
        int result;
    };
    const Case cases[] = {
        {64, 1536, 0},   {1088, 512, 0}, {1536, 64, 0},  {0, 1600, 1},    {1600, 0, 1},
        {1000, 600, 1}, {1088, 500, 1}, {1600 - 1, 1, 1}, {1536 + 64, 0, 1},
    };
    for (const auto& c : cases) {
        KeccakSponge sponge;
        EXPECT_EQ(sponge.Initialize(c.rate, c.capacity, 256), c.result)
            << c.rate << "/" << c.capacity;
        const unsigned char byte = 0;
        unsigned char output[8];
        EXPECT_EQ(sponge.Absorb(&byte, 8), c.result);
        EXPECT_EQ(sponge.Squeeze(output, 64), c.result);
    }
    KeccakSponge uninitialised;
    unsigned char output[8];
    EXPECT_EQ(uninitialised.Squeeze(output, 64), 1);
}

TEST(Keccak256, UpdatesAccumulateAndFinishedDataIsDropped)
{
    const Bytes message = TestMessage(300, 5);
    Keccak256 whole;
    const Bytes digest = whole.Update(message.data(), message.size()).Finish();
    ASSERT_EQ(digest.size(), 32u);
    EXPECT_EQ(Hex(digest), Hex(ReferenceKeccak::Hash(1088, LowBits(message, 8 * message.size()), 256)));

    Keccak256 pieces;
    pieces.Update(message.data(), 100).Update(message.data() + 100, 0).Update(message.data() + 100, 200);
    EXPECT_EQ(Hex(pieces.Finish()), Hex(digest));

    // After Finish the sponge squeezes: new data is refused, and the next Finish continues the
    // output stream instead of starting over.
    whole.Update(message.data(), 10);
    const Bytes stream = ReferenceKeccak::Hash(1088, LowBits(message, 8 * message.size()), 512);
    EXPECT_EQ(Hex(whole.Finish()), Hex(Bytes(stream.begin() + 32, stream.end())));
}
