#include "tests/support/peimage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "common/textconv.h"
#include "tests/support/tempfolder.h"

namespace {

constexpr size_t kSymbolRecordSize = 18;  // one COFF symbol-table record

template <class T>
bool ReadAt(const std::string& bytes, size_t offset, T& value)
{
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T))
        return false;
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return true;
}

// A section's name: up to eight bytes, or "/n" for the text at offset n of the string table,
// which follows the COFF symbol table.
std::string SectionName(const std::string& image, const char (&field)[IMAGE_SIZEOF_SHORT_NAME],
                        const IMAGE_FILE_HEADER& file)
{
    const std::string shortName(field, strnlen(field, IMAGE_SIZEOF_SHORT_NAME));
    if (shortName.size() < 2 || shortName[0] != '/')
        return shortName;
    const size_t stringTable =
        file.PointerToSymbolTable + static_cast<size_t>(file.NumberOfSymbols) * kSymbolRecordSize;
    const size_t offset = stringTable + std::strtoul(shortName.c_str() + 1, nullptr, 10);
    if (file.PointerToSymbolTable == 0 || offset >= image.size())
        return shortName;
    return std::string(image.c_str() + offset, strnlen(image.c_str() + offset, image.size() - offset));
}

}  // namespace

std::vector<PeSection> ReadPeSections(const std::string& image)
{
    std::vector<PeSection> sections;
    IMAGE_DOS_HEADER dos{};
    DWORD signature = 0;
    IMAGE_FILE_HEADER file{};
    if (!ReadAt(image, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        !ReadAt(image, dos.e_lfanew, signature) || signature != IMAGE_NT_SIGNATURE ||
        !ReadAt(image, dos.e_lfanew + sizeof(signature), file))
        return sections;
    const size_t table =
        dos.e_lfanew + sizeof(signature) + sizeof(file) + file.SizeOfOptionalHeader;
    for (WORD i = 0; i < file.NumberOfSections; ++i) {
        IMAGE_SECTION_HEADER header{};
        if (!ReadAt(image, table + i * sizeof(header), header))
            return {};
        char name[IMAGE_SIZEOF_SHORT_NAME];
        std::memcpy(name, header.Name, sizeof(name));
        sections.push_back({SectionName(image, name, file), header.VirtualAddress,
                            header.Misc.VirtualSize, header.PointerToRawData, header.SizeOfRawData});
    }
    return sections;
}

std::string PeSectionBytes(const std::string& image, const PeSection& section)
{
    const size_t size = section.virtualSize < section.rawSize ? section.virtualSize : section.rawSize;
    if (section.rawOffset > image.size() || image.size() - section.rawOffset < size)
        return std::string();
    return image.substr(section.rawOffset, size);
}

std::optional<DebugLink> ReadDebugLink(const std::string& image)
{
    for (const PeSection& section : ReadPeSections(image)) {
        if (section.name != ".gnu_debuglink")
            continue;
        const std::string bytes = PeSectionBytes(image, section);
        const size_t end = bytes.find('\0');
        if (end == std::string::npos || end == 0)
            return std::nullopt;
        const size_t crcOffset = (end + 1 + 3) / 4 * 4;
        DebugLink link;
        link.fileName = bytes.substr(0, end);
        if (!ReadAt(bytes, crcOffset, link.crc))
            return std::nullopt;
        return link;
    }
    return std::nullopt;
}

uint32_t DebugFileCrc(const std::string& bytes)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most uInt bytes per call; a debug file fits in one.
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    return static_cast<uint32_t>(crc);
}

std::wstring LinkedDebugFilePath(const std::wstring& dllPath, const DebugLink& link)
{
    return dllPath.substr(0, dllPath.rfind(L'\\') + 1) + L".debug\\" + Utf8ToWide(link.fileName);
}

void ExpectShippedDllWithLinkedDebugFile(const std::wstring& dllPath)
{
    const std::string image = ReadBytes(dllPath);
    const std::vector<PeSection> sections = ReadPeSections(image);
    ASSERT_FALSE(sections.empty()) << "not a PE file";
    for (const PeSection& section : sections)
        EXPECT_NE(section.name.rfind(".debug", 0), 0u) << "debug section " << section.name;

    const std::optional<DebugLink> link = ReadDebugLink(image);
    ASSERT_TRUE(link.has_value()) << "no .gnu_debuglink section";
    const std::wstring dllName = dllPath.substr(dllPath.rfind(L'\\') + 1);
    EXPECT_EQ(link->fileName, WideToUtf8(dllName) + ".debug");

    const std::string debugFile = ReadBytes(LinkedDebugFilePath(dllPath, *link));
    ASSERT_FALSE(debugFile.empty()) << "the linked debug file is missing";
    EXPECT_EQ(DebugFileCrc(debugFile), link->crc);

    const std::vector<PeSection> debugSections = ReadPeSections(debugFile);
    auto find = [&debugSections](const std::string& name) -> const PeSection* {
        for (const PeSection& section : debugSections)
            if (section.name == name)
                return &section;
        return nullptr;
    };
    for (const char* dwarf : {".debug_info", ".debug_line", ".debug_abbrev"}) {
        const PeSection* section = find(dwarf);
        ASSERT_NE(section, nullptr) << dwarf;
        EXPECT_FALSE(PeSectionBytes(debugFile, *section).empty()) << dwarf;
    }
    // The debug file describes this very image: its sections lie where the DLL's do.
    for (const PeSection& section : sections) {
        if (section.name == ".gnu_debuglink")
            continue;
        SCOPED_TRACE(section.name);
        const PeSection* counterpart = find(section.name);
        ASSERT_NE(counterpart, nullptr);
        EXPECT_EQ(counterpart->virtualAddress, section.virtualAddress);
        EXPECT_EQ(counterpart->virtualSize, section.virtualSize);
    }
}
