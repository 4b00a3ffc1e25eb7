#pragma once
// The formatter's conversions for the library's own data, dispatched by FormatConversion after
// the core conversions and working in both engines:
//   b o   unsigned integer in base 2 / 8 (length letters as for u)
//   f     double, fixed-point decimal
//   e U   narrow text percent-encoded: every byte / all but A-Z a-z 0-9 - . / _ ~
//   m     the first precision bytes of a narrow text ("%.*m")
//   I     IPv4 address (unsigned 32 bits, host order), dotted decimal
//   A a   SocketAddress with its port / alone
//   V     16-byte IPv6 address
//   B     std::vector<uint8_t>, two upper-case hexadecimal digits per byte (at most 1,024 bytes)
//   H h   20-byte hash, 40 hexadecimal digits, upper / lower case
//   D     BencEntity dictionary as readable text (FormatBencValue); "invalid" for other types
//   Z z   signed 64-bit byte count with its unit; z always in units, never in bytes

#include "common/strfmt.h"

#include <cstddef>
#include <cstdint>

struct BencEntity;

// The conversions above, for FormatConversion.
extern const FormatConversionTable kExtensionConversions;

// Units of byte sizes, in increasing size; each is 2^10 times the one before.
enum class ByteSizeUnit { Bytes, Kilo, Mega, Giga, Tera, Peta, Exa };
constexpr int kByteSizeUnitCount = 7;

// Where the unit names of byte sizes come from: each DLL installs its own source (the
// context-menu DLL its UI strings, the overlay DLL the fixed names); the name is asked for each
// time a size is written. Without a source, and when a source answers null, the fixed names
// are used.
using ByteSizeUnitNameSource = const wchar_t* (*)(ByteSizeUnit unit);
void SetByteSizeUnitNameSource(ByteSizeUnitNameSource source);
// The fixed names "B", "kB", "MB", "GB", "TB", "PB", "EB".
const wchar_t* FixedByteSizeUnitName(ByteSizeUnit unit);

// Writes a byte count with its unit: below 1,024 bytes in bytes (unless kFormatAlwaysUnits),
// else in the largest unit not above it, with one decimal (with kFormatHexPrefix: two decimals
// below 10, one below 100, none from 100 units on); blanks after it up to width.
void FormatByteSize(FormatOutput& output, int64_t count, int32_t width, uint32_t flags);

// How a dictionary's string values are shown, by key: mode 1 in hexadecimal, mode 2 masked;
// the values of keys that no row names (mode 0) are shown as JSON strings.
struct ValueDisplayMode {
    int32_t mode;
    const char* const* names;
    size_t count;
};
extern const ValueDisplayMode ValueDisplayModes[2];

// Appends the readable text of a value: integers in decimal, booleans as true or false,
// strings in the given mode, lists as "[ a, b ]" and dictionaries as "{ "k": v }" (each value
// in the mode its key chooses, list items in mode 0).
void FormatBencValue(ByteBuffer& buffer, const BencEntity& value, int32_t mode);
