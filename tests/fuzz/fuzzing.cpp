#include "tests/fuzz/fuzzing.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

const std::vector<CorpusFile>& SeedFiles();  // generated with the corpus

uint64_t Rng::Next()
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

Rng Rng::ForInput(uint64_t seed, std::string_view target, uint64_t index)
{
    // FNV-1a of the target's name keeps the targets' streams apart under one seed.
    uint64_t name = 0xCBF29CE484222325ull;
    for (const char c : target)
        name = (name ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
    Rng mixer(seed ^ name);
    const uint64_t base = mixer.Next();
    Rng input(base ^ (index * 0xD1342543DE82EF95ull));
    input.Next();
    return input;
}

uint64_t Rng::Below(uint64_t below)
{
    return below == 0 ? 0 : Next() % below;
}

uint64_t Rng::SkewedBelow(uint64_t limit)
{
    // A bound of 2^k with k uniform, so that every order of magnitude is as likely.
    int bits = 0;
    while (bits < 63 && (uint64_t{1} << bits) < limit)
        ++bits;
    const uint64_t bound = uint64_t{1} << Below(static_cast<uint64_t>(bits) + 1);
    return Below(bound < limit ? bound : limit);
}

std::vector<std::string> SeedInputs(std::string_view target)
{
    std::vector<std::string> seeds;
    for (const CorpusFile& file : SeedFiles()) {
        if (target == file.target)
            seeds.emplace_back(reinterpret_cast<const char*>(file.bytes), file.size);
    }
    return seeds;
}

namespace {

// Printable ASCII as it is, every other unit as an escape of its hexadecimal value.
template <typename Char>
std::string PrintableUnits(std::basic_string_view<Char> units, size_t limit, const char* escape, const char* what)
{
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        if (out.size() >= limit) {
            out += "... (" + std::to_string(units.size()) + " " + what + ")";
            break;
        }
        const auto unit = static_cast<unsigned>(static_cast<std::make_unsigned_t<Char>>(units[i]));
        if (unit >= 0x20 && unit < 0x7F) {
            out += static_cast<char>(unit);
        } else {
            char hex[12];
            std::snprintf(hex, sizeof hex, escape, unit);
            out += hex;
        }
    }
    return out;
}

}  // namespace

std::string Printable(std::string_view bytes, size_t limit)
{
    return PrintableUnits(bytes, limit, "\\x%02X", "bytes");
}

std::string Printable(std::wstring_view text, size_t limit)
{
    return PrintableUnits(text, limit, "\\u%04X", "units");
}

namespace {

std::vector<FuzzTarget*>& Registered()
{
    static std::vector<FuzzTarget*> targets;
    return targets;
}

}  // namespace

TargetRegistration::TargetRegistration(FuzzTarget& target)
{
    Registered().push_back(&target);
}

const std::vector<FuzzTarget*>& AllTargets()
{
    // Static registration runs in an unspecified order: the targets are listed in this one.
    static const std::vector<FuzzTarget*> ordered = [] {
        static const char* const order[] = {"bencode", "records", "language", "zip",
                                            "paths",   "format",  "registry", "drop"};
        std::vector<FuzzTarget*> sorted = Registered();
        auto rank = [](const FuzzTarget* target) {
            const auto found = std::find_if(std::begin(order), std::end(order), [target](const char* name) {
                return std::string_view(name) == target->Name();
            });
            return found - std::begin(order);
        };
        std::sort(sorted.begin(), sorted.end(),
                  [&rank](const FuzzTarget* a, const FuzzTarget* b) { return rank(a) < rank(b); });
        return sorted;
    }();
    return ordered;
}

FuzzTarget* FindTarget(std::string_view name)
{
    for (FuzzTarget* target : AllTargets()) {
        if (name == target->Name())
            return target;
    }
    return nullptr;
}
