// The model writer: scenes written as .cmp and .3db files and read back through the loader and the scene
// builder give the same parts, joints, hardpoints, triangles at every level, materials and wires; the real
// models' scenes among them.
#include "convert/game_writer.h"
#include "convert/gltf_reader.h"
#include "convert/gltf_writer.h"
#include "convert/texture_decode.h"
#include "convert/texture_keep.h"
#include "convert/model_converter.h"
#include "convert/model_writer.h"
#include "model/animation.h"
#include "model/model_loading.h"
#include "tests/support/model_fixtures.h"
#include "tests/support/test_paths.h"
#include "utf/leaf_data.h"
#include "utf/node_path.h"
#include "utf/utf_file.h"
#include "utf/utf_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>

namespace {

constexpr float kTolerance = 1e-6f;

bool Close(float a, float b) {
    return std::fabs(a - b) <= kTolerance * std::max(1.0f, std::fabs(b));
}

conv::ConvertOptions SceneOptions(bool hulls) {
    conv::ConvertOptions o;
    o.allLevels = true;
    o.load.hulls = hulls;
    o.load.search = false;
    o.load.animations = false;
    return o;
}

// The scene of a model file, as the converter builds it.
bool BuildScene(const std::string& path, bool hulls, conv::Scene& scene, std::string& message) {
    conv::ConversionRun run(SceneOptions(hulls));
    const conv::ModelResult r = conv::BuildModelScene(path, testpaths::ScratchFolder().path(), run, scene);
    message = r.message;
    return r.status == conv::ModelStatus::Converted;
}

// The written bytes, saved in the folder as "<stem>.cmp" or ".3db" and built into a scene again.
bool ReadBack(const conv::ModelWriteResult& written, const testpaths::ScratchFolder& folder,
              const std::string& stem, conv::Scene& scene, std::string& message) {
    const std::string path = folder / (stem + (written.compound ? ".cmp" : ".3db"));
    testpaths::WriteBytes(path, written.bytes);
    return BuildScene(path, false, scene, message);
}

// The nearest part node above the node, or -1.
int PartAbove(const conv::Scene& scene, int node) {
    for (int p = scene.nodes[size_t(node)].parent; p >= 0; p = scene.nodes[size_t(p)].parent)
        if (scene.nodes[size_t(p)].isPart || p == 0) return p;
    return -1;
}

// The node's transform in the frame of the part node `part` above it.
std::array<float, 16> InFrameOf(const conv::Scene& scene, int node, int part) {
    float world[16], partWorld[16];
    conv::NodeWorldMatrix(scene, node, world);
    conv::NodeWorldMatrix(scene, part, partWorld);
    // Rigid frames: the inverse is the transposed rotation.
    std::array<float, 16> out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += double(partWorld[k * 4 + r]) * (c < 3 ? world[k * 4 + c] : world[k * 4 + 3] - partWorld[k * 4 + 3]);
            out[size_t(r * 4 + c)] = float(sum);
        }
    }
    out[15] = 1;
    return out;
}

std::string PartName(const conv::Scene& scene, int node) {
    return node == 0 ? std::string("<root>") : scene.nodes[size_t(node)].name;
}

struct Corner {
    float p[3], n[3], uv[2], uv2[2];
    uint8_t color[4];
};
struct Triangle {
    uint32_t material;
    Corner c[3];
};

// The triangles of the node's meshes in order, with their material ids.
std::vector<Triangle> TrianglesOf(const conv::Scene& scene, int node) {
    std::vector<Triangle> out;
    for (int m : scene.nodes[size_t(node)].meshes) {
        const conv::SceneMesh& mesh = scene.meshes[size_t(m)];
        if (mesh.primitive != conv::SceneMesh::Primitive::Triangles) continue;
        const uint32_t id = mesh.material >= 0 ? scene.materials[size_t(mesh.material)].id : 0;
        for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            Triangle tri{};
            tri.material = id;
            for (int k = 0; k < 3; ++k) {
                const size_t v = mesh.indices[t + size_t(k)];
                Corner& c = tri.c[k];
                std::memcpy(c.p, &mesh.positions[v * 3], sizeof c.p);
                if (mesh.hasNormals) std::memcpy(c.n, &mesh.normals[v * 3], sizeof c.n);
                if (mesh.hasUVs) std::memcpy(c.uv, &mesh.uvs[v * 2], sizeof c.uv);
                if (mesh.hasUV2) std::memcpy(c.uv2, &mesh.uvs2[v * 2], sizeof c.uv2);
                if (mesh.hasColors) std::memcpy(c.color, &mesh.colors[v * 4], sizeof c.color);
            }
            out.push_back(tri);
        }
    }
    return out;
}

std::vector<std::array<float, 6>> SegmentsOf(const conv::Scene& scene, int node) {
    std::vector<std::array<float, 6>> out;
    for (int m : scene.nodes[size_t(node)].meshes) {
        const conv::SceneMesh& mesh = scene.meshes[size_t(m)];
        if (mesh.primitive != conv::SceneMesh::Primitive::Lines) continue;
        for (size_t k = 0; k + 1 < mesh.indices.size(); k += 2) {
            std::array<float, 6> s;
            std::memcpy(s.data(), &mesh.positions[mesh.indices[k] * 3], 12);
            std::memcpy(s.data() + 3, &mesh.positions[mesh.indices[k + 1] * 3], 12);
            out.push_back(s);
        }
    }
    return out;
}

void ExpectSameTriangles(const std::vector<Triangle>& a, const std::vector<Triangle>& b, const std::string& where) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (size_t t = 0; t < a.size(); ++t) {
        ASSERT_EQ(a[t].material, b[t].material) << where << " triangle " << t;
        for (int k = 0; k < 3; ++k) {
            const Corner &x = a[t].c[k], &y = b[t].c[k];
            bool same = std::memcmp(x.color, y.color, 4) == 0;
            for (int i = 0; i < 3; ++i)
                same = same && Close(x.p[i], y.p[i]) && Close(x.n[i], y.n[i]);
            for (int i = 0; i < 2; ++i)
                same = same && Close(x.uv[i], y.uv[i]) && Close(x.uv2[i], y.uv2[i]);
            ASSERT_TRUE(same) << where << " triangle " << t << " corner " << k;
        }
    }
}

// What the model file gives of the scene `a`, read back as `b`: the same nodes (hulls aside), parts with
// the same parents, transforms, joints and level distances, hardpoints, triangles at every level and wires.
void ExpectSameModel(const conv::Scene& a, const conv::Scene& b) {
    std::map<std::string, int> nodesOfB;
    for (size_t i = 1; i < b.nodes.size(); ++i)
        nodesOfB[b.nodes[i].name] = int(i);
    size_t compared = 0;
    for (size_t i = 0; i < a.nodes.size(); ++i) {
        const conv::SceneNode& x = a.nodes[i];
        if (x.isHull) continue;
        int j = 0;
        if (i != 0) {
            const auto named = nodesOfB.find(x.name);
            ASSERT_NE(named, nodesOfB.end()) << "node " << x.name << " not read back";
            j = named->second;
        }
        ++compared;
        const conv::SceneNode& y = b.nodes[size_t(j)];
        const std::string where = "node " + x.name;
        ASSERT_EQ(x.isPart || i == 0, y.isPart || j == 0) << where;
        ASSERT_EQ(x.isHardpoint, y.isHardpoint) << where;
        if (i != 0) {
            const int pa = PartAbove(a, int(i)), pb = PartAbove(b, j);
            ASSERT_EQ(PartName(a, pa), PartName(b, pb)) << where;
            const std::array<float, 16> ma = InFrameOf(a, int(i), pa), mb = InFrameOf(b, j, pb);
            for (int k = 0; k < 16; ++k)
                ASSERT_TRUE(Close(ma[size_t(k)], mb[size_t(k)])) << where << " matrix " << k;
        }
        if (x.isPart && i != 0) {
            // A part no constraint named is written as held fixed.
            EXPECT_EQ(x.joint.kind == kJointNone ? uint8_t(kJointFix) : x.joint.kind, y.joint.kind) << where;
            EXPECT_EQ(0, std::memcmp(x.joint.offset, y.joint.offset, sizeof x.joint.offset)) << where;
            EXPECT_EQ(0, std::memcmp(x.joint.axis, y.joint.axis, sizeof x.joint.axis)) << where;
            EXPECT_EQ(0, std::memcmp(x.joint.limits, y.joint.limits, sizeof x.joint.limits)) << where;
        }
        if (x.isPart && !x.lodRanges.empty()) {
            EXPECT_EQ(x.lodRanges, y.lodRanges) << where;
        }
        if (x.isHardpoint) {
            EXPECT_EQ(x.hardpoint.revolute, y.hardpoint.revolute) << where;
            EXPECT_TRUE(Close(x.hardpoint.min, y.hardpoint.min)) << where << ": " << y.hardpoint.min;
            EXPECT_TRUE(Close(x.hardpoint.max, y.hardpoint.max)) << where << ": " << y.hardpoint.max;
            EXPECT_EQ(0, std::memcmp(x.hardpoint.axis, y.hardpoint.axis, sizeof x.hardpoint.axis)) << where;
        }
        ExpectSameTriangles(TrianglesOf(a, int(i)), TrianglesOf(b, j), where);
        EXPECT_EQ(SegmentsOf(a, int(i)), SegmentsOf(b, j)) << where;
    }
    size_t nodesOfBCompared = 0; // the hulls are compared apart
    for (const conv::SceneNode& n : b.nodes)
        nodesOfBCompared += !n.isHull;
    EXPECT_EQ(compared, nodesOfBCompared) << "nodes read back that the scene does not have";
}

conv::ModelWriteResult Write(const conv::Scene& scene, const std::string& name) {
    conv::ModelWriteOptions options;
    options.name = name;
    return conv::WriteModelFile(scene, options);
}

std::string Stem(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    return file.substr(0, file.rfind('.'));
}

class RealModelWriterTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RealModelWriterTest, ReadsBackAsBuilt) {
    SKIP_WITHOUT_REALDATA();
    conv::Scene scene;
    std::string message;
    if (!BuildScene(GetParam(), true, scene, message)) GTEST_SKIP() << "not converted: " << message;
    const conv::ModelWriteResult written = Write(scene, Stem(GetParam()));
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_EQ(written.compound, conv::IsCompoundScene(scene));
    EXPECT_EQ(written.bytes, Write(scene, Stem(GetParam())).bytes) << "the same scene gives other bytes";
    testpaths::ScratchFolder folder;
    conv::Scene back;
    ASSERT_TRUE(ReadBack(written, folder, Stem(GetParam()), back, message)) << message;
    ExpectSameModel(scene, back);
}

std::vector<std::string> RealModels() {
    std::vector<std::string> models = testpaths::AllRealFiles(testpaths::RealFileKind::Model);
    if (models.empty()) models.push_back("(no real data)");
    return models;
}

INSTANTIATE_TEST_SUITE_P(RealData, RealModelWriterTest, ::testing::ValuesIn(RealModels()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = Stem(info.param);
                             for (char& c : name)
                                 if (!std::isalnum(uint8_t(c))) c = '_';
                             return name + "_" + std::to_string(info.index);
                         });

// The parts' level distances as the file's Switch2 leaves hold them, in the scene and the glTF's extras.
TEST(ModelWriterTest, LevelDistancesOfTheFile) {
    SKIP_WITHOUT_REALDATA();
    conv::Scene scene;
    std::string message;
    ASSERT_TRUE(BuildScene(testpaths::RealFile("DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp"), false, scene, message))
        << message;
    const std::map<std::string, std::vector<float>> expected = {{"Root", {0, 100, 1000, 1000000}},
                                                                {"baydoor01_lod1", {0, 100, 1000000}}};
    testpaths::ScratchFolder folder;
    conv::WriteGltf(scene, folder / "li_elite.gltf", false);
    std::ifstream file(folder / "li_elite.gltf");
    const nlohmann::json gltf = nlohmann::json::parse(file);
    for (const auto& [name, ranges] : expected) {
        int node = -1;
        for (size_t i = 0; i < scene.nodes.size(); ++i)
            if (scene.nodes[i].name == name) node = int(i);
        ASSERT_GE(node, 0) << name;
        EXPECT_EQ(ranges, scene.nodes[size_t(node)].lodRanges) << name;
        std::vector<float> written;
        for (const nlohmann::json& n : gltf["nodes"])
            if (n.value("name", "") == name) written = n["extras"]["lod_ranges"].get<std::vector<float>>();
        EXPECT_EQ(ranges, written) << name;
    }
}

// Fixture scenes.

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A mesh of `triangles` triangles, each of three vertices of its own, at x offset `x`.
conv::SceneMesh Strip(const std::string& name, size_t triangles, float x, int material) {
    conv::SceneMesh mesh;
    mesh.name = name;
    mesh.material = material;
    mesh.hasNormals = mesh.hasUVs = true;
    for (size_t t = 0; t < triangles; ++t) {
        const float y = float(t) * 0.001f;
        const float corners[3][3] = {{x, y, 0}, {x + 1, y, 0}, {x, y + 0.5f, 1}};
        for (int k = 0; k < 3; ++k) {
            mesh.positions.insert(mesh.positions.end(), corners[k], corners[k] + 3);
            mesh.normals.insert(mesh.normals.end(), {0, 0.6f, 0.8f});
            mesh.uvs.insert(mesh.uvs.end(), {float(k) * 0.5f, float(t % 7) * 0.125f});
            mesh.indices.push_back(uint32_t(t * 3 + size_t(k)));
        }
    }
    return mesh;
}

int AddMeshNode(conv::Scene& scene, int parent, const std::string& name, conv::SceneMesh mesh,
                const float* matrix = nullptr) {
    const int node = scene.AddNode(parent, name, matrix);
    scene.meshes.push_back(std::move(mesh));
    scene.nodes[size_t(node)].meshes.push_back(int(scene.meshes.size()) - 1);
    return node;
}

void AddMeshTo(conv::Scene& scene, int node, conv::SceneMesh mesh) {
    scene.meshes.push_back(std::move(mesh));
    scene.nodes[size_t(node)].meshes.push_back(int(scene.meshes.size()) - 1);
}

int AddPart(conv::Scene& scene, int parent, const std::string& name, const float matrix[16], uint8_t kind) {
    const int node = scene.AddNode(parent, name, matrix);
    scene.nodes[size_t(node)].isPart = true;
    scene.nodes[size_t(node)].joint.kind = kind;
    return node;
}

int AddHardpoint(conv::Scene& scene, int parent, const std::string& name, const float matrix[16], bool revolute) {
    const int node = scene.AddNode(parent, name, matrix);
    conv::SceneNode& n = scene.nodes[size_t(node)];
    n.isHardpoint = true;
    n.hardpoint.revolute = revolute;
    if (revolute) n.hardpoint.min = -45, n.hardpoint.max = 30.5f, n.hardpoint.axis[0] = 1, n.hardpoint.axis[1] = 0;
    return node;
}

conv::Scene SceneWithRoot() {
    conv::Scene scene;
    scene.AddNode(-1, "Root");
    scene.nodes[0].isPart = true;
    for (const char* name : {"hull", "glass"}) {
        conv::SceneMaterial m;
        m.name = name;
        m.id = NameHash(name);
        scene.materials.push_back(m);
    }
    return scene;
}

// A rotation of 90 degrees about z, moved by (x, y, z).
std::array<float, 16> Turned(float x, float y, float z) {
    return {0, -1, 0, x, 1, 0, 0, y, 0, 0, 1, z, 0, 0, 0, 1};
}

struct FixtureCase {
    const char* name;
    conv::Scene (*make)();
    bool compound;
    int blocks; // mesh data blocks written
};

// One part: two meshes of two materials at level 0, one at level 1, hardpoints of both kinds, a wire.
conv::Scene SinglePart() {
    conv::Scene scene = SceneWithRoot();
    AddMeshTo(scene, 0, Strip("Root", 4, 0, 0));
    AddMeshTo(scene, 0, Strip("Root", 2, 5, 1));
    AddMeshNode(scene, 0, "Root$lod1", Strip("Root$lod1", 1, 0, 0));
    const std::array<float, 16> frame = Turned(1, 2, 3);
    AddHardpoint(scene, 0, "HpFixed", frame.data(), false);
    AddHardpoint(scene, 0, "HpTurret", kIdentity, true);
    conv::SceneMesh wire;
    wire.primitive = conv::SceneMesh::Primitive::Lines;
    wire.positions = {0, 0, 0, 1, 0, 0, 5, 0.5f, 1};
    wire.indices = {0, 1, 1, 2};
    AddMeshNode(scene, 0, "Root$wire", wire);
    scene.nodes[0].lodRanges = {0, 250, 90000};
    return scene;
}

// Parts on joints of every kind, below each other, one of them turned and moved; wires matching their
// part's vertices and one that matches none (written with a block of its own).
conv::Scene Jointed() {
    conv::Scene scene = SceneWithRoot();
    AddMeshTo(scene, 0, Strip("Root", 3, 0, 0));
    const std::array<float, 16> turned = Turned(2, 0, -1);
    const int arm = AddPart(scene, 0, "arm", turned.data(), kJointRev);
    conv::JointInfo& rev = scene.nodes[size_t(arm)].joint;
    rev.offset[0] = 0.25f, rev.axis[1] = 1, rev.limits[0] = -0.5f, rev.limits[1] = 1.25f;
    AddMeshTo(scene, arm, Strip("arm", 2, 1, 1));
    AddMeshNode(scene, arm, "arm$lod1", Strip("arm$lod1", 1, 1, 1));
    const int slider = AddPart(scene, arm, "slider", Turned(0, 3, 0).data(), kJointPris);
    conv::JointInfo& pris = scene.nodes[size_t(slider)].joint;
    pris.axis[2] = 1, pris.limits[0] = 0, pris.limits[1] = 4;
    AddMeshTo(scene, slider, Strip("slider", 2, -1, 0));
    AddHardpoint(scene, slider, "HpSlide", Turned(0.5f, 0, 0).data(), true);
    const int ball = AddPart(scene, 0, "ball", kIdentity, kJointSphere);
    conv::JointInfo& sphere = scene.nodes[size_t(ball)].joint;
    sphere.offset[2] = -2;
    for (int k = 0; k < 6; ++k)
        sphere.limits[k] = (k % 2 ? 1 : -1) * 0.1f * float(k + 1);
    AddMeshTo(scene, ball, Strip("ball", 1, 7, 0));
    AddPart(scene, 0, "loose", Turned(0, 0, 9).data(), kJointLoose);
    AddPart(scene, 0, "unjoined", Turned(4, 4, 4).data(), kJointNone);
    conv::SceneMesh onVertices, offVertices;
    onVertices.primitive = offVertices.primitive = conv::SceneMesh::Primitive::Lines;
    onVertices.positions = {1, 0, 0, 2, 0, 0, 1, 0.5f, 1};
    onVertices.indices = {0, 1, 1, 2, 2, 0};
    offVertices.positions = {10, 10, 10, 11, 10, 10};
    offVertices.indices = {0, 1};
    AddMeshNode(scene, arm, "arm$wire", onVertices);
    AddMeshNode(scene, ball, "ball$wire", offVertices);
    return scene;
}

// Three parts of 30000 vertices each at one level: two blocks, the third part in the second.
conv::Scene SplitBlocks() {
    conv::Scene scene = SceneWithRoot();
    AddMeshTo(scene, 0, Strip("Root", 10000, 0, 0));
    for (const char* name : {"left", "right"}) {
        const int part = AddPart(scene, 0, name, Turned(float(name[0]), 0, 0).data(), kJointFix);
        AddMeshTo(scene, part, Strip(name, 10000, 2, 1));
    }
    return scene;
}

// A part with neither meshes nor hardpoints between parts that have meshes.
conv::Scene EmptyPart() {
    conv::Scene scene = SceneWithRoot();
    AddMeshTo(scene, 0, Strip("Root", 2, 0, 0));
    AddPart(scene, 0, "empty", Turned(0, 1, 0).data(), kJointFix);
    const int after = AddPart(scene, 0, "after", Turned(0, 2, 0).data(), kJointFix);
    AddMeshTo(scene, after, Strip("after", 1, 3, 1));
    return scene;
}

// A part with vertex colours, one with a second texture set and one with neither: a block per format.
conv::Scene Formats() {
    conv::Scene scene = SceneWithRoot();
    AddMeshTo(scene, 0, Strip("Root", 2, 0, 0));
    conv::SceneMesh coloured = Strip("coloured", 3, 2, 1), twoSets = Strip("two sets", 2, 4, 0);
    coloured.hasColors = true;
    for (size_t v = 0; v < coloured.vertexCount(); ++v)
        coloured.colors.insert(coloured.colors.end(), {uint8_t(v * 40), 200, uint8_t(255 - v), uint8_t(128 + v)});
    twoSets.hasUV2 = true;
    for (size_t v = 0; v < twoSets.vertexCount(); ++v)
        twoSets.uvs2.insert(twoSets.uvs2.end(), {0.25f * float(v), 1 - 0.125f * float(v)});
    AddMeshTo(scene, AddPart(scene, 0, "coloured", Turned(1, 0, 0).data(), kJointFix), coloured);
    AddMeshTo(scene, AddPart(scene, 0, "two sets", Turned(2, 0, 0).data(), kJointFix), twoSets);
    return scene;
}

const FixtureCase kFixtures[] = {
    {"vertex colours and two texture sets", Formats, true, 3},
    {"single part", SinglePart, false, 2},
    {"joints of every kind", Jointed, true, 3},
    {"blocks split past 65535 vertices", SplitBlocks, true, 2},
    {"part without meshes", EmptyPart, true, 1},
};

size_t CountChildren(const UTFNodeTable& nodes, int32_t folder) {
    size_t n = 0;
    for (int32_t c = nodes[size_t(folder)].child; c > 0; c = nodes[size_t(c)].next)
        ++n;
    return n;
}

TEST(ModelWriterTest, FixturesReadBackAsWritten) {
    for (const FixtureCase& c : kFixtures) {
        SCOPED_TRACE(c.name);
        const conv::Scene scene = c.make();
        const conv::ModelWriteResult written = Write(scene, "fixture");
        ASSERT_TRUE(written.ok) << written.error;
        EXPECT_EQ(c.compound, written.compound);
        EXPECT_EQ(c.blocks, written.blocks);
        EXPECT_EQ(written.bytes, Write(c.make(), "fixture").bytes);
        const auto buffer = UTFBufferFromBytes(written.bytes.data(), written.bytes.size());
        const auto table = BuildNodeTable(buffer.get());
        ASSERT_TRUE(table);
        EXPECT_EQ(c.compound, FindNodeFrom(table.get(), "Cmpnd", 1) >= 0);
        const int32_t library = FindNodeFrom(table.get(), "VMeshLibrary", 1);
        ASSERT_GE(library, 0);
        EXPECT_EQ(size_t(c.blocks), CountChildren(*table, library));
        testpaths::ScratchFolder folder;
        conv::Scene back;
        std::string message;
        ASSERT_TRUE(ReadBack(written, folder, "fixture", back, message)) << message;
        ExpectSameModel(scene, back);
    }
}

// A part the scene names nothing, or as another part or the root (whatever the case): its own name in the
// file, so that the constraints and the game tell it from the others.
TEST(ModelWriterTest, PartsNamedAlikeOrNotAtAll) {
    conv::Scene scene = SceneWithRoot();
    AddMeshTo(scene, 0, Strip("Root", 2, 0, 0));
    for (const char* name : {"", "Wing", "wing", "ROOT", ""})
        AddMeshTo(scene, AddPart(scene, 0, name, Turned(1, 0, 0).data(), kJointFix), Strip(name, 1, 1, 0));
    const conv::ModelWriteResult written = Write(scene, "fixture");
    ASSERT_TRUE(written.ok) << written.error;
    EXPECT_EQ(written.warnings.size(), 4u);
    testpaths::ScratchFolder folder;
    conv::Scene back;
    std::string message;
    ASSERT_TRUE(ReadBack(written, folder, "fixture", back, message)) << message;
    std::set<std::string> names;
    for (const conv::SceneNode& n : back.nodes)
        if (n.isPart) names.insert(n.name);
    EXPECT_EQ(names, (std::set<std::string>{"Root", "Part", "Part_2", "Wing", "wing_2", "ROOT_2"}));
}

// Wire ends within 1e-4 of a part vertex join that vertex, as LancerEdit's importer matches them; ends
// farther off are written in a block of the wire's own positions.
TEST(ModelWriterTest, WireEndsNearVertices) {
    struct Case {
        float off;
        int blocks;
    };
    for (const Case& c : {Case{5e-5f, 1}, Case{3e-4f, 2}}) {
        conv::Scene scene = SceneWithRoot();
        AddMeshTo(scene, 0, Strip("Root", 2, 0, 0));
        conv::SceneMesh wire;
        wire.primitive = conv::SceneMesh::Primitive::Lines;
        wire.positions = {c.off, 0, 0, 1, 0, -c.off};
        wire.indices = {0, 1};
        AddMeshNode(scene, 0, "Root$wire", wire);
        const conv::ModelWriteResult written = Write(scene, "fixture");
        ASSERT_TRUE(written.ok) << written.error;
        EXPECT_EQ(c.blocks, written.blocks) << c.off;
        EXPECT_EQ(1, written.wires);
        testpaths::ScratchFolder folder;
        conv::Scene back;
        std::string message;
        ASSERT_TRUE(ReadBack(written, folder, "fixture", back, message)) << message;
        int node = -1;
        for (size_t i = 0; i < back.nodes.size(); ++i)
            if (back.nodes[i].name == "Root$wire") node = int(i);
        ASSERT_GE(node, 0);
        const auto segments = SegmentsOf(back, node);
        ASSERT_EQ(1u, segments.size());
        const std::array<float, 6> joined = {0, 0, 0, 1, 0, 0};
        for (size_t k = 0; k < 6; ++k)
            EXPECT_EQ(c.blocks == 1 ? joined[k] : wire.positions[k], segments[0][k]) << c.off << " " << k;
    }
}

// A single part's wire of its own positions, with a hardpoint, and with triangles or none (its block then
// the mesh library's only one, "fixture.Root.wire.vms", which no part refers to): read back with the
// hardpoint and the wire both ways.
TEST(ModelWriterTest, WireOfItsOwnPositionsWithHardpoints) {
    for (const bool triangles : {true, false}) {
        SCOPED_TRACE(triangles ? "with triangles" : "wire only");
        conv::Scene scene = SceneWithRoot();
        if (triangles) AddMeshTo(scene, 0, Strip("Root", 2, 0, 0));
        AddHardpoint(scene, 0, "HpFixed", Turned(1, 2, 3).data(), false);
        conv::SceneMesh wire;
        wire.primitive = conv::SceneMesh::Primitive::Lines;
        wire.positions = {5, 0, 0, 6, 1, 0};
        wire.indices = {0, 1};
        AddMeshNode(scene, 0, "Root$wire", wire);
        const conv::ModelWriteResult written = Write(scene, "fixture");
        ASSERT_TRUE(written.ok) << written.error;
        ASSERT_FALSE(written.compound);
        EXPECT_EQ(1, written.wires);
        testpaths::ScratchFolder folder;
        conv::Scene back;
        std::string message;
        ASSERT_TRUE(ReadBack(written, folder, "fixture", back, message)) << message;
        if (triangles) { // the plug-in's load, which takes only a part with meshes, finds the hardpoint too
            CMPDocument document;
            LoadOptions load;
            load.extractTextures = false;
            load.search = false;
            ASSERT_TRUE(PreviewModel(document, folder / "fixture.3db", load));
            LoadChosenLevel(document, 0);
            ASSERT_TRUE(document.result.ok());
            EXPECT_EQ(document.hardpoints.GetSize(), 1);
        }
        EXPECT_EQ(back.TriangleCount(), triangles ? 2u : 0u);
        auto named = [&](const std::string& name) {
            for (size_t i = 0; i < back.nodes.size(); ++i)
                if (back.nodes[i].name == name) return int(i);
            return -1;
        };
        const int hardpoint = named("HpFixed");
        ASSERT_GE(hardpoint, 0);
        EXPECT_TRUE(back.nodes[size_t(hardpoint)].isHardpoint);
        EXPECT_EQ(back.nodes[size_t(hardpoint)].matrix[3], 1.0f);
        const int node = named("Root$wire");
        ASSERT_GE(node, 0);
        const auto segments = SegmentsOf(back, node);
        ASSERT_EQ(1u, segments.size());
        for (size_t k = 0; k < 6; ++k)
            EXPECT_EQ(wire.positions[k], segments[0][k]) << k;
    }
}

// The level distances: the part's own, the game's where it has none.
TEST(ModelWriterTest, SwitchDistances) {
    conv::Scene scene = SinglePart();
    struct Case {
        std::vector<float> given, written;
    };
    const Case cases[] = {{{0, 250, 90000}, {0, 250, 90000}},
                          {{}, {0, 100, 1000000}},
                          {{0, 5}, {0, 100, 1000000}},
                          {{0, 10, 20, 30}, {0, 10, 20}}};
    for (const Case& c : cases) {
        scene.nodes[0].lodRanges = c.given;
        const conv::ModelWriteResult written = Write(scene, "fixture");
        ASSERT_TRUE(written.ok) << written.error;
        const auto buffer = UTFBufferFromBytes(written.bytes.data(), written.bytes.size());
        const auto table = BuildNodeTable(buffer.get());
        const int32_t found = FindNodeFrom(table.get(), "MultiLevel\nSwitch2", 1);
        ASSERT_GE(found, 0);
        const LeafData leaf((*table)[size_t(found)]);
        std::vector<float> values(leaf.size() / 4);
        leaf.Floats(0, values.data(), values.size());
        EXPECT_EQ(c.written, values);
    }
}

// Degrees made from the file's radians give radians whose degrees are those (where two radians have one
// degree value, either), and the game's limits exactly.
TEST(ModelWriterTest, HardpointLimitsBackToRadians) {
    constexpr double kDegrees = 180.0 / 3.14159265358979323846;
    auto degreesOf = [&](float r) { return float(r * kDegrees); };
    int wrong = 0;
    float first = 0;
    for (float r = -7.0f; r < 7.0f; r = std::nextafter(r + 0.000731f, 8.0f)) {
        const float degrees = degreesOf(r);
        if (degreesOf(conv::HardpointRadians(degrees)) != degrees && wrong++ == 0) first = r;
    }
    EXPECT_EQ(0, wrong) << "first " << first;
    for (float r : {0.78538f, -0.7854f, 0.0f, 3.1415927f, -1.5707964f, 1e-30f})
        EXPECT_EQ(r, conv::HardpointRadians(degreesOf(r)));
}

// What cannot be written fails with the reason, writing nothing.
TEST(ModelWriterTest, RefusesWhatNoReferenceHolds) {
    struct Case {
        const char* name;
        conv::Scene scene;
        const char* reason;
    };
    conv::Scene big = SceneWithRoot();
    AddMeshTo(big, 0, Strip("Root", 22000, 0, 0)); // 66000 vertices
    std::vector<Case> cases;
    cases.push_back({"no nodes", conv::Scene(), "no nodes"});
    cases.push_back({"a part past 65535 vertices", big, "at most 65535"});
    for (const Case& c : cases) {
        const conv::ModelWriteResult written = Write(c.scene, "fixture");
        EXPECT_FALSE(written.ok) << c.name;
        EXPECT_TRUE(written.bytes.empty()) << c.name;
        EXPECT_NE(written.error.find(c.reason), std::string::npos) << c.name << ": " << written.error;
    }
}

} // namespace

// The way back: a model converted to .glb (every level, hulls), written as game files from the glb's bytes
// (game_writer.h), loaded again.
namespace wayback {

conv::ConvertOptions BackOptions() {
    conv::ConvertOptions o = SceneOptions(true);
    o.load.search = true; // the game's libraries for the original, the written .mat for the copy
    return o;
}

bool Build(const std::string& path, conv::Scene& scene, std::string& message) {
    conv::ConversionRun run(BackOptions());
    const conv::ModelResult r = conv::BuildModelScene(path, testpaths::ScratchFolder().path(), run, scene);
    message = r.message;
    return r.status == conv::ModelStatus::Converted;
}

// The game files of the glTF bytes, saved in the folder as "<stem>.cmp" (or ".3db"), ".mat", ".sur".
std::string WriteBack(const std::vector<uint8_t>& glb, const testpaths::ScratchFolder& folder, const std::string& stem,
                      bool compound, conv::GameFilesResult& files) {
    conv::Scene scene;
    std::vector<std::string> warnings;
    const conv::GltfReadResult read = conv::ReadGltfScene(glb.data(), glb.size(), std::string(), scene, warnings);
    EXPECT_TRUE(read.ok()) << read.message;
    files = conv::BuildGameFiles(scene, compound, stem);
    if (!files.ok) return std::string();
    const std::string model = folder / (stem + (files.compound ? ".cmp" : ".3db"));
    testpaths::WriteBytes(model, files.model);
    if (!files.materials.empty()) testpaths::WriteBytes(folder / (stem + ".mat"), files.materials);
    if (!files.surfaces.empty()) testpaths::WriteBytes(folder / (stem + ".sur"), files.surfaces);
    return model;
}

std::vector<uint8_t> ToGlb(const std::string& model, const testpaths::ScratchFolder& folder, std::string& message) {
    conv::ConvertOptions o = BackOptions();
    o.load.animations = true;
    conv::ConversionRun run(o);
    const std::string glb = folder / (Stem(model) + ".glb");
    const conv::ModelResult r = conv::ConvertModel(model, glb, run);
    message = r.message;
    return r.status == conv::ModelStatus::Converted ? testpaths::ReadBytes(glb) : std::vector<uint8_t>();
}

const conv::SceneMaterial* MaterialOfId(const conv::Scene& scene, uint32_t id) {
    for (const conv::SceneMaterial& m : scene.materials)
        if (m.id == id) return &m;
    return nullptr;
}

const std::vector<uint8_t>* PngOf(const conv::Scene& scene, int texture) {
    if (texture < 0 || size_t(texture) >= scene.textures.size() || !scene.textures[size_t(texture)].image)
        return nullptr;
    return &scene.textures[size_t(texture)].image->png;
}

// The same materials (ids, types, colours) with the same texture images under the same names: the PNG
// made of a texture keeps its bytes, so equal PNG bytes are equal texture files.
void ExpectSameMaterials(const conv::Scene& a, const conv::Scene& b) {
    for (const conv::SceneMaterial& x : a.materials) {
        if (x.placeholder) continue;
        const conv::SceneMaterial* y = MaterialOfId(b, x.id);
        ASSERT_TRUE(y) << "material " << x.name << " not read back";
        EXPECT_FALSE(y->placeholder) << x.name;
        EXPECT_EQ(x.type, y->type) << x.name;
        EXPECT_EQ(0, std::memcmp(x.ambient, y->ambient, sizeof x.ambient)) << x.name;
        EXPECT_EQ(0, std::memcmp(x.diffuse, y->diffuse, sizeof x.diffuse)) << x.name;
        EXPECT_EQ(0, std::memcmp(x.specular, y->specular, sizeof x.specular)) << x.name;
        EXPECT_EQ(0, std::memcmp(x.emissive, y->emissive, sizeof x.emissive)) << x.name;
        EXPECT_EQ(x.opacity, y->opacity) << x.name;
        for (auto slot : {&conv::SceneMaterial::diffuseTexture, &conv::SceneMaterial::emissiveTexture}) {
            const std::vector<uint8_t>*pa = PngOf(a, x.*slot), *pb = PngOf(b, y->*slot);
            ASSERT_EQ(pa != nullptr, pb != nullptr) << x.name;
            if (pa) {
                EXPECT_TRUE(*pa == *pb) << x.name << ": the texture's bytes differ";
                // Under the name of the source library's texture folder, byte for byte.
                EXPECT_EQ(a.textures[size_t(x.*slot)].libraryName, b.textures[size_t(y->*slot)].libraryName)
                    << x.name;
                EXPECT_FALSE(a.textures[size_t(x.*slot)].libraryName.empty()) << x.name;
            }
        }
    }
}

int NodeNamed(const conv::Scene& scene, const std::string& name) {
    for (size_t i = 0; i < scene.nodes.size(); ++i)
        if (scene.nodes[i].name == name) return int(i);
    return -1;
}

// The hull's corners in its part's frame, triangle by triangle.
std::vector<std::array<float, 3>> HullCorners(const conv::Scene& scene, int node) {
    std::vector<std::array<float, 3>> out;
    int part = PartAbove(scene, node);
    const std::array<float, 16> m = InFrameOf(scene, node, part);
    for (int mi : scene.nodes[size_t(node)].meshes) {
        const conv::SceneMesh& mesh = scene.meshes[size_t(mi)];
        for (uint32_t v : mesh.indices) {
            const float* p = &mesh.positions[3 * size_t(v)];
            std::array<float, 3> q;
            for (int k = 0; k < 3; ++k)
                q[size_t(k)] = m[size_t(k * 4)] * p[0] + m[size_t(k * 4 + 1)] * p[1] + m[size_t(k * 4 + 2)] * p[2] +
                               m[size_t(k * 4 + 3)];
            out.push_back(q);
        }
    }
    return out;
}

bool Near(const std::array<float, 3>& a, const std::array<float, 3>& b, float scale) {
    for (int k = 0; k < 3; ++k)
        if (std::fabs(a[size_t(k)] - b[size_t(k)]) > 1e-5f * std::max(1.0f, scale)) return false;
    return true;
}

// Every hull of `a` in `b` under its name and owner, with the same triangles in order (unchanged hulls keep
// theirs).
void ExpectSameHulls(const conv::Scene& a, const conv::Scene& b) {
    size_t hulls = 0;
    for (size_t i = 0; i < a.nodes.size(); ++i) {
        if (!a.nodes[i].isHull) continue;
        ++hulls;
        const std::string& name = a.nodes[i].name;
        const int j = NodeNamed(b, name);
        ASSERT_GE(j, 0) << "hull " << name << " not read back";
        EXPECT_EQ(a.nodes[size_t(a.nodes[i].parent)].name, b.nodes[size_t(b.nodes[size_t(j)].parent)].name) << name;
        const auto ca = HullCorners(a, int(i)), cb = HullCorners(b, j);
        ASSERT_EQ(ca.size(), cb.size()) << name;
        float scale = 0;
        for (const auto& p : ca)
            for (float f : p)
                scale = std::max(scale, std::fabs(f));
        for (size_t k = 0; k < ca.size(); ++k)
            ASSERT_TRUE(Near(ca[k], cb[k], scale)) << name << " corner " << k;
    }
    size_t hullsOfB = 0;
    for (const conv::SceneNode& n : b.nodes)
        hullsOfB += n.isHull;
    EXPECT_EQ(hulls, hullsOfB);
}


// The animations the reader decodes of a model file's bytes.
AnimationSet AnimationsOf(const std::vector<uint8_t>& bytes, AnimationReadKind* kind = nullptr) {
    const std::unique_ptr<UTFBuffer> buffer = UTFBufferFromBytes(bytes.data(), bytes.size());
    const std::unique_ptr<UTFNodeTable> nodes = BuildNodeTable(buffer.get());
    AnimationSet set;
    const AnimationReadResult r = DecodeAnimations(nodes.get(), set);
    if (kind) *kind = r.kind;
    return set;
}

bool NearValue(double a, double b, double tolerance) {
    return std::fabs(a - b) <= tolerance * std::max(1.0, std::fabs(b));
}

// The scripts of the original file come back with the same joint maps, channel types and headers, key
// times, and values: angles and distances within float rounding (a distance within that of its sum with
// the rest translation, as glTF holds it), quaternions as the builder makes them (unit length).
void ExpectSameAnimations(const AnimationSet& a, const AnimationSet& b) {
    ASSERT_EQ(a.scripts.size(), b.scripts.size());
    for (size_t s = 0; s < a.scripts.size(); ++s) {
        const AnimationScript &x = a.scripts[s], &y = b.scripts[s];
        ASSERT_EQ(x.name, y.name);
        ASSERT_EQ(x.jointMaps.size(), y.jointMaps.size()) << x.name;
        EXPECT_EQ(y.objectMaps.size(), 0u) << x.name;
        for (size_t m = 0; m < x.jointMaps.size(); ++m) {
            const AnimationJointMap &p = x.jointMaps[m], &q = y.jointMaps[m];
            const std::string where = x.name + ", " + p.name;
            EXPECT_EQ(p.parent, q.parent) << where;
            EXPECT_EQ(p.child, q.child) << where;
            const AnimationChannel &c = p.channel, &d = q.channel;
            ASSERT_TRUE(d.known) << where;
            EXPECT_EQ(c.type, d.type) << where;
            EXPECT_EQ(c.frameCount, d.frameCount) << where;
            EXPECT_EQ(c.interval, d.interval) << where;
            ASSERT_EQ(c.frames.size(), d.frames.size()) << where;
            for (size_t k = 0; k < c.frames.size(); ++k) {
                const AnimationFrame &f = c.frames[k], &g = d.frames[k];
                const std::string at = where + " frame " + std::to_string(k);
                EXPECT_EQ(f.time, g.time) << at;
                if (c.HasAngle()) {
                    EXPECT_TRUE(NearValue(g.angle, f.angle, 1e-6)) << at << ": " << f.angle << " " << g.angle;
                }
                for (int i = 0; c.HasVector() && i < 3; ++i) {
                    EXPECT_TRUE(NearValue(g.vector[i], f.vector[i], 1e-6)) << at;
                }
                if (c.HasRotation()) {
                    const AnimationQuaternion& r = f.rotation;
                    const double n = std::sqrt(double(r.w) * r.w + double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
                    const double tolerance = (c.type & kChannelQuaternion) ? 1e-6 : 1e-4;
                    EXPECT_TRUE(NearValue(g.rotation.w, r.w / n, tolerance) && NearValue(g.rotation.x, r.x / n, tolerance) &&
                                NearValue(g.rotation.y, r.y / n, tolerance) && NearValue(g.rotation.z, r.z / n, tolerance))
                        << at;
                }
            }
        }
    }
}

class RealWayBackTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RealWayBackTest, GameFilesFromTheGlbReadBackAsTheOriginal) {
    SKIP_WITHOUT_REALDATA();
    conv::Scene original;
    std::string message;
    if (!Build(GetParam(), original, message)) GTEST_SKIP() << "not converted: " << message;
    testpaths::ScratchFolder glbFolder, folder;
    const std::vector<uint8_t> glb = ToGlb(GetParam(), glbFolder, message);
    ASSERT_FALSE(glb.empty()) << message;
    conv::GameFilesResult files;
    const std::string written = WriteBack(glb, folder, Stem(GetParam()), conv::IsCompoundScene(original), files);
    ASSERT_TRUE(files.ok) << files.error;
    EXPECT_EQ(0, files.hullsRebuilt) << "unchanged hulls are kept";
    EXPECT_EQ(0, files.texturesEncoded) << "unchanged textures are kept";
    conv::Scene back;
    ASSERT_TRUE(Build(written, back, message)) << message;
    ExpectSameModel(original, back);
    ExpectSameMaterials(original, back);
    ExpectSameHulls(original, back);
    const AnimationSet scripts = AnimationsOf(testpaths::ReadBytes(GetParam()));
    EXPECT_EQ(files.animations, int(scripts.scripts.size())) << "the scripts written, as counted";
    if (!scripts.scripts.empty()) {
        SCOPED_TRACE("animations");
        ExpectSameAnimations(scripts, AnimationsOf(files.model));
    }
}

INSTANTIATE_TEST_SUITE_P(RealData, RealWayBackTest, ::testing::ValuesIn(RealModels()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = Stem(info.param);
                             for (char& c : name)
                                 if (!std::isalnum(uint8_t(c))) c = '_';
                             return name + "_" + std::to_string(info.index);
                         });

// A glb edited as a modder edits one: a part moved, a vertex moved, a texture recoloured (its PNG keeping
// the stale chunk of the original bytes, as an editor that copies chunks it does not know leaves it), a
// hull's vertex pulled out of the hull's shape, a hardpoint added. Each change is what the files hold.
TEST(WayBackTest, EditsOfTheGlbReachTheGameFiles) {
    SKIP_WITHOUT_REALDATA();
    const std::string model = testpaths::RealFile("DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp");
    testpaths::ScratchFolder folder;
    std::string message;
    const std::vector<uint8_t> glb = ToGlb(model, folder, message);
    ASSERT_FALSE(glb.empty()) << message;
    conv::Scene scene;
    std::vector<std::string> warnings;
    ASSERT_TRUE(conv::ReadGltfScene(glb.data(), glb.size(), std::string(), scene, warnings).ok());

    // A part moved.
    int part = -1;
    for (size_t i = 1; i < scene.nodes.size() && part < 0; ++i)
        if (scene.nodes[i].isPart && !scene.nodes[i].isHull && !scene.nodes[i].isHardpoint) part = int(i);
    ASSERT_GT(part, 0);
    const std::string partName = scene.nodes[size_t(part)].name;
    scene.nodes[size_t(part)].matrix[3] += 1.5f;
    const std::array<float, 16> partFrame = InFrameOf(scene, part, PartAbove(scene, part));
    // A vertex of the root part moved.
    ASSERT_FALSE(scene.nodes[0].meshes.empty());
    conv::SceneMesh& mesh = scene.meshes[size_t(scene.nodes[0].meshes[0])];
    const uint32_t movedMaterial = scene.materials[size_t(mesh.material)].id;
    for (size_t k = 0; k < mesh.positions.size(); k += 3)
        if (mesh.positions[k] == mesh.positions[0] && mesh.positions[k + 1] == mesh.positions[1] &&
            mesh.positions[k + 2] == mesh.positions[2] && k > 0)
            mesh.positions[k + 1] += 0.25f; // the vertex is one position, however many vertices hold it
    mesh.positions[1] += 0.25f;
    const std::array<float, 3> movedVertex = {mesh.positions[0], mesh.positions[1], mesh.positions[2]};
    // A texture recoloured.
    const conv::SceneMaterial* textured = nullptr;
    for (const conv::SceneMaterial& m : scene.materials)
        if (!textured && m.diffuseTexture >= 0) textured = &m;
    ASSERT_TRUE(textured);
    conv::SceneTexture& texture = scene.textures[size_t(textured->diffuseTexture)];
    conv::KeptTexture kept;
    ASSERT_TRUE(conv::ReadKeptTexture(texture.image->png.data(), texture.image->png.size(), kept, message)) << message;
    conv::RgbaImage red;
    red.width = texture.image->width;
    red.height = texture.image->height;
    red.pixels.resize(size_t(red.width) * size_t(red.height) * 4);
    for (size_t k = 0; k < red.pixels.size(); ++k)
        red.pixels[k] = k % 4 == 0 || k % 4 == 3 ? 255 : 0;
    std::vector<uint8_t> png = conv::EncodePng(red);
    ASSERT_GT(png.size(), 12u);
    const std::vector<uint8_t> stale = conv::KeptTextureChunk(kept.bytes.data(), kept.bytes.size(), kept.fingerprint);
    png.insert(png.end() - 12, stale.begin(), stale.end()); // before IEND
    auto image = std::make_shared<conv::TextureImage>(*texture.image);
    image->png = png;
    texture.image = image;
    const uint32_t recoloured = textured->id;
    // A hull's vertex pulled out.
    int hull = -1;
    for (size_t i = 0; i < scene.nodes.size() && hull < 0; ++i)
        if (scene.nodes[i].isHull) hull = int(i);
    ASSERT_GE(hull, 0);
    const std::string hullName = scene.nodes[size_t(hull)].name;
    conv::SceneMesh& hullMesh = scene.meshes[size_t(scene.nodes[size_t(hull)].meshes[0])];
    float centre[3] = {0, 0, 0};
    const size_t points = hullMesh.vertexCount();
    for (size_t v = 0; v < points; ++v)
        for (int k = 0; k < 3; ++k)
            centre[k] += hullMesh.positions[3 * v + size_t(k)] / float(points);
    const std::array<float, 3> was = {hullMesh.positions[0], hullMesh.positions[1], hullMesh.positions[2]};
    for (size_t v = 0; v < points; ++v)
        if (hullMesh.positions[3 * v] == was[0] && hullMesh.positions[3 * v + 1] == was[1] &&
            hullMesh.positions[3 * v + 2] == was[2])
            for (int k = 0; k < 3; ++k)
                hullMesh.positions[3 * v + size_t(k)] = centre[k] + 3 * (was[size_t(k)] - centre[k]);
    const std::vector<std::array<float, 3>> editedHull = HullCorners(scene, hull);
    const std::array<float, 3> pulled = editedHull[0];
    // A hardpoint added.
    float place[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
    const int added = scene.AddNode(0, "HpWayBack01", place);
    scene.nodes[size_t(added)].isHardpoint = true;

    const std::string edited = folder / "edited.glb";
    conv::WriteGltf(scene, edited, true);
    conv::GameFilesResult files;
    testpaths::ScratchFolder out;
    const std::string written = WriteBack(testpaths::ReadBytes(edited), out, "li_elite", true, files);
    ASSERT_TRUE(files.ok) << files.error;
    EXPECT_EQ(1, files.texturesEncoded);
    EXPECT_EQ(1, files.hullsRebuilt);
    conv::Scene back;
    ASSERT_TRUE(Build(written, back, message)) << message;

    const int partBack = NodeNamed(back, partName);
    ASSERT_GT(partBack, 0);
    const std::array<float, 16> partBackFrame = InFrameOf(back, partBack, PartAbove(back, partBack));
    for (int k = 0; k < 16; ++k)
        EXPECT_TRUE(Close(partFrame[size_t(k)], partBackFrame[size_t(k)])) << "part frame " << k;

    bool vertexFound = false;
    for (const Triangle& t : TrianglesOf(back, 0))
        for (const Corner& c : t.c)
            vertexFound = vertexFound || (t.material == movedMaterial && c.p[0] == movedVertex[0] &&
                                          c.p[1] == movedVertex[1] && c.p[2] == movedVertex[2]);
    EXPECT_TRUE(vertexFound) << "the moved vertex is not in the root part's triangles";

    const conv::SceneMaterial* material = MaterialOfId(back, recoloured);
    ASSERT_TRUE(material && material->diffuseTexture >= 0);
    const std::vector<uint8_t>& backPng = *PngOf(back, material->diffuseTexture);
    conv::KeptTexture backKept;
    ASSERT_TRUE(conv::ReadKeptTexture(backPng.data(), backPng.size(), backKept, message)) << message;
    EXPECT_NE(backKept.bytes, kept.bytes);
    conv::RgbaImage decoded;
    ASSERT_TRUE(conv::DecodeDds(backKept.bytes.data(), backKept.bytes.size(), decoded, message)) << message;
    ASSERT_EQ(red.width, decoded.width);
    ASSERT_EQ(red.height, decoded.height);
    EXPECT_TRUE(std::equal(red.pixels.begin(), red.pixels.end(), decoded.pixels.begin()))
        << "the recoloured texture is not what the file holds";

    const int hullBack = NodeNamed(back, hullName);
    ASSERT_GE(hullBack, 0);
    const std::vector<std::array<float, 3>> corners = HullCorners(back, hullBack);
    float scale = 0;
    for (const auto& p : editedHull)
        for (float f : p)
            scale = std::max(scale, std::fabs(f));
    EXPECT_TRUE(std::any_of(corners.begin(), corners.end(), [&](const std::array<float, 3>& c) { return Near(c, pulled, scale); }))
        << "the pulled vertex is not a corner of the rebuilt hull";

    const int hardpoint = NodeNamed(back, "HpWayBack01");
    ASSERT_GT(hardpoint, 0);
    EXPECT_TRUE(back.nodes[size_t(hardpoint)].isHardpoint);
    const std::array<float, 16> frame = InFrameOf(back, hardpoint, 0);
    for (int k = 0; k < 16; ++k)
        EXPECT_TRUE(Close(place[k], frame[size_t(k)])) << "hardpoint frame " << k;
}

// A .3db holds one part: asked of a scene of several, the writer names the limit and writes nothing.
TEST(WayBackTest, SinglePartFileOfSeveralPartsIsRefused) {
    const conv::Scene scene = Jointed();
    const conv::GameFilesResult single = conv::BuildGameFiles(scene, false, "jointed");
    EXPECT_FALSE(single.ok);
    EXPECT_NE(single.error.find(".3db file holds one part"), std::string::npos) << single.error;
    EXPECT_TRUE(single.model.empty());
    const conv::GameFilesResult one = conv::BuildGameFiles(SinglePart(), true, "single");
    ASSERT_TRUE(one.ok) << one.error;
    EXPECT_TRUE(one.compound) << "a .cmp asked of one part is a compound of one part";
}


// ---- Animations ----

// w, x, y, z of the turn by `angle` about the axis (made unit length).
std::array<double, 4> Turn(double x, double y, double z, double angle) {
    const double n = std::sqrt(x * x + y * y + z * z), s = std::sin(angle / 2) / n;
    return {std::cos(angle / 2), x * s, y * s, z * s};
}

conv::SceneChannel Rotations(int node, std::vector<float> times, const std::vector<std::array<double, 4>>& turns) {
    conv::SceneChannel c;
    c.node = node;
    c.path = conv::SceneChannel::Path::Rotation;
    c.times = std::move(times);
    for (const std::array<double, 4>& q : turns)
        c.values.insert(c.values.end(), {float(q[1]), float(q[2]), float(q[3]), float(q[0])});
    return c;
}

conv::SceneChannel Translations(int node, std::vector<float> times, const std::vector<std::array<float, 3>>& moves) {
    conv::SceneChannel c;
    c.node = node;
    c.path = conv::SceneChannel::Path::Translation;
    c.times = std::move(times);
    for (const std::array<float, 3>& v : moves)
        c.values.insert(c.values.end(), v.begin(), v.end());
    return c;
}

conv::SceneChannel OfGame(conv::SceneChannel c, uint32_t type, float interval) {
    c.gameType = type;
    c.interval = interval;
    return c;
}

// What a script's one joint map holds: a frame's time, then its angle, or its vector and quaternion.
struct ExpectedFrame {
    float time;
    double angle;
    std::array<double, 3> vector;
    std::array<double, 4> rotation; // w, x, y, z
};

struct AnimationCase {
    const char* name; // the animation's
    std::vector<conv::SceneChannel> channels;
    const char* child; // the joint map's child; null: no script is written
    const char* parent;
    uint32_t type;
    float interval;
    std::vector<ExpectedFrame> frames;
    const char* warning; // a warning the writer gives; null for none about this animation
};

// The scenes of the glb the converter writes, made game files again: each animation's keys as the joint
// needs them, in the source's layout where its channel tells it; what no joint moves left out with a
// warning; "<Default>" (the rest pose) no script.
TEST(WayBackTest, AnimationsBecomeScriptsOfTheJoints) {
    conv::Scene scene = Jointed();
    const int arm = NodeNamed(scene, "arm"), slider = NodeNamed(scene, "slider"), ball = NodeNamed(scene, "ball"),
              loose = NodeNamed(scene, "loose"), unjoined = NodeNamed(scene, "unjoined"),
              hardpoint = NodeNamed(scene, "HpSlide");
    const float step = 1.0f / 30;
    const std::array<double, 4> q0 = Turn(1, 0, 0, 0.3), q1 = Turn(0.2, 0.5, -0.3, 1.2), q2 = Turn(0, 0, 1, 4.5); // w < 0
    std::array<double, 4> q1Negated; // q1's rotation
    for (size_t i = 0; i < 4; ++i)
        q1Negated[i] = -q1[i];
    std::array<double, 4> half; // q0 and q1 halfway, as the frame between their keys is sampled (the shorter way)
    for (size_t i = 0; i < 4; ++i)
        half[i] = (q0[i] + q1[i]) / 2;
    const double n = std::sqrt(half[0] * half[0] + half[1] * half[1] + half[2] * half[2] + half[3] * half[3]);
    for (double& c : half)
        c /= n;
    const std::array<double, 3> none = {0, 0, 0};
    const std::array<double, 4> unturned = {1, 0, 0, 0};
    std::vector<AnimationCase> cases = {
        {"revolute: the angle about the axis, past pi and 2 pi",
         {Rotations(arm, {0, 0.5f, 1.25f, 2, 3},
                    {Turn(0, 1, 0, 0), Turn(0, 1, 0, 0.5), Turn(0, 1, 0, -2.5), Turn(0, 1, 0, 3.5), Turn(0, 1, 0, 7)})},
         "arm", "Root", kChannelAngle, -1,
         {{0, 0, none, unturned}, {0.5f, 0.5, none, unturned}, {1.25f, -2.5, none, unturned}, {2, 3.5, none, unturned},
          {3, 7, none, unturned}},
         nullptr},
        {"revolute keys of the game's evenly spaced frames",
         {OfGame(Rotations(arm, {0, step, 2 * step}, {Turn(0, 1, 0, 0.25), Turn(0, 1, 0, 1), Turn(0, 1, 0, 1.5)}), kChannelAngle, step)},
         "arm", "Root", kChannelAngle, step,
         {{0, 0.25, none, unturned}, {step, 1, none, unturned}, {2 * step, 1.5, none, unturned}},
         nullptr},
        {"prismatic: the distance along the axis, its rotation left out",
         {Translations(slider, {0, 1, 3}, {{0, 0, 0}, {0, 0, 1.5f}, {0, 0, 4}}), Rotations(slider, {0}, {q0})},
         "slider", "arm", kChannelAngle, -1,
         {{0, 0, none, unturned}, {1, 1.5, none, unturned}, {3, 4, none, unturned}},
         "rotation (a sliding joint only slides)"},
        {"sphere: quaternions, its translation left out",
         {Rotations(ball, {0, 0.75f, 1.5f}, {q0, q1, q2}), Translations(ball, {0, 2}, {{0, 0, 0}, {1, 0, 0}})},
         "ball", "Root", kChannelQuaternion, -1,
         {{0, 0, none, q0}, {0.75f, 0, none, q1}, {1.5f, 0, none, q2}},
         "translation (a sphere joint only turns)"},
        {"sphere: compressed as the source was",
         {OfGame(Rotations(ball, {0, 1}, {q1, q2}), kChannelQuaternionCompressed, -1)},
         "ball", "Root", kChannelQuaternionCompressed, -1,
         {{0, 0, none, q1}, {1, 0, none, q2}},
         nullptr},
        {"sphere: axis and angle compressed as the source was",
         {OfGame(Rotations(ball, {0, 1}, {q1, q2}), kChannelQuaternionAxisAngle, -1)},
         "ball", "Root", kChannelQuaternionAxisAngle, -1,
         {{0, 0, none, q1}, {1, 0, none, q2}},
         nullptr},
        {"loose: vector and quaternion at the times of both",
         {Rotations(loose, {0, 1}, {q0, q1Negated}), Translations(loose, {0, 0.5f, 1}, {{1, 2, 3}, {0, -1, 0.5f}, {2, 2, 2}})},
         "loose", "Root", kChannelVector | kChannelQuaternion, -1,
         {{0, 0, {1, 2, 3}, q0}, {0.5f, 0, {0, -1, 0.5}, half}, {1, 0, {2, 2, 2}, q1Negated}},
         nullptr},
        {"revolute with translation keys at rest, as Blender keys every property",
         {Translations(arm, {0, 1}, {{0, 0, 0}, {0, 0, 0}}), Rotations(arm, {0, 1}, {Turn(0, 1, 0, 0.5), Turn(0, 1, 0, -1)})},
         "arm", "Root", kChannelAngle, -1,
         {{0, 0.5, none, unturned}, {1, -1, none, unturned}},
         nullptr},
        {"revolute keys off its axis: the turn about the axis kept",
         {Rotations(arm, {0, 1}, {Turn(0, 1, 0, 0.5), Turn(1, 0, 0, 0.2)})},
         "arm", "Root", kChannelAngle, -1,
         {{0, 0.5, none, unturned}, {1, 0, none, unturned}},
         "only the motion along the axis is kept"},
        {"a hardpoint, no part", {Rotations(hardpoint, {0, 1}, {q0, q1})}, nullptr, nullptr, 0, 0, {},
         "moves \"HpSlide\", which is no part"},
        {"a part without a joint", {Rotations(unjoined, {0, 1}, {q0, q1})}, nullptr, nullptr, 0, 0, {},
         "\"unjoined\" has no joint that moves"},
    };
    conv::SceneAnimation rest;
    rest.name = "<Default>";
    for (int node : {arm, slider, ball, loose})
        rest.channels.push_back(Rotations(node, {0}, {unturned}));
    scene.animations.push_back(rest);
    rest.name = "<default>"; // as LancerEdit's importer, in any case
    scene.animations.push_back(rest);
    for (const AnimationCase& c : cases)
        scene.animations.push_back({c.name, c.channels});

    testpaths::ScratchFolder folder;
    conv::WriteGltf(scene, folder / "jointed.glb", true);
    conv::GameFilesResult files;
    const std::string written = WriteBack(testpaths::ReadBytes(folder / "jointed.glb"), folder, "jointed", true, files);
    ASSERT_TRUE(files.ok) << files.error;
    AnimationReadKind kind;
    const AnimationSet set = AnimationsOf(files.model, &kind);
    EXPECT_EQ(kind, AnimationReadKind::Ok);
    std::map<std::string, const AnimationScript*> scripts;
    for (const AnimationScript& script : set.scripts)
        scripts[script.name] = &script;
    EXPECT_EQ(scripts.count("<Default>") + scripts.count("<default>"), 0u) << "the rest pose is no script";
    for (const AnimationCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto warned = std::find_if(files.warnings.begin(), files.warnings.end(), [&](const std::string& w) {
            return w.find(c.name) != std::string::npos;
        });
        if (c.warning) {
            ASSERT_NE(warned, files.warnings.end());
            EXPECT_NE(warned->find(c.warning), std::string::npos) << *warned;
        } else {
            EXPECT_EQ(warned, files.warnings.end()) << *warned;
        }
        const auto found = scripts.find(c.name);
        if (!c.child) {
            EXPECT_EQ(found, scripts.end());
            continue;
        }
        ASSERT_NE(found, scripts.end());
        ASSERT_EQ(found->second->jointMaps.size(), 1u);
        const AnimationJointMap& map = found->second->jointMaps[0];
        EXPECT_EQ(map.name, "Joint map 0");
        EXPECT_EQ(map.parent, c.parent);
        EXPECT_EQ(map.child, c.child);
        const AnimationChannel& channel = map.channel;
        EXPECT_EQ(channel.type, c.type);
        EXPECT_EQ(channel.interval, c.interval);
        ASSERT_EQ(channel.frames.size(), c.frames.size());
        EXPECT_EQ(channel.frameCount, int32_t(c.frames.size()));
        const double tolerance = c.type & (kChannelQuaternionCompressed | kChannelQuaternionAxisAngle) ? 1e-4 : 1e-6;
        for (size_t k = 0; k < c.frames.size(); ++k) {
            const AnimationFrame& f = channel.frames[k];
            const ExpectedFrame& e = c.frames[k];
            EXPECT_EQ(f.time, e.time) << "frame " << k;
            if (channel.HasAngle()) {
                EXPECT_TRUE(NearValue(f.angle, e.angle, 1e-6)) << "frame " << k << ": " << f.angle;
            }
            for (int i = 0; channel.HasVector() && i < 3; ++i) {
                EXPECT_TRUE(NearValue(f.vector[i], e.vector[size_t(i)], 1e-6)) << "frame " << k;
            }
            // The compressed forms hold the quaternion with w not negative.
            const double sign = tolerance > 1e-6 && e.rotation[0] < 0 ? -1 : 1;
            const double got[4] = {f.rotation.w, f.rotation.x, f.rotation.y, f.rotation.z};
            for (int i = 0; channel.HasRotation() && i < 4; ++i) {
                EXPECT_NEAR(got[i], sign * e.rotation[size_t(i)], tolerance) << "frame " << k << " component " << i;
            }
        }
    }
}


// The .glb's JSON edited, its binary chunk kept.
std::vector<uint8_t> EditedGlb(const std::vector<uint8_t>& glb, void (*edit)(nlohmann::json&)) {
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, glb.data() + at, 4);
        return v;
    };
    const size_t jsonLength = u32(12);
    nlohmann::json json = nlohmann::json::parse(glb.begin() + 20, glb.begin() + long(20 + jsonLength));
    edit(json);
    std::string text = json.dump();
    while (text.size() % 4)
        text += ' ';
    utfw::Bytes out;
    out.Raw({'g', 'l', 'T', 'F'}).U32(2).U32(0).U32(uint32_t(text.size())).U32(0x4E4F534A);
    out.Raw(std::vector<uint8_t>(text.begin(), text.end()));
    out.Raw(std::vector<uint8_t>(glb.begin() + long(20 + jsonLength), glb.end()));
    const uint32_t size = uint32_t(out.bytes.size());
    std::memcpy(out.bytes.data() + 8, &size, 4);
    return out.bytes;
}

// Huge key counts: every key the reader takes becomes one frame, the file growing with them alone; keys
// the file names over and over, or more than its buffer holds, are refused by the reader's budgets before
// anything is written.
TEST(WayBackTest, AnimationKeysStayWithinTheReadersBudgets) {
    constexpr size_t kKeys = 200000;
    conv::Scene scene = Jointed();
    const int arm = NodeNamed(scene, "arm");
    std::vector<float> times(kKeys);
    std::vector<std::array<double, 4>> turns(kKeys);
    for (size_t k = 0; k < kKeys; ++k) {
        times[k] = float(k) / 64;
        turns[k] = Turn(0, 1, 0, std::sin(double(k) / 1000));
    }
    scene.animations.push_back({"Sc_many keys", {Rotations(arm, times, turns)}});
    testpaths::ScratchFolder folder;
    conv::WriteGltf(scene, folder / "many.glb", true);
    const std::vector<uint8_t> glb = testpaths::ReadBytes(folder / "many.glb");
    struct Case {
        const char* name;
        void (*edit)(nlohmann::json&);
        const char* refusal; // null: read and written
    };
    const Case cases[] = {
        {"every key once", [](nlohmann::json&) {}, nullptr},
        {"the keys named by 64 animations",
         [](nlohmann::json& j) {
             const nlohmann::json animation = j["animations"][0];
             for (int k = 1; k < 64; ++k) {
                 j["animations"].push_back(animation);
                 j["animations"].back()["name"] = "Sc_copy " + std::to_string(k);
             }
         },
         "read over and over"},
        {"more times claimed than the buffer holds",
         [](nlohmann::json& j) {
             const size_t times = j["animations"][0]["samplers"][0]["input"].get<size_t>();
             j["accessors"][times]["count"] = 1 << 28;
         },
         "accessor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> edited = EditedGlb(glb, c.edit);
        conv::Scene read;
        std::vector<std::string> warnings;
        const conv::GltfReadResult r = conv::ReadGltfScene(edited.data(), edited.size(), std::string(), read, warnings);
        if (c.refusal) {
            EXPECT_EQ(r.status, conv::GltfReadStatus::Malformed);
            EXPECT_NE(r.message.find(c.refusal), std::string::npos) << r.message;
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.message;
        const conv::GameFilesResult files = conv::BuildGameFiles(read, true, "many");
        ASSERT_TRUE(files.ok) << files.error;
        AnimationReadKind kind;
        const AnimationSet set = AnimationsOf(files.model, &kind);
        EXPECT_EQ(kind, AnimationReadKind::Ok);
        ASSERT_EQ(set.scripts.size(), 1u);
        ASSERT_EQ(set.scripts[0].jointMaps.size(), 1u);
        const AnimationChannel& channel = set.scripts[0].jointMaps[0].channel;
        EXPECT_EQ(channel.type, kChannelAngle);
        ASSERT_EQ(channel.frames.size(), kKeys);
        EXPECT_EQ(channel.frames.back().time, times.back());
        EXPECT_TRUE(NearValue(channel.frames[kKeys / 2].angle, std::sin(double(kKeys / 2) / 1000), 1e-6));
        // A time and an angle per key (of the 20 bytes the glb holds of each), and the folders around them.
        conv::Scene still = read;
        still.animations.clear();
        const size_t without = conv::BuildGameFiles(still, true, "many").model.size();
        EXPECT_LE(files.model.size(), without + kKeys * 8 + 1024);
        std::printf("%zu keys: a glb of %zu bytes, a model of %zu\n", kKeys, edited.size(), files.model.size());
    }
}

// Names held in UTF-8 (a glb's, or the scene builder's of a file's code-page bytes) are written as the
// code page's bytes and read back as they were; a part's name of 40 two-byte characters fits the 63-byte
// field.
TEST(WayBackTest, NamesInTheCodePage) {
    conv::Scene scene = SinglePart();
    std::string accents;
    for (int k = 0; k < 40; ++k)
        accents += "\xC3\xA9"; // U+00E9
    const int wing = AddPart(scene, 0, "Fl\xC3\xBCgel", Turned(1, 0, 0).data(), kJointFix);
    AddMeshTo(scene, wing, Strip("wing", 1, 1, 0));
    AddHardpoint(scene, wing, "Hp\xC3\x89", kIdentity, false);
    AddMeshTo(scene, AddPart(scene, 0, accents, Turned(2, 0, 0).data(), kJointFix), Strip("long", 1, 2, 0));
    const conv::GameFilesResult files = conv::BuildGameFiles(scene, true, "names");
    ASSERT_TRUE(files.ok) << files.error;
    const std::string bytes(files.model.begin(), files.model.end());
    EXPECT_NE(bytes.find("Fl\xFCgel"), std::string::npos);
    EXPECT_EQ(bytes.find("Fl\xC3\xBCgel"), std::string::npos);
    testpaths::ScratchFolder folder;
    testpaths::WriteBytes(folder / "names.cmp", files.model);
    conv::Scene back;
    std::string message;
    ASSERT_TRUE(BuildScene(folder / "names.cmp", false, back, message)) << message;
    for (const std::string& name : {std::string("Fl\xC3\xBCgel"), std::string("Hp\xC3\x89"), accents}) {
        bool found = false;
        for (const conv::SceneNode& n : back.nodes)
            found = found || n.name == name;
        EXPECT_TRUE(found) << name;
    }
}

// A hardpoint name longer than the MilkShape plug-in's record holds (29 characters) comes through the
// converter whole, to the glb and back to the game files.
TEST(WayBackTest, HardpointNamesPastThePluginsRecordStayWhole) {
    fixtures::ShipFixture ship = fixtures::ChainShip(2, 1);
    const std::string longName = "HpWeapon" + std::string(32, 'x');
    ASSERT_EQ(longName.size(), 40u);
    ship.parts[1].hardpoints[0].children[0].name = longName;
    for (fixtures::ShipPart& part : ship.parts)
        part.materialId = fixtures::NameHashOf("chain_hull");
    ship.extra.push_back(fixtures::MaterialLibrary({{"chain_hull"}}));
    testpaths::ScratchFolder folder;
    const std::string model = folder / "chain.cmp";
    testpaths::WriteBytes(model, utfw::Write(fixtures::ShipModel(ship)));
    std::string message;
    const std::vector<uint8_t> glb = ToGlb(model, folder, message);
    ASSERT_FALSE(glb.empty()) << message;
    const auto hardpointNamed = [](const conv::Scene& scene, const std::string& name) {
        for (const conv::SceneNode& n : scene.nodes)
            if (n.isHardpoint && n.name == name) return true;
        return false;
    };
    conv::Scene scene;
    std::vector<std::string> warnings;
    const conv::GltfReadResult read = conv::ReadGltfScene(glb.data(), glb.size(), std::string(), scene, warnings);
    ASSERT_TRUE(read.ok()) << read.message;
    EXPECT_TRUE(hardpointNamed(scene, longName));
    EXPECT_TRUE(hardpointNamed(scene, "HpP0_0"));

    testpaths::ScratchFolder back;
    conv::GameFilesResult files;
    const std::string written = WriteBack(glb, back, "chain", true, files);
    ASSERT_TRUE(files.ok) << files.error;
    const std::string bytes(files.model.begin(), files.model.end());
    EXPECT_NE(bytes.find(longName), std::string::npos);
    conv::Scene again;
    ASSERT_TRUE(BuildScene(written, false, again, message)) << message;
    EXPECT_TRUE(hardpointNamed(again, longName));
}

} // namespace wayback
