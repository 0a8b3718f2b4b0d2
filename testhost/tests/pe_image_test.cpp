/*
 * Builds small 32-bit PE images in memory and checks what ReadPeImage reports for them, whole and
 * damaged. BuildImage turns an ImageContent into file bytes and records in a Layout where things
 * ended up. The damage functions use that Layout to patch single fields before the image is read,
 * so the Layout must come from the same BuildImage call as the bytes. A separate test covers the
 * list of system DLL names.
 */
#include "testhost/pe_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// A minimal 32-bit image: headers, then one section at RVA 0x1000 (file offset 0x200) holding the import
// descriptors, the export directory with its tables, and the names.
struct ImageContent {
    std::vector<std::string> imports;
    std::vector<std::string> exports;
    // Written only when exports is not empty, since the name belongs to the export directory.
    std::string exportDllName = "test.dll";
    bool dll = true;
};

// Positions in the built file. The optional header follows the 4-byte signature and the 20-byte
// file header: 0x40 + 24 = 0x58. The section table starts at 0x138, and its single 40-byte record
// ends at 0x160, well before the section data at 0x200. BuildImage fills in the last two members.
struct Layout {
    uint32_t pe = 0x40;
    uint32_t optional = 0x58;
    uint32_t directories = 0x58 + 96;
    uint32_t sectionTable = 0x58 + 224;
    uint32_t sectionFile = 0x200;
    uint32_t sectionRva = 0x1000;
    uint32_t exportDirectory = 0; // offset inside the section
    uint32_t lastName = 0;        // offset inside the section of the last name written
};

// Little-endian, as PE fields are. Bits above the low 16 are dropped, and the vector must already
// reach past at + 1.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}

// Builds the section first, because the headers need its size and the offsets inside it. An offset
// s in the section is RVA 0x1000 + s in memory and 0x200 + s in the file.
std::vector<uint8_t> BuildImage(const ImageContent& content, Layout& layout) {
    std::vector<uint8_t> section;
    // Appends n zero bytes and returns their offset. Offsets are used rather than pointers because
    // a later resize may move the storage.
    auto reserve = [&](size_t n) {
        size_t at = section.size();
        section.resize(at + n, 0);
        return uint32_t(at);
    };
    // Appends the string with its NUL and returns its RVA, ready to be stored in a table. lastName
    // keeps only the latest call.
    auto text = [&](const std::string& s) {
        uint32_t at = reserve(s.size() + 1);
        std::memcpy(&section[at], s.data(), s.size());
        layout.lastName = at;
        return layout.sectionRva + at;
    };
    // One descriptor more than there are imports: the zeroed 20 bytes at the end terminate the
    // list. Three imports take 80 bytes, so the export directory then starts at offset 80.
    const uint32_t descriptors = reserve((content.imports.size() + 1) * 20);
    uint32_t exportDirectory = 0, functions = 0, names = 0, ordinals = 0;
    if (!content.exports.empty()) {
        // The directory and its three tables are reserved before any text, so their offsets are
        // fixed when the names are appended behind them.
        exportDirectory = reserve(40);
        functions = reserve(content.exports.size() * 4);
        names = reserve(content.exports.size() * 4);
        ordinals = reserve(content.exports.size() * 2);
    }
    layout.exportDirectory = exportDirectory;
    for (size_t i = 0; i < content.imports.size(); ++i) {
        const uint32_t name = text(content.imports[i]);
        Put32(section, descriptors + i * 20 + 12, name);
        Put32(section, descriptors + i * 20 + 16, layout.sectionRva); // a thunk table, not read
    }
    if (!content.exports.empty()) {
        // text() grows the section while the arguments are evaluated. That is harmless, as Put32
        // takes the vector by reference and an offset into it.
        Put32(section, exportDirectory + 12, text(content.exportDllName));
        // From here on the fields are the ordinal base, the number of functions, the number of
        // names, and the RVAs of the function, name and ordinal tables.
        Put32(section, exportDirectory + 16, 1);
        Put32(section, exportDirectory + 20, uint32_t(content.exports.size()));
        Put32(section, exportDirectory + 24, uint32_t(content.exports.size()));
        Put32(section, exportDirectory + 28, layout.sectionRva + functions);
        Put32(section, exportDirectory + 32, layout.sectionRva + names);
        Put32(section, exportDirectory + 36, layout.sectionRva + ordinals);
        for (size_t i = 0; i < content.exports.size(); ++i) {
            Put32(section, functions + i * 4, layout.sectionRva + 0x10 * uint32_t(i + 1));
            Put32(section, names + i * 4, text(content.exports[i]));
            // Entry i holds i, so name i belongs to function i. The values are indexes into the
            // function table, without the ordinal base.
            Put16(section, ordinals + i * 2, uint32_t(i));
        }
    }

    std::vector<uint8_t> file(layout.sectionFile, 0);
    file[0] = 'M';
    file[1] = 'Z';
    // The DOS header's field at 0x3C holds the file offset of the PE signature.
    Put32(file, 0x3C, layout.pe);
    Put32(file, layout.pe, 0x00004550);
    Put16(file, layout.pe + 4, 0x14C);
    Put16(file, layout.pe + 6, 1);
    // 224 bytes: 96 for the fixed fields of a 32-bit optional header and 16 directories of 8 bytes
    // each.
    Put16(file, layout.pe + 20, 224);
    // The two values differ in bit 0x2000, which marks a DLL.
    Put16(file, layout.pe + 22, content.dll ? 0x2102 : 0x0102);
    // 0x10B marks the 32-bit form of the optional header, hence the directories at offset 96.
    Put16(file, layout.optional, 0x10B);
    Put32(file, layout.optional + 28, 0x10000000);
    Put32(file, layout.optional + 92, 16);
    if (!content.exports.empty()) {
        // Directory 0 is the export directory. Without exports it stays zero, which is how an
        // image says that it has none.
        Put32(file, layout.directories + 0, layout.sectionRva + exportDirectory);
        Put32(file, layout.directories + 4, 40);
    }
    Put32(file, layout.directories + 8, layout.sectionRva + descriptors);
    Put32(file, layout.directories + 12, uint32_t((content.imports.size() + 1) * 20));
    std::memcpy(&file[layout.sectionTable], ".rdata", 6);
    // Virtual and raw size are both the exact section size, without padding to an alignment. The
    // file therefore ends with the NUL of the last name, which the "last name without its NUL"
    // case cuts off.
    Put32(file, layout.sectionTable + 8, uint32_t(section.size()));
    Put32(file, layout.sectionTable + 12, layout.sectionRva);
    Put32(file, layout.sectionTable + 16, uint32_t(section.size()));
    Put32(file, layout.sectionTable + 20, layout.sectionFile);
    file.insert(file.end(), section.begin(), section.end());
    return file;
}

// Has exactly one export, which the damage cases count on: a name count of 2 is already too many.
const ImageContent kPlugInLike = {
    {"KERNEL32.dll", "USER32.dll", "msvcrt.dll"}, {"CreatePlugIn"}, "msFreelancerCmpImport.dll", true};

TEST(PeImage, ReadsImportsAndExportsOfAWellFormedImage) {
    Layout layout;
    const std::vector<uint8_t> file = BuildImage(kPlugInLike, layout);
    PeImageInfo info;
    std::string error;
    ASSERT_TRUE(ReadPeImage(file, info, error)) << error;
    EXPECT_EQ(info.machine, 0x14C);
    EXPECT_FALSE(info.pe32Plus);
    EXPECT_TRUE(info.isDll);
    EXPECT_EQ(info.importedDlls, kPlugInLike.imports);
    EXPECT_TRUE(info.delayLoadedDlls.empty());
    EXPECT_EQ(info.exportDllName, "msFreelancerCmpImport.dll");
    EXPECT_EQ(info.exportedNames, kPlugInLike.exports);
    EXPECT_EQ(info.exportedFunctions, 1u);
}

// The export directory entry is zero here, so the export fields must stay empty and the read must
// still succeed.
TEST(PeImage, ProgramWithoutExportsHasNone) {
    Layout layout;
    const std::vector<uint8_t> file = BuildImage({{"KERNEL32.dll"}, {}, "", false}, layout);
    PeImageInfo info;
    std::string error;
    ASSERT_TRUE(ReadPeImage(file, info, error)) << error;
    EXPECT_FALSE(info.isDll);
    EXPECT_EQ(info.importedDlls, std::vector<std::string>{"KERNEL32.dll"});
    EXPECT_TRUE(info.exportDllName.empty());
    EXPECT_TRUE(info.exportedNames.empty());
    EXPECT_EQ(info.exportedFunctions, 0u);
}

TEST(PeImage, ExportsManyNamesInTableOrder) {
    Layout layout;
    // The names are deliberately not in alphabetical order, so a reader that sorted them would
    // fail.
    const ImageContent content = {{"KERNEL32.dll"}, {"b", "a", "CreatePlugIn"}, "x.dll", true};
    PeImageInfo info;
    std::string error;
    ASSERT_TRUE(ReadPeImage(BuildImage(content, layout), info, error)) << error;
    EXPECT_EQ(info.exportedNames, content.exports);
    EXPECT_EQ(info.exportedFunctions, 3u);
}

struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&, const Layout&)> apply;
    const char* error;
};

TEST(PeImage, RejectsDamagedImages) {
    // Each error text must match in full. When the section's raw data lies outside the file, both
    // directories are unreachable, and the expected text shows that the export directory is looked
    // up first. The cut NUL hits an exported name because BuildImage writes those names last.
    const Damage cases[] = {
        {"no MZ", [](std::vector<uint8_t>& f, const Layout&) { f[1] = 'X'; }, "no MZ header"},
        {"shorter than the DOS header", [](std::vector<uint8_t>& f, const Layout&) { f.resize(40); },
         "no MZ header"},
        {"PE header past the end", [](std::vector<uint8_t>& f, const Layout&) { Put32(f, 0x3C, 0x7FFFFFF0); },
         "no PE signature"},
        {"wrong PE signature", [](std::vector<uint8_t>& f, const Layout& l) { f[l.pe + 1] = 'X'; },
         "no PE signature"},
        {"unknown optional header",
         [](std::vector<uint8_t>& f, const Layout& l) { Put16(f, l.optional, 0x107); },
         "unknown optional header"},
        {"optional header too short",
         [](std::vector<uint8_t>& f, const Layout& l) { Put16(f, l.pe + 20, 64); },
         "optional header too short"},
        {"section table past the end",
         [](std::vector<uint8_t>& f, const Layout& l) { Put16(f, l.pe + 6, 60000); },
         "section table outside the file"},
        {"import directory in no section",
         [](std::vector<uint8_t>& f, const Layout& l) { Put32(f, l.directories + 8, 0x90000); },
         "import directory outside the file"},
        {"import name in no section",
         [](std::vector<uint8_t>& f, const Layout& l) { Put32(f, l.sectionFile + 12, 0x90000); },
         "import name outside the file"},
        {"last name without its NUL",
         [](std::vector<uint8_t>& f, const Layout& l) {
             // the section's raw size still covers the cut name, which now runs to the end of the file
             f.resize(f.size() - 1);
             (void)l;
         },
         "exported name outside the file"},
        {"more names than functions",
         [](std::vector<uint8_t>& f, const Layout& l) {
             // Offset 24 of the export directory is the number of names: 2 names against 1
             // function.
             Put32(f, l.sectionFile + l.exportDirectory + 24, 2);
         },
         "export counts out of range"},
        {"export name table in no section",
         [](std::vector<uint8_t>& f, const Layout& l) {
             // Offset 32 is the RVA of the name table, and 0x90000 lies in no section.
             Put32(f, l.sectionFile + l.exportDirectory + 32, 0x90000);
         },
         "export name table outside the file"},
        {"section raw data past the end",
         [](std::vector<uint8_t>& f, const Layout& l) { Put32(f, l.sectionTable + 20, 0x7FFF0000); },
         "export directory outside the file"},
    };
    for (const Damage& damage : cases) {
        // Image and layout are built anew for each case, so damage does not add up.
        Layout layout;
        std::vector<uint8_t> file = BuildImage(kPlugInLike, layout);
        damage.apply(file, layout);
        PeImageInfo info;
        std::string error;
        EXPECT_FALSE(ReadPeImage(file, info, error)) << damage.what;
        EXPECT_EQ(error, damage.error) << damage.what;
    }
}

TEST(PeImage, SystemDllsAreKnownByNameWithoutRegardToCase) {
    // The match needs the whole file name with its extension: "kernel32" alone is not known. The
    // GCC runtime DLLs count as not system, so an import of one of them fails the test of the
    // built images.
    const struct {
        const char* name;
        bool system;
    } cases[] = {
        {"KERNEL32.dll", true},         {"user32.DLL", true},       {"msvcrt.dll", true},
        {"COMDLG32.dll", true},         {"libstdc++-6.dll", false}, {"libgcc_s_dw2-1.dll", false},
        {"libwinpthread-1.dll", false}, {"flhoststub.dll", false},  {"kernel32", false},
        {"ucrtbase.dll", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSystemDll(c.name), c.system) << c.name;
}

} // namespace
