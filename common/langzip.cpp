/*
 * Reads files out of a ZIP archive that is embedded in the module as a Windows resource, without a
 * temporary file. ResourceData locates the bytes, ListZipEntries opens them with minizip through
 * callbacks that work on a ZipMemoryBlock, and ReadZipEntry unpacks one entry by name under the
 * reader's lock. The reader shares ownership of the container because minizip keeps reading from
 * its bytes for as long as the archive is open. ListZipEntries has to come first; without an open
 * archive ReadZipEntry reports the entry as not found.
 */
#include "common/langzip.h"

#include "common/modulehandle.h"
#include "common/textconv.h"

#include <cstdio>
#include <cstring>
#include <exception>

DataContainer::~DataContainer() = default;

ResourceData::ResourceData()
{
    Load();
}

ResourceData::~ResourceData()
{
    Release();
}

void ResourceData::Load()
{
    // A repeated Load first lets go of the earlier resource, so a failure below cannot leave old
    // data visible.
    Release();
    HRSRC found = FindResourceW(ModuleHandle, MAKEINTRESOURCEW(LanguageZipResourceId), LanguageZipResourceType);
    if (!found) {
        status = NotFound;
        return;
    }
    resourceHandle = LoadResource(ModuleHandle, found);
    const void* locked = resourceHandle ? LockResource(resourceHandle) : nullptr;
    if (!locked) {
        Release();
        status = NotFound;
        return;
    }
    data = static_cast<const uint8_t*>(locked);
    // The size is asked of the handle from FindResourceW, not of the loaded one.
    size = SizeofResource(ModuleHandle, found);
    status = Found;
}

// Clears the pointer before the resource is freed and the handle after it, so a second call does
// nothing more. The status is left alone, and Load sets it afterwards.
void ResourceData::Release()
{
    data = nullptr;
    size = 0;
    if (resourceHandle) {
        FreeResource(resourceHandle);
        resourceHandle = nullptr;
    }
}

namespace {

// The stream that minizip hands to each callback is the block itself, as returned by
// ZipMemoryOpen.
ZipMemoryBlock& BlockOf(voidpf stream)
{
    return *static_cast<ZipMemoryBlock*>(stream);
}

uint64_t OffsetOf(const ZipMemoryBlock& block)
{
    return static_cast<uint64_t>(block.position - block.base);
}

// The archive is read-only, so every write reports zero bytes written.
uLong ZCALLBACK ZipMemoryWrite(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

// There is nothing to free: the block is a member of the ZipReader and outlives the archive
// handle.
int ZCALLBACK ZipMemoryClose(voidpf, voidpf)
{
    return 0;
}

}  // namespace

// minizip passes on the path argument of unzOpen2_64 untouched, and here that is the address of
// the block rather than a file name.
voidpf ZCALLBACK ZipMemoryOpen(voidpf, const void* block, int)
{
    return const_cast<void*>(block);
}

uLong ZCALLBACK ZipMemoryRead(voidpf, voidpf stream, void* buffer, uLong count)
{
    ZipMemoryBlock& block = BlockOf(stream);
    const uint64_t offset = OffsetOf(block);
    // What is left is worked out in 64 bits and compared before narrowing. With 100 bytes in the
    // block, position 90 and a count of 32, the read yields 10 bytes.
    const uint64_t left = offset < block.size ? block.size - offset : 0;
    const uLong n = left < count ? static_cast<uLong>(left) : count;
    if (n == 0) {
        // Reaching the end is not an error, so ZipMemoryError goes on reporting 0 and minizip sees
        // only a short read.
        block.status = 0;
        return 0;
    }
    std::memcpy(buffer, block.position, n);
    block.position += n;
    return n;
}

ZPOS64_T ZCALLBACK ZipMemoryTell(voidpf, voidpf stream)
{
    return OffsetOf(BlockOf(stream));
}

long ZCALLBACK ZipMemorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    ZipMemoryBlock& block = BlockOf(stream);
    uint64_t from = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        from = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        from = OffsetOf(block);
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        from = block.size;
        break;
    default:
        return -1;
    }
    // Positions outside the archive are refused, so that no read can start beyond its end.
    if (offset > block.size - from)
        return -1;
    // The position changes only after the check, so a refused seek leaves it where it was. Moving
    // exactly to the end is allowed: from position 90 of 100 an offset of 10 passes and 11 does
    // not.
    block.position = block.base + (from + offset);
    return 0;
}

int ZCALLBACK ZipMemoryError(voidpf, voidpf stream)
{
    return BlockOf(stream).status;
}

// The callbacks ignore their first argument, which is why opaque can be null.
void FillZipMemoryFunctions(zlib_filefunc64_def& functions)
{
    functions.zopen64_file = ZipMemoryOpen;
    functions.zread_file = ZipMemoryRead;
    functions.zwrite_file = ZipMemoryWrite;
    functions.ztell64_file = ZipMemoryTell;
    functions.zseek64_file = ZipMemorySeek;
    functions.zclose_file = ZipMemoryClose;
    functions.zerror_file = ZipMemoryError;
    functions.opaque = nullptr;
}

ZipReader::ZipReader() = default;

ZipReader::~ZipReader()
{
    // The archive is closed in the destructor's body, while the memory block and the container
    // that the callbacks use still exist; members are destroyed only afterwards.
    if (archive) {
        unzCloseCurrentFile(archive);
        unzClose(archive);
        archive = nullptr;
    }
}

// Opens the archive and collects the entry names. It takes no lock, so it belongs before the
// reader is shared between threads. A null resource leaves the reader without an archive and its
// status unchanged.
void ListZipEntries(ZipReader& reader, std::shared_ptr<DataContainer> resource)
{
    reader.resource = std::move(resource);
    if (!reader.resource)
        return;
    if (reader.resource->Status() != 0) {
        reader.status = reader.resource->Status();
        return;
    }
    reader.memory.base = reader.resource->Data();
    reader.memory.size = reader.resource->Size();
    reader.memory.position = reader.memory.base;
    reader.memory.status = 0;

    zlib_filefunc64_def functions{};
    FillZipMemoryFunctions(functions);
    // minizip copies the function table but keeps the address of reader.memory, so the table may
    // be local while the reader must stay in place as long as the archive is open.
    reader.archive = unzOpen2_64(&reader.memory, &functions);
    if (!reader.archive) {
        reader.status = ZipReader::ArchiveOpenFailed;
        return;
    }
    for (int step = unzGoToFirstFile(reader.archive); step == UNZ_OK; step = unzGoToNextFile(reader.archive)) {
        // minizip leaves the buffer unterminated for a name that fills it: the name is cut there.
        char name[260];
        unz_file_info64 info{};
        // An entry that cannot be described is left out of the list, and the walk goes on with the
        // next one.
        if (unzGetCurrentFileInfo64(reader.archive, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            continue;
        reader.entries.push_back(Utf8ToWide(std::string(name, strnlen(name, sizeof name))));
    }
}

namespace {

// ReadZipEntry's steps under the reader's lock.
bool ReadLockedZipEntry(ZipReader& reader, const std::wstring& name, std::vector<uint8_t>& out)
{
    // One leading slash is dropped, so /a/b.txt is looked up as a/b.txt.
    const wchar_t* shown = name.c_str();
    if (*shown == L'/')
        ++shown;
    const std::string utf8 = WideToUtf8(shown);

    // The 2 asks minizip for a comparison that ignores case. A reader without an archive gets an
    // error code here and so takes the same path as a missing entry.
    const int located = reader.archive ? unzLocateFile(reader.archive, utf8.c_str(), 2) : UNZ_PARAMERROR;
    if (located != UNZ_OK) {
        LogZipMessage(ZipLogCategory, L"ZIP: Can't locate [%s] in zip, error %d.", shown, located);
        reader.status = ZipReader::EntryNotFound;
        return false;
    }
    unz_file_info64 info{};
    const int described = unzGetCurrentFileInfo64(reader.archive, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (described != UNZ_OK) {
        LogZipMessage(ZipLogCategory, L"ZIP: Can't get info from zip for [%s], error %d.", shown, described);
        reader.status = ZipReader::EntryOpenFailed;
        return false;
    }
    const int opened = unzOpenCurrentFile(reader.archive);
    if (opened != UNZ_OK) {
        LogZipMessage(ZipLogCategory, L"ZIP: Can't open [%s] from zip, error %d.", shown, opened);
        reader.status = ZipReader::EntryOpenFailed;
        return false;
    }

    const uint32_t size = static_cast<uint32_t>(info.uncompressed_size);
    // Starting from a negative code makes an exception in resize count as a failed read below.
    int read = UNZ_ERRNO;
    try {
        out.resize(size);
        // An empty entry passes a null buffer with length 0; the result 0 is not negative, so it
        // succeeds with out empty.
        read = unzReadCurrentFile(reader.archive, size ? out.data() : nullptr, size);
    } catch (const std::exception&) {
        // A recorded size that cannot be held (bad_alloc, or length_error beyond what a vector
        // may hold) counts as a failed read; the entry is still closed below.
    }
    // The entry is closed before the read result is examined, so that success and failure alike
    // leave none open for the next call.
    const int closed = unzCloseCurrentFile(reader.archive);
    if (closed != UNZ_OK)
        LogZipMessage(ZipLogCategory, L"ZIP: Can't close [%s] in zip, error %d.", shown, closed);
    if (read < 0) {
        LogZipMessage(ZipLogCategory, L"ZIP: Read [%s] from zip is empty.", shown);
        reader.status = ZipReader::ReadFailed;
        out.clear();
        return false;
    }
    reader.status = ZipReader::Ok;
    return true;
}

}  // namespace

bool ReadZipEntry(ZipReader& reader, const std::wstring& name, std::vector<uint8_t>& out)
{
    // Locating, opening and reading all move the archive's single current entry, so the lock has
    // to cover the whole sequence.
    CriticalSectionGuard guard(reader.lock);
    out.clear();
    try {
        return ReadLockedZipEntry(reader, name, out);
    } catch (const std::exception&) {
        // Only the name's conversion is left to fail here; no entry is open.
        reader.status = ZipReader::ReadFailed;
        out.clear();
        return false;
    }
}

// Discards the message; a failed read reaches the caller through the return value and
// reader.status.
void LogZipMessage(int, const wchar_t*, ...)
{
}
