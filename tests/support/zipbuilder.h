#pragma once
// Builds ZIP archives in memory for tests of the ZIP reader: stored or deflated entries, with
// faults on request (a wrong CRC, a wrong recorded size or method, damaged compressed data).

#include <cstdint>
#include <string>
#include <vector>

struct ZipTestEntry {
    enum class Method { Stored, Deflated };

    std::string name;
    std::string content;
    Method method = Method::Deflated;
    uint32_t crcXor = 0;             // non-zero: the recorded CRC-32 is wrong by these bits
    int64_t recordedSize = -1;       // not negative: the recorded uncompressed size
    int32_t recordedMethod = -1;     // not negative: the compression method recorded instead
    bool damageCompressed = false;   // the compressed bytes are overwritten with garbage
};

class ZipTestArchive {
public:
    ZipTestArchive& Add(ZipTestEntry entry);
    ZipTestArchive& Add(const std::string& name, const std::string& content,
                        ZipTestEntry::Method method = ZipTestEntry::Method::Deflated);
    std::vector<uint8_t> Build() const;

private:
    std::vector<ZipTestEntry> entries;
};
