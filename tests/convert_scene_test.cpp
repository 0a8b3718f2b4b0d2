// Scenes built from loaded documents: the part hierarchy and its transforms, hardpoint nodes, merged
// vertices, materials with their PNG textures, the flat layout and every level of detail.
#include "convert/model_converter.h"
#include "convert/scene_builder.h"
#include "fw/file_system.h"
#include "host/transfer.h"
#include "model/decoders.h"
#include "model/load_options.h"
#include "model/model_loading.h"
#include "model/part_meshes.h"
#include "tests/convert_support.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"
#include "utf/node_path.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

using namespace utfw;
using namespace fixtures;

namespace {

// Radians, as the file stores a revolute hardpoint's limits. The tests expect it back as exactly
// 45 degrees, so keep all the digits when editing it.
constexpr float kQuarter = 0.785398163f; // pi / 4

// A three-part ship and a part no constraint names (file names "<name>_part.3db", so the plug-in names
// their host meshes "<name>"): Wing hangs from Root (Fix, moved and turned a
// quarter about z), Door from Wing (Rev), Loose from nothing.
ShipFixture Ship() {
    // The last number of each part shifts its quad along x in steps of two: Root's runs from 0 to
    // 1, Wing's from 2 to 3. The positions of two parts therefore never coincide, and a mesh put
    // on the wrong part shows up when positions are compared.
    ShipFixture ship;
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
    // The wing's turn is 0.5 radians about z, written by rows: the first row is (c, -s, 0). A node
    // matrix holding it has -sin(0.5), about -0.479, at index 1, and the offset 10 at index 3.
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    // The parent is named first and then the child. Loose is left out on purpose, and tests that
    // edit the fixture rely on entry 0 being the wing's constraint.
    ship.constraints = {
        {"Fix", "Root", "Wing", {10, 0, 0}, {c, -s, 0, s, c, 0, 0, 0, 1}},
        {"Rev", "Wing", "Door", {0, 0, 1}},
    };
    return ship;
}

// What a conversion leaves once its run is gone. Tests read texture images through the scene after
// Build has returned, so the scene must not borrow them from the run.
struct Built {
    conv::ModelResult result;
    conv::Scene scene;
};

// Each call makes a ConversionRun of its own from the options, so a test can convert one file
// several times with different options. The status is not checked here; a caller must look at it
// before it trusts the scene.
Built Build(const std::string& path, conv::ConvertOptions options, const std::string& output) {
    conv::ConversionRun run(options);
    Built b;
    b.result = conv::BuildModelScene(path, output, run, b.scene);
    return b;
}

// The document as the plug-in loads it, for comparison.
void LoadDocument(LoadEnv& env, CMPDocument& d, const std::string& path, int level = 0) {
    // This stays set in the caller's environment after the load, so later loads through the same
    // env also run without unpacking.
    env.options.unpack = false;
    env.Load(d, path, level);
}

// The name of the node's parent, or an empty string for a root, whose parent index is negative.
// The node itself must be a valid index: the -1 of a failed FindNode would turn into a huge
// size_t.
std::string ParentName(const conv::Scene& scene, int node) {
    const int p = scene.nodes[size_t(node)].parent;
    return p < 0 ? std::string() : scene.nodes[size_t(p)].name;
}

// A single model of one mesh from the vertices and triangles given (flags 0x112 unless told).
Node SingleModel(const std::vector<Vertex>& vertices, const std::vector<std::array<uint16_t, 3>>& triangles,
                 uint16_t flags = 0x112, uint32_t material = 0, std::vector<Node> extra = {}) {
    // The name stays the same whatever flags are passed. Only its hash matters, as it ties the
    // VMeshRef below to this block, so both must be made from this one string.
    const std::string mesh = "m.lod0-112.vms";
    // One mesh group covers everything. Its last vertex is inclusive and its length counts
    // indices: a quad of 4 vertices and 2 triangles gives 0, 3 and 6. The vertex list must not be
    // empty, since size() - 1 would wrap, and the counts must fit 16 bits, which allows at most
    // 21845 triangles.
    Node root = Folder(
        "\\", {Folder("VMeshLibrary",
                      {Folder(mesh, {Leaf("VMeshData", MeshBlock({{material, 0, uint16_t(vertices.size() - 1),
                                                                   uint16_t(triangles.size() * 3)}},
                                                                 triangles, flags, vertices))})})});
    // Here the vertices are given as a count, not as an inclusive last one: the same quad gives 4
    // here and 3 in the group above.
    root.Add(
        Folder("MultiLevel",
               {Folder("Level0",
                       {Folder("VMeshPart",
                               {Leaf("VMeshRef", MeshRef(NameHash(mesh.c_str()), 0, uint16_t(vertices.size()),
                                                         0, uint16_t(triangles.size() * 3), 0, 1))})})}));
    // The extra nodes go behind the mesh library and the levels, so the library stays the root's
    // first folder. A test that needs another folder first has to insert it itself.
    for (Node& e : extra)
        root.Add(std::move(e));
    return root;
}

// A vertex in the plane of the quads. The third position coordinate, the second texture
// coordinates and the colour keep what Vertex starts with; WithUV2 and WithColor set the latter
// two on a copy.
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

Vertex WithUV2(Vertex v, float u, float w) {
    v.uv2[0] = u;
    v.uv2[1] = w;
    return v;
}

// Alpha is the highest byte: 0x80FF4020 is alpha 0x80, red 0xFF, green 0x40, blue 0x20. The scene
// stores the bytes as red, green, blue, alpha.
Vertex WithColor(Vertex v, uint32_t argb) {
    v.color = argb;
    return v;
}

// Decodes the PNG held in memory into RGBA pixels, top row first, so pixel (x, y) is at y * width
// + x. Data that does not decode gives an empty list, which callers catch by checking the size or
// the dimensions.
std::vector<std::array<int, 4>> PngPixels(const conv::TextureImage& image, int& width, int& height) {
    int channels = 0;
    // The last argument asks for four channels whatever the file has, so an image without alpha
    // comes back with 255 there and the comparisons can be of four numbers throughout.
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

// Converts the ship, loads the same file the way the plug-in does, and holds the two against each
// other, first by names and joints and then by matrices and vertex positions.
TEST(SceneHierarchy, PartsHangFromTheirConstraintParents) {
    LoadEnv env;
    const std::string path = env.WriteFile("SHIPS/ship.cmp", ShipModel(Ship()));
    Built b = Build(path, {}, env.scratch.path());
    ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
    CMPDocument d;
    LoadDocument(env, d, path);
    // The loops below run over the document's parts, so with none loaded they would pass without
    // checking anything.
    ASSERT_EQ(d.parts.GetSize(), 4);

    // The root part is the scene's root (LancerEdit's model importer takes the root node for the root
    // part); a part no constraint names hangs from it.
    const conv::Scene& scene = b.scene;
    EXPECT_EQ(scene.nodes[0].name, "Root");
    struct Expected {
        const char* node;
        const char* parent;
        uint8_t joint;
    };
    // Hardpoints are listed with the parts, as they are nodes of the same tree: each hangs from
    // the part whose file holds it and has no joint of its own.
    for (const Expected& e :
         {Expected{"Root", "", kJointNone}, Expected{"Wing", "Root", kJointFix},
          Expected{"Door", "Wing", kJointRev}, Expected{"Loose", "Root", kJointNone},
          Expected{"HpGun", "Wing", kJointNone}, Expected{"HpTurret", "Wing", kJointNone}}) {
        const int node = convtest::FindNode(scene, e.node);
        ASSERT_GE(node, 0) << e.node;
        EXPECT_EQ(ParentName(scene, node), e.parent) << e.node;
        // The first letter tells the two kinds apart in this table: the hardpoints begin with H
        // and the parts do not. A part added here with a name in H would need another test.
        EXPECT_EQ(scene.nodes[size_t(node)].isPart, e.node[0] != 'H') << e.node;
        EXPECT_EQ(scene.nodes[size_t(node)].joint.kind, e.joint) << e.node;
    }
    for (int i = 0; i < d.parts.GetSize(); ++i) {
        const VMeshRef& part = d.parts[i];
        SCOPED_TRACE(part.szObjectName);
        const int node = convtest::FindNode(scene, part.szObjectName);
        ASSERT_GE(node, 0);
        // The constraint's transform is the node's own, and the chain gives the plug-in's placement.
        EXPECT_TRUE(convtest::Near(scene.nodes[size_t(node)].matrix, part.fMatrix));
        // The node's world matrix is built from the scene's parent links and the composed one from
        // the document's constraints. Door shows the difference best: it is right only if the
        // wing's turn and offset are applied to its own (0, 0, 1).
        float world[16], composed[16];
        conv::NodeWorldMatrix(scene, node, world);
        ComposePartMatrix(d, i, composed);
        EXPECT_TRUE(convtest::Near(world, composed));
        // Its meshes are as stored: the same positions as the document's vertices of the part.
        std::set<std::array<float, 3>> stored, written;
        // The per-mesh callback has nothing to do; the second one is given each triangle's three
        // corners. Sets are compared because the merge may change the number and order of the
        // vertices but not the positions that occur.
        ForEachPartMesh(
            d, i, [](uint32_t, const CMPMesh&) {},
            [&](const CMPMesh&, const CMPVertex* corners[3]) {
                for (int k = 0; k < 3; ++k)
                    stored.insert(
                        {corners[k]->fPosition[0], corners[k]->fPosition[1], corners[k]->fPosition[2]});
            });
        // Must hold before the next line takes the part's first mesh.
        ASSERT_EQ(scene.nodes[size_t(node)].meshes.size(), 1u);
        const conv::SceneMesh& mesh = scene.meshes[size_t(scene.nodes[size_t(node)].meshes[0])];
        for (size_t v = 0; v < mesh.vertexCount(); ++v)
            written.insert({mesh.positions[v * 3], mesh.positions[v * 3 + 1], mesh.positions[v * 3 + 2]});
        // Compared exactly, with no tolerance: in the hierarchy the node carries the transform, so
        // positions must be copied and never multiplied.
        EXPECT_EQ(written, stored);
    }
    // The wing's constraint turns it: its node's transform is not the identity.
    const float* wing = scene.nodes[size_t(convtest::FindNode(scene, "Wing"))].matrix;
    // Matrices are stored by rows with the translation in the fourth column, so index 3 is the x
    // offset.
    EXPECT_FLOAT_EQ(wing[3], 10.0f);
    EXPECT_FLOAT_EQ(wing[1], -std::sin(0.5f));
}

// One document serves as the reference for three conversions: hardpoints below their parts,
// hardpoints in the flat layout, and hardpoints switched off.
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
        // With hardpoints off the count must be zero, and the rest of the loop is skipped as there
        // are no nodes to compare.
        EXPECT_EQ(b.scene.HardpointCount(), c.hardpoints ? d.hardpoints.GetSize() : 0);
        if (!c.hardpoints) continue;
        for (const HPNode& h : d.hardpoints) {
            // The document's name has two characters in front that the scene's node name lacks, so
            // they are skipped for the search.
            const int node = convtest::FindNode(b.scene, h.szName + 2);
            ASSERT_GE(node, 0) << h.szName;
            const conv::SceneNode& n = b.scene.nodes[size_t(node)];
            EXPECT_TRUE(n.isHardpoint);
            // A hardpoint is a bare frame. It must not bring geometry along, which would otherwise
            // be counted with the model's.
            EXPECT_TRUE(n.meshes.empty());
            EXPECT_EQ(n.hardpoint.revolute, h.bRevolute);
            // The fixed HpGun has no limits or axis to compare; HpTurret is the one that goes
            // through here.
            if (h.bRevolute) {
                // Degrees from the file's radians, in single precision: the radians come back from them.
                EXPECT_EQ(float(n.hardpoint.max * 3.14159265358979323846 / 180), h.fMaxRadians);
                EXPECT_EQ(float(n.hardpoint.min * 3.14159265358979323846 / 180), h.fMinRadians);
                EXPECT_EQ(std::vector<float>(n.hardpoint.axis, n.hardpoint.axis + 3),
                          std::vector<float>(h.fAxis, h.fAxis + 3));
            }
            // Placed in the model by the part's transform and the hardpoint's frame, as the plug-in's marker.
            float world[16], part[16], expected[16];
            conv::NodeWorldMatrix(b.scene, node, world);
            ComposePartMatrix(d, h.nPart, part);
            // The part's matrix comes first: a point in the hardpoint's frame is first taken into
            // the part and then into the model. Swapped, HpGun's (1, 2, 3) would not be turned
            // with the wing.
            MultiplyMatrix(part, h.fMatrix, expected);
            EXPECT_TRUE(convtest::Near(world, expected));
            // In the flat layout the hardpoints hang from the model's own node, named after the
            // file. As the world matrix above must still match, the node's own matrix then has to
            // contain the part's placement.
            EXPECT_EQ(ParentName(b.scene, node), c.flat ? "ship" : d.parts[h.nPart].szObjectName);
        }
        // pi/4 is 45 degrees (the plug-in's factor and whole degrees make it 44).
        const conv::HardpointInfo& turret =
            b.scene.nodes[size_t(convtest::FindNode(b.scene, "HpTurret"))].hardpoint;
        // The fixture gives the greater limit first, then the lesser, hence plus 45 here and minus
        // 45 below.
        EXPECT_EQ(turret.max, 45.0f);
        EXPECT_EQ(turret.min, -45.0f);
    }
}

// A loop of parents has no natural root, so the scene must cut it somewhere to become a tree. The
// test does not say where: it asks that walking up ends and that each part lands where the
// plug-in's composition puts it.
TEST(SceneHierarchy, LoopsOfParentsKeepThePluginsPlacement) {
    ShipFixture ship = Ship();
    // A and B name each other as parent; C names itself.
    ship.parts.push_back({"PartA", "a_part.3db", 0, 8});
    ship.parts.push_back({"PartB", "b_part.3db", 0, 10});
    ship.parts.push_back({"PartC", "c_part.3db", 0, 12});
    // Parent first, child second: PartA hangs from PartB with an offset of 1 in y, and the next
    // entry hangs PartB from PartA with 2 in z. The different axes show which offsets went into a
    // placement.
    ship.constraints.push_back({"Fix", "PartB", "PartA", {0, 1, 0}});
    ship.constraints.push_back({"Fix", "PartA", "PartB", {0, 0, 2}});
    ship.constraints.push_back({"Fix", "PartC", "PartC", {3, 0, 0}});
    LoadEnv env;
    const std::string path = env.WriteFile("SHIPS/ship.cmp", ShipModel(ship));
    Built b = Build(path, {}, env.scratch.path());
    ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
    CMPDocument d;
    LoadDocument(env, d, path);
    // Four parts of the usual ship and the three added here; parts in a loop must not be dropped
    // by the loader.
    ASSERT_EQ(d.parts.GetSize(), 7);
    for (int i = 0; i < d.parts.GetSize(); ++i) {
        const int node = convtest::FindNode(b.scene, d.parts[i].szObjectName);
        ASSERT_GE(node, 0);
        // Bounds the walk: seven parts can give at most six steps up, so 20 is reached only if the
        // links run in a circle. Without the limit such a scene would hang the test instead of
        // failing it.
        int steps = 0;
        for (int p = b.scene.nodes[size_t(node)].parent; p >= 0; p = b.scene.nodes[size_t(p)].parent)
            ASSERT_LT(++steps, 20);
        float world[16], composed[16];
        conv::NodeWorldMatrix(b.scene, node, world);
        ComposePartMatrix(d, i, composed);
        EXPECT_TRUE(convtest::Near(world, composed)) << d.parts[i].szObjectName;
    }
}

// Each case stores two triangles of one quad and states how many vertices must be left. Four means
// the shared corners were joined, five that one pair was kept apart by something the file really
// stores.
TEST(SceneMeshes, CornersMergeWhereAllTheyCarryIsEqual) {
    // Despite its name, slanted points along z like the default normal of V, only with length 2.
    // Brought to unit length the two are equal, so it must not keep corners apart, while side
    // must.
    const std::array<float, 3> side = {1, 0, 0}, slanted = {0, 0, 2};
    struct Case {
        const char* name;
        std::vector<Vertex> vertices;
        std::vector<std::array<uint16_t, 3>> triangles;
        // Says what the file stores, and so what may keep corners apart: 0x010 is normals, 0x040
        // colours, and the 0xF00 digit the number of texture coordinate sets. 0x212 thus has
        // normals and two sets, 0x102 no normals and one set.
        uint16_t flags;
        size_t merged;
    };
    // No index is used twice, so six vertices are stored and the file itself shares nothing.
    // Stored corners 0 and 3 are the same point, as are 2 and 4; joining both pairs gives 4, and a
    // difference between 0 and 3 gives 5.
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
        {"second texture coordinates differ",
         {WithUV2(V(0, 0, 0, 0), 0.25f, 0.75f), V(1, 0, 1, 0), V(1, 1, 1, 1), WithUV2(V(0, 0, 0, 0), 0.5f, 0),
          V(1, 1, 1, 1), V(0, 1, 0, 1)},
         separate,
         0x212,
         5},
        {"a second set not stored: it does not keep corners apart",
         {WithUV2(V(0, 0, 0, 0), 0.25f, 0.75f), V(1, 0, 1, 0), V(1, 1, 1, 1), WithUV2(V(0, 0, 0, 0), 0.5f, 0),
          V(1, 1, 1, 1), V(0, 1, 0, 1)},
         separate,
         0x112,
         4},
        {"colours differ",
         {WithColor(V(0, 0, 0, 0), 0x80FF4020), V(1, 0, 1, 0), V(1, 1, 1, 1), V(0, 0, 0, 0), V(1, 1, 1, 1),
          V(0, 1, 0, 1)},
         separate,
         0x152,
         5},
        {"no colours stored",
         {WithColor(V(0, 0, 0, 0), 0x80FF4020), V(1, 0, 1, 0), V(1, 1, 1, 1), V(0, 0, 0, 0), V(1, 1, 1, 1),
          V(0, 1, 0, 1)},
         separate,
         0x112,
         4},
    };
    LoadEnv env;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The position of the case in the array makes the file name, m0.3db, m1.3db and so on, so
        // no case overwrites another's file. This needs c to be a reference into the array: the
        // difference means nothing for a copy.
        const std::string path = env.WriteFile(std::string("m") + std::to_string(&c - cases) + ".3db",
                                               SingleModel(c.vertices, c.triangles, c.flags));
        Built b = Build(path, {}, env.scratch.path());
        ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
        ASSERT_EQ(b.scene.meshes.size(), 1u);
        const conv::SceneMesh& mesh = b.scene.meshes[0];
        EXPECT_EQ(mesh.vertexCount(), c.merged);
        EXPECT_EQ(mesh.triangleCount(), 2u);
        // What the mesh claims to carry must follow the flags, not the values in the test's
        // vertices. Several cases set normals or colours that the flags then leave out of the
        // file.
        EXPECT_EQ(mesh.hasNormals, (c.flags & 0x010) != 0);
        EXPECT_EQ(mesh.hasUVs, (c.flags & 0xF00) != 0);
        // Exactly two sets are meant: a mask test for 0x200 alone would also accept three.
        EXPECT_EQ(mesh.hasUV2, (c.flags & 0xF00) == 0x200);
        EXPECT_EQ(mesh.hasColors, (c.flags & 0x040) != 0);
        // The triangles keep their corners: each corner's position, second coordinates and colour (red,
        // green, blue, alpha) are the ones stored.
        for (size_t t = 0; t < 2; ++t)
            for (int k = 0; k < 3; ++k) {
                // The corner goes through the stored triangle on one side and through the merged
                // index on the other. This catches a merge that gives the right count but joins
                // the wrong corners, or that changes the order within a triangle.
                const Vertex& stored = c.vertices[c.triangles[t][size_t(k)]];
                const uint32_t v = mesh.indices[t * 3 + size_t(k)];
                EXPECT_EQ(mesh.positions[v * 3], stored.position[0] + 0.0f);
                EXPECT_EQ(mesh.positions[v * 3 + 1], stored.position[1]);
                if (mesh.hasUV2) {
                    EXPECT_EQ(mesh.uvs2[v * 2], stored.uv2[0]);
                    EXPECT_EQ(mesh.uvs2[v * 2 + 1], stored.uv2[1]);
                }
                if (mesh.hasColors) {
                    // Colours take four bytes for each vertex. The stored 0x80FF4020 must come out
                    // as 255, 64, 32, 128.
                    const std::vector<uint8_t> rgba(mesh.colors.begin() + long(v * 4),
                                                    mesh.colors.begin() + long(v * 4 + 4));
                    EXPECT_EQ(rgba,
                              (std::vector<uint8_t>{uint8_t(stored.color >> 16), uint8_t(stored.color >> 8),
                                                    uint8_t(stored.color), uint8_t(stored.color >> 24)}));
                }
            }
        // The flag is part of the loop's condition, so a mesh without normals is skipped. The case
        // with a stored normal of length 2 is the one that would fail if normals were copied
        // without scaling.
        for (size_t i = 0; mesh.hasNormals && i < mesh.normals.size(); i += 3)
            EXPECT_NEAR(std::sqrt(mesh.normals[i] * mesh.normals[i] +
                                  mesh.normals[i + 1] * mesh.normals[i + 1] +
                                  mesh.normals[i + 2] * mesh.normals[i + 2]),
                        1.0, 1e-6);
    }
}

// A grid whose quads each store their own six corners: the merge finds the shared ones among thousands.
TEST(SceneMeshes, CornersOfALargeGridMergeIntoItsPoints) {
    // 40 by 40 quads with six corners each are 9600 stored vertices and as many indices, which
    // fits the 16-bit counts of the file. They must merge into 41 by 41, or 1681, points. A side
    // above 104 would overflow the 16-bit index count.
    constexpr int kSide = 40;
    std::vector<Vertex> vertices;
    std::vector<std::array<uint16_t, 3>> triangles;
    // Equal grid points go through the same arithmetic, so their texture coordinates are equal to
    // the last bit and an exact comparison can join them.
    auto point = [](int x, int y) { return V(float(x), float(y), float(x) / kSide, float(y) / kSide); };
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // Taken before the six corners are added, so it is the index of this quad's first one.
            // The triangles use the corners in the order stored, hence corner i of the mesh is
            // always vertex i of this list.
            const uint16_t first = uint16_t(vertices.size());
            for (const auto& c :
                 {std::pair<int, int>{x, y}, {x + 1, y}, {x + 1, y + 1}, {x, y}, {x + 1, y + 1}, {x, y + 1}})
                vertices.push_back(point(c.first, c.second));
            triangles.push_back({first, uint16_t(first + 1), uint16_t(first + 2)});
            triangles.push_back({uint16_t(first + 3), uint16_t(first + 4), uint16_t(first + 5)});
        }
    LoadEnv env;
    const std::string path = env.WriteFile("grid.3db", SingleModel(vertices, triangles, 0x112));
    Built b = Build(path, {}, env.scratch.path());
    ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
    ASSERT_EQ(b.scene.meshes.size(), 1u);
    const conv::SceneMesh& mesh = b.scene.meshes[0];
    EXPECT_EQ(mesh.vertexCount(), size_t((kSide + 1) * (kSide + 1)));
    // The loop below reads one index for each stored vertex, so a shorter list has to stop the
    // test here.
    ASSERT_EQ(mesh.indices.size(), vertices.size());
    // Vertices in the order first met, each corner on its own point.
    uint32_t next = 0;
    // next is the number the next new vertex must get. An index is either below it, a point seen
    // before, or equal to it, a new one. The first quad gives 0, 1, 2, 0, 2, 3, after which next
    // is 4.
    for (size_t i = 0; i < vertices.size(); ++i) {
        const uint32_t v = mesh.indices[i];
        ASSERT_LE(v, next);
        if (v == next) ++next;
        EXPECT_EQ(mesh.positions[v * 3], vertices[i].position[0]);
        EXPECT_EQ(mesh.positions[v * 3 + 1], vertices[i].position[1]);
        EXPECT_EQ(mesh.uvs[v * 2], vertices[i].uv[0]);
    }
}
// Follows one material from the file's libraries to the scene, with images kept and not kept, then
// repeats it with an image that cannot be decoded and with a material that is not there.
TEST(SceneMaterials, ColoursOpacityAndPngTextures) {
    LoadEnv env;
    const uint32_t hull = NameHash("Hull");
    std::vector<uint8_t> brokenDds = DdsImage(8, 8, true);
    // A DDS header takes 128 bytes, so two bytes of pixels are left, less than the 8 of a single
    // DXT1 block. The header still reads as an image and the failure comes from the pixel data.
    brokenDds.resize(130);
    // The material and texture libraries are put in the model file itself, so nothing has to be
    // found elsewhere on disk.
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
        // A new folder for each pass. With a shared one, files from one pass could still be there
        // when the other checks that none were written.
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
        // Needed before the indices are used: -1 stands for no texture and would be out of range
        // as a size_t.
        ASSERT_GE(m.diffuseTexture, 0);
        ASSERT_GE(m.emissiveTexture, 0);
        const conv::SceneTexture& diffuse = b.scene.textures[size_t(m.diffuseTexture)];
        const conv::SceneTexture& emissive = b.scene.textures[size_t(m.emissiveTexture)];
        EXPECT_TRUE(convtest::IsTaggedPng(diffuse.fileName, "hull.dds")) << diffuse.fileName;
        EXPECT_TRUE(convtest::IsTaggedPng(emissive.fileName, "glow.tga")) << emissive.fileName;
        // The texture keeps the name the file gives it, while fileName is that of the PNG. The two
        // are not interchangeable.
        EXPECT_EQ(diffuse.name, "hull.dds");
        int w = 0, h = 0;
        auto pixels = PngPixels(*diffuse.image, w, h);
        // 8 by 8 pixels. Checking the count also catches a PNG that does not decode, for which the
        // loop below would otherwise run zero times and pass.
        ASSERT_EQ(pixels.size(), 64u);
        for (const auto& p : pixels)
            EXPECT_EQ(p, (std::array<int, 4>{255, 0, 0, 255})); // the fixture's red DXT1 blocks
        pixels = PngPixels(*emissive.image, w, h);
        ASSERT_EQ(w, 4);
        ASSERT_EQ(h, 2);
        // Bottom-up Targa: the top row of the PNG is the row stored last (green 10).
        EXPECT_EQ(pixels[0], (std::array<int, 4>{0x42, 10, 0, 255}));
        // Second row, last column of the 4 by 2 image. Green 0 marks the row stored first, which
        // belongs at the bottom, and blue 30 the column, so a flip in either direction shows.
        EXPECT_EQ(pixels[4 + 3], (std::array<int, 4>{0x42, 0, 30, 255}));
        // With the images kept, extraction wrote them beside the output.
        EXPECT_EQ(fw::FileExists(output / "hull.DDS"), keep);
        EXPECT_EQ(fw::FileExists(output / "glow.TGA"), keep);
    }

    // A material found in no library stays its mesh's material, a placeholder named by its id (none when
    // materials are not decoded at all); an image that cannot be decoded leaves its material without that
    // texture, with a warning.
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
    // The material itself survives with its name and colours; only the link to the texture is
    // missing, so the model still converts.
    EXPECT_EQ(b.scene.materials[0].diffuseTexture, -1);
    ASSERT_EQ(b.result.warnings.size(), 1u);
    // The warning names the image as extraction spells it, with the capital extension.
    EXPECT_NE(b.result.warnings[0].find("hull.DDS"), std::string::npos) << b.result.warnings[0];
    b = Build(missing, {}, env.scratch.path());
    EXPECT_EQ(b.result.status, conv::ModelStatus::Converted);
    ASSERT_EQ(b.scene.materials.size(), 1u);
    EXPECT_EQ(b.scene.meshes[0].material, 0);
    const conv::SceneMaterial& placeholder = b.scene.materials[0];
    char id[16];
    // 0x and eight digits make ten characters, and with the underscore that follows in the name
    // eleven, the length compared next.
    std::snprintf(id, sizeof id, "0x%08X", unsigned(NameHash("Nowhere")));
    EXPECT_EQ(placeholder.name.substr(0, 11), std::string(id) + "_");
    EXPECT_EQ(NameHash(placeholder.name.c_str()), NameHash("Nowhere"));
    EXPECT_TRUE(placeholder.placeholder);
    EXPECT_EQ(placeholder.id, NameHash("Nowhere"));
    EXPECT_EQ(placeholder.diffuseTexture, -1);
    // Wanted counts what the meshes ask for and found what the libraries gave. The placeholder
    // must not be counted as found, or the missing material would go unreported.
    EXPECT_EQ(b.result.materialsWanted, 1);
    EXPECT_EQ(b.result.materialsFound, 0);
    EXPECT_EQ(b.result.missingMaterials, std::vector<uint32_t>{NameHash("Nowhere")});
    conv::ConvertOptions bare;
    // With this off the materials are not decoded at all, which differs from not finding them: the
    // mesh then refers to no material, with -1, and no placeholder is made.
    bare.load.extractTextures = false;
    b = Build(missing, bare, env.scratch.path());
    EXPECT_TRUE(b.scene.materials.empty());
    EXPECT_EQ(b.scene.meshes[0].material, -1);
}

TEST(SceneMaterials, TypesAsTheGameDrawsThem) {
    // Two-sided types, blending by the texture's alpha (Ot) or the opacity (Oc, or no type at all), and the
    // emissive texture only where the material has one (Et): an emissive colour alone stays a colour.
    struct Case {
        // The flags follow from this name, not from the values alone. DcDt with opacity 0.5 does
        // not blend because its type has no Oc, while the same 0.5 with an empty type does.
        const char* type;
        float opacity;
        std::vector<float> ec;
        bool et;
        bool doubleSided, blend;
        bool emissiveTexture; // the emissive texture, glow.tga
        // What the emissive texture or light is multiplied by. It is the material's emissive
        // colour where its type has one; DcDtEt has a texture and no colour, so it gets 1, 1, 1
        // and the texture shows unchanged, and the types with neither get zeros.
        std::array<float, 3> factor;
    };
    const std::vector<float> ec = {0.25f, 0.5f, 0.75f, 1};
    const Case cases[] = {
        {"DcDt", 0.5f, {}, false, false, false, false, {0, 0, 0}},
        {"DcDtTwo", -1, {}, false, true, false, false, {0, 0, 0}},
        {"DcDtOcOt", -1, {}, false, false, true, false, {0, 0, 0}},
        {"DcDtOcOtTwo", 0.5f, {}, false, true, true, false, {0, 0, 0}},
        {"DcDtEc", -1, ec, false, false, false, false, {0.25f, 0.5f, 0.75f}},
        {"DcDtEcEt", -1, ec, true, false, false, true, {0.25f, 0.5f, 0.75f}},
        {"DcDtEt", -1, {}, true, false, false, true, {1, 1, 1}},
        {"EcEtOcOtTwo", 0.5f, ec, true, true, true, true, {0.25f, 0.5f, 0.75f}},
        {"", 0.5f, {}, false, false, true, false, {0, 0, 0}},
        {"", 1, {}, false, false, false, false, {0, 0, 0}},
    };
    LoadEnv env;
    const std::vector<Vertex> quad = {V(0, 0, 0, 0), V(1, 0, 1, 0), V(1, 1, 1, 1), V(0, 1, 0, 1)};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " opacity " + std::to_string(c.opacity));
        // The glow texture is named in the material only where the case asks for it. The library
        // below contains the image every time, so a missing emissive texture comes from the
        // material and not from a missing image.
        MaterialEntry paint{"Paint",   "paint.tga", c.et ? "glow.tga" : "", {}, {}, {}, c.ec,
                            c.opacity, c.type};
        const Node libraries[] = {MaterialLibrary({paint}),
                                  TextureLibrary({Texture("paint.tga", "MIP0", TargaImage(2, 2, 32, 0)),
                                                  Texture("glow.tga", "MIP0", TargaImage(2, 2, 24, 0))})};
        const std::string path = env.WriteFile(std::string("t") + std::to_string(&c - cases) + ".3db",
                                               SingleModel(quad, {{0, 1, 2}, {0, 2, 3}}, 0x112,
                                                           NameHash("Paint"), {libraries[0], libraries[1]}));
        Built b = Build(path, {}, env.scratch.path());
        ASSERT_EQ(b.scene.materials.size(), 1u);
        const conv::SceneMaterial& m = b.scene.materials[0];
        EXPECT_EQ(m.type, c.type);
        EXPECT_EQ(m.doubleSided, c.doubleSided);
        EXPECT_EQ(m.blend, c.blend);
        ASSERT_GE(m.diffuseTexture, 0);
        // paint.tga is the first texture of the scene and glow.tga the second, hence index 1.
        EXPECT_EQ(m.emissiveTexture, c.emissiveTexture ? 1 : -1);
        if (c.emissiveTexture) {
            EXPECT_TRUE(
                convtest::IsTaggedPng(b.scene.textures[size_t(m.emissiveTexture)].fileName, "glow.tga"));
        }
        EXPECT_EQ(std::vector<float>(m.emissiveFactor, m.emissiveFactor + 3),
                  std::vector<float>(c.factor.begin(), c.factor.end()));
    }
}

// Converts a quad that refers to an id with no material behind it and checks the made-up name both
// for its form and by hashing it again.
TEST(SceneMaterials, PlaceholderNamesHashToTheirIds) {
    // A material found in no library is named by its id and letters that make the name hash to the id, as
    // a tool that takes a material's id for the hash of its name (LancerEdit's importer) needs.
    LoadEnv env;
    const std::vector<Vertex> quad = {V(0, 0, 0, 0), V(1, 0, 1, 0), V(1, 1, 1, 1), V(0, 1, 0, 1)};
    // 0x80000000 is no name's hash (the game's hash takes 2^30 values): it keeps the id's text alone.
    const std::pair<uint32_t, bool> ids[] = {
        {1u, true}, {0xFFFFFFFFu, true}, {0x1B4B96E1u, true}, {NameHash("Nowhere"), true}, {0x80000000u, false}};
    for (const auto& [id, hashes] : ids) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08X", unsigned(id));
        SCOPED_TRACE(text);
        const std::string path = env.WriteFile(std::string("p") + text + ".3db",
                                               SingleModel(quad, {{0, 1, 2}, {0, 2, 3}}, 0x112, id));
        Built b = Build(path, {}, env.scratch.path());
        ASSERT_EQ(b.scene.materials.size(), 1u);
        const conv::SceneMaterial& m = b.scene.materials[0];
        EXPECT_TRUE(m.placeholder);
        EXPECT_EQ(m.id, id);
        // With no letters to add, the name is the plain text of the id, without the underscore.
        // The material still has the right id and is still marked as a placeholder.
        if (!hashes) {
            EXPECT_EQ(m.name, text);
            continue;
        }
        // Ten characters of id, the underscore and twelve letters. Eight possible letters in
        // twelve places give 2^36 endings, more than the 2^30 values of the hash.
        ASSERT_EQ(m.name.size(), 23u) << m.name;
        EXPECT_EQ(m.name.substr(0, 11), std::string(text) + "_");
        // The search starts behind the underscore, at index 11, as the id's own text contains
        // other characters.
        EXPECT_EQ(m.name.find_first_not_of("acegikmo", 11), std::string::npos) << m.name;
        // The point of the name: hashing the whole of it, id text included, gives the id back.
        EXPECT_EQ(NameHash(m.name.c_str()), id) << m.name;
    }
}

// In the flat layout the parts' transforms go into the vertices, and the nodes take the plug-in's
// host mesh names, such as wing for wing_part.3db, instead of the part names.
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
    // Hardpoints are children of the same node here, so they are left out before the names are
    // compared. The order counts too: it must be that of the document's parts.
    for (int child : b.scene.nodes[0].children)
        if (!b.scene.nodes[size_t(child)].isHardpoint) names.push_back(b.scene.nodes[size_t(child)].name);
    EXPECT_EQ(names, expected);
    // The wing's quad (x 2 .. 3 in the file) is moved by its constraint: turned, then 10 along x.
    const int wing = convtest::FindNode(b.scene, "wing");
    ASSERT_GE(wing, 0);
    const conv::SceneMesh& mesh = b.scene.meshes[size_t(b.scene.nodes[size_t(wing)].meshes[0])];
    float composed[16];
    // Index 1 is Wing, the second part of the fixture.
    ComposePartMatrix(d, 1, composed);
    const float x = 2, y = 0;
    // The point (2, 0) of the wing's quad goes to 2 * cos(0.5) + 10, about 11.755. The z term can
    // be left out as the turn is about z and gives z no share in x.
    const float movedX = composed[0] * x + composed[1] * y + composed[3];
    bool found = false;
    // Any vertex will do, because the merge and the layout do not promise a place for this corner.
    // The tolerance covers single precision at a value above 10.
    for (size_t v = 0; v < mesh.vertexCount(); ++v)
        found = found || std::fabs(mesh.positions[v * 3] - movedX) < 1e-5f;
    EXPECT_TRUE(found);
    // Smooth normals of unit length, as the host makes for the part's one smoothing group.
    ASSERT_TRUE(mesh.hasNormals);
    // A turn about z leaves a normal along z as it is, so 1 is right although the part was
    // rotated.
    EXPECT_NEAR(mesh.normals[2], 1.0f, 1e-6);
}

// Two things that building normals anew could lose: opposite normals at one position, and the turn
// of a part's normals along with its vertices.
TEST(SceneLayouts, FlatKeepsTheFilesNormalsAndBackFaces) {
    // A quad seen from both sides (the back two triangles on the same positions, their normals opposite),
    // and a part turned a quarter about x by its constraint.
    std::vector<Vertex> vertices = {V(0, 0, 0, 0),
                                    V(1, 0, 1, 0),
                                    V(1, 1, 1, 1),
                                    V(0, 0, 0, 0, {0, 0, -1}),
                                    V(1, 0, 1, 0, {0, 0, -1}),
                                    V(1, 1, 1, 1, {0, 0, -1})};
    LoadEnv env;
    // The second triangle uses the copies in the order 3, 5, 4, the reverse of 0, 1, 2, so its
    // winding faces backwards just as its normals do.
    const std::string single =
        env.WriteFile("sheet.3db", SingleModel(vertices, {{0, 1, 2}, {3, 5, 4}}, 0x112));
    ShipFixture ship = Ship();
    // Replaces the wing's turn about z. The rows (1, 0, 0), (0, 0, -1), (0, 1, 0) take the normal
    // (0, 0, 1) to (0, -1, 0); the turn about z would have left it unchanged and proved nothing.
    ship.constraints[0].rotation = {1, 0, 0, 0, 0, -1, 0, 1, 0};
    const std::string turned = env.WriteFile("SHIPS/turned.cmp", ShipModel(ship));
    conv::ConvertOptions flat;
    flat.flat = true;
    Built b = Build(single, flat, env.scratch.path());
    ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
    ASSERT_EQ(b.scene.meshes.size(), 1u);
    const conv::SceneMesh& sheet = b.scene.meshes[0];
    EXPECT_EQ(sheet.triangleCount(), 2u);
    EXPECT_EQ(sheet.vertexCount(), 6u); // the sides do not share a corner
    // Triangle 0 must be the front and triangle 1 the back, in the order of the file. Had the
    // corners been joined by position, both would share one normal and one side would fail.
    for (size_t t = 0; t < 2; ++t)
        for (size_t k = 0; k < 3; ++k)
            EXPECT_EQ(sheet.normals[sheet.indices[t * 3 + k] * 3 + 2], t == 0 ? 1.0f : -1.0f) << t << k;

    b = Build(turned, flat, env.scratch.path());
    ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
    const int wing = convtest::FindNode(b.scene, "wing");
    ASSERT_GE(wing, 0);
    const conv::SceneMesh& moved = b.scene.meshes[size_t(b.scene.nodes[size_t(wing)].meshes[0])];
    ASSERT_TRUE(moved.hasNormals);
    for (size_t v = 0; v < moved.vertexCount(); ++v) {
        EXPECT_NEAR(moved.normals[v * 3 + 1], -1.0f, 1e-6) << v; // (0, 0, 1) turned about x
        EXPECT_NEAR(moved.normals[v * 3 + 2], 0.0f, 1e-6) << v;
    }
    // Flattening moves triangles between nodes but must neither drop nor double them, so the
    // hierarchy of the same file gives the number.
    EXPECT_EQ(b.scene.TriangleCount(), Build(turned, {}, env.scratch.path()).scene.TriangleCount());
}

// Converts a ship of three levels in several ways: all levels as a hierarchy, all levels flat, and
// a single chosen level.
TEST(SceneLayouts, EveryLevelAsLodNodesOfItsPart) {
    ShipFixture ship = Ship();
    ship.levels = 3;
    LoadEnv env;
    const std::string path = env.WriteFile("SHIPS/ship.cmp", ShipModel(ship));
    CMPDocument d;
    LoadDocument(env, d, path);
    conv::ConvertOptions o;
    o.allLevels = true;
    Built b = Build(path, o, env.scratch.path());
    ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
    EXPECT_EQ(b.result.levels, 3);
    // Level 0 is the part hierarchy; level L of a part is "<part>$lod<L>" below it, in place, as LancerEdit's
    // importer names them. Hardpoints come once, with the parts.
    EXPECT_EQ(b.scene.nodes[0].name, "Root");
    // The same number as with one level: three levels must not give each hardpoint three times.
    EXPECT_EQ(b.scene.HardpointCount(), d.hardpoints.GetSize());
    std::set<std::string> names;
    for (const conv::SceneNode& n : b.scene.nodes)
        EXPECT_TRUE(names.insert(n.name).second) << n.name;
    for (const char* part : {"Root", "Wing", "Door", "Loose"}) {
        for (int level = 0; level < 3; ++level) {
            // Level 0 has no suffix: Wing, Wing$lod1, Wing$lod2.
            const std::string name = level ? std::string(part) + "$lod" + std::to_string(level) : part;
            SCOPED_TRACE(name);
            const int node = convtest::FindNode(b.scene, name);
            ASSERT_GE(node, 0);
            const conv::SceneNode& n = b.scene.nodes[size_t(node)];
            ASSERT_EQ(n.meshes.size(), 1u);
            // A further level hangs from its part, which is already placed. Its own matrix must be
            // the identity, or the constraint would be applied twice.
            if (level) {
                EXPECT_EQ(ParentName(b.scene, node), part);
                EXPECT_FALSE(n.isPart);
                float identity[16];
                SetIdentity(identity);
                EXPECT_TRUE(convtest::Near(n.matrix, identity));
            }
            // The fixture shifts level L by 100 L in y.
            const conv::SceneMesh& mesh = b.scene.meshes[size_t(n.meshes[0])];
            EXPECT_EQ(mesh.name, name);
            // The quads are one unit high, so level 2 must lie between 200 and 201 in y. Meshes
            // attached to the wrong level fall outside their range.
            for (size_t v = 0; v < mesh.vertexCount(); ++v) {
                EXPECT_GE(mesh.positions[v * 3 + 1], 100.0f * float(level));
                EXPECT_LE(mesh.positions[v * 3 + 1], 100.0f * float(level) + 1);
            }
        }
    }
    // The flat layout names its further levels' host meshes so too.
    o.flat = true;
    b = Build(path, o, env.scratch.path());
    EXPECT_GE(convtest::FindNode(b.scene, "wing$lod2"), 0);
    EXPECT_EQ(b.scene.HardpointCount(), d.hardpoints.GetSize());
    // One level asked for: the chosen one alone, as the hierarchy.
    o.allLevels = false;
    o.flat = false;
    // A single level takes the plain part names whatever its number, which is why no $lod node is
    // expected. The y of 200 or more shows that the geometry really is that of level 2.
    o.load.level = 2;
    b = Build(path, o, env.scratch.path());
    EXPECT_EQ(b.scene.nodes[0].name, "Root");
    EXPECT_EQ(convtest::FindNode(b.scene, "Root$lod2"), -1);
    EXPECT_GE(b.scene.meshes[0].positions[1], 200.0f);
}

// Removes every node of the name from the tree.
void RemoveNamed(Node& node, const std::string& name) {
    // Works on the children only, so the node passed in is never removed itself. Matches are
    // erased before the descent, together with everything below them, and the recursion then
    // visits just the ones that stay.
    auto& c = node.children;
    c.erase(std::remove_if(c.begin(), c.end(), [&](const Node& n) { return n.name == name; }), c.end());
    for (Node& child : c)
        RemoveNamed(child, name);
}

TEST(SceneLayouts, EveryLevelOfPartsWithoutLevelZero) {
    // The parts' folders hold "Level1" and "Level2" only and the mesh library no level-0 block (as the
    // converter writes a scene whose parts have no level-0 meshes): the parts and hardpoints come with the
    // first level there is, its meshes and the next level's as "$lod<n>" nodes.
    ShipFixture ship = Ship();
    ship.levels = 3;
    Node model = ShipModel(ship);
    // Both halves must go: the folders that refer to level 0 and, in the next line, the block with
    // its vertices.
    RemoveNamed(model, "Level0");
    RemoveNamed(model, MeshNodeName(ship, 0));
    LoadEnv env;
    const std::string path = env.WriteFile("SHIPS/ship.cmp", model);
    conv::ConvertOptions o;
    o.allLevels = true;
    Built b = Build(path, o, env.scratch.path());
    ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
    ASSERT_FALSE(b.scene.nodes.empty());
    EXPECT_EQ(b.scene.nodes[0].name, "Root");
    CMPDocument d;
    // LoadDocument reads level 0 unless told otherwise, and the edited file has none, so the
    // expected number of hardpoints comes from a whole copy of the ship.
    LoadDocument(env, d, env.WriteFile("SHIPS/whole.cmp", ShipModel(ship)));
    EXPECT_EQ(b.scene.HardpointCount(), d.hardpoints.GetSize());
    for (const char* part : {"Root", "Wing", "Door", "Loose"}) {
        SCOPED_TRACE(part);
        const int node = convtest::FindNode(b.scene, part);
        ASSERT_GE(node, 0);
        EXPECT_TRUE(b.scene.nodes[size_t(node)].isPart);
        // The part node is there for its place in the tree and for its children. Level 1 must not
        // move up into it, or its number would be lost.
        EXPECT_TRUE(b.scene.nodes[size_t(node)].meshes.empty());
        for (int level = 1; level < 3; ++level) {
            const int lod = convtest::FindNode(b.scene, std::string(part) + "$lod" + std::to_string(level));
            ASSERT_GE(lod, 0) << level;
            EXPECT_EQ(ParentName(b.scene, lod), part);
            EXPECT_EQ(b.scene.nodes[size_t(lod)].meshes.size(), 1u);
        }
    }
    // The flat layout likewise: its host meshes of levels 1 and 2.
    o.flat = true;
    b = Build(path, o, env.scratch.path());
    ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
    EXPECT_GE(convtest::FindNode(b.scene, "wing$lod2"), 0);
    EXPECT_EQ(b.scene.HardpointCount(), d.hardpoints.GetSize());
}

// Each VMeshRef leaf below the node that refers to block `from` refers to `to` instead.
void Rerefer(Node& node, uint32_t from, uint32_t to) {
    // Bytes 4 to 7 of the leaf's data hold the id of the block it refers to, so at least 8 bytes
    // are needed before they are read. memcpy is used because the bytes need not be aligned for a
    // uint32_t.
    if (node.leaf && node.name == "VMeshRef" && node.data.size() >= 8) {
        uint32_t id;
        std::memcpy(&id, node.data.data() + 4, 4);
        if (id == from) std::memcpy(node.data.data() + 4, &to, 4);
    }
    for (Node& child : node.children)
        Rerefer(child, from, to);
}

// A gap at level 1 must not end the search for further levels. Each case edits the ship's tree,
// converts it, and lists the nodes that may be absent; the others must be there with the right
// geometry.
TEST(SceneLayouts, EveryLevelAfterOneThatIsMissing) {
    // Every level the file has converts, whatever level before it a part (or every part) lacks.
    struct Case {
        const char* name;
        // A plain function pointer, so the cases can be lambdas only as long as they capture
        // nothing; what they need comes in as arguments. An ASSERT inside one leaves the lambda,
        // not the test.
        void (*edit)(const ShipFixture& ship, Node& model);
        std::set<std::string> missing; // the "$lod<n>" nodes that do not come
    };
    const Case cases[] = {
        {"a part without Level1",
         [](const ShipFixture&, Node& model) {
             Node* wing = model.Child("wing_part.3db");
             ASSERT_TRUE(wing);
             RemoveNamed(*wing, "Level1");
         },
         {"Wing$lod1"}},
        // Blocks named "<name>.<L>.vms", which the loader finds by ".<L>", without level 1's block that
        // the parts' Level1 folders refer to: no part has meshes at level 1.
        {"no mesh block of level 1",
         [](const ShipFixture& ship, Node& model) {
             // The Level1 folders stay, so their references now point at a block that does not
             // exist.
             RemoveNamed(model, MeshNodeName(ship, 1));
             Node* library = model.Child("VMeshLibrary");
             ASSERT_TRUE(library);
             for (Node& block : library->children)
                 for (int level : {0, 2})
                     if (block.name == MeshNodeName(ship, level)) {
                         // References go by the hash of the name, so a renamed block is lost until
                         // Rerefer has put the new hash in place of the old one. The old name is
                         // made again from the fixture, as block.name has already changed by then.
                         block.name = "data.ship." + std::to_string(level) + ".vms";
                         Rerefer(model, NameHashOf(MeshNodeName(ship, level)), NameHashOf(block.name));
                     }
         },
         {"Root$lod1", "Wing$lod1", "Door$lod1", "Loose$lod1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShipFixture ship = Ship();
        ship.levels = 3;
        Node model = ShipModel(ship);
        c.edit(ship, model);
        LoadEnv env;
        const std::string path = env.WriteFile("SHIPS/ship.cmp", model);
        conv::ConvertOptions o;
        o.allLevels = true;
        const Built b = Build(path, o, env.scratch.path());
        ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
        // Still three in both cases: a level counts although a part, or every part, has nothing in
        // it.
        EXPECT_EQ(b.result.levels, 3);
        for (const char* part : {"Root", "Wing", "Door", "Loose"}) {
            const int node = convtest::FindNode(b.scene, part);
            ASSERT_GE(node, 0) << part;
            EXPECT_EQ(b.scene.nodes[size_t(node)].meshes.size(), 1u) << part;
            for (int level = 1; level < 3; ++level) {
                const std::string name = std::string(part) + "$lod" + std::to_string(level);
                const int lod = convtest::FindNode(b.scene, name);
                // A listed node must be absent, not present and empty, so that no level appears
                // without geometry.
                if (c.missing.count(name)) {
                    EXPECT_LT(lod, 0) << name;
                    continue;
                }
                ASSERT_GE(lod, 0) << name;
                EXPECT_EQ(ParentName(b.scene, lod), part);
                ASSERT_EQ(b.scene.nodes[size_t(lod)].meshes.size(), 1u) << name;
                // The fixture shifts level L by 100 L in y.
                const conv::SceneMesh& mesh = b.scene.meshes[size_t(b.scene.nodes[size_t(lod)].meshes[0])];
                EXPECT_GE(mesh.positions[1], 100.0f * float(level)) << name;
            }
        }
    }
}

// Names have to be unique across parts and hardpoints together, as both are nodes of one scene.
TEST(SceneLayouts, NamesBlenderWouldChangeAreMadeUnique) {
    // Two parts with a hardpoint of one name, and a hardpoint named as a part.
    ShipFixture ship = Ship();
    // Root now has a second HpGun beside the wing's and a hardpoint called Door like the part,
    // which makes exactly two clashes.
    ship.parts[0].hardpoints = {Folder("Fixed", {Hardpoint("HpGun", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}),
                                                 Hardpoint("Door", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0})})};
    LoadEnv env;
    Built b = Build(env.WriteFile("SHIPS/ship.cmp", ShipModel(ship)), {}, env.scratch.path());
    ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
    std::set<std::string> nodes, meshes;
    for (const conv::SceneNode& n : b.scene.nodes)
        EXPECT_TRUE(nodes.insert(n.name).second) << n.name;
    for (const conv::SceneMesh& m : b.scene.meshes)
        EXPECT_TRUE(meshes.insert(m.name).second) << m.name;
    // The first of a name keeps it (the parts come before the hardpoints); the others are numbered.
    EXPECT_EQ(ParentName(b.scene, convtest::FindNode(b.scene, "HpGun")), "Root");
    // Numbering starts at 2 for the second holder. Root comes before Wing, so its hardpoint keeps
    // the plain name and the wing's is changed.
    EXPECT_EQ(ParentName(b.scene, convtest::FindNode(b.scene, "HpGun_2")), "Wing");
    EXPECT_TRUE(b.scene.nodes[size_t(convtest::FindNode(b.scene, "Door"))].isPart);
    EXPECT_TRUE(b.scene.nodes[size_t(convtest::FindNode(b.scene, "Door_2"))].isHardpoint);
    // One warning for each node that was renamed, HpGun_2 and Door_2.
    EXPECT_EQ(b.result.warnings.size(), 2u);
}

// Separates two outcomes: Failed for a file that cannot be read as a container, and NotModel for
// one that can be read but holds nothing to convert at the level asked for.
TEST(SceneBuild, FilesThatGiveNoModel) {
    LoadEnv env;
    testpaths::WriteBytes(env.Path("junk.cmp"), {'j', 'u', 'n', 'k'});
    // A well-formed container with a texture library and no meshes, parts or hardpoints.
    const std::string textures = env.WriteFile(
        "textures.3db", Folder("\\", {TextureLibrary({Texture("x.tga", "MIP0", TargaImage(2, 2, 24, 0))})}));
    // The fixture has one level unless told otherwise, so asking for level 5 must fail, and the
    // message lists what is there.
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
        {textures, 0, conv::ModelStatus::NotModel, "not a model"},
        {noLevel, 5, conv::ModelStatus::NotModel, "has no level 5 (levels: 0)"},
    };
    for (const Case& c : cases) {
        conv::ConvertOptions o;
        o.load.level = c.level;
        Built b = Build(c.path, o, env.scratch.path());
        EXPECT_EQ(b.result.status, c.status) << c.path;
        // Only a part of the message is compared, which leaves room for details such as the path
        // around it.
        EXPECT_NE(b.result.message.find(c.message), std::string::npos) << b.result.message;
    }
}

TEST(SceneBuild, FilesThePluginRefusesButThatHoldData) {
    // A shield (hardpoints only), a single model whose mesh library is not its first folder, and a compound
    // model with a part without meshes: each converts with what it holds, while the plug-in's preview still
    // refuses the first two.
    LoadEnv env;
    const Node hardpoints = Folder(
        "Hardpoints", {Folder("Fixed", {Hardpoint("HpConnect", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 2, 3})})});
    const std::string shield = env.WriteFile("shield.3db", Folder("\\", {hardpoints}));
    Node late = SingleModel({V(0, 0, 0, 0), V(1, 0, 1, 0), V(1, 1, 1, 1)}, {{0, 1, 2}});
    // Puts the hardpoints in front of VMeshLibrary. SingleModel's extra nodes would go behind it
    // and leave the library first.
    late.children.insert(late.children.begin(), hardpoints);
    const std::string engine = env.WriteFile("engine.3db", late);
    ShipFixture ship = Ship();
    ship.parts.push_back({"Mount",
                          "mount_part.3db",
                          0,
                          8,
                          {Folder("Fixed", {Hardpoint("HpMount", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0})})}});
    ship.constraints.push_back({"Fix", "Wing", "Mount", {0, 5, 0}});
    Node model = ShipModel(ship);
    // The mount's file node loses its level: a part without meshes.
    model.Child("mount_part.3db")->children.clear();
    model.Child("mount_part.3db")->Add(Folder("Hardpoints", ship.parts.back().hardpoints));
    const std::string compound = env.WriteFile("SHIPS/mount.cmp", model);
    struct Case {
        std::string path;
        bool pluginModel;
        size_t triangles;
        std::vector<std::pair<std::string, std::string>> nodes; // (node, parent)
    };
    // The compound has 8 triangles, two for each of the ship's four parts and none for the mount.
    // The single models have no named parts, so their hardpoints hang from a node called Root.
    const Case cases[] = {
        {shield, false, 0, {{"Root", ""}, {"HpConnect", "Root"}}},
        {engine, false, 1, {{"Root", ""}, {"HpConnect", "Root"}}},
        {compound, true, 8, {{"Mount", "Wing"}, {"HpMount", "Mount"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CMPDocument plugin;
        // The document is loaded the plug-in's way beside the conversion, to pin down that
        // accepting these files is a matter of the converter alone.
        EXPECT_EQ(PreviewModel(plugin, c.path, env.options), c.pluginModel);
        if (!c.pluginModel) {
            EXPECT_EQ(plugin.result.kind, LoadKind::NotModel);
        }
        Built b = Build(c.path, {}, env.scratch.path());
        ASSERT_EQ(b.result.status, conv::ModelStatus::Converted) << b.result.message;
        EXPECT_EQ(b.scene.TriangleCount(), c.triangles);
        for (const auto& [node, parent] : c.nodes) {
            const int n = convtest::FindNode(b.scene, node);
            ASSERT_GE(n, 0) << node;
            EXPECT_EQ(ParentName(b.scene, n), parent) << node;
        }
    }
    // The mount keeps its joint; its hardpoint sits where the plug-in's chain of parts puts it.
    Built b = Build(compound, {}, env.scratch.path());
    const int mount = convtest::FindNode(b.scene, "Mount");
    EXPECT_EQ(b.scene.nodes[size_t(mount)].joint.kind, kJointFix);
    EXPECT_TRUE(b.scene.nodes[size_t(mount)].meshes.empty());
    // Index 7 is the fourth column of the second row, the y offset of 5 given by the mount's
    // constraint. A part without meshes is still placed like the others.
    EXPECT_FLOAT_EQ(b.scene.nodes[size_t(mount)].matrix[7], 5.0f);
}
