#include "tests/support/zipbuilder.h"

#include <zlib.h>

#include <stdexcept>

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

void PutBytes(std::vector<uint8_t>& out, const std::string& bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

std::string RawDeflate(const std::string& content)
{
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END)
        throw std::runtime_error("deflate failed");
    return out;
}

constexpr uint32_t kDosTime = 0x6000;  // 12:00:00
constexpr uint32_t kDosDate = 0x5821;  // 2024-01-01
constexpr uint32_t kUtf8NameFlag = 0x0800;

}  // namespace

ZipTestArchive& ZipTestArchive::Add(ZipTestEntry entry)
{
    entries.push_back(std::move(entry));
    return *this;
}

ZipTestArchive& ZipTestArchive::Add(const std::string& name, const std::string& content, ZipTestEntry::Method method)
{
    ZipTestEntry entry;
    entry.name = name;
    entry.content = content;
    entry.method = method;
    return Add(std::move(entry));
}

std::vector<uint8_t> ZipTestArchive::Build() const
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> directory;
    for (const ZipTestEntry& entry : entries) {
        const bool deflated = entry.method == ZipTestEntry::Method::Deflated;
        std::string stored = deflated ? RawDeflate(entry.content) : entry.content;
        if (entry.damageCompressed)
            for (size_t i = 0; i < stored.size(); ++i)
                stored[i] = static_cast<char>(0xFF - i);
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()), static_cast<uInt>(entry.content.size())))
            ^ entry.crcXor;
        const uint32_t size = entry.recordedSize >= 0 ? static_cast<uint32_t>(entry.recordedSize)
                                                      : static_cast<uint32_t>(entry.content.size());
        const uint32_t offset = static_cast<uint32_t>(out.size());
        const uint32_t method = entry.recordedMethod >= 0 ? static_cast<uint32_t>(entry.recordedMethod)
                                : deflated                  ? 8
                                                            : 0;

        Put32(out, 0x04034b50);
        Put16(out, 20);
        Put16(out, kUtf8NameFlag);
        Put16(out, method);
        Put16(out, kDosTime);
        Put16(out, kDosDate);
        Put32(out, crc);
        Put32(out, static_cast<uint32_t>(stored.size()));
        Put32(out, size);
        Put16(out, static_cast<uint32_t>(entry.name.size()));
        Put16(out, 0);
        PutBytes(out, entry.name);
        PutBytes(out, stored);

        Put32(directory, 0x02014b50);
        Put16(directory, 20);
        Put16(directory, 20);
        Put16(directory, kUtf8NameFlag);
        Put16(directory, method);
        Put16(directory, kDosTime);
        Put16(directory, kDosDate);
        Put32(directory, crc);
        Put32(directory, static_cast<uint32_t>(stored.size()));
        Put32(directory, size);
        Put16(directory, static_cast<uint32_t>(entry.name.size()));
        Put16(directory, 0);  // extra field
        Put16(directory, 0);  // comment
        Put16(directory, 0);  // disk
        Put16(directory, 0);  // internal attributes
        Put32(directory, 0);  // external attributes
        Put32(directory, offset);
        PutBytes(directory, entry.name);
    }
    const uint32_t directoryOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), directory.begin(), directory.end());
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put16(out, static_cast<uint32_t>(entries.size()));
    Put32(out, static_cast<uint32_t>(directory.size()));
    Put32(out, directoryOffset);
    Put16(out, 0);
    return out;
}
