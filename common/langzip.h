#pragma once
// Read access to the language ZIP archive that the DLL carries as its resource "BIN" 111. The
// archive is read in place through minizip's I/O callbacks over memory; it is never copied
// whole nor written to disk.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <unzip.h>

#include "common/handle.h"

// The resource that holds the language archive.
constexpr WORD LanguageZipResourceId = 111;
constexpr const wchar_t* LanguageZipResourceType = L"BIN";

// A read-only block of bytes.
class DataContainer {
public:
    virtual ~DataContainer();
    virtual const uint8_t* Data() const = 0;
    virtual uint64_t Size() const = 0;
    virtual int32_t Status() const = 0;  // 0: the data is there
    // Lets the data go; afterwards Data answers null and Size 0.
    virtual void Release() = 0;
};

// The bytes of the language resource of ModuleHandle, locked in place.
class ResourceData : public DataContainer {
public:
    enum : int32_t { Found = 0, Looking = 1, NotFound = 2 };

    ResourceData();
    ~ResourceData() override;
    ResourceData(const ResourceData&) = delete;
    ResourceData& operator=(const ResourceData&) = delete;

    // Looks the resource up (again); status becomes Found or NotFound.
    void Load();

    const uint8_t* Data() const override { return data; }
    uint64_t Size() const override { return size; }
    int32_t Status() const override { return status; }
    void Release() override;

private:
    int32_t status = Looking;
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    HGLOBAL resourceHandle = nullptr;
};

// A block that owns its bytes in a vector.
class ByteVectorData : public DataContainer {
public:
    ByteVectorData() = default;
    explicit ByteVectorData(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}

    const uint8_t* Data() const override { return bytes.empty() ? nullptr : bytes.data(); }
    uint64_t Size() const override { return bytes.size(); }
    int32_t Status() const override { return 0; }
    void Release() override { bytes.clear(); }

private:
    std::vector<uint8_t> bytes;
};

// An archive in memory as the I/O callbacks see it.
struct ZipMemoryBlock {
    const uint8_t* base;
    uint64_t size;
    const uint8_t* position;  // next byte to read
    int32_t status;           // 0 after a read that found no bytes; answered by ZipMemoryError
};

// minizip's I/O callbacks over a ZipMemoryBlock (the "file name" given to unzOpen2_64).
voidpf ZCALLBACK ZipMemoryOpen(voidpf opaque, const void* block, int mode);
uLong ZCALLBACK ZipMemoryRead(voidpf opaque, voidpf stream, void* buffer, uLong count);
ZPOS64_T ZCALLBACK ZipMemoryTell(voidpf opaque, voidpf stream);
long ZCALLBACK ZipMemorySeek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
int ZCALLBACK ZipMemoryError(voidpf opaque, voidpf stream);
// Fills the callback table: the five above, a write and a close that do nothing.
void FillZipMemoryFunctions(zlib_filefunc64_def& functions);

// One archive opened from a DataContainer: its entry names and whole-entry reads.
class ZipReader {
public:
    enum : int32_t {
        Ok = 0,
        EntryNotFound = 1,    // or no archive open
        ReadFailed = 2,       // or the resource was not found
        EntryOpenFailed = 3,  // the entry's information or its opening failed
        ArchiveOpenFailed = 4,
    };

    ZipReader();
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    std::shared_ptr<DataContainer> resource;
    unzFile archive = nullptr;
    ZipMemoryBlock memory{};
    int32_t status = Ok;
    std::vector<std::wstring> entries;  // in the archive's order
    CriticalSection lock;               // held by ReadZipEntry
};

// Opens the archive over the resource's bytes and lists its entry names. Once per reader.
void ListZipEntries(ZipReader& reader, std::shared_ptr<DataContainer> resource);

// Reads one entry whole. A leading "/" is ignored and ASCII letters match without regard to
// case. Answers false, with out empty, when the entry cannot be located, opened or read.
bool ReadZipEntry(ZipReader& reader, const std::wstring& name, std::vector<uint8_t>& out);

// The reader's diagnostic hook: the messages are dropped.
constexpr int ZipLogCategory = 0x800;
void LogZipMessage(int category, const wchar_t* format, ...);
