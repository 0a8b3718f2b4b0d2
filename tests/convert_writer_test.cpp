// Writing scenes: glTF and GLB through tinygltf, OBJ, FBX and Collada through Assimp; read back through
// Assimp and as glTF JSON, and checked by the Khronos validator.
#include "convert/gltf_writer.h"
#include "convert/model_converter.h"
#include "fw/file_system.h"
#include "model/decoders.h"
#include "tests/convert_support.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"
#include "utf/node_path.h"

#include <gtest/gtest.h>
#include <tiny_gltf.h>
#include <stb_image.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace utfw;
using namespace fixtures;

namespace {

// LancerEdit's linear-to-sRGB conversion in single precision, and its vertex colour byte (truncated).
float LancerEditToSrgb(float v) {
    // Up to 0.0031308 the curve is a straight line, above it a power curve. For example, 0.2140411
    // comes out as about 0.5.
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// The cast drops the fraction, so a channel that lands at 254.99 becomes 254 here and 255 in
// SrgbByteRounded. Values outside 0..255 are clamped first.
int SrgbByteTruncated(float linear) {
    return int(std::min(255.0f, std::max(0.0f, LancerEditToSrgb(linear) * 255)));
}

// Rounds to the nearest byte, which forgives the small errors of the float conversion that
// truncation does not.
int SrgbByteRounded(float linear) {
    return int(std::lround(std::min(255.0f, std::max(0.0f, LancerEditToSrgb(linear) * 255))));
}

// Two parts (one hanging from the other, turned), a fixed and a revolute hardpoint, a material with a
// DXT1 diffuse texture and a Targa emissive texture, half transparent; two levels of detail.
std::string WriteShip(LoadEnv& env) {
    ShipFixture ship;
    ship.name = "fighter";
    ship.levels = 2;
    // Both parts refer to the same material hash, so the two meshes share the single material
    // "Hull". The hardpoint lists hang one fixed hardpoint on Root and one revolute one, with
    // limits of 1 and -1 radian, on Turret.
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
                 {Hardpoint("HpGun", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 1}, true, 1.0f, -1.0f)})}},
    };
    // The joint's turn is one radian about x, written row by row in the matrix below.
    const float c = std::cos(1.0f), s = std::sin(1.0f);
    // After the names come the position, the rotation, the joint's offset, its axis and its limits
    // in radians. The hierarchy test below expects each of them back from the glTF node.
    ship.constraints = {{"Rev",
                         "Root",
                         "Turret",
                         {0, 3, 0},
                         {1, 0, 0, 0, c, -s, 0, s, c},
                         {0.5f, 0, 0},
                         {0, 0, 1},
                         {-0.25f, 1.5f}}};
    // The material's texture names are those of the texture library's entries. The '#' and the
    // space in the first one exercise the naming of output files.
    ship.extra = {
        MaterialLibrary({{"Hull",
                          "k_e#2 hull.dds",
                          "glow.tga",
                          {0.5f, 0.5f, 0.5f, 1},
                          {},
                          {},
                          {0, 0, 0, 1},
                          0.5f,
                          "DcDtOcOtTwo"}}),
        TextureLibrary({Texture("k_e#2 hull.dds", "MIPS", DdsImage(8, 8, true)),
                        Texture("glow.tga", "MIP0", TargaImage(4, 4, 32, 0))}),
    };
    return env.WriteFile("SHIPS/fighter.cmp", ShipModel(ship));
}

conv::ModelResult Convert(const std::string& model, const std::string& output, conv::ConvertOptions o = {}) {
    // An unknown extension is recorded as a failure, but the conversion still goes ahead with the
    // format already in the options.
    if (!conv::FormatFromExtension(output, o.format)) ADD_FAILURE() << "no format for " << output;
    conv::ConversionRun run(o);
    return conv::ConvertModel(model, output, run);
}

// The result points into gltf, which must outlive it unchanged. Nodes without a name count as
// having an empty one.
const nlohmann::json* NodeNamed(const nlohmann::json& gltf, const std::string& name) {
    for (const nlohmann::json& n : gltf["nodes"])
        if (n.value("name", "") == name) return &n;
    return nullptr;
}

} // namespace

// One ship goes through each writer and is read back by a separate reader, so the counts in the
// result are checked against what the file really holds.
TEST(WriteFormats, EveryFormatReadsBackWithItsMeshesTrianglesAndNodes) {
    LoadEnv env;
    const std::string model = WriteShip(env);
    testpaths::ScratchFolder out;
    for (const char* extension : {"glb", "gltf", "obj", "fbx", "dae"}) {
        SCOPED_TRACE(extension);
        const std::string path = out / (std::string("fighter.") + extension);
        const conv::ModelResult r = Convert(model, path);
        ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
        // The model file comes first in the list; the files written beside it follow.
        EXPECT_EQ(r.files[0], path);
        for (const std::string& f : r.files)
            EXPECT_TRUE(fw::FileExists(f)) << f;
        const convtest::Readback back = convtest::ReadWithAssimp(path);
        // Leaves the test on a failed read, since the counts checked next would mean nothing.
        ASSERT_TRUE(back.ok) << back.error;
        EXPECT_EQ(back.triangles, r.triangles);
        EXPECT_EQ(back.meshes, r.meshes);
        // OBJ keeps no nodes; the others keep every part and hardpoint by name.
        if (std::string(extension) == "obj") continue;
        for (const char* name : {"Root", "Turret", "HpCockpit", "HpGun"})
            EXPECT_NE(std::find(back.nodeNames.begin(), back.nodeNames.end(), name), back.nodeNames.end())
                << name;
        // Matches glb and gltf. Only there must the node count agree exactly; FBX and Collada are
        // held to the names alone.
        if (extension[0] == 'g') {
            EXPECT_EQ(back.nodes, r.nodes);
        }
    }
}

TEST(WriteFormats, TexturesBesideTheOutputOrInsideTheGlb) {
    LoadEnv env;
    const std::string model = WriteShip(env);
    testpaths::ScratchFolder out;

    // .gltf: a .bin and PNG files beside it, named by URIs.
    conv::ModelResult r = Convert(model, out / "fighter.gltf");
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
    nlohmann::json gltf = convtest::ReadGltfJson(out / "fighter.gltf");
    // One image for the diffuse texture and one for the emissive, in that order.
    ASSERT_EQ(gltf["images"].size(), 2u);
    // The '#' and the space of the texture's name have become underscores. The actual file name is
    // found in the folder, then compared with the URI the glTF gives.
    const std::string hull = convtest::TaggedPngIn(out.path(), "k_e_2_hull.dds");
    const std::string glow = convtest::TaggedPngIn(out.path(), "glow.tga");
    EXPECT_EQ(gltf["images"][0]["uri"], hull);
    EXPECT_EQ(gltf["images"][0]["name"], "k_e_2_hull.dds");
    EXPECT_FALSE(hull.empty());
    EXPECT_FALSE(glow.empty());
    EXPECT_EQ(gltf["buffers"][0]["uri"], "fighter.bin");
    EXPECT_TRUE(fw::FileExists(out / "fighter.bin"));

    // .glb: the PNG inside, as a buffer view; nothing beside it but the model.
    testpaths::ScratchFolder binary;
    r = Convert(model, binary / "fighter.glb");
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
    EXPECT_EQ(fw::ListFolder(binary.path()).size(), 1u);
    std::vector<uint8_t> bin;
    gltf = convtest::ReadGltfJson(binary / "fighter.glb", &bin);
    const nlohmann::json& image = gltf["images"][0];
    EXPECT_EQ(image["mimeType"], "image/png");
    const nlohmann::json& view = gltf["bufferViews"][image["bufferView"].get<size_t>()];
    // The offset may be left out of the view when it is 0.
    const size_t offset = view.value("byteOffset", size_t(0)), length = view["byteLength"].get<size_t>();
    // Has to hold before the decoder is given a pointer and a length into bin.
    ASSERT_LE(offset + length, bin.size());
    int w = 0, h = 0, channels = 0;
    // Asks for four channels, so the pixels are RGBA whatever the PNG stores, with red at 0 and
    // green at 1. The buffer is the library's and goes back through stbi_image_free.
    stbi_uc* pixels = stbi_load_from_memory(bin.data() + offset, int(length), &w, &h, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(pixels[0], 255); // the fixture's red DXT1 blocks
    EXPECT_EQ(pixels[1], 0);
    stbi_image_free(pixels);

    // --keep-dds: the images as extracted as well.
    testpaths::ScratchFolder kept;
    conv::ConvertOptions keep;
    keep.keepImages = true;
    r = Convert(model, kept / "fighter.glb", keep);
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
    // Unlike the PNG names, these keep the '#' and the space of the texture's name.
    EXPECT_TRUE(fw::FileExists(kept / "k_e#2 hull.DDS"));
    EXPECT_TRUE(fw::FileExists(kept / "glow.TGA"));

    // .obj: the material library names both maps.
    r = Convert(model, out / "fighter.obj");
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
    std::ifstream mtl(out / "fighter.mtl");
    // The extra parentheses around the first iterator keep the line from being parsed as the
    // declaration of a function.
    const std::string text((std::istreambuf_iterator<char>(mtl)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("map_Kd " + hull), std::string::npos) << text;
    EXPECT_NE(text.find("map_Ke " + glow), std::string::npos) << text;
}

// Follows the fixture's values from WriteShip to the places in the glTF that carry them: node
// transforms, custom properties and the material.
TEST(WriteFormats, GltfCarriesHierarchyExtrasAndMaterials) {
    LoadEnv env;
    const std::string model = WriteShip(env);
    testpaths::ScratchFolder out;
    const conv::ModelResult r = Convert(model, out / "fighter.glb");
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
    const nlohmann::json gltf = convtest::ReadGltfJson(out / "fighter.glb");
    ASSERT_EQ(gltf["nodes"].size(), r.nodes);
    const nlohmann::json* root = NodeNamed(gltf, "Root");
    const nlohmann::json* turret = NodeNamed(gltf, "Turret");
    const nlohmann::json* gun = NodeNamed(gltf, "HpGun");
    const nlohmann::json* cockpit = NodeNamed(gltf, "HpCockpit");
    ASSERT_TRUE(root && turret && gun && cockpit);
    // The root part is the scene's one root node, as LancerEdit's model importer wants it.
    EXPECT_EQ(gltf["scenes"][0]["nodes"], nlohmann::json::array({0}));
    EXPECT_EQ(gltf["nodes"][0]["name"], "Root");
    EXPECT_TRUE(root->contains("mesh"));
    // The model's own name gets no node, which would otherwise stand above the root part.
    EXPECT_EQ(NodeNamed(gltf, "fighter"), nullptr);
    // The turret hangs from the root, moved and turned a radian about x; the gun hangs from the turret.
    const size_t turretIndex = size_t(turret - &gltf["nodes"][0]);
    EXPECT_NE(std::find((*root)["children"].begin(), (*root)["children"].end(), turretIndex),
              (*root)["children"].end());
    EXPECT_EQ((*turret)["translation"], nlohmann::json::array({0.0, 3.0, 0.0}));
    // glTF stores quaternions as x, y, z, w with half the angle: a turn of 1 radian about x is
    // (sin 0.5, 0, 0, cos 0.5), about (0.479, 0, 0, 0.878).
    EXPECT_NEAR((*turret)["rotation"][0].get<double>(), std::sin(0.5), 1e-6);
    EXPECT_NEAR((*turret)["rotation"][3].get<double>(), std::cos(0.5), 1e-6);
    // The turret's joint and the hardpoints' kinds and limits as that importer reads custom properties:
    // degrees exact to single precision (a radian is 57.29578, not the plug-in's whole 57).
    const double degree = 180.0 / 3.14159265358979323846;
    const nlohmann::json& joint = (*turret)["extras"];
    EXPECT_EQ(joint["construct"], "rev");
    EXPECT_EQ(joint["offset"], nlohmann::json::array({0.5, 0.0, 0.0}));
    EXPECT_EQ(joint["axis_rotation"], nlohmann::json::array({0.0, 0.0, 1.0}));
    // The expected degrees are rounded to float and widened again, as the value is written from
    // single precision; only then does an exact comparison hold. -0.25 radians is about -14.32
    // degrees, 1.5 about 85.94.
    EXPECT_EQ(joint["min"].get<double>(), double(float(-0.25 * degree)));
    EXPECT_EQ(joint["max"].get<double>(), double(float(1.5 * degree)));
    // The root hangs from no joint, so it has no properties to carry.
    EXPECT_FALSE(root->contains("extras"));
    const nlohmann::json& revolute = (*gun)["extras"];
    EXPECT_EQ(revolute["hardpoint"], true);
    EXPECT_EQ(revolute["hptype"], "rev");
    EXPECT_EQ(revolute["max"].get<double>(), double(float(1.0 * degree)));
    EXPECT_EQ(revolute["min"].get<double>(), double(float(-1.0 * degree)));
    EXPECT_EQ(revolute["axis"], nlohmann::json::array({0.0, 1.0, 0.0}));
    // Compares the whole object, so a fixed hardpoint must have neither limits nor an axis.
    EXPECT_EQ((*cockpit)["extras"], (nlohmann::json{{"hardpoint", true}, {"hptype", "fix"}}));

    ASSERT_EQ(gltf["materials"].size(), 1u);
    const nlohmann::json& m = gltf["materials"][0];
    EXPECT_EQ(m["name"], "Hull");
    // Dc 0.5 as the linear value it is in glTF; the opacity is no colour.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(m["pbrMetallicRoughness"]["baseColorFactor"][k].get<double>(), 0.2140411405, 1e-9) << k;
    EXPECT_EQ(m["pbrMetallicRoughness"]["baseColorFactor"][3], 0.5);
    // The extras keep the stored 0.5 beside the linear 0.214 of the factor, so the file's own
    // value can still be read.
    EXPECT_EQ(m["extras"]["diffuse"][0], 0.5);
    EXPECT_EQ(m["alphaMode"], "BLEND");
    EXPECT_EQ(m["doubleSided"], true);
    EXPECT_TRUE(m["pbrMetallicRoughness"].contains("baseColorTexture"));
    EXPECT_TRUE(m.contains("emissiveTexture"));
    EXPECT_EQ(m["emissiveFactor"],
              nlohmann::json::array({1.0, 1.0, 1.0})); // no emissive colour: the texture whole
    EXPECT_EQ(m["extras"]["opacity"], 0.5);
    EXPECT_EQ(m["extras"]["type"], "DcDtOcOtTwo");
}

TEST(WriteFormats, GltfKeepsSecondCoordinatesAndColours) {
    // One mesh storing normals, colours and two texture-coordinate sets (format 0x252).
    LoadEnv env;
    // A single triangle with its corners at (0, 0), (1, 0) and (0, 1), and values that differ from
    // vertex to vertex, so that a changed order would show.
    std::vector<Vertex> v(3);
    for (int i = 0; i < 3; ++i) {
        v[size_t(i)].position[0] = float(i == 1);
        v[size_t(i)].position[1] = float(i == 2);
        v[size_t(i)].uv[0] = 0.1f * float(i);
        // 0.5, 0.75 and 1, with 0.125 for the other coordinate, are exact in binary, which permits
        // the exact comparison below.
        v[size_t(i)].uv2[0] = 0.5f + 0.25f * float(i);
        v[size_t(i)].uv2[1] = 0.125f;
        // Packed as alpha, red, green, blue from the top byte down; the shifts bind before the
        // ORs. Vertex 2 is 0xFF808020: red 0x80, green 0x80, blue 0x20. Only red varies, as 0,
        // 0x40 and 0x80.
        v[size_t(i)].color = 0xFF000000u | uint32_t(i * 0x40) << 16 | 0x8000u | 0x20u;
    }
    // The name of the library folder and, hashed, the block that the mesh reference below points
    // to; both must come from this one string.
    const std::string mesh = "sheet.lod0-252.vms";
    // A single model: the library and the levels lie directly below the root, with no part folders
    // or constraints.
    Node model = Folder(
        "\\",
        {Folder("VMeshLibrary",
                {Folder(mesh, {Leaf("VMeshData", MeshBlock({{0, 0, 2, 3}}, {{0, 1, 2}}, 0x252, v))})}),
         Folder("MultiLevel",
                {Folder("Level0", {Folder("VMeshPart", {Leaf("VMeshRef", MeshRef(NameHash(mesh.c_str()), 0, 3,
                                                                                 0, 3, 0, 1))})})})});
    const std::string path = env.WriteFile("sheet.3db", model);
    testpaths::ScratchFolder out;
    for (const char* name : {"sheet.glb", "sheet.gltf"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Convert(path, out / name).status, conv::ModelStatus::Converted);
        std::vector<uint8_t> bin;
        const nlohmann::json gltf = convtest::ReadGltfJson(out / name, &bin);
        if (std::string(name) == "sheet.gltf") bin = testpaths::ReadBytes(out / "sheet.bin");
        const nlohmann::json& attributes = gltf["meshes"][0]["primitives"][0]["attributes"];
        ASSERT_TRUE(attributes.contains("TEXCOORD_1"));
        ASSERT_TRUE(attributes.contains("COLOR_0"));
        // Finds an attribute's accessor and the start of its bytes. The pointer is into bin, so
        // for the .gltf the buffer has to be loaded before this is called.
        auto data = [&](const char* attribute) {
            const nlohmann::json& a = gltf["accessors"][attributes[attribute].get<size_t>()];
            const nlohmann::json& view = gltf["bufferViews"][a["bufferView"].get<size_t>()];
            return std::make_pair(&a, bin.data() + view.value("byteOffset", size_t(0)));
        };
        const auto [uv2, uv2Bytes] = data("TEXCOORD_1");
        EXPECT_EQ((*uv2)["count"], 3);
        const auto [colors, colorBytes] = data("COLOR_0");
        // 5126 is glTF's component type for floats. The normalized flag is meant for integer
        // components, so it must be absent.
        EXPECT_EQ((*colors)["componentType"], 5126); // linear floats
        EXPECT_FALSE(colors->contains("normalized"));
        EXPECT_EQ((*colors)["type"], "VEC4");
        // Each vertex's values as stored (colours through sRGB): the corners stay apart, in the file's order.
        for (size_t i = 0; i < 3; ++i) {
            // Two floats per vertex, tightly packed: vertex i starts at 8 * i, and its colour of
            // four floats at 16 * i.
            float u[2];
            std::memcpy(u, uv2Bytes + i * 8, 8);
            EXPECT_EQ(u[0], v[i].uv2[0]) << i;
            EXPECT_EQ(u[1], v[i].uv2[1]) << i;
            float rgba[4];
            std::memcpy(rgba, colorBytes + i * 16, 16);
            // All four channels go through the sRGB curve, alpha too. That does no harm here, as
            // an alpha of 1 stays 1 and gives 0xFF.
            std::vector<int> bytes;
            for (float c : rgba)
                bytes.push_back(SrgbByteRounded(c));
            EXPECT_EQ(bytes, (std::vector<int>{int(i * 0x40), 0x80, 0x20, 0xFF})) << i;
        }
    }
    const convtest::Validation validation = convtest::Validate({out / "sheet.glb", out / "sheet.gltf"});
    SKIP_WITHOUT_VALIDATOR(validation);
    for (const nlohmann::json& report : validation.reports) {
        EXPECT_EQ(report["errors"], 0) << report.dump(1);
        EXPECT_EQ(report["warnings"], 0) << report.dump(1);
    }
}

// Builds the scene by hand and examines the glTF model in memory, so only the writer's treatment
// of the materials is under test.
TEST(WriteFormats, GltfColoursAreLinearAndComeBackAsStored) {
    // Materials: Dc as linear baseColorFactor that LancerEdit's sRGB conversion turns back into Dc; the
    // emissive colour as stored (that importer takes it as it is); an emissive texture only where the
    // material has one; a placeholder's id in its extras.
    struct Case {
        // The grey level used for all three diffuse channels, and likewise for the emissive ones;
        // then whether there is an emissive texture and whether the material is a placeholder.
        float dc, ec;
        bool et, placeholder;
        double baseColor;
    };
    // The cases cover both pieces of the sRGB curve. 0.04 lies on its straight part and is divided
    // by 12.92; 0.078 lies above, ((0.078 + 0.055) / 1.055) ^ 2.4 = about 0.00694. 0 and 1 map to
    // themselves.
    const Case cases[] = {
        {0.5f, 0, false, false, 0.2140411405},
        {0.078f, 0.25f, false, false, 0.0069412558},
        {0.04f, 0.5f, true, false, 0.04 / 12.92},
        {0, 0, false, false, 0},
        {1, 1, true, false, 1},
        {0.75f, 0, false, true, 0.5225215539},
    };
    conv::Scene scene;
    scene.AddNode(-1, "Root");
    // Texture 0, which the materials with an emissive texture refer to; -1 stands for none.
    scene.textures.push_back(conv::SceneTexture{"glow.png", nullptr});
    for (const Case& c : cases) {
        conv::SceneMaterial m;
        m.name = "m" + std::to_string(scene.materials.size());
        for (int k = 0; k < 3; ++k) {
            m.diffuse[k] = c.dc;
            m.emissive[k] = m.emissiveFactor[k] = c.ec;
        }
        m.emissiveTexture = c.et ? 0 : -1;
        m.placeholder = c.placeholder;
        m.id = c.placeholder ? 0x1B4B96E1u : 0;
        scene.materials.push_back(m);
    }
    const tinygltf::Model model = conv::GltfModel(scene, "x.bin", false);
    ASSERT_EQ(model.materials.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const tinygltf::Material& m = model.materials[i];
        SCOPED_TRACE("Dc " + std::to_string(c.dc));
        const std::vector<double>& base = m.pbrMetallicRoughness.baseColorFactor;
        ASSERT_EQ(base.size(), 4u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(base[size_t(k)], c.baseColor, 1e-9);
            // The way back runs in single precision, hence a wider tolerance than for the factor
            // itself.
            EXPECT_NEAR(LancerEditToSrgb(float(base[size_t(k)])), c.dc, 1e-6);
        }
        // The emissive factor is compared exactly: the float is only widened to double and never
        // sent through the curve.
        EXPECT_EQ(m.emissiveFactor, (std::vector<double>(3, double(c.ec))));
        EXPECT_EQ(m.emissiveTexture.index, c.et ? 0 : -1);
        // The extras hold the stored diffuse value, not the linear one.
        EXPECT_EQ(m.extras.Get("diffuse").Get(0).GetNumberAsDouble(), double(c.dc));
        EXPECT_EQ(m.extras.Has("id"), c.placeholder);
        if (c.placeholder) {
            // Written as text, with the prefix 0x and upper-case digits.
            EXPECT_EQ(m.extras.Get("id").Get<std::string>(), "0x1B4B96E1");
        }
    }
}

TEST(WriteFormats, GltfVertexColoursComeBackAsTheFilesBytes) {
    // Every byte value in every channel: COLOR_0 holds linear floats that LancerEdit's conversion to sRGB
    // gives back as the byte whether it rounds or truncates (as that importer does). 255 is 1, the most
    // glTF allows, which that importer's single-precision conversion makes 0.99999994 and truncates to 254.
    conv::Scene scene;
    scene.AddNode(-1, "Root");
    conv::SceneMesh mesh;
    mesh.hasColors = true;
    // One vertex per byte value. Running up, running down and XOR with a constant each visit all
    // 256 values once, so every channel sees every byte, in different combinations.
    for (int b = 0; b < 256; ++b) {
        mesh.positions.insert(mesh.positions.end(), {float(b), 0, 0});
        mesh.colors.insert(mesh.colors.end(), {uint8_t(b), uint8_t(255 - b), uint8_t(b ^ 0x5A), uint8_t(b)});
    }
    // 254 overlapping triangles that use all 256 vertices. The points lie on one line, as only the
    // colours matter.
    for (uint32_t t = 0; t + 2 < 256; ++t)
        mesh.indices.insert(mesh.indices.end(), {t, t + 1, t + 2});
    scene.meshes.push_back(mesh);
    scene.nodes[0].meshes.push_back(0);
    const tinygltf::Model model = conv::GltfModel(scene, "x.bin", true);
    const tinygltf::Accessor& a = model.accessors[size_t(model.meshes[0].primitives[0].attributes.at("COLOR_0"))];
    ASSERT_EQ(a.componentType, TINYGLTF_COMPONENT_TYPE_FLOAT);
    ASSERT_EQ(a.count, 256u);
    const tinygltf::BufferView& view = model.bufferViews[size_t(a.bufferView)];
    // Four floats of 4 bytes for each vertex with no gaps, which allows the whole view to be
    // copied in one go below.
    ASSERT_EQ(view.byteLength, 256u * 16);
    std::vector<float> values(256 * 4);
    std::memcpy(values.data(), model.buffers[0].data.data() + view.byteOffset, view.byteLength);
    // Both arrays run vertex by vertex with four channels each, so value i belongs to byte i.
    for (size_t i = 0; i < values.size(); ++i) {
        const int byte = mesh.colors[i];
        EXPECT_GE(values[i], 0.0f);
        EXPECT_LE(values[i], 1.0f);
        EXPECT_EQ(SrgbByteRounded(values[i]), byte) << "channel " << i % 4 << " of vertex " << i / 4;
        // Byte 255 has to be exactly 1, so it cannot be raised to survive truncation as the others
        // are, and is checked for that value instead.
        if (byte < 255) {
            EXPECT_EQ(SrgbByteTruncated(values[i]), byte) << "channel " << i % 4 << " of vertex " << i / 4;
        } else {
            EXPECT_EQ(values[i], 1.0f);
        }
    }
    // Linear: the middle byte is far darker than half.
    EXPECT_NEAR(values[128 * 4], 0.2167736, 1e-6);
}

// Four sets of options times two containers make eight files, all handed to the validator in one
// call at the end.
TEST(WriteFormats, ValidatorFindsNoErrors) {
    LoadEnv env;
    const std::string model = WriteShip(env);
    testpaths::ScratchFolder out;
    std::vector<std::string> files;
    struct Variant {
        // Names the case and also its folder.
        const char* name;
        bool flat, allLevels, hardpoints;
    };
    for (const Variant& v : {Variant{"hierarchy", false, false, true}, Variant{"flat", true, false, true},
                             Variant{"levels", false, true, true}, Variant{"bare", false, false, false}}) {
        for (const char* extension : {".glb", ".gltf"}) {
            conv::ConvertOptions o;
            o.flat = v.flat;
            o.allLevels = v.allLevels;
            o.hardpoints = v.hardpoints;
            // Each variant writes to a folder of its own, because all of them use the same file
            // name and would replace each other's output.
            const std::string path = fw::JoinPath(out / v.name, std::string("fighter") + extension);
            ASSERT_EQ(Convert(model, path, o).status, conv::ModelStatus::Converted) << path;
            files.push_back(path);
        }
    }
    const convtest::Validation validation = convtest::Validate(files);
    SKIP_WITHOUT_VALIDATOR(validation);
    // Makes sure that every file got a report; the loop below would pass over a missing one in
    // silence.
    ASSERT_EQ(validation.reports.size(), files.size()) << validation.reason;
    for (const nlohmann::json& report : validation.reports) {
        EXPECT_EQ(report["errors"], 0) << report.dump(1);
        EXPECT_EQ(report["warnings"], 0) << report.dump(1);
    }
}

// Takes each matrix apart and multiplies the pieces together again. Only the product is compared,
// so the choice of signs between rotation and scale is left to the function.
TEST(DecomposeMatrix, TranslationRotationAndScaleGiveTheMatrixBack) {
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    // The matrices are stored row by row, with the translation in the last column: elements 3, 7
    // and 11.
    struct Case {
        const char* name;
        float m[16];
    };
    // The half turn has a trace of -1 in its rotation part and so a quaternion with w = 0, where a
    // formula that divides by w breaks down. The mirrored matrix has a negative determinant, which
    // no rotation can give, so the scale must carry the sign.
    const Case cases[] = {
        {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {"turned about z and moved", {c, -s, 0, 4, s, c, 0, 5, 0, 0, 1, 6, 0, 0, 0, 1}},
        {"half turn about y", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1}},
        {"scaled", {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1}},
        {"mirrored", {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
    };
    for (const Case& k : cases) {
        double t[3], q[4], sc[3];
        conv::DecomposeMatrix(k.m, t, q, sc);
        // The expansion into a matrix below is a rotation only for a quaternion of length 1.
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0, 1e-9) << k.name;
        const double x = q[0], y = q[1], z = q[2], w = q[3];
        // The standard expansion of a unit quaternion, written out here so that the check does not
        // lean on the converter's own matrix code.
        const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                                {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                                {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
        // Scale comes before rotation, so factor j multiplies column j. For the scaled case the
        // middle column is (0, 1, 0) times 3.
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(t[i], k.m[i * 4 + 3], 1e-6) << k.name;
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(r[i][j] * sc[j], k.m[i * 4 + j], 1e-6) << k.name << " " << i << j;
        }
    }
}

TEST(UriFromFileName, EncodesWhatAUriCannotHold) {
    EXPECT_EQ(conv::UriFromFileName("plain_name-1.png"), "plain_name-1.png");
    // An unescaped '#' would begin a fragment, a space is not allowed, and a bare '%' would be
    // taken as the start of an escape. They become %23, %20 and %25, while the underscore stays.
    EXPECT_EQ(conv::UriFromFileName("k_e#2 01%.png"), "k_e%232%2001%25.png");
}

// A frame that is off from a rotation only by rounding is written without a scale, and its exact
// floats go to the extras so that nothing is lost. A real scale stays a scale.
TEST(WriteFormats, FramesNearARotationAreWrittenAsTheRotationWithTheFrameInExtras) {
    const float c = std::cos(0.3f), s = std::sin(0.3f);
    struct Case {
        const char* name;
        // Multiplies the first column of the matrix, so 1 leaves a plain turn about z.
        float scale; // of the frame's first axis
        bool hardpoint;
        bool rotation; // written as a rotation, the frame in the extras
    };
    // The first two are off by less than a millionth, one below 1 on a hardpoint and one above 1
    // on a part. The exact frame needs no copy in the extras, and the factor 2 is far too large to
    // be rounding.
    const Case cases[] = {
        {"rounding of a hardpoint's frame", 0.9999996f, true, true},
        {"rounding of a part's frame", 1.0000004f, false, true},
        {"an orthonormal frame", 1.0f, true, false},
        {"a real scale", 2.0f, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        conv::Scene scene;
        scene.AddNode(-1, "Root");
        // A turn of 0.3 radians about z, moved to (1, 2, 3), stored row by row.
        const float m[16] = {c * k.scale, -s, 0, 1, s * k.scale, c, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
        const int node = scene.AddNode(0, "HpMount", m);
        // The node is either a hardpoint or a part, never both, so the two kinds are tried
        // separately.
        scene.nodes[size_t(node)].isHardpoint = k.hardpoint;
        scene.nodes[size_t(node)].isPart = !k.hardpoint;
        const tinygltf::Model model = conv::GltfModel(scene, "x.bin", true);
        const tinygltf::Node& n = model.nodes[size_t(node)];
        ASSERT_EQ(n.rotation.size(), 4u);
        // Half of the 0.3 radians, as the z component of the quaternion. It is the same in all
        // cases, since the scale must not leak into the rotation.
        EXPECT_NEAR(n.rotation[2], std::sin(0.15), 1e-6);
        // Only the case with the factor 2 writes a scale; the others leave it out.
        EXPECT_EQ(n.scale.empty(), k.rotation || k.scale == 1.0f);
        EXPECT_EQ(n.extras.Has("frame"), k.rotation);
        if (k.rotation) {
            const tinygltf::Value& frame = n.extras.Get("frame");
            // Three rows of four columns; the constant bottom row 0, 0, 0, 1 is not kept. The
            // translation's x, element 3 of m, ends up at index 9.
            ASSERT_EQ(frame.ArrayLen(), 12u);
            // Column-major: the three axis columns, then the translation, the file's floats exactly.
            for (int col = 0; col < 4; ++col)
                for (int row = 0; row < 3; ++row)
                    EXPECT_EQ(frame.Get(col * 3 + row).GetNumberAsDouble(), double(m[row * 4 + col]));
        }
    }
}
