#pragma once
// What a PE file (a DLL or its separate debug file) holds on disk, read from its bytes: the
// section table, with long section names resolved through the COFF string table, and the GNU
// debug link that ties a stripped DLL to its debug file. And the check that a built DLL is the
// shipped form: no debug sections, and a debug link naming its debug file in the ".debug" folder
// beside it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct PeSection {
    std::string name;
    uint32_t virtualAddress = 0;
    uint32_t virtualSize = 0;
    uint32_t rawOffset = 0;
    uint32_t rawSize = 0;
};

// The sections of a PE file's bytes in table order; empty when the bytes are not a PE file.
std::vector<PeSection> ReadPeSections(const std::string& image);
// The bytes that a section holds in the file (at most its virtual size); empty when they lie
// outside the file.
std::string PeSectionBytes(const std::string& image, const PeSection& section);

// The contents of a ".gnu_debuglink" section: the debug file's name, a NUL, padding to four
// bytes and the CRC-32 of the debug file's bytes (little-endian).
struct DebugLink {
    std::string fileName;
    uint32_t crc = 0;
};
// The debug link of a PE file's bytes; none when it has no well-formed ".gnu_debuglink" section.
std::optional<DebugLink> ReadDebugLink(const std::string& image);
// The checksum a debug link holds: the CRC-32 of zlib and of gdb.
uint32_t DebugFileCrc(const std::string& bytes);

// The debug file that a DLL's link names in the ".debug" folder beside the DLL.
std::wstring LinkedDebugFilePath(const std::wstring& dllPath, const DebugLink& link);

// Checks the built DLL at the path as it is shipped: no ".debug_*" section; a debug link whose
// name is the DLL's file name with ".debug" appended; that file in the ".debug" folder beside
// the DLL, its CRC-32 the link's, holding the DWARF sections and the same code and data sections
// at the same addresses as the DLL.
void ExpectShippedDllWithLinkedDebugFile(const std::wstring& dllPath);
