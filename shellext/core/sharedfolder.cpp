#include "shellext/core/sharedfolder.h"

#include "common/benccodec.h"
#include "common/bencode.h"
#include "common/handle.h"

#include <windows.h>

#include <exception>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr wchar_t kMarkerSuffix[] = L"\\.quenda\\ID";
constexpr wchar_t kIdentityStream[] = L"com.marveth.Quenda";
constexpr wchar_t kLegacyIdentityStream[] = L"_TYPE";
constexpr wchar_t kStatusStream[] = L"com.marveth.Quenda";
constexpr wchar_t kLegacyStatusStream[] = L"com.lumrand.quenda";
constexpr wchar_t kDownloadStream[] = L"LQADOWN";

// A stream of a file, open for reading; null when it cannot be opened.
std::shared_ptr<QuendaHandle> OpenStreamForReading(const std::wstring& file, const wchar_t* stream)
{
    std::shared_ptr<QuendaHandle> handle =
        CreateHandleForPath(file + L"\\" + stream, kHandleKindStream);
    if (!handle || !handle->Open(kOpenModeRead, false))
        return nullptr;
    return handle;
}

// The first of the two streams that opens; null when neither does.
std::shared_ptr<QuendaHandle> OpenFirstStream(const std::wstring& file, const wchar_t* first,
                                              const wchar_t* second)
{
    std::shared_ptr<QuendaHandle> handle = OpenStreamForReading(file, first);
    return handle ? handle : OpenStreamForReading(file, second);
}

// Reads the whole open stream in one read; false, before anything is allocated, when it is larger
// than a record can be (an unknown size, which the handle answers as 0xFFFFFFFF, is too), and
// false when the memory cannot be had. An empty stream gives an empty buffer and true.
bool ReadWholeStream(QuendaHandle& handle, std::vector<char>& bytes)
{
    const uint64_t size = handle.GetSize();
    if (size > kMaxRecordStreamSize)
        return false;
    try {
        bytes.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (size == 0)
        return true;
    const uint32_t read = handle.Read(bytes.data(), bytes.size());
    bytes.resize(read);
    return true;
}

// Parses bytes into a value that starts as an empty dictionary; the parse's outcome is not
// looked at, so garbage leaves a value with no entries.
void ParseRecord(const std::vector<char>& bytes, BencEntity& value)
{
    value.MakeDict();
    if (!bytes.empty())
        ParseBencode(bytes.data(), value, bytes.data() + bytes.size());
}

}  // namespace

bool IsSharedFolderRoot(const std::wstring& path)
{
    try {
        const std::wstring marker = path + kMarkerSuffix;
        const DWORD attributes = GetFileAttributesW(marker.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    } catch (const std::exception&) {
        return false;
    }
}

std::wstring FindSharedFolderRoot(const std::wstring& path)
{
    try {
        std::wstring current = path;
        for (;;) {
            const size_t separator = current.rfind(L'\\');
            if (separator == std::wstring::npos)
                return std::wstring();
            current.erase(separator);
            if (IsSharedFolderRoot(current))
                return current;
        }
    } catch (const std::exception&) {
        return std::wstring();
    }
}

bool ReadFolderIdentity(const std::wstring& root, FolderIdentity& identity)
{
    try {
        const std::wstring marker = root + kMarkerSuffix;
        std::shared_ptr<QuendaHandle> stream = OpenFirstStream(marker, kIdentityStream, kLegacyIdentityStream);
        if (!stream)
            return false;
        std::vector<char> bytes;
        BencEntity record;
        if (ReadWholeStream(*stream, bytes))
            ParseRecord(bytes, record);
        identity.type = GetIntField(record, "type");
        identity.selective = GetIntField(record, "mode") != 0;
        identity.removeFromAllDisabled = GetIntField(record, "disable_remove_from_all_devices") != 0;
        identity.owner = GetOwnerField(record);
        return true;
    } catch (const std::exception&) {
        // Explorer's thread gets the zero values rather than an exception.
        identity = FolderIdentity();
        return false;
    }
}

PlaceholderStatus GetPlaceholderStatus(const std::wstring& path)
{
    PlaceholderStatus status;
    try {
        std::shared_ptr<QuendaHandle> stream = OpenFirstStream(path, kStatusStream, kLegacyStatusStream);
        if (stream) {
            std::vector<char> bytes;
            if (!ReadWholeStream(*stream, bytes) || bytes.empty())
                return status;
            BencEntity record;
            if (!ParseBencode(bytes.data(), record, bytes.data() + bytes.size()) || !record.AsDict())
                return status;
            if (FindDictEntry(record, "lqa_status"))
                status.percent = RoundStatusPercent(static_cast<int32_t>(GetStatusField(record)));
            if (FindDictEntry(record, "lqa_type"))
                status.isFolder = GetIntField(record, "lqa_type") == 2;
            return status;
        }
        std::shared_ptr<QuendaHandle> number = OpenStreamForReading(path, kDownloadStream);
        if (!number)
            return status;
        unsigned char bytes[8] = {};
        if (number->Read(bytes, sizeof(bytes)) != sizeof(bytes))
            return status;
        const uint32_t low = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                             static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        status.percent = RoundStatusPercent(static_cast<int32_t>(low));
    } catch (const std::exception&) {
        return PlaceholderStatus();
    }
    return status;
}

int32_t RoundStatusPercent(int32_t value)
{
    if (value == -1)
        return -1;
    const uint32_t rounded = static_cast<uint32_t>(value) / 5 * 5;
    const int32_t signedRounded = static_cast<int32_t>(rounded);
    return signedRounded > 100 ? 100 : signedRounded;
}
