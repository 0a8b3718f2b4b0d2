// A small reader of Windows PE images (DLLs and programs): the DLLs an image imports and the names it
// exports. Every offset is checked against the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PeImageInfo {
    uint16_t machine = 0;  // 0x14c: 32-bit x86
    bool pe32Plus = false; // 64-bit optional header
    bool isDll = false;
    std::vector<std::string> importedDlls;    // from the import directory, in table order
    std::vector<std::string> delayLoadedDlls; // from the delay-load directory
    std::string exportDllName;                // name in the export directory; empty when there is none
    std::vector<std::string> exportedNames;   // exported by name, in table order
    uint32_t exportedFunctions = 0;           // entries of the export address table that are in use
};

// False, with a reason, when the bytes are not a well-formed PE image or a table lies outside the file.
bool ReadPeImage(const std::vector<uint8_t>& file, PeImageInfo& info, std::string& error);

// Whether a DLL name is one of Windows' own libraries, which every installation has (case-insensitive).
bool IsSystemDll(const std::string& name);
