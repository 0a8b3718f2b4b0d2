// Scenes built from loaded documents: the part hierarchy and its transforms, hardpoint nodes, merged
// vertices, materials with their PNG textures, the flat layout and every level of detail.
#include "convert/model_converter.h"
#include "convert/scene_builder.h"
#include "fw/file_system.h"
#include "host/transfer.h"
#include "model/decoders.h"
#include "model/part_meshes.h"
#include "tests/convert_support.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"
#include "model/load_options.h"
#include "utf/node_path.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <cmath>
#include <set>

using namespace utfw;
using namespace fixtures;

namespace {

constexpr float kQuarter = 0.785398163f; // pi / 4

// A three-part ship and a part no constraint names (file names "<name>_part.3db", so the plug-in names
// their host meshes "<name>"): Wing hangs from Root (Fix, moved and turned a
// quarter about z), Door from Wing (Rev), Loose from nothing.
ShipSpec Ship() {
    ShipSpec ship;
    ship.name = "ship";
    ship.parts = {
        {"Root", "root_part.3db", 0, 0},
        {"Wing",
         "wing_part.3db",
         0,
         2,
         {Folder("Fixed", {Hardpoint("HpGun", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 2, 3})}),
          Folder("Revolute", {Hardpoint("HpTurret", {0, 1, 0, -1, 0, 0, 0, 0, 1}, {0, 0, 1}, true, kQuarter,
                                        -kQuarter)})}},
        {"Door", "door_part.3db", 0, 4},
        {"Loose", "loose_part.3db", 0, 6},
    };
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    ship.constraints = {
        {"Fix", "Root", "Wing", {10, 0, 0}, {c, -s, 0, s, c, 0, 0, 0, 1}},
        {"Rev", "Wing", "Door", {0, 0, 1}},
    };
    return ship;
}

struct Built {
    conv::ModelResult result;
    conv::Scene scene;
};

Built Build(const std::string& path, conv::ConvertOptions options, const std::string& output) {
    conv::ConversionRun run(options);
    Built b;
    b.result = conv::BuildModelScene(path, output, run, b.scene);
    return b;
}

// The document as the plug-in loads it, for comparison.
void LoadDocument(LoadEnv& env, CMPDocument& d, const std::string& path, int level = 0) {
    env.options.unpack = false;
    env.Load(d, path, level);
}

std::string ParentName(const conv::Scene& scene, int node) {
    const int p = scene.nodes[size_t(node)].parent;
    return p < 0 ? std::string() : scene.nodes[size_t(p)].name;
}

// A single model of one mesh from the vertices and triangles given (flags 0x112 unless told).
Node SingleModel(const std::vector<Vertex>& vertices, const std::vector<std::array<uint16_t, 3>>& triangles,
                 uint16_t flags = 0x112, uint32_t material = 0, std::vector<Node> extra = {}) {
    const std::string mesh = "m.lod0-112.vms";
    Node root = Folder(
        "\\", {Folder("VMeshLibrary",
                      {Folder(mesh, {Leaf("VMeshData", MeshBlock({{material, 0, uint16_t(vertices.size() - 1),
                                                                   uint16_t(triangles.size() * 3)}},
                                                                 triangles, flags, vertices))})})});
    root.Add(
        Folder("MultiLevel",
               {Folder("Level0",
                       {Folder("VMeshPart",
                               {Leaf("VMeshRef", MeshRef(NameHash(mesh.c_str()), 0, uint16_t(vertices.size()),
                                                         0, uint16_t(triangles.size() * 3), 0, 1))})})}));
    for (Node& e : extra)
        root.Add(std::move(e));
    return root;
}

Vertex V(float x, float y, float u, float v, std::array<float, 3> n = {0, 0, 1}) {
    Vertex vertex;
    vertex.position[0] = x;
    vertex.position[1] = y;
    vertex.uv[0] = u;
    vertex.uv[1] = v;
    for (int i = 0; i < 3; ++i)
        vertex.normal[i] = n[size_t(i)];
    return vertex;
}

std::vector<std::array<int, 4>> PngPixels(const conv::TextureImage& image, int& width, int& height) {
    int channels = 0;
    stbi_uc* p =
        stbi_load_from_memory(image.png.data(), int(image.png.size()), &width, &height, &channels, 4);
    std::vector<std::array<int, 4>> pixels;
    if (!p) return pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.push_back({p[i * 4], p[i * 4 + 1], p[i * 4 + 2], p[i * 4 + 3]});
    stbi_image_free(p);
    return pixels;
}

} // namespace

TEST(SceneHierarchy, PartsHangFromTheirConstraintParents) {
    LoadEnv env;
    const std::string path = env.WriteFile("SHIPS/ship.cmp", ShipModel(Ship()));
    Built b = Build(path, {}, env.scratch.path());
    ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
    CMPDocument d;
    LoadDocument(env, d, path);
    ASSERT_EQ(d.parts.GetSize(), 4);

    const conv::Scene& scene = b.scene;
    EXPECT_EQ(scene.nodes[0].name, "ship");
    const std::pair<const char*, const char*> parents[] = {{"Root", "ship"},  {"Wing", "Root"},
                                                           {"Door", "Wing"},  {"Loose", "ship"},
                                                           {"HpGun", "Wing"}, {"HpTurret", "Wing"}};
    for (const auto& [child, parent] : parents) {
        const int node = convtest::FindNode(scene, child);
        ASSERT_GE(node, 0) << child;
        EXPECT_EQ(ParentName(scene, node), parent) << child;
    }
    for (int i = 0; i < d.parts.GetSize(); ++i) {
        const VMeshRef& part = d.parts[i];
        SCOPED_TRACE(part.szObjectName);
        const int node = convtest::FindNode(scene, part.szObjectName);
        ASSERT_GE(node, 0);
        // The constraint's transform is the node's own, and the chain gives the plug-in's placement.
        EXPECT_TRUE(convtest::Near(scene.nodes[size_t(node)].matrix, part.fMatrix));
        float world[16], composed[16];
        conv::NodeWorldMatrix(scene, node, world);
        ComposePartMatrix(d, i, composed);
        EXPECT_TRUE(convtest::Near(world, composed));
        // Its meshes are as stored: the same positions as the document's vertices of the part.
        std::set<std::array<float, 3>> stored, written;
        ForEachPartMesh(
            d, i, [](uint32_t, const CMPMesh&) {},
            [&](const CMPMesh&, const CMPVertex* corners[3]) {
                for (int k = 0; k < 3; ++k)
                    stored.insert(
                        {corners[k]->fPosition[0], corners[k]->fPosition[1], corners[k]->fPosition[2]});
            });
        ASSERT_EQ(scene.nodes[size_t(node)].meshes.size(), 1u);
        const conv::SceneMesh& mesh = scene.meshes[size_t(scene.nodes[size_t(node)].meshes[0])];
        for (size_t v = 0; v < mesh.vertexCount(); ++v)
            written.insert({mesh.positions[v * 3], mesh.positions[v * 3 + 1], mesh.positions[v * 3 + 2]});
        EXPECT_EQ(written, stored);
    }
    // The wing's constraint turns it: its node's transform is not the identity.
    const float* wing = scene.nodes[size_t(convtest::FindNode(scene, "Wing"))].matrix;
    EXPECT_FLOAT_EQ(wing[3], 10.0f);
    EXPECT_FLOAT_EQ(wing[1], -std::sin(0.5f));
}

TEST(SceneHierarchy, HardpointNodesCarryFramesAndLimits) {
    LoadEnv env;
    const std::string path = env.WriteFile("SHIPS/ship.cmp", ShipModel(Ship()));
    CMPDocument d;
    LoadDocument(env, d, path);
    struct Case {
        const char* name;
        bool flat, hardpoints;
    };
    for (const Case& c :
         {Case{"hierarchy", false, true}, Case{"flat", true, true}, Case{"without", false, false}}) {
        SCOPED_TRACE(c.name);
        conv::ConvertOptions o;
        o.flat = c.flat;
        o.hardpoints = c.hardpoints;
        Built b = Build(path, o, env.scratch.path());
        ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
        EXPECT_EQ(b.scene.HardpointCount(), c.hardpoints ? d.hardpoints.GetSize() : 0);
        if (!c.hardpoints) continue;
        for (const HPNode& h : d.hardpoints) {
            const int node = convtest::FindNode(b.scene, h.szName + 2);
            ASSERT_GE(node, 0) << h.szName;
            const conv::SceneNode& n = b.scene.nodes[size_t(node)];
            EXPECT_TRUE(n.isHardpoint);
            EXPECT_TRUE(n.meshes.empty());
            EXPECT_EQ(n.hardpoint.revolute, h.bRevolute);
            EXPECT_EQ(n.hardpoint.max, h.nMax);
            EXPECT_EQ(n.hardpoint.min, h.nMin);
            // Placed in the model by the part's transform and the hardpoint's frame, as the plug-in's marker.
            float world[16], part[16], expected[16];
            conv::NodeWorldMatrix(b.scene, node, world);
            ComposePartMatrix(d, h.nPart, part);
            MultiplyMatrix(part, h.fMatrix, expected);
            EXPECT_TRUE(convtest::Near(world, expected));
            EXPECT_EQ(ParentName(b.scene, node), c.flat ? "ship" : d.parts[h.nPart].szObjectName);
        }
        const int turret = convtest::FindNode(b.scene, "HpTurret");
        EXPECT_EQ(b.scene.nodes[size_t(turret)].hardpoint.max, 44); // the game's factor turns pi/4 into 44
    }
}

TEST(SceneHierarchy, LoopsOfParentsKeepThePluginsPlacement) {
    ShipSpec ship = Ship();
    // A and B name each other as parent; C names itself.
    ship.parts.push_back({"PartA", "a_part.3db", 0, 8});
    ship.parts.push_back({"PartB", "b_part.3db", 0, 10});
    ship.parts.push_back({"PartC", "c_part.3db", 0, 12});
    ship.constraints.push_back({"Fix", "PartB", "PartA", {0, 1, 0}});
    ship.constraints.push_back({"Fix", "PartA", "PartB", {0, 0, 2}});
    ship.constraints.push_back({"Fix", "PartC", "PartC", {3, 0, 0}});
    LoadEnv env;
    const std::string path = env.WriteFile("SHIPS/ship.cmp", ShipModel(ship));
    Built b = Build(path, {}, env.scratch.path());
    ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
    CMPDocument d;
    LoadDocument(env, d, path);
    ASSERT_EQ(d.parts.GetSize(), 7);
    for (int i = 0; i < d.parts.GetSize(); ++i) {
        const int node = convtest::FindNode(b.scene, d.parts[i].szObjectName);
        ASSERT_GE(node, 0);
        int steps = 0;
        for (int p = b.scene.nodes[size_t(node)].parent; p >= 0; p = b.scene.nodes[size_t(p)].parent)
            ASSERT_LT(++steps, 20);
        float world[16], composed[16];
        conv::NodeWorldMatrix(b.scene, node, world);
        ComposePartMatrix(d, i, composed);
        EXPECT_TRUE(convtest::Near(world, composed)) << d.parts[i].szObjectName;
    }
}

TEST(SceneMeshes, CornersMergeWhereAllTheyCarryIsEqual) {
    const std::array<float, 3> side = {1, 0, 0}, slanted = {0, 0, 2};
    struct Case {
        const char* name;
        std::vector<Vertex> vertices;
        std::vector<std::array<uint16_t, 3>> triangles;
        uint16_t flags;
        size_t merged;
    };
    const std::vector<std::array<uint16_t, 3>> separate = {{0, 1, 2}, {3, 4, 5}};
    const Case cases[] = {
        {"indexed quad",
         {V(0, 0, 0, 0), V(1, 0, 1, 0), V(1, 1, 1, 1), V(0, 1, 0, 1)},
         {{0, 1, 2}, {0, 2, 3}},
         0x112,
         4},
        {"corners repeated",
         {V(0, 0, 0, 0), V(1, 0, 1, 0), V(1, 1, 1, 1), V(0, 0, 0, 0), V(1, 1, 1, 1), V(0, 1, 0, 1)},
         separate,
         0x112,
         4},
        {"a normal differs",
         {V(0, 0, 0, 0), V(1, 0, 1, 0), V(1, 1, 1, 1), V(0, 0, 0, 0, side), V(1, 1, 1, 1), V(0, 1, 0, 1)},
         separate,
         0x112,
         5},
        {"texture coordinates differ",
         {V(0, 0, 0, 0), V(1, 0, 1, 0), V(1, 1, 1, 1), V(0, 0, 0.5f, 0), V(1, 1, 1, 1), V(0, 1, 0, 1)},
         separate,
         0x112,
         5},
        {"normals of another length are the same direction",
         {V(0, 0, 0, 0), V(1, 0, 1, 0), V(1, 1, 1, 1), V(0, 0, 0, 0, slanted), V(1, 1, 1, 1), V(0, 1, 0, 1)},
         separate,
         0x112,
         4},
        {"minus zero is zero",
         {V(0, 0, 0, 0), V(1, 0, 1, 0), V(1, 1, 1, 1), V(-0.0f, 0, 0, -0.0f), V(1, 1, 1, 1), V(0, 1, 0, 1)},
         separate,
         0x112,
         4},
        {"no normals stored: they do not keep corners apart",
         {V(0, 0, 0, 0), V(1, 0, 1, 0), V(1, 1, 1, 1), V(0, 0, 0, 0, side), V(1, 1, 1, 1), V(0, 1, 0, 1)},
         separate,
         0x102,
         4},
        {"no texture coordinates stored",
         {V(0, 0, 0, 0), V(1, 0, 1, 0), V(1, 1, 1, 1), V(0, 0, 0.5f, 0), V(1, 1, 1, 1), V(0, 1, 0, 1)},
         separate,
         0x012,
         4},
    };
    LoadEnv env;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = env.WriteFile(std::string("m") + std::to_string(&c - cases) + ".3db",
                                               SingleModel(c.vertices, c.triangles, c.flags));
        Built b = Build(path, {}, env.scratch.path());
        ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
        ASSERT_EQ(b.scene.meshes.size(), 1u);
        const conv::SceneMesh& mesh = b.scene.meshes[0];
        EXPECT_EQ(mesh.vertexCount(), c.merged);
        EXPECT_EQ(mesh.triangleCount(), 2u);
        EXPECT_EQ(mesh.hasNormals, (c.flags & 0x010) != 0);
        EXPECT_EQ(mesh.hasUVs, (c.flags & 0xF00) != 0);
        // The triangles keep their corners: each corner's position is the one stored.
        for (size_t t = 0; t < 2; ++t)
            for (int k = 0; k < 3; ++k) {
                const Vertex& stored = c.vertices[c.triangles[t][size_t(k)]];
                const uint32_t v = mesh.indices[t * 3 + size_t(k)];
                EXPECT_EQ(mesh.positions[v * 3], stored.position[0] + 0.0f);
                EXPECT_EQ(mesh.positions[v * 3 + 1], stored.position[1]);
            }
        for (size_t i = 0; mesh.hasNormals && i < mesh.normals.size(); i += 3)
            EXPECT_NEAR(std::sqrt(mesh.normals[i] * mesh.normals[i] +
                                  mesh.normals[i + 1] * mesh.normals[i + 1] +
                                  mesh.normals[i + 2] * mesh.normals[i + 2]),
                        1.0, 1e-6);
    }
}

TEST(SceneMaterials, ColoursOpacityAndPngTextures) {
    LoadEnv env;
    const uint32_t hull = NameHash("Hull");
    std::vector<uint8_t> brokenDds = DdsImage(8, 8, true);
    brokenDds.resize(130);
    Node libraries[] = {
        MaterialLibrary({{"Hull",
                          "hull.dds",
                          "glow.tga",
                          {0.5f, 0.25f, 1, 1},
                          {0.1f, 0.1f, 0.1f, 1},
                          {},
                          {0.2f, 0.3f, 0.4f, 1},
                          0.5f}}),
        TextureLibrary({Texture("hull.dds", "MIPS", DdsImage(8, 8, true)),
                        Texture("glow.tga", "MIP0", TargaImage(4, 2, 24, 0))}),
    };
    const std::vector<Vertex> quad = {V(0, 0, 0, 0), V(1, 0, 1, 0), V(1, 1, 1, 1), V(0, 1, 0, 1)};
    const std::string path = env.WriteFile(
        "hull.3db", SingleModel(quad, {{0, 1, 2}, {0, 2, 3}}, 0x112, hull, {libraries[0], libraries[1]}));
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "images kept" : "images not kept");
        testpaths::ScratchFolder output;
        conv::ConvertOptions o;
        o.keepImages = keep;
        Built b = Build(path, o, output.path());
        ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
        ASSERT_EQ(b.scene.materials.size(), 1u);
        const conv::SceneMaterial& m = b.scene.materials[0];
        EXPECT_EQ(b.scene.meshes[0].material, 0);
        EXPECT_EQ(m.name, "Hull");
        EXPECT_EQ(std::vector<float>(m.diffuse, m.diffuse + 4), (std::vector<float>{0.5f, 0.25f, 1, 1}));
        EXPECT_EQ(std::vector<float>(m.emissive, m.emissive + 3), (std::vector<float>{0.2f, 0.3f, 0.4f}));
        EXPECT_EQ(m.opacity, 0.5f);
        ASSERT_GE(m.diffuseTexture, 0);
        ASSERT_GE(m.emissiveTexture, 0);
        const conv::SceneTexture& diffuse = b.scene.textures[size_t(m.diffuseTexture)];
        const conv::SceneTexture& emissive = b.scene.textures[size_t(m.emissiveTexture)];
        EXPECT_EQ(diffuse.fileName, "hull.dds.png");
        EXPECT_EQ(emissive.fileName, "glow.tga.png");
        int w = 0, h = 0;
        auto pixels = PngPixels(*diffuse.image, w, h);
        ASSERT_EQ(pixels.size(), 64u);
        for (const auto& p : pixels)
            EXPECT_EQ(p, (std::array<int, 4>{255, 0, 0, 255})); // the fixture's red DXT1 blocks
        pixels = PngPixels(*emissive.image, w, h);
        ASSERT_EQ(w, 4);
        ASSERT_EQ(h, 2);
        // Bottom-up Targa: the top row of the PNG is the row stored last (green 10).
        EXPECT_EQ(pixels[0], (std::array<int, 4>{0x42, 10, 0, 255}));
        EXPECT_EQ(pixels[4 + 3], (std::array<int, 4>{0x42, 0, 30, 255}));
        // With the images kept, extraction wrote them beside the output.
        EXPECT_EQ(fw::FileExists(output / "hull.DDS"), keep);
        EXPECT_EQ(fw::FileExists(output / "glow.TGA"), keep);
    }

    // A material found in no library leaves its mesh without one; an image that cannot be decoded leaves
    // its material without that texture, with a warning.
    Node brokenLibraries[] = {
        MaterialLibrary({{"Hull", "hull.dds"}}),
        TextureLibrary({Texture("hull.dds", "MIPS", brokenDds)}),
    };
    const std::string broken =
        env.WriteFile("broken.3db", SingleModel(quad, {{0, 1, 2}, {0, 2, 3}}, 0x112, hull,
                                                {brokenLibraries[0], brokenLibraries[1]}));
    const std::string missing =
        env.WriteFile("missing.3db", SingleModel(quad, {{0, 1, 2}, {0, 2, 3}}, 0x112, NameHash("Nowhere")));
    Built b = Build(broken, {}, env.scratch.path());
    ASSERT_EQ(b.scene.materials.size(), 1u);
    EXPECT_EQ(b.scene.materials[0].diffuseTexture, -1);
    ASSERT_EQ(b.result.warnings.size(), 1u);
    EXPECT_NE(b.result.warnings[0].find("hull.DDS"), std::string::npos) << b.result.warnings[0];
    b = Build(missing, {}, env.scratch.path());
    EXPECT_EQ(b.result.status, conv::ModelStatus::Converted);
    EXPECT_TRUE(b.scene.materials.empty());
    EXPECT_EQ(b.scene.meshes[0].material, -1);
    EXPECT_EQ(b.result.materialsWanted, 1);
    EXPECT_EQ(b.result.materialsFound, 0);
}

TEST(SceneLayouts, FlatIsThePluginsHostModel) {
    LoadEnv env;
    const std::string path = env.WriteFile("SHIPS/ship.cmp", ShipModel(Ship()));
    conv::ConvertOptions o;
    o.flat = true;
    Built b = Build(path, o, env.scratch.path());
    ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
    // One node per host mesh below the model's node, named as the plug-in names them.
    CMPDocument d;
    LoadDocument(env, d, path);
    std::vector<std::string> expected;
    for (const VMeshRef& p : d.parts)
        expected.push_back(PartMeshName(p.szFileName));
    std::vector<std::string> names;
    for (int child : b.scene.nodes[0].children)
        if (!b.scene.nodes[size_t(child)].isHardpoint) names.push_back(b.scene.nodes[size_t(child)].name);
    EXPECT_EQ(names, expected);
    // The wing's quad (x 2 .. 3 in the file) is moved by its constraint: turned, then 10 along x.
    const int wing = convtest::FindNode(b.scene, "wing");
    ASSERT_GE(wing, 0);
    const conv::SceneMesh& mesh = b.scene.meshes[size_t(b.scene.nodes[size_t(wing)].meshes[0])];
    float composed[16];
    ComposePartMatrix(d, 1, composed);
    const float x = 2, y = 0;
    const float movedX = composed[0] * x + composed[1] * y + composed[3];
    bool found = false;
    for (size_t v = 0; v < mesh.vertexCount(); ++v)
        found = found || std::fabs(mesh.positions[v * 3] - movedX) < 1e-5f;
    EXPECT_TRUE(found);
    // Smooth normals of unit length, as the host makes for the part's one smoothing group.
    ASSERT_TRUE(mesh.hasNormals);
    EXPECT_NEAR(mesh.normals[2], 1.0f, 1e-6);
}

TEST(SceneLayouts, EveryLevelAsSiblingNodes) {
    ShipSpec ship = Ship();
    ship.levels = 3;
    LoadEnv env;
    const std::string path = env.WriteFile("SHIPS/ship.cmp", ShipModel(ship));
    conv::ConvertOptions o;
    o.allLevels = true;
    Built b = Build(path, o, env.scratch.path());
    ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
    EXPECT_EQ(b.result.levels, 3);
    ASSERT_EQ(b.scene.nodes[0].children.size(), 3u);
    for (int level = 0; level < 3; ++level) {
        const conv::SceneNode& node = b.scene.nodes[size_t(b.scene.nodes[0].children[size_t(level)])];
        EXPECT_EQ(node.name, "ship_lod" + std::to_string(level));
        ASSERT_EQ(node.children.size(), 2u); // Root and Loose
        const conv::SceneNode& root = b.scene.nodes[size_t(node.children[0])];
        EXPECT_EQ(root.name, "Root");
        // The fixture shifts level L by 100 L in y.
        const conv::SceneMesh& mesh = b.scene.meshes[size_t(root.meshes[0])];
        for (size_t v = 0; v < mesh.vertexCount(); ++v) {
            EXPECT_GE(mesh.positions[v * 3 + 1], 100.0f * float(level));
            EXPECT_LE(mesh.positions[v * 3 + 1], 100.0f * float(level) + 1);
        }
    }
    // One level asked for: the chosen one alone, below the model's node.
    o.allLevels = false;
    o.level = 2;
    b = Build(path, o, env.scratch.path());
    ASSERT_EQ(b.scene.nodes[size_t(b.scene.nodes[0].children[0])].name, "Root");
    EXPECT_GE(b.scene.meshes[0].positions[1], 200.0f);
}

TEST(SceneBuild, FilesThatGiveNoModel) {
    LoadEnv env;
    testpaths::WriteBytes(env.Path("junk.cmp"), {'j', 'u', 'n', 'k'});
    const std::string hardpointsOnly = env.WriteFile(
        "hp.3db",
        Folder("\\",
               {Folder("Hardpoints",
                       {Folder("Fixed", {Hardpoint("HpX", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0})})})}));
    const std::string noLevel = env.WriteFile("ship.cmp", ShipModel(Ship()));
    struct Case {
        std::string path;
        int level;
        conv::ModelStatus status;
        const char* message;
    };
    const Case cases[] = {
        {env.Path("missing.cmp"), 0, conv::ModelStatus::Failed, "no such file"},
        {env.Path("junk.cmp"), 0, conv::ModelStatus::Failed, "not a UTF container"},
        {hardpointsOnly, 0, conv::ModelStatus::NotModel, "not a model"},
        {noLevel, 5, conv::ModelStatus::NotModel, "no part has meshes at level 5"},
    };
    for (const Case& c : cases) {
        conv::ConvertOptions o;
        o.level = c.level;
        Built b = Build(c.path, o, env.scratch.path());
        EXPECT_EQ(b.result.status, c.status) << c.path;
        EXPECT_NE(b.result.message.find(c.message), std::string::npos) << b.result.message;
    }
}
