// The converter in either build (the Windows build, under Wine, writes glTF only): a fixture ship and the
// real li_elite to .glb, read back from the file's own chunks, their PNG images decoded.
#include "convert/game_writer.h"
#include "convert/gltf_json.h"
#include "convert/gltf_reader.h"
#include "convert/gltf_writer.h"
#include "convert/model_converter.h"
#include "convert/texture_keep.h"
#include "fw/file_system.h"
#include "fw/paths.h"
#include "model/collision_hulls.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"
#include "tests/support/test_paths.h"
#include "utf/node_path.h"
#include "utf/utf_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stb_image.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

using namespace utfw;
using namespace fixtures;

namespace {

struct Glb {
    // Stays null unless the file passes the header checks, so gltf.contains("nodes") is the test
    // the callers use before they index into it.
    nlohmann::json json;
    // Empty when the file ends with its JSON chunk.
    std::vector<unsigned char> bin;
};

// The JSON and BIN chunks of a .glb file; an empty JSON object when the file is no GLB.
Glb ReadGlb(const std::string& path) {
    Glb glb;
    const std::vector<unsigned char> b = testpaths::ReadBytes(path);
    // GLB integers are little-endian, so the bytes 14 00 00 00 give 20. The lambda checks no
    // bounds: the caller must know that at + 3 is inside the file.
    auto u32 = [&](size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
               uint32_t(b[at + 3]) << 24;
    };
    // 20 bytes are the 12 of the file header and the 8 of the first chunk's header. The size is
    // tested first, so that the magic and the total length at byte 8 are not read from a shorter
    // file. That length must be the file's exact size.
    if (b.size() < 20 || std::memcmp(b.data(), "glTF", 4) != 0 || u32(8) != b.size()) return glb;
    // The chunk's length is at byte 12, its type at 16 (not looked at) and its text at 20. With
    // 100 bytes of JSON the next chunk header is at 120 and the binary data at 128.
    const size_t jsonLength = u32(12), binAt = 20 + jsonLength;
    // Malformed JSON throws here, which fails the test that called. The spaces that pad the chunk
    // are plain whitespace to the parser.
    glb.json = nlohmann::json::parse(std::string(b.begin() + 20, b.begin() + long(binAt)));
    // The binary chunk is optional in a GLB, and its header takes 8 bytes more: length, then type.
    if (b.size() >= binAt + 8)
        glb.bin.assign(b.begin() + long(binAt + 8), b.begin() + long(binAt + 8 + u32(binAt)));
    return glb;
}

// The extension of the output picks the format, so the same helper goes from game model to glTF
// and back again. It is set before the run is built from the options; the other options keep their
// defaults.
conv::ModelResult Convert(const std::string& model, const std::string& output) {
    conv::ConvertOptions o;
    conv::FormatFromExtension(output, o.format);
    conv::ConversionRun run(o);
    return conv::ConvertModel(model, output, run);
}

// Gives the first node of that name, or null. The pointer leads into gltf, which must outlive it
// and stay unchanged. A node without a name counts as named "". The document is const, so "nodes"
// must be there: callers assert that first.
const nlohmann::json* NodeNamed(const nlohmann::json& gltf, const std::string& name) {
    for (const nlohmann::json& n : gltf["nodes"])
        if (n.value("name", "") == name) return &n;
    return nullptr;
}

// A fighter of two parts, the turret on a revolute joint, with a fixed and a revolute hardpoint, its
// material "Hull" as given with a DXT1 and a Targa texture.
ShipFixture Fighter(const MaterialEntry& hull) {
    ShipFixture ship;
    ship.name = "fighter";
    // Both parts refer to their material by the hash of "Hull", so the entry passed in has to bear
    // that name unless the caller changes materialId.
    ship.parts = {
        {"Root",
         "hull_part.3db",
         NameHash("Hull"),
         0,
         {Folder("Fixed", {Hardpoint("HpCockpit", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2})})}},
        {"Turret",
         "turret_part.3db",
         NameHash("Hull"),
         2,
         {Folder("Revolute",
                 {Hardpoint("HpGun", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 1}, true, 0.5f, -0.5f)})}},
    };
    ship.constraints = {{"Rev", "Root", "Turret", {0, 3, 0}}};
    // The Y axis, which the first test expects back as the turret's axis_rotation.
    ship.constraints[0].axis = {0, 1, 0};
    // A caller that needs other textures replaces extra as a whole; the material finds its images
    // through the names given here.
    ship.extra = {MaterialLibrary({hull}),
                  TextureLibrary({Texture("hull.dds", "MIPS", DdsImage(8, 8, true)),
                                  Texture("glow.tga", "MIP0", TargaImage(4, 2, 24, 0))})};
    return ship;
}

} // namespace

TEST(ConvertGlb, AShipWithItsTexturesHardpointsAndJoint) {
    const ShipFixture ship = Fighter({"Hull", "hull.dds", "glow.tga", {}, {}, {}, {}, -1, "DcDtTwo"});
    LoadEnv env;
    const std::string model = env.WriteFile("SHIPS/fighter.cmp", ShipModel(ship));
    testpaths::ScratchFolder out;
    const conv::ModelResult r = Convert(model, out / "fighter.glb");
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
    EXPECT_EQ(fw::ListFolder(out.path()).size(), 1u); // the images inside
    const Glb glb = ReadGlb(out / "fighter.glb");
    const nlohmann::json& gltf = glb.json;
    ASSERT_TRUE(gltf.contains("nodes"));
    // One root only: the turret and the hardpoints must hang below node 0, not beside it.
    EXPECT_EQ(gltf["scenes"][0]["nodes"], nlohmann::json::array({0}));
    EXPECT_EQ(gltf["nodes"][0]["name"], "Root");
    const nlohmann::json* turret = NodeNamed(gltf, "Turret");
    const nlohmann::json* gun = NodeNamed(gltf, "HpGun");
    // Asserted before the pointers are followed below, since a missing node would otherwise crash
    // the test program.
    ASSERT_TRUE(turret && gun);
    EXPECT_EQ((*turret)["extras"]["construct"], "rev");
    EXPECT_EQ((*turret)["extras"]["axis_rotation"], nlohmann::json::array({0.0, 1.0, 0.0}));
    EXPECT_EQ((*gun)["extras"]["hptype"], "rev");
    // The fixture gives 0.5 radians and the file holds degrees, about 28.648. The value is rounded
    // to float and widened again, because the exact comparison would fail against the unrounded
    // double.
    EXPECT_EQ((*gun)["extras"]["max"].get<double>(), double(float(0.5 * 180 / 3.14159265358979323846)));
    EXPECT_EQ(NodeNamed(gltf, "HpCockpit")->at("extras")["hptype"], "fix");
    EXPECT_EQ(gltf["materials"][0]["doubleSided"], true);
    // Both images as PNG in the binary chunk: the red DXT1 blocks and the Targa's first row.
    ASSERT_EQ(gltf["images"].size(), 2u);
    // The order of the images is left open: the width tells them apart, 8 for the DXT1 image and 4
    // for the Targa.
    for (const nlohmann::json& image : gltf["images"]) {
        EXPECT_EQ(image["mimeType"], "image/png");
        const nlohmann::json& view = gltf["bufferViews"][image["bufferView"].get<size_t>()];
        // glTF lets a view leave out byteOffset when it is 0, hence the default.
        const size_t offset = view.value("byteOffset", size_t(0)), length = view["byteLength"].get<size_t>();
        // Must hold before the decoder is given a pointer into the chunk.
        ASSERT_LE(offset + length, glb.bin.size());
        int w = 0, h = 0, channels = 0;
        // The last argument asks for four channels whatever the PNG has, so the checks below can
        // expect an alpha of 255 even from an image without one.
        stbi_uc* pixels = stbi_load_from_memory(glb.bin.data() + offset, int(length), &w, &h, &channels, 4);
        ASSERT_NE(pixels, nullptr) << image["name"];
        if (w == 8) {
            EXPECT_EQ(std::vector<int>(pixels, pixels + 4), (std::vector<int>{255, 0, 0, 255}));
        } else {
            EXPECT_EQ(w, 4);
            EXPECT_EQ(h, 2);
            EXPECT_EQ(std::vector<int>(pixels, pixels + 4), (std::vector<int>{0x42, 10, 0, 255}));
        }
        stbi_image_free(pixels);
    }
}

namespace {

// What a written material library holds: each texture folder's image leaf (name and bytes), each material's
// Dt_name and Et_name.
struct LibraryRead {
    // By the name of the texture's folder, in the case the file has it.
    std::map<std::string, std::pair<std::string, std::vector<uint8_t>>> textures;
    // By material name; a name stays empty when the material has no such leaf.
    std::map<std::string, std::pair<std::string, std::string>> materials;
};

// Walks three levels below the root: library, entry, leaf. All it returns is copied, so nothing
// depends on the buffer or node table after the return. If no node table can be built the result
// is empty, and the size check in the test fails.
LibraryRead ReadLibrary(const std::string& path) {
    LibraryRead read;
    const std::unique_ptr<UTFBuffer> buffer = ReadUTFFile(path);
    const std::unique_ptr<UTFNodeTable> nodes = BuildNodeTable(buffer.get());
    if (!nodes) return read;
    // Follows the child link and then the next links. Node 0 is the root and can be nobody's
    // child, so an index of 0 ends the list. A leaf or a negative index has no children, and an
    // index beyond the table ends the walk.
    auto children = [&](int32_t folder) {
        std::vector<int32_t> out;
        for (int32_t c = folder >= 0 && !(*nodes)[size_t(folder)].isLeaf ? (*nodes)[size_t(folder)].child : 0;
             c > 0 && size_t(c) < nodes->size(); c = (*nodes)[size_t(c)].next)
            out.push_back(c);
        return out;
    };
    // Stops at the first NUL or at the leaf's size, whichever comes first, so a text without a
    // terminator is not read past its end.
    auto text = [&](int32_t leaf) {
        const UTFNode& n = (*nodes)[size_t(leaf)];
        return std::string(reinterpret_cast<const char*>(n.data), strnlen(reinterpret_cast<const char*>(n.data), n.size));
    };
    for (int32_t top : children(0)) {
        const std::string name = (*nodes)[size_t(top)].name;
        for (int32_t entry : children(top)) {
            const std::string entryName = (*nodes)[size_t(entry)].name;
            for (int32_t leaf : children(entry)) {
                const UTFNode& n = (*nodes)[size_t(leaf)];
                if (!n.isLeaf) continue;
                // The names are compared with their case, and other folders are passed over. A
                // second leaf in a texture's folder would replace the first.
                if (name == "Texture library")
                    read.textures[entryName] = {n.name, std::vector<uint8_t>(n.data, n.data + n.size)};
                else if (name == "Material library" && std::string(n.name) == "Dt_name")
                    read.materials[entryName].first = text(leaf);
                else if (name == "Material library" && std::string(n.name) == "Et_name")
                    read.materials[entryName].second = text(leaf);
            }
        }
    }
    return read;
}

} // namespace

// The way back keeps each texture under its library's name, byte for byte, whatever its image's kind: a
// DDS image named ".TGA", a Targa image named ".dds", a name in capitals without extension. The materials
// name them so, and the .mat read back gives the same materials their images.
TEST(ConvertGlb, TextureNamesComeBackAsTheLibraryHasThem) {
    struct Named {
        std::string name, leaf;
        std::vector<uint8_t> image;
    };
    // The leaf goes with the kind of image, MIPS for DDS and MIP0 for Targa, while the extension
    // in the name is free to say otherwise.
    const Named textures[] = {
        {"Hull_Plate.TGA", "MIPS", DdsImage(8, 8, true)},
        {"GLOWMAP", "MIP0", TargaImage(4, 2, 24, 2)},
        {"glass.dds", "MIP0", TargaImage(2, 2, 32, 2)},
    };
    ShipFixture ship = Fighter({"Hull", "Hull_Plate.TGA", "GLOWMAP", {}, {}, {}, {}, -1, "DcDtEcEt"});
    // The turret takes the second material, so that both have geometry that uses them.
    ship.parts[1].materialId = NameHash("Glass");
    std::vector<Node> nodes;
    for (const Named& t : textures)
        nodes.push_back(Texture(t.name, t.leaf, t.image));
    // Replaces the libraries that Fighter built, including the material passed to it above; what
    // counts from here on is this list.
    ship.extra = {MaterialLibrary({{"Hull", "Hull_Plate.TGA", "GLOWMAP", {}, {}, {}, {}, -1, "DcDtEcEt"},
                                   {"Glass", "glass.dds", "", {}, {}, {}, {}, -1, "DcDt"}}),
                  TextureLibrary(std::move(nodes))};
    LoadEnv env;
    const std::string model = env.WriteFile("SHIPS/fighter.cmp", ShipModel(ship));
    testpaths::ScratchFolder out;
    conv::ModelResult r = Convert(model, out / "fighter.glb");
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
    // The test does not make the folder "back": the conversion has to. The library checked below
    // is written beside the model, under its name with .mat.
    r = Convert(out / "fighter.glb", out / "back/fighter.cmp");
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
    // A warning fails the test without stopping it, so the checks of the library still run and
    // show what was lost.
    for (const std::string& w : r.warnings)
        ADD_FAILURE() << "warning: " << w;

    const LibraryRead library = ReadLibrary(out / "back/fighter.mat");
    // The loop below looks up only the expected names, so a texture too many would be noticed
    // nowhere else.
    ASSERT_EQ(library.textures.size(), std::size(textures));
    for (const Named& t : textures) {
        SCOPED_TRACE(t.name);
        const auto found = library.textures.find(t.name);
        ASSERT_NE(found, library.textures.end());
        EXPECT_EQ(found->second.first, t.leaf);
        // Compared as a bool, so that a mismatch does not print both images byte by byte.
        EXPECT_TRUE(found->second.second == t.image);
    }
    using Names = std::pair<std::string, std::string>;
    EXPECT_EQ(library.materials.at("Hull"), (Names{"Hull_Plate.TGA", "GLOWMAP"}));
    // The second name is empty because a material without a glow texture must not gain one on the
    // way back.
    EXPECT_EQ(library.materials.at("Glass"), (Names{"glass.dds", ""}));
}

TEST(ConvertGlb, TheFormatsOfThisBuild) {
    LoadEnv env;
    ShipFixture ship;
    ship.parts = {{"Root", "ship_part.3db", 0, 0}};
    const std::string model = env.WriteFile("SHIPS/ship.cmp", ShipModel(ship));
    testpaths::ScratchFolder out;
#ifdef FL_WITH_ASSIMP
    const bool others = true;
#else
    const bool others = false; // Assimp is native-only
#endif
    for (const char* name : {"ship.glb", "ship.gltf", "ship.obj", "ship.fbx", "ship.dae"}) {
        // ".gl" is in .glb and .gltf and in none of the other three names.
        const bool gltf = std::strstr(name, ".gl") != nullptr;
        const conv::ModelResult r = Convert(model, out / name);
        EXPECT_EQ(r.status == conv::ModelStatus::Converted, gltf || others) << name << ": " << r.message;
        // A refused format must leave no file behind, not even an empty one.
        EXPECT_EQ(fw::FileExists(out / name), gltf || others) << name;
        if (!gltf && !others) {
            EXPECT_NE(r.message.find("glTF only"), std::string::npos) << r.message;
        }
    }
}

// Names in the Windows code page (not UTF-8) convert in every format: glTF names them in UTF-8, each byte
// its code point, as --dump-json does.
TEST(ConvertGlb, NamesOfTheCodePageBecomeUtf8) {
    ShipFixture ship;
    ship.name = "caf\xE9";
    // \xE9 is one byte and not valid UTF-8 by itself. It stands in a part, a material and a
    // hardpoint name, and below in a material type, since each of them reaches the glTF text as a
    // string of its own.
    ship.parts = {{"Root",
                   "hull_part.3db",
                   NameHash("Rouill\xE9"),
                   0,
                   {Folder("Fixed", {Hardpoint("HpB\xE9quille", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2})})}},
                  {"Tourelle_\xE9", "turret_part.3db", NameHash("Rouill\xE9"), 2}};
    ship.constraints = {{"Fix", "Root", "Tourelle_\xE9", {0, 3, 0}}};
    ship.extra = {MaterialLibrary({{"Rouill\xE9", "", "", {1, 0, 0, 1}, {}, {}, {}, -1, "DcDt\xE9"}})};
    LoadEnv env;
    const std::string model = env.WriteFile("SHIPS/cafe.cmp", ShipModel(ship));
    testpaths::ScratchFolder out;
    for (const char* name : {"cafe.glb", "cafe.gltf", "cafe.obj", "cafe.fbx", "cafe.dae"}) {
        SCOPED_TRACE(name);
        // Runs for the formats this build does not write too: they may be refused, but the names
        // must not bring the conversion down. Only the checks are skipped for them.
        const conv::ModelResult r = Convert(model, out / name);
#ifndef FL_WITH_ASSIMP
        if (!std::strstr(name, ".gl")) continue;
#endif
        EXPECT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
        EXPECT_TRUE(fw::FileExists(out / name));
    }
    const nlohmann::json gltf = ReadGlb(out / "cafe.glb").json;
    ASSERT_TRUE(gltf.contains("nodes"));
    // The byte E9 is taken as code point U+00E9, whose bits 00011 101001 make the UTF-8 bytes C3
    // A9.
    EXPECT_TRUE(NodeNamed(gltf, "Tourelle_\xC3\xA9"));
    EXPECT_TRUE(NodeNamed(gltf, "HpB\xC3\xA9quille"));
    // Both parts use the same material, which is written once.
    ASSERT_EQ(gltf["materials"].size(), 1u);
    EXPECT_EQ(gltf["materials"][0]["name"], "Rouill\xC3\xA9");
    EXPECT_EQ(gltf["materials"][0]["extras"]["type"], "DcDt\xC3\xA9");
}
TEST(ConvertGlb, RealEliteKeepsItsPartsAndHardpoints) {
    SKIP_WITHOUT_REALDATA();
    testpaths::ScratchFolder out;
    const conv::ModelResult r =
        Convert(testpaths::RealFile("DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp"), out / "li_elite.glb");
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
    EXPECT_EQ(r.triangles, 1307u);
    EXPECT_EQ(r.hardpoints, 37);
    // Each material the model asks for was found in the game's libraries.
    EXPECT_EQ(r.materialsFound, r.materialsWanted);
    const nlohmann::json gltf = ReadGlb(out / "li_elite.glb").json;
    ASSERT_TRUE(gltf.contains("nodes"));
    EXPECT_EQ(gltf["nodes"][0]["name"], "Root");
    int hardpoints = 0;
    // Counted from the file itself, so the 37 that the converter reports is checked against what
    // it wrote. A node without extras, or without the flag in them, counts as none.
    for (const nlohmann::json& n : gltf["nodes"])
        hardpoints += n.contains("extras") && n["extras"].value("hardpoint", false) ? 1 : 0;
    EXPECT_EQ(hardpoints, 37);
    // Ties the reported number of textures to the images in the file: one image for each.
    EXPECT_EQ(gltf["images"].size(), r.textures);
}

namespace {

// A model beside its ".sur" to glb with its hulls, read back and written as the game's files.
struct SurfaceBack {
    // game is the surface as the game's own file has it, the side every comparison starts from.
    SurfaceFile game, written;
    // Read from the .glb, not taken from the converter, so it holds just what survived the file. A
    // test may edit it before WriteBack.
    conv::Scene scene;
    // Whether the model was a .cmp and not a .3db; WriteBack needs it to build the same kind of
    // file again.
    bool compound = false;
};

// A failed decode is recorded against the test, but the function returns whatever was decoded and
// the caller goes on with it.
SurfaceFile ReadSurface(const std::vector<uint8_t>& bytes) {
    SurfaceFile file;
    EXPECT_TRUE(DecodeCollisionHulls(bytes.data(), bytes.size(), file).ok());
    return file;
}

// Fills back through a reference because the ASSERT macros return from the function they stand in
// and so need one that returns void.
void ToGlbAndBack(const std::string& surface, const std::string& folder, SurfaceBack& back) {
    // Takes off four characters, so the path has to end in an extension such as ".sur":
    // "x/ship.sur" gives "x/ship".
    const std::string stem = surface.substr(0, surface.size() - 4);
    const bool compound = fw::FileExists(stem + ".cmp");
    // The .cmp is taken when there is one; otherwise the surface must belong to a .3db of the same
    // stem.
    const std::string model = stem + (compound ? ".cmp" : ".3db");
    conv::ConvertOptions o;
    // Puts the collision hulls into the .glb as nodes; the scene read back needs them to build a
    // surface from.
    o.load.hulls = true;
    conv::ConversionRun run(o);
    const std::string glb = folder + "/model.glb";
    const conv::ModelResult r = conv::ConvertModel(model, glb, run);
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
    std::vector<std::string> warnings;
    ASSERT_TRUE(conv::ReadGltfScene(glb, back.scene, warnings).ok());
    back.compound = compound;
    back.game = ReadSurface(testpaths::ReadBytes(surface));
}

// Builds the files from the scene as it stands now and decodes the surface again for checks part
// by part. With bytes given, the caller also gets the raw file, for a comparison that includes the
// order of the parts.
SurfaceFile WriteBack(const SurfaceBack& back, std::vector<uint8_t>* bytes = nullptr) {
    const conv::GameFilesResult files = conv::BuildGameFiles(back.scene, back.compound, "model");
    EXPECT_TRUE(files.ok) << files.error;
    if (bytes) *bytes = files.surfaces;
    return ReadSurface(files.surfaces);
}

// The pointer leads into file.parts, so the file must outlive it. Null when no part has the hash.
const SurfacePart* PartOf(const SurfaceFile& file, uint32_t hash) {
    for (const SurfacePart& p : file.parts)
        if (p.hash == hash) return &p;
    return nullptr;
}

} // namespace

// Every real surface to glb and back: each part the game's bytes, the file the game's.
TEST(ConvertGlbSurfaces, RealSurfacesComeBackByteForByte) {
    SKIP_WITHOUT_REALDATA();
    const std::vector<std::string> files = testpaths::AllRealFiles(testpaths::RealFileKind::Surface);
    // Without a lower limit, a search that finds nothing would pass with an empty loop.
    ASSERT_GE(files.size(), 10u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        // A new folder for each surface, as each model is written under the same name, model.glb.
        testpaths::ScratchFolder out;
        SurfaceBack back;
        ToGlbAndBack(path, out.path(), back);
        std::vector<uint8_t> bytes;
        const SurfaceFile written = WriteBack(back, &bytes);
        ASSERT_EQ(written.parts.size(), back.game.parts.size());
        // Only an EXPECT, so the loop below still runs: if its parts all match, the order in the
        // file is what differs, and if not, it names the part.
        EXPECT_TRUE(bytes == testpaths::ReadBytes(path)) << "the parts in another order";
        for (const SurfacePart& game : back.game.parts) {
            SCOPED_TRACE("part " + std::to_string(game.hash));
            const SurfacePart* part = PartOf(written, game.hash);
            ASSERT_TRUE(part);
            // Two empty records would compare as equal, so an empty one must fail by itself.
            EXPECT_FALSE(game.bytes.empty());
            EXPECT_TRUE(part->bytes == game.bytes);
        }
    }
}

// A point of one hull moved in the glb, a hull of a part that the root's surface holds a copy of: the part
// is computed again (the hull built anew around the moved point, its centre, radius and tree of its own),
// and so is the root, without the copy; the other parts keep the game's bytes. The fighter's part has a
// surface of its own in the game's file, the station's dock part none (the root's copy is its only one).
TEST(ConvertGlbSurfaces, AMovedPointComputesItsPartAgain) {
    SKIP_WITHOUT_REALDATA();
    struct Case {
        const char* surface;
        // Whether the game's file has a surface for the edited part itself, and not just the
        // root's copy of its hull.
        bool ownRecord;
    };
    for (const Case& c : {Case{"DATA/SHIPS/RHEINLAND/RH_FIGHTER/rh_fighter.sur", true},
                          Case{"DATA/SOLAR/DOCKABLE/station_small_a_lod.sur", false}}) {
        SCOPED_TRACE(c.surface);
        testpaths::ScratchFolder out;
        SurfaceBack back;
        ToGlbAndBack(testpaths::RealFile(c.surface), out.path(), back);
        // The root's surface is the first of the file. The reference stays good because back.game
        // is not touched again; only the scene is edited.
        const SurfacePart& root = back.game.parts[0];
        // -1 until a hull is found; the outer loop stops at the first node that fits.
        int edited = -1;
        uint32_t editedPart = 0;
        for (size_t i = 0; i < back.scene.nodes.size() && edited < 0; ++i) {
            const conv::SceneNode& n = back.scene.nodes[i];
            if (!n.isHull || n.meshes.empty()) continue;
            const conv::SceneNode& owner = back.scene.nodes[size_t(n.parent)];
            const uint32_t hash = NameHash(owner.name.c_str());
            // The owner must be a part other than the root, which is node 0, and must have or lack
            // a record in the game's file as the case demands.
            if (!owner.isPart || n.parent == 0 || (PartOf(back.game, hash) != nullptr) != c.ownRecord) continue;
            // The root holds its copy of a part's hull under the hash of the part's name. A hull
            // without such a copy would not show that the root is computed again as well.
            for (const SurfaceHull& h : root.hulls)
                if (h.type == kHullConvex && h.id == hash) edited = int(i), editedPart = hash;
        }
        ASSERT_GE(edited, 0);
        // A reference into the scene, so the change reaches WriteBack. Each coordinate becomes
        // 1.5x + 0.5, so 2 goes to 3.5. Only -1 maps to itself, so the point moves unless all
        // three are -1.
        conv::SceneMesh& mesh = back.scene.meshes[size_t(back.scene.nodes[size_t(edited)].meshes[0])];
        // In the part's frame (the hull node's is the part's).
        const float moved[3] = {mesh.positions[0] * 1.5f + 0.5f, mesh.positions[1] * 1.5f + 0.5f,
                                mesh.positions[2] * 1.5f + 0.5f};
        // Overwrites three floats, which is the first vertex and no other.
        std::copy(moved, moved + 3, mesh.positions.begin());
        const SurfaceFile written = WriteBack(back);
        for (const SurfacePart& game : back.game.parts) {
            SCOPED_TRACE("part " + std::to_string(game.hash));
            const SurfacePart* part = PartOf(written, game.hash);
            ASSERT_TRUE(part);
            // The root is computed again too, because it held a copy of the hull that changed.
            const bool recomputed = game.hash == editedPart || game.hash == root.hash;
            // Works both ways: an untouched part must equal the game's bytes, and a computed one
            // must not, which shows that the edit had an effect.
            EXPECT_EQ(part->bytes == game.bytes, !recomputed);
        }
        // The root computed holds no copies: each part with hulls of its own in the glb has its surface.
        std::set<uint32_t> expected, got;
        // The game's parts, and in the next loop each part that owns a hull node. The station's
        // dock part enters the set through that second loop alone.
        for (const SurfacePart& game : back.game.parts)
            expected.insert(game.hash);
        for (const conv::SceneNode& n : back.scene.nodes)
            if (n.isHull && back.scene.nodes[size_t(n.parent)].isPart)
                expected.insert(NameHash(back.scene.nodes[size_t(n.parent)].name.c_str()));
        for (const SurfacePart& p : written.parts)
            got.insert(p.hash);
        EXPECT_EQ(got, expected);
        // True when the edited part is expected in the written file but had no record in the
        // game's. For the station that is true against !false, for the fighter false against
        // !true.
        EXPECT_EQ(expected.count(editedPart) && !PartOf(back.game, editedPart), !c.ownRecord);
        const SurfacePart* part = PartOf(written, editedPart);
        ASSERT_TRUE(part);
        // The largest distance from the part's centre to a vertex, which its radius has to equal.
        // A vertex off by (1, 2, 2) gives d = 9 and a distance of 3.
        float far = 0;
        for (const SurfaceVertex& v : part->vertices) {
            float d = 0;
            for (int k = 0; k < 3; ++k)
                d += (v.position[k] - part->center[k]) * (v.position[k] - part->center[k]);
            far = std::max(far, std::sqrt(d));
        }
        // Leaves a few units in the last place, as the writer may sum or round in another order.
        EXPECT_FLOAT_EQ(part->radius, far);
        // Exact floats: the moved point must come through the hull builder without any rounding.
        EXPECT_TRUE(std::any_of(part->vertices.begin(), part->vertices.end(), [&](const SurfaceVertex& v) {
            return std::equal(moved, moved + 3, v.position);
        }));
        // The lookup cannot give null: the loop over the game's parts has asserted that each of
        // them is in the written file, the root included.
        for (const SurfaceHull& h : PartOf(written, root.hash)->hulls)
            EXPECT_NE(h.id, editedPart) << "the copy of the edited hull is left out";
    }
}

namespace {

// The image leaves (MIPS, MIP0) of the texture folders of UTF files, by the stem of the texture's name in
// small letters (the game's materials name "elite_256.dds" what its libraries hold as "elite_256.tga").
std::string Stem(const std::string& name) {
    const std::string lower = fw::LowerAscii(name);
    // "Elite_256.TGA" gives "elite_256" and "a.b.tga" gives "a.b". Without a dot rfind gives npos,
    // and the whole name stays.
    return lower.substr(0, lower.rfind('.'));
}

// A multimap, because several libraries may hold textures of one stem; each is kept as a
// candidate. A file that gives no node table adds nothing.
std::multimap<std::string, std::vector<uint8_t>> TextureFiles(const std::vector<std::string>& paths) {
    std::multimap<std::string, std::vector<uint8_t>> files;
    for (const std::string& path : paths) {
        const std::unique_ptr<UTFBuffer> buffer = ReadUTFFile(path);
        const std::unique_ptr<UTFNodeTable> nodes = BuildNodeTable(buffer.get());
        if (!nodes) continue;
        // Goes through the flat table instead of the tree, so it does not matter how deep a
        // library lies. The parent of the leaf is the texture's folder.
        for (const UTFNode& n : *nodes) {
            const std::string name = fw::LowerAscii(n.name);
            if (!n.isLeaf || n.absent || (name != "mips" && name != "mip0")) continue;
            files.emplace(Stem((*nodes)[size_t(n.parent)].name),
                          std::vector<uint8_t>(n.data, n.data + n.size));
        }
    }
    return files;
}

// The SHA-256 of the PNG's pixels as LancerEdit decodes them (stb_image's RGBA, red and blue swapped).
conv::PixelFingerprint LancerEditFingerprint(const unsigned char* png, size_t size) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* rgba = stbi_load_from_memory(png, int(size), &w, &h, &channels, 4);
    // Pixels that cannot be decoded give a default fingerprint, which the caller then compares
    // like any other.
    if (!rgba) return conv::PixelFingerprint{};
    // One step is one pixel of four bytes: (10, 20, 30, 40) becomes (30, 20, 10, 40). The order
    // matters, since the hash runs over the bytes.
    for (size_t i = 0; i < size_t(w) * size_t(h) * 4; i += 4)
        std::swap(rgba[i], rgba[i + 2]);
    conv::Sha256 hash;
    // Only the pixels are hashed, not width or height: an 8 by 8 image gives 256 bytes.
    hash.Add(rgba, size_t(w) * size_t(h) * 4);
    stbi_image_free(rgba);
    return hash.Finish();
}

} // namespace

// Each PNG image of the real li_elite keeps its DDS file, byte for byte the one of the texture library,
// with the fingerprint LancerEdit computes from the PNG (its importer then takes that file back).
TEST(ConvertGlb, RealEliteImagesKeepTheirDdsFiles) {
    SKIP_WITHOUT_REALDATA();
    testpaths::ScratchFolder out;
    const std::string model = testpaths::RealFile("DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp");
    const conv::ModelResult r = Convert(model, out / "li_elite.glb");
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
    // The model itself can hold textures as well, so it is searched along with the two material
    // libraries.
    const auto files = TextureFiles({model, testpaths::RealFile("DATA/SHIPS/LIBERTY/li_playerships.mat"),
                                     testpaths::RealFile("DATA/SHIPS/LIBERTY/li_capships.mat")});
    const Glb glb = ReadGlb(out / "li_elite.glb");
    // An empty list would let the loop below pass without a check.
    ASSERT_FALSE(glb.json["images"].empty());
    size_t pngBytes = 0, keptBytes = 0;
    for (const nlohmann::json& image : glb.json["images"]) {
        const std::string name = image.value("name", "");
        SCOPED_TRACE(name);
        const nlohmann::json& view = glb.json["bufferViews"][image["bufferView"].get<size_t>()];
        const size_t at = view.value("byteOffset", size_t(0)), length = view["byteLength"].get<size_t>();
        ASSERT_LE(at + length, glb.bin.size());
        conv::KeptTexture kept;
        std::string error;
        // The kept file is read out of the PNG's own bytes, so the image needs nothing beside it
        // in the .glb.
        ASSERT_TRUE(conv::ReadKeptTexture(glb.bin.data() + at, length, kept, error)) << error;
        EXPECT_EQ(kept.format, conv::KeptFormat::Dds);
        bool same = false;
        // Looked up by stem, since the extension in the image's name may differ from the
        // library's. No candidate leaves same false, and the check fails.
        const auto range = files.equal_range(Stem(name));
        // One equal candidate is enough, as files of the same stem can differ from library to
        // library.
        for (auto it = range.first; it != range.second; ++it)
            same = same || it->second == kept.bytes;
        EXPECT_TRUE(same) << "not the library's file";
        // Computed anew from the decoded PNG, so a fingerprint taken from other pixels than those
        // written would fail here.
        EXPECT_TRUE(kept.fingerprint == LancerEditFingerprint(glb.bin.data() + at, length));
        pngBytes += length;
        keptBytes += kept.bytes.size();
    }
    std::printf("li_elite.glb: %zu images, %zu PNG bytes of which %zu kept DDS bytes\n",
                glb.json["images"].size(), pngBytes, keptBytes);
}

namespace {

// The JSON text with each number as its value's 17 significant digits: two texts are equal when they hold
// the same members in the same order, the same texts and the same values, however the digits are spelt.
std::string WithNumbersAsValues(const std::string& json) {
    std::string out;
    bool inString = false;
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        // Inside a string all is copied as it stands, so the digits of a name such as "HpGun01"
        // are not taken for a number.
        if (inString) {
            out += c;
            if (c == '\\') {
                // Copies the escaped character with its backslash, so that \" does not end the
                // string. In valid JSON a character always follows.
                out += json[++i];
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            char* end = nullptr;
            // Reads the longest number from here, exponent included, so its 'e' never reaches the
            // branches of this loop. "0.50" and "5e-1" both come out as "0.5".
            const double value = std::strtod(json.c_str() + i, &end);
            // Ample: %.17g gives at most 24 characters, as in -1.7976931348623157e+308.
            char digits[40];
            std::snprintf(digits, sizeof digits, "%.17g", value);
            out += digits;
            // On the number's last character, as the loop's ++i then steps past it. A number of
            // three digits at 5 ends at 8, so i becomes 7.
            i = size_t(end - json.c_str()) - 1;
        } else {
            // Brackets, commas, colons and the words true, false and null pass unchanged.
            out += c;
        }
    }
    return out;
}

// The JSON chunk tinygltf writes for the model into a .glb.
std::string TinygltfGlbJson(const tinygltf::Model& model) {
    std::ostringstream glb;
    tinygltf::TinyGLTF writer;
    // No callback for writing images: the text to compare is all that is wanted here.
    writer.SetImageWriter(nullptr, nullptr);
    // The last two arguments are for no indentation and for the binary container; indented text
    // could not match.
    EXPECT_TRUE(writer.WriteGltfSceneToStream(&model, glb, false, true));
    const std::string bytes = glb.str();
    if (bytes.size() < 20) return std::string();
    uint32_t length = 0;
    // The length is copied as it lies in the file, little-endian, which is also the byte order of
    // the machine the test expects.
    std::memcpy(&length, bytes.data() + 12, 4);
    std::string json = bytes.substr(20, length);
    // A GLB pads its JSON chunk with spaces to a multiple of 4, so 101 bytes take 104. The padding
    // is no part of the text and would count as a difference.
    while (!json.empty() && json.back() == ' ')
        json.pop_back();
    return json;
}

void ExpectTinygltfText(const conv::Scene& scene) {
    const tinygltf::Model model = conv::GltfModel(scene, "model.bin", true);
    const std::string ours = conv::GlbJson(model), theirs = TinygltfGlbJson(model);
    // Guards against a comparison with nothing, which is what a failed write returns.
    ASSERT_FALSE(theirs.empty());
    EXPECT_EQ(WithNumbersAsValues(ours), WithNumbersAsValues(theirs));
    // The comparison works on the text only, so a strict parser also has to accept it.
    EXPECT_TRUE(nlohmann::json::accept(ours));
}

} // namespace

TEST(GlbJson, Base64BothWays) {
    // The lengths cover each remainder by 3: one byte left over gives "==", two give "=", none
    // gives no padding. FB FF BF splits into 62 63 62 63, the two characters that the URL variant
    // of Base64 replaces.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/"}};
    for (const auto& [text, base64] : cases) {
        const std::vector<uint8_t> bytes(text.begin(), text.end());
        EXPECT_EQ(conv::Base64(bytes), base64);
        // Starts with a byte in it, so a decoder that appends, or leaves the vector alone for an
        // empty text, fails.
        std::vector<uint8_t> back = {1};
        EXPECT_TRUE(conv::FromBase64(base64, back)) << base64;
        EXPECT_EQ(back, bytes);
    }
    // Each byte value once; 256 is 85 times 3 and 1 over, so the text also ends in padding.
    std::vector<uint8_t> every(256);
    for (size_t k = 0; k < every.size(); ++k)
        every[k] = uint8_t(k);
    std::vector<uint8_t> back;
    EXPECT_TRUE(conv::FromBase64(conv::Base64(every), back));
    EXPECT_EQ(back, every);
    // Missing or surplus padding, padding in front, data after the padding, foreign characters, a
    // space, and a NUL inside the text, which needs the explicit length to get into the string at
    // all.
    const std::vector<std::string> bad = {"Zg=", "Zg", "Z===", "=Zg=", "Zg==Zg==", "Zm9v!A==", "Zm 9",
                                          std::string("Zm\0v", 4)};
    for (const std::string& text : bad) {
        EXPECT_FALSE(conv::FromBase64(text, back)) << text;
        // A refused text must clear the output. At the first one, back still holds the 256 bytes
        // decoded above.
        EXPECT_TRUE(back.empty());
    }
}

TEST(GlbJson, NumbersAsNlohmannJsonPrintsThem) {
    // The pairs around 1e15 and 0.0001 mark where plain digits give way to an exponent. Whole
    // numbers keep ".0", zero keeps its sign, and NaN and the infinities become null because JSON
    // has no number for them.
    const std::pair<double, const char*> cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {-2.5, "-2.5"},
        {100.0, "100.0"},
        {1e14, "100000000000000.0"},
        {1e15, "1e+15"},
        {1e16, "1e+16"},
        {1.5e17, "1.5e+17"},
        {123456.789, "123456.789"},
        {0.001, "0.001"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {-1.25e-7, "-1.25e-07"},
        {1e100, "1e+100"},
        {2.5e-300, "2.5e-300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {double(0.1f), "0.10000000149011612"},
        {std::nan(""), "null"},
        {HUGE_VAL, "null"},
        {-HUGE_VAL, "null"},
    };
    for (const auto& [value, text] : cases) {
        SCOPED_TRACE(text);
        std::string out;
        conv::AppendJsonNumber(out, value);
        EXPECT_EQ(out, text);
        // Holds the expected texts themselves to what the library prints.
        EXPECT_EQ(out, nlohmann::json(value).dump());
    }
    // Floats as doubles, as the writer has them: each reads back as itself, in no more digits than
    // nlohmann::json takes (the two may choose another last digit where both are as near).
    uint32_t seed = 12345;
    // The seed is fixed, so a failure comes back at the same number on the next run.
    for (int i = 0; i < 20000; ++i) {
        // Unsigned arithmetic wraps at 2^32 by definition, and the sequence relies on it.
        seed = seed * 1664525u + 1013904223u;
        float f;
        // Uses the 32 bits as a float's, which spreads the values over all exponents instead of a
        // narrow range.
        std::memcpy(&f, &seed, 4);
        // Infinities and NaN are written as null and could not be read back.
        if (!std::isfinite(f)) continue;
        std::string out;
        conv::AppendJsonNumber(out, double(f));
        ASSERT_EQ(std::strtod(out.c_str(), nullptr), double(f)) << out;
        ASSERT_LE(out.size(), nlohmann::json(double(f)).dump().size()) << out;
    }
}

// The JSON of our .glb files is tinygltf's text for the same model, up to the spelling of numbers.
TEST(GlbJson, TheTextOfTinygltfForTheSameModel) {
    {
        SCOPED_TRACE("texts to escape, a node of nothing, extras that write null");
        conv::Scene scene;
        // JSON demands an escape for quotes, backslashes and control characters below 0x20, but
        // not for 7F or UTF-8 bytes. Both writers have to make the same choice for each.
        scene.AddNode(-1, "quote \" backslash \\ newline \n tab \t bell \x07 delete \x7F caf\xC3\xA9");
        scene.AddNode(0, "");
        // Row by row, with the translation in the last column: a quarter turn about X that takes
        // (x, y, z) to (x, -z, y). The offsets 1e-7 and -1e20 bring in numbers with exponents.
        const float moved[16] = {1, 0, 0, 1e-7f, 0, 0, -1, 2.5f, 0, 1, 0, -1e20f, 0, 0, 0, 1};
        // Kept as an index, which stays good while further nodes are added.
        const int part = scene.AddNode(0, "part", moved);
        scene.nodes[size_t(part)].isPart = true;
        scene.nodes[size_t(part)].joint.kind = 2; // revolute
        const int hp = scene.AddNode(part, "HpGun");
        scene.nodes[size_t(hp)].isHardpoint = true;
        scene.nodes[size_t(hp)].hardpoint.revolute = true;
        scene.nodes[size_t(hp)].hardpoint.max = 45;
        conv::SceneMesh mesh;
        mesh.name = "part";
        // The flags must agree with the arrays below: for three vertices 9 positions, 9 normals, 6
        // values in each UV set and 12 colour bytes.
        mesh.hasNormals = mesh.hasUVs = mesh.hasUV2 = mesh.hasColors = true;
        mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        mesh.normals = {0, 0, 1, 0, 0, 1, 0, 0, 1};
        mesh.uvs = {0, 0, 1, 0, 0, 1};
        mesh.uvs2 = {0.5f, 0.5f, 1, 0, 0, 1};
        mesh.colors = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0};
        mesh.indices = {0, 1, 2};
        // The index of "Paint", which is added further down as the first material.
        mesh.material = 0;
        scene.meshes.push_back(mesh);
        scene.nodes[size_t(part)].meshes.push_back(0);
        conv::SceneMaterial material;
        material.name = "Paint";
        material.type = "DcDtOcOt";
        material.blend = true;
        material.doubleSided = true;
        material.opacity = 0.25f;
        scene.materials.push_back(material);
        conv::SceneMaterial placeholder;
        placeholder.name = "0x1B4B96E1_acegikmoaceg";
        placeholder.placeholder = true;
        placeholder.id = 0x1B4B96E1;
        scene.materials.push_back(placeholder);
        conv::SceneAnimation animation;
        animation.name = "Sc_open";
        conv::SceneChannel channel;
        channel.node = part;
        channel.times = {0, 0.5f, 1};
        // Three keys of four values, a quaternion with w last: turns about Y by 0, 90 and 180
        // degrees.
        channel.values = {0, 0, 0, 1, 0, 0.7071068f, 0, 0.7071068f, 0, 1, 0, 0};
        animation.channels.push_back(channel);
        scene.animations.push_back(animation);
        ExpectTinygltfText(scene);
    }
    // The scenes of fixture ships and of every real model, in each layout.
    LoadEnv env;
    const ShipFixture ship =
        Fighter({"Hull", "hull.dds", "glow.tga", {0.5f, 0.25f, 1}, {}, {}, {1, 1, 0}, 0.5f});
    std::vector<std::string> models = {env.WriteFile("SHIPS/fighter.cmp", ShipModel(ship))};
    // Without the game's data the fixture alone goes through the layouts, so the test still checks
    // something.
    if (!testpaths::RealData().empty())
        for (const std::string& m : testpaths::AllRealFiles(testpaths::RealFileKind::Model))
            models.push_back(m);
    testpaths::ScratchFolder out;
    for (const std::string& model : models)
        for (int layout = 0; layout < 3; ++layout) {
            SCOPED_TRACE(model + (layout == 0 ? "" : layout == 1 ? " (every level, hulls)" : " (flat)"));
            conv::ConvertOptions options;
            options.allLevels = layout >= 1;
            options.load.hulls = layout == 1;
            options.flat = layout == 2;
            conv::ConversionRun run(options);
            conv::Scene scene;
            const conv::ModelResult r = conv::BuildModelScene(model, out.path(), run, scene);
            if (r.status != conv::ModelStatus::Converted) continue; // no part at the level
            ExpectTinygltfText(scene);
        }
}
