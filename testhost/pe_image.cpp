/*
 * Parses a PE image held in memory and gathers its machine type, exports, imports and delay-loaded
 * imports. ReadPeImage walks the headers and the section table, then builds an Image over a
 * bounds-checking Reader and passes it to the three directory readers. Those work with addresses
 * relative to the image base, which Image turns into file offsets before anything is read. The
 * first failure ends the parse with its reason in error, while info keeps what was gathered until
 * then. IsSystemDll takes no part in parsing and only compares a name with a fixed list.
 */
#include "testhost/pe_image.h"

#include <algorithm>
#include <cctype>

namespace {

// Reads little-endian numbers from the file's bytes. U16 and U32 check nothing themselves, so Has
// must have confirmed the range first. The vector is held by reference and must outlive the
// reader.
class Reader {
  public:
    explicit Reader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    bool Has(uint64_t offset, uint64_t count) const {
        // Subtracting after the first test avoids the wrap-around that offset + count could have.
        // In a file of 100 bytes, offset 90 with count 20 compares 20 with 10 and fails.
        return offset <= m_bytes.size() && count <= m_bytes.size() - offset;
    }
    uint16_t U16(uint64_t at) const { return uint16_t(m_bytes[at] | m_bytes[at + 1] << 8); }
    uint32_t U32(uint64_t at) const { return uint32_t(U16(at)) | uint32_t(U16(at + 2)) << 16; }
    // NUL-terminated text; false when no NUL comes before the end of the file.
    bool Text(uint64_t at, std::string& out) const {
        if (at >= m_bytes.size()) return false;
        auto begin = m_bytes.begin() + long(at);
        auto end = std::find(begin, m_bytes.end(), uint8_t(0));
        if (end == m_bytes.end()) return false;
        out.assign(begin, end);
        return true;
    }

  private:
    const std::vector<uint8_t>& m_bytes;
};

// ReadPeImage fills these by position, so the order of the fields matters there.
struct Section {
    uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

// Translates addresses of the loaded image into positions in the file. It owns the section list
// but only refers to the reader, which must outlive it.
class Image {
  public:
    Image(const Reader& reader, std::vector<Section> sections)
        : m_reader(reader), m_sections(std::move(sections)) {}

    // File offset of an address relative to the image base, when `count` bytes from there are in the file.
    bool Offset(uint32_t rva, uint32_t count, uint64_t& offset) const {
        for (const Section& s : m_sections) {
            // Either size can be the larger: the virtual one when the section ends in zero-filled
            // memory, the raw one when the file data is padded.
            const uint32_t span = std::max(s.virtualSize, s.rawSize);
            if (rva < s.virtualAddress || rva - s.virtualAddress >= span) continue;
            const uint64_t within = rva - s.virtualAddress;
            // The zero-filled tail has no bytes in the file. With virtualAddress 0x1000,
            // virtualSize 0x300, rawOffset 0x400 and rawSize 0x200, address 0x1010 gives offset
            // 0x410, while 0x1200 is refused.
            if (within + count > s.rawSize) return false;
            offset = s.rawOffset + within;
            return m_reader.Has(offset, count);
        }
        return false;
    }
    bool Text(uint32_t rva, std::string& out) const {
        uint64_t at;
        // The length is still unknown, so only the first byte is located here; the reader then
        // searches for the NUL.
        return Offset(rva, 1, at) && m_reader.Text(at, out);
    }
    const Reader& reader() const { return m_reader; }

  private:
    const Reader& m_reader;
    std::vector<Section> m_sections;
};

// Appends one name for each descriptor, duplicates included. The size only tells whether there is
// a directory; an all-zero descriptor ends the walk.
bool ReadImports(const Image& image, uint32_t rva, uint32_t size, std::vector<std::string>& dlls,
                 std::string& error) {
    if (rva == 0 || size == 0) return true;
    constexpr uint32_t kDescriptor = 20;
    for (uint32_t at = rva;; at += kDescriptor) {
        uint64_t offset;
        // The comma expression stores the reason and then gives false as the return value.
        if (!image.Offset(at, kDescriptor, offset)) return error = "import directory outside the file", false;
        const Reader& r = image.reader();
        bool empty = true;
        for (uint32_t i = 0; i < kDescriptor; i += 4)
            empty = empty && r.U32(offset + i) == 0;
        if (empty) return true;
        std::string name;
        if (!image.Text(r.U32(offset + 12), name)) return error = "import name outside the file", false;
        dlls.push_back(name);
        // Bounds the walk when no empty descriptor turns up: the 4097th name makes it fail.
        if (dlls.size() > 4096) return error = "import directory without end", false;
    }
}

bool ReadDelayImports(const Image& image, uint32_t rva, uint32_t size, uint32_t imageBase,
                      std::vector<std::string>& dlls, std::string& error) {
    if (rva == 0 || size == 0) return true;
    constexpr uint32_t kDescriptor = 32;
    for (uint32_t at = rva;; at += kDescriptor) {
        uint64_t offset;
        if (!image.Offset(at, kDescriptor, offset))
            return error = "delay-load directory outside the file", false;
        const Reader& r = image.reader();
        // With an image base of 0x10000000, an old-form name field of 0x10002040 becomes 0x2040;
        // with bit 0 set the field is used unchanged.
        const uint32_t attributes = r.U32(offset), nameField = r.U32(offset + 4);
        // Here a zero name field alone ends the table, whereas ReadImports wants all 20 bytes to
        // be zero.
        if (nameField == 0) return true;
        // Bit 0 clear: the old form, which holds addresses rather than offsets from the image base.
        const uint32_t nameRva = (attributes & 1) ? nameField : nameField - imageBase;
        std::string name;
        if (!image.Text(nameRva, name)) return error = "delay-load name outside the file", false;
        dlls.push_back(name);
        if (dlls.size() > 4096) return error = "delay-load directory without end", false;
    }
}

bool ReadExports(const Image& image, uint32_t rva, uint32_t size, PeImageInfo& info, std::string& error) {
    if (rva == 0 || size == 0) return true;
    uint64_t offset;
    if (!image.Offset(rva, 40, offset)) return error = "export directory outside the file", false;
    const Reader& r = image.reader();
    if (!image.Text(r.U32(offset + 12), info.exportDllName))
        return error = "export name outside the file", false;
    const uint32_t functions = r.U32(offset + 20), names = r.U32(offset + 24);
    const uint32_t functionTable = r.U32(offset + 28), nameTable = r.U32(offset + 32);
    // The limit also keeps the byte counts below small: 65536 entries of 4 bytes are 262144, far
    // from overflowing 32 bits.
    if (functions > 65536 || names > functions) return error = "export counts out of range", false;
    uint64_t at;
    if (functions && !image.Offset(functionTable, functions * 4, at))
        return error = "export address table outside the file", false;
    // A zero entry is an unused ordinal. If ordinals 1 and 3 of a table starting at 1 are used, it
    // has three entries and counts 2.
    for (uint32_t i = 0; i < functions; ++i)
        info.exportedFunctions += r.U32(at + i * 4) != 0;
    if (names && !image.Offset(nameTable, names * 4, at))
        return error = "export name table outside the file", false;
    for (uint32_t i = 0; i < names; ++i) {
        std::string name;
        if (!image.Text(r.U32(at + i * 4), name)) return error = "exported name outside the file", false;
        info.exportedNames.push_back(name);
    }
    return true;
}

} // namespace

bool ReadPeImage(const std::vector<uint8_t>& file, PeImageInfo& info, std::string& error) {
    info = PeImageInfo();
    const Reader r(file);
    // The 64 bytes cover the whole DOS header, including the offset of the PE header read from
    // 0x3C.
    if (!r.Has(0, 64) || file[0] != 'M' || file[1] != 'Z') return error = "no MZ header", false;
    const uint32_t pe = r.U32(0x3C);
    // 24 bytes are the 4-byte signature and the 20-byte file header, so the fixed reads up to pe +
    // 22 need no further check.
    if (!r.Has(pe, 24) || r.U32(pe) != 0x00004550) return error = "no PE signature", false;
    info.machine = r.U16(pe + 4);
    const uint16_t sectionCount = r.U16(pe + 6);
    const uint16_t optionalSize = r.U16(pe + 20);
    info.isDll = (r.U16(pe + 22) & 0x2000) != 0;
    const uint64_t optional = pe + 24;
    if (!r.Has(optional, optionalSize) || optionalSize < 2)
        return error = "optional header outside the file", false;
    const uint16_t magic = r.U16(optional);
    if (magic != 0x10B && magic != 0x20B) return error = "unknown optional header", false;
    info.pe32Plus = magic == 0x20B;
    const uint32_t directoryCountAt = info.pe32Plus ? 108 : 92;
    if (optionalSize < directoryCountAt + 4) return error = "optional header too short", false;
    const uint32_t imageBase = info.pe32Plus ? 0 : r.U32(optional + 28);
    const uint32_t directoryCount = r.U32(optional + directoryCountAt);
    const uint64_t directories = optional + directoryCountAt + 4;
    // Gives zeros for a directory the header does not hold, which the directory readers take as
    // absent rather than as an error. Both the stated count and the optional header's size must
    // admit the index.
    auto directory = [&](uint32_t index, uint32_t& rva, uint32_t& size) {
        rva = size = 0;
        if (index >= directoryCount || directories + index * 8 + 8 > optional + optionalSize) return;
        rva = r.U32(directories + index * 8);
        size = r.U32(directories + index * 8 + 4);
    };

    std::vector<Section> sections;
    // The section table begins where the optional header ends by its stated size, not by the size
    // usual for its kind.
    const uint64_t table = optional + optionalSize;
    if (!r.Has(table, uint64_t(sectionCount) * 40)) return error = "section table outside the file", false;
    for (uint16_t i = 0; i < sectionCount; ++i) {
        const uint64_t s = table + uint64_t(i) * 40;
        // The header stores each size before its address or offset, the reverse of Section, hence
        // the jumps from 12 back to 8 and from 20 back to 16.
        sections.push_back({r.U32(s + 12), r.U32(s + 8), r.U32(s + 20), r.U32(s + 16)});
    }
    const Image image(r, sections);

    uint32_t rva, size;
    // Directory 0 holds the exports, 1 the imports and 13 the delay-loaded imports.
    directory(0, rva, size);
    if (!ReadExports(image, rva, size, info, error)) return false;
    directory(1, rva, size);
    if (!ReadImports(image, rva, size, info.importedDlls, error)) return false;
    directory(13, rva, size);
    if (!ReadDelayImports(image, rva, size, imageBase, info.delayLoadedDlls, error)) return false;
    return true;
}

// Compares the whole name with its extension: KERNEL32.DLL matches, kernel32 does not.
bool IsSystemDll(const std::string& name) {
    static const char* const kSystem[] = {
        "kernel32.dll", "user32.dll",  "gdi32.dll",    "comdlg32.dll", "shell32.dll",
        "advapi32.dll", "ole32.dll",   "oleaut32.dll", "comctl32.dll", "msvcrt.dll",
        "shlwapi.dll",  "uxtheme.dll", "ntdll.dll",    "version.dll",
    };
    std::string lower = name;
    // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
    // behaviour is undefined.
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* system : kSystem)
        if (lower == system) return true;
    return false;
}
