// Writing material libraries: the "Material library" and "Texture library" folders that DecodeMaterials
// and ExtractTexture read (material_library.cpp, texture_extraction.cpp), as a node tree or a whole file
// (a .mat file, or the libraries a model file carries).
//
// Layout written, under the root:
//   Material library/           when there are materials
//     <material name>/          in the order given; the material's id is NameHash(name)
//       Type      text          the game's shader ("DcDt", "DcDtEcEt", ...), NUL-terminated
//       Dc Ac Ec  floats        each as stored: three (red, green, blue) or four (and alpha)
//       Oc        one float     opacity
//       Dt_name   text          diffuse texture, then Dt_flags (u32) when stored
//       Et_name   text          emissive texture, then Et_flags (u32) when stored
//       ...                     the further entries, unchanged, in the order given
//     Material count  u32       the leaves given beside the materials, after them: the game's files
//                               hold the number of materials (MaterialCountLeaf)
//   Texture library/            when there are textures
//     <texture name>/           the name the materials give ("metal03.tga", "default.dds")
//       MIPS                    a whole DDS file, or MIP0 .. MIPn Targa images: the kept leaves unchanged
//                               in their order, or one MIPS made of pixels (texture_encode.h)
// Only entries that are stored are written: one left out reads back as the decoder's default.
//
// The writer keeps what the decoder finds: it refuses what would read back as something else (two
// materials of one id, two textures of one name, a name that is empty, longer than kMaxNameLength or holds
// a NUL, a material whose name holds "exture library" (the decoder would take it for the texture library),
// a texture name found inside an image leaf's name); textures are written in the order given unless a
// texture's name lies inside an earlier one's (the decoder takes the first folder whose name holds the
// name): then all are written shortest name first, in the order given among names of one length.
//
// Names are bytes: NameHash lower-cases only A-Z, so a byte above 0x7F hashes as itself and two names
// that differ there are two ids.
#pragma once

#include "materials/texture_encode.h"
#include "utf/utf_writer.h"
#include "utf/utf_file.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A texture a material names, with its flags entry ("Dt_flags": 0x40 in the game's files) when stored.
struct TextureSlot {
    std::string name; // empty: no texture named
    std::optional<uint32_t> flags;
};

struct LibraryMaterial {
    std::string name;
    std::optional<std::string> type;
    std::vector<float> dc, ac, ec; // empty: not stored; else 3 or 4 floats
    std::optional<float> oc;
    TextureSlot diffuse;  // Dt_name, Dt_flags
    TextureSlot emissive; // Et_name, Et_flags
    // Further entries (Bt_name, Bt_flags, Sc, ...; a second Dt_name ...), written after the ones above:
    // where the decoder takes the last of a name, one of these wins.
    std::vector<utfw::Node> entries;
};

struct LibraryTexture {
    std::string name;
    // The texture's leaves as the library had them ("MIPS", "MIP0" ...), written unchanged.
    std::vector<utfw::Node> images;
    // When it has pixels, the texture is written as one "MIPS" leaf of their DDS encoding and `images`
    // are not written (the edited image replaces them all).
    RgbaPixels pixels;
};

struct MaterialLibraryContent {
    std::vector<LibraryMaterial> materials;
    // Leaves of the material library beside the materials (the decoder reads each as a material of the
    // leaf's name with every entry at its default).
    std::vector<utfw::Node> libraryLeaves;
    std::vector<LibraryTexture> textures;
};

// "Material count": the number of materials (u32), as the game's files hold it among libraryLeaves.
utfw::Node MaterialCountLeaf(size_t materials);

// The library folders as children of a root folder ("\\"). False with the reason (naming the material
// or texture) when the content cannot be written as read back; `root` is then left empty.
bool BuildMaterialLibrary(const MaterialLibraryContent& content, utfw::Node& root, std::string& error);

// The same as a file's bytes (utfw::Write); empty with the reason when it cannot be built.
std::vector<uint8_t> WriteMaterialLibrary(const MaterialLibraryContent& content, std::string& error);

// What a table's libraries hold, as the writer takes it back: the first "aterial library" (any case,
// as DecodeMaterials finds it) and "exture library" below the root. Each entry that is stored in the form
// the writer writes (text with one NUL at its end and no other, 12 or 16 bytes of colour, 4 of opacity or
// flags) goes into its field, the first of each name; every other leaf or folder of a material is kept in
// `entries`, every child of a texture in `images`, byte for byte. Leaves of the library folders other
// than materials go into libraryLeaves, the texture library's are not kept. Writing the content gives each
// material and texture the leaves it had, the fields first.
MaterialLibraryContent ReadMaterialLibraryContent(const UTFNodeTable* nodes);
