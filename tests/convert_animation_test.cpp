// Animations and collision hulls in the converter's glTF, on the game's own files: each script an
// animation of the parts its joint maps move, each convex hull a "$hull" mesh below its part.
#include "convert/model_converter.h"
#include "fw/file_system.h"
#include "fw/work_counter.h"
#include "model/collision_hulls.h"
#include "tests/convert_support.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"
#include "tests/support/surface_fixtures.h"
#include "tests/support/test_paths.h"
#include "utf/node_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <set>

namespace {

const char* const kElite = "DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp";
const char* const kFighter = "DATA/SHIPS/RHEINLAND/RH_FIGHTER/rh_fighter.cmp";

float FloatAt(const std::vector<uint8_t>& bin, const nlohmann::json& gltf, int accessor, size_t index) {
    const nlohmann::json& a = gltf["accessors"][size_t(accessor)];
    const nlohmann::json& v = gltf["bufferViews"][a["bufferView"].get<size_t>()];
    const size_t at = v.value("byteOffset", size_t(0)) + a.value("byteOffset", size_t(0)) + 4 * index;
    float f;
    std::memcpy(&f, bin.data() + at, 4);
    return f;
}

struct Converted {
    nlohmann::json gltf;
    std::vector<uint8_t> bin;
    conv::ModelResult result;
    std::string path;
};

Converted Convert(const std::string& model, const testpaths::ScratchFolder& out, bool hulls) {
    conv::ConvertOptions options;
    options.hulls = hulls;
    conv::ConversionRun run(options);
    Converted c;
    c.path = out / "model.glb";
    c.result = conv::ConvertModel(model, c.path, run);
    if (c.result.status == conv::ModelStatus::Converted) c.gltf = convtest::ReadGltfJson(c.path, &c.bin);
    return c;
}

int NodeNamed(const nlohmann::json& gltf, const std::string& name) {
    for (size_t i = 0; i < gltf["nodes"].size(); ++i)
        if (gltf["nodes"][i].value("name", std::string()) == name) return int(i);
    return -1;
}

} // namespace

TEST(ConvertAnimations, EliteScriptsOpenTheBayDoors) {
    SKIP_WITHOUT_REALDATA();
    testpaths::ScratchFolder out;
    const Converted c = Convert(testpaths::RealFile(kElite), out, false);
    ASSERT_EQ(c.result.status, conv::ModelStatus::Converted) << c.result.message;
    ASSERT_TRUE(c.gltf.contains("animations"));
    std::map<std::string, nlohmann::json> byName;
    for (const nlohmann::json& a : c.gltf["animations"])
        byName[a["name"].get<std::string>()] = a;
    ASSERT_EQ(byName.size(), 2u);
    ASSERT_TRUE(byName.count("Sc_open baydoor"));
    ASSERT_TRUE(byName.count("Sc_end anim"));
    const nlohmann::json& open = byName["Sc_open baydoor"];
    ASSERT_EQ(open["channels"].size(), 2u);
    // The doors' channels: rotation of their nodes, two keys at 0 and 0.5 s; at the last key each door
    // has turned by the channel's last angle (110 and 115 degrees) about its joint's axis.
    const std::map<std::string, float> lastAngle = {{"baydoor02_lod1", 1.919860f},
                                                    {"baydoor01_lod1", 2.007120f}};
    for (const nlohmann::json& channel : open["channels"]) {
        const int node = channel["target"]["node"].get<int>();
        const std::string name = c.gltf["nodes"][size_t(node)]["name"].get<std::string>();
        ASSERT_TRUE(lastAngle.count(name)) << name;
        EXPECT_EQ(channel["target"]["path"], "rotation");
        const nlohmann::json& sampler = open["samplers"][channel["sampler"].get<size_t>()];
        const int input = sampler["input"].get<int>(), output = sampler["output"].get<int>();
        ASSERT_EQ(c.gltf["accessors"][size_t(input)]["count"].get<int>(), 2);
        EXPECT_FLOAT_EQ(FloatAt(c.bin, c.gltf, input, 0), 0.0f);
        EXPECT_FLOAT_EQ(FloatAt(c.bin, c.gltf, input, 1), 0.5f);
        // The rotation between the first key (the rest pose) and the last is the door's angle.
        float q0[4], q1[4];
        for (int k = 0; k < 4; ++k) {
            q0[k] = FloatAt(c.bin, c.gltf, output, size_t(k));
            q1[k] = FloatAt(c.bin, c.gltf, output, size_t(4 + k));
        }
        const float dot = std::fabs(q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3]);
        EXPECT_NEAR(2 * std::acos(std::min(1.0f, dot)), lastAngle.at(name), 1e-4f) << name;
        // At rest the node's own rotation is the first key.
        const nlohmann::json& n = c.gltf["nodes"][size_t(node)];
        const std::vector<double> rest = n.value("rotation", std::vector<double>{0, 0, 0, 1});
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(q0[k], rest[size_t(k)], 1e-5) << name;
    }
    EXPECT_EQ(c.result.animations, 2);
    const convtest::Validation v = convtest::Validate({c.path});
    SKIP_WITHOUT_VALIDATOR(v);
    EXPECT_EQ(v.reports[0]["errors"], 0) << v.reports.dump();
    EXPECT_EQ(v.reports[0]["warnings"], 0) << v.reports.dump();
}

TEST(ConvertAnimations, FbxAndColladaCarryTheScripts) {
    SKIP_WITHOUT_REALDATA();
    for (const char* extension : {".fbx", ".dae"}) {
        SCOPED_TRACE(extension);
        testpaths::ScratchFolder out;
        conv::ConvertOptions options;
        ASSERT_TRUE(conv::FormatFromExtension(extension, options.format));
        conv::ConversionRun run(options);
        const std::string path = out / (std::string("elite") + extension);
        const conv::ModelResult r = conv::ConvertModel(testpaths::RealFile(kElite), path, run);
        ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
        // Written through a staging folder of its own, which is gone afterwards.
        for (const fw::FolderEntry& e : fw::ListFolder(out.path()))
            EXPECT_NE(e.name.compare(0, 3, "~fl"), 0) << e.name;
        const std::vector<unsigned char> bytes = testpaths::ReadBytes(path);
        const std::string file(bytes.begin(), bytes.end());
        for (const std::string script : {"Sc_open baydoor", "Sc_end anim"}) {
            if (std::string(extension) == ".fbx") {
                // An animation stack of the script's name (Blender plays it; Assimp's reader skips them).
                EXPECT_NE(file.find(script + std::string("\0\1AnimStack", 11)), std::string::npos) << script;
            } else {
                const convtest::Readback back = convtest::ReadWithAssimp(path);
                ASSERT_TRUE(back.ok) << back.error;
                ASSERT_EQ(back.animations.size(), 2u);
                // Assimp's Collada reader names each animation after the first and its own.
                bool found = false;
                for (const std::string& a : back.animations)
                    found |= a.size() >= script.size() &&
                             a.compare(a.size() - script.size(), script.size(), script) == 0;
                EXPECT_TRUE(found) << script;
            }
        }
    }
}

TEST(ConvertHulls, EveryConvexHullOnceBelowTheNodeOfItsId) {
    SKIP_WITHOUT_REALDATA();
    for (const char* model : {kElite, kFighter, "mods/chaos/big_bertha.cmp", "mods/librelancer/monkey.3db"}) {
        SCOPED_TRACE(model);
        const std::string path = testpaths::RealFile(model);
        const std::vector<unsigned char> bytes =
            testpaths::ReadBytes(path.substr(0, path.size() - 4) + ".sur");
        SurfaceFile surfaces;
        ASSERT_TRUE(DecodeCollisionHulls(bytes.data(), bytes.size(), surfaces).ok());
        testpaths::ScratchFolder out;
        const Converted c = Convert(path, out, true);
        ASSERT_EQ(c.result.status, conv::ModelStatus::Converted) << c.result.message;
        // The model's parts and hardpoints by name hash; a hardpoint's part.
        const nlohmann::json& nodes = c.gltf["nodes"];
        std::map<uint32_t, uint32_t> partOf; // part or hardpoint -> its part (a part is its own)
        std::function<void(size_t, uint32_t)> walk = [&](size_t i, uint32_t part) {
            const nlohmann::json& n = nodes[i];
            const uint32_t hash = NameHash(n.value("name", std::string()).c_str());
            const bool hardpoint = n.contains("extras") && n["extras"].value("hardpoint", false);
            if (n.contains("extras") && n["extras"].value("hull", false)) return;
            if (n.value("name", std::string()).find("$lod") != std::string::npos) return;
            partOf.emplace(hash, hardpoint ? part : hash);
            for (const auto& child : n.value("children", std::vector<size_t>()))
                walk(child, hardpoint ? part : hash);
        };
        walk(0, 0);
        const uint32_t root = NameHash(nodes[0].value("name", std::string()).c_str());
        // Expected: each hull below the node of its id (its surface's part for an id of no node), from the
        // surface of the part the id belongs to; copies in other parts' surfaces left out where that surface
        // holds the id.
        std::map<uint32_t, std::vector<size_t>> expected; // owner's name hash -> distinct vertices per hull
        std::set<std::pair<uint32_t, uint32_t>> held;     // (surface's part, hull id)
        for (const SurfacePart& p : surfaces.parts)
            for (const SurfaceHull& h : p.hulls)
                if (h.type == kHullConvex) held.emplace(p.hash == 0 ? root : p.hash, h.id);
        size_t copies = 0;
        for (const SurfacePart& p : surfaces.parts) {
            const uint32_t surfacePart = p.hash == 0 ? root : p.hash;
            for (const SurfaceHull& h : p.hulls) {
                if (h.type != kHullConvex) continue;
                const auto known = partOf.find(h.id);
                const uint32_t owner = known == partOf.end() ? surfacePart : h.id;
                if (known != partOf.end() && known->second != surfacePart && held.count({known->second, h.id})) {
                    ++copies;
                    continue;
                }
                std::set<uint16_t> used;
                for (const HullTriangle& t : h.triangles)
                    used.insert(t.vertex, t.vertex + 3);
                expected[owner].push_back(used.size());
            }
        }
        if (std::string(model) == kElite || std::string(model) == kFighter) {
            EXPECT_GT(copies, 0u);
        }
        size_t hullNodes = 0;
        std::map<uint32_t, std::vector<size_t>> written;
        std::vector<int> parentOf(nodes.size(), -1);
        for (size_t i = 0; i < nodes.size(); ++i)
            for (const auto& child : nodes[i].value("children", std::vector<size_t>()))
                parentOf[child] = int(i);
        for (size_t i = 0; i < nodes.size(); ++i) {
            const nlohmann::json& n = nodes[i];
            const std::string name = n.value("name", std::string());
            if (name.size() < 5 || name.compare(name.size() - 5, 5, "$hull") != 0) continue;
            ++hullNodes;
            EXPECT_TRUE(n["extras"].value("hull", false)) << name;
            ASSERT_TRUE(n.contains("mesh")) << name;
            ASSERT_GE(parentOf[i], 0) << name;
            const nlohmann::json& primitive = c.gltf["meshes"][n["mesh"].get<size_t>()]["primitives"][0];
            written[NameHash(nodes[size_t(parentOf[i])].value("name", std::string()).c_str())].push_back(
                c.gltf["accessors"][primitive["attributes"]["POSITION"].get<size_t>()]["count"]
                    .get<size_t>());
            // Names are unique: a modeller need not rename them (which would break the "$hull" ending).
            EXPECT_EQ(NodeNamed(c.gltf, name), int(i)) << name;
        }
        EXPECT_EQ(size_t(c.result.hulls), hullNodes);
        EXPECT_EQ(written, expected);
        // Without --hulls there are none.
        testpaths::ScratchFolder plain;
        EXPECT_EQ(Convert(path, plain, false).result.hulls, 0);
        const convtest::Validation v = convtest::Validate({c.path});
        if (v.available) {
            EXPECT_EQ(v.reports[0]["errors"], 0) << v.reports.dump();
        }
    }
}

TEST(ConvertHulls, HullsInTheModelWhereTheSurfacePlacesThem) {
    SKIP_WITHOUT_REALDATA();
    // rh_fighter: HpMount's hull lies 4.7 m from the part's origin; wing and engine hulls come as copies too.
    for (const char* model : {kFighter, kElite}) {
        SCOPED_TRACE(model);
        const std::string path = testpaths::RealFile(model);
        const std::vector<unsigned char> bytes = testpaths::ReadBytes(path.substr(0, path.size() - 4) + ".sur");
        SurfaceFile surfaces;
        ASSERT_TRUE(DecodeCollisionHulls(bytes.data(), bytes.size(), surfaces).ok());
        conv::ConvertOptions options;
        options.hulls = true;
        conv::ConversionRun run(options);
        testpaths::ScratchFolder out;
        conv::Scene scene;
        ASSERT_EQ(conv::BuildModelScene(path, out.path(), run, scene).status, conv::ModelStatus::Converted);
        // The surface's points of each hull id in the model, by the placement of their surface's part.
        std::map<uint32_t, std::vector<std::array<float, 3>>> points;
        for (const SurfacePart& p : surfaces.parts) {
            int part = -1;
            for (size_t i = 0; i < scene.nodes.size(); ++i)
                if (scene.nodes[i].isPart && NameHash(scene.nodes[i].name.c_str()) == p.hash) part = int(i);
            ASSERT_GE(part, 0);
            float w[16];
            conv::NodeWorldMatrix(scene, part, w);
            for (const SurfaceHull& h : p.hulls)
                for (const HullTriangle& t : h.triangles)
                    for (uint16_t v : t.vertex) {
                        const float* q = p.vertices[v].position;
                        std::array<float, 3> r;
                        for (int k = 0; k < 3; ++k)
                            r[size_t(k)] = w[k * 4] * q[0] + w[k * 4 + 1] * q[1] + w[k * 4 + 2] * q[2] + w[k * 4 + 3];
                        points[h.id].push_back(r);
                    }
        }
        int hardpointHulls = 0;
        for (size_t i = 0; i < scene.nodes.size(); ++i) {
            const conv::SceneNode& n = scene.nodes[i];
            if (!n.isHull) continue;
            const conv::SceneNode& owner = scene.nodes[size_t(n.parent)];
            hardpointHulls += owner.isHardpoint;
            const auto& expected = points[NameHash(owner.name.c_str())];
            ASSERT_FALSE(expected.empty()) << n.name;
            float w[16];
            conv::NodeWorldMatrix(scene, int(i), w);
            const conv::SceneMesh& mesh = scene.meshes[size_t(n.meshes[0])];
            for (size_t v = 0; v < mesh.vertexCount(); ++v) {
                const float* q = &mesh.positions[v * 3];
                float best = 1e9f;
                for (const auto& e : expected) {
                    float d = 0;
                    for (int k = 0; k < 3; ++k)
                        d = std::max(d, std::fabs(w[k * 4] * q[0] + w[k * 4 + 1] * q[1] + w[k * 4 + 2] * q[2] +
                                                  w[k * 4 + 3] - e[size_t(k)]));
                    best = std::min(best, d);
                }
                EXPECT_LT(best, 1e-4f) << n.name << " vertex " << v;
            }
        }
        EXPECT_GT(hardpointHulls, 0);
    }
}

TEST(ConvertLevels, EqualLevelsOfADamageModelAreEachWritten) {
    SKIP_WITHOUT_REALDATA();
    // Level0 and Level1 both select the one ".lod0" block.
    conv::ConvertOptions options;
    options.allLevels = true;
    conv::ConversionRun run(options);
    testpaths::ScratchFolder out;
    conv::Scene scene;
    const conv::ModelResult r = conv::BuildModelScene(
        testpaths::RealFile("DATA/SHIPS/LIBERTY/LI_ELITE/li_elite_dmg_portwing.3db"), out.path(), run, scene);
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
    EXPECT_EQ(r.levels, 2);
    const int level1 = convtest::FindNode(scene, "Root$lod1");
    ASSERT_GE(level1, 0);
    const conv::SceneMesh& first = scene.meshes[size_t(scene.nodes[0].meshes[0])];
    const conv::SceneMesh& second = scene.meshes[size_t(scene.nodes[size_t(level1)].meshes[0])];
    EXPECT_EQ(first.positions, second.positions);
    EXPECT_EQ(first.indices, second.indices);
}

namespace {

// A point of a surface (in its part's frame) placed by the 4x4 matrix.
std::array<float, 3> Placed(const float m[16], const std::array<float, 3>& p) {
    std::array<float, 3> r;
    for (int k = 0; k < 3; ++k)
        r[size_t(k)] = m[k * 4] * p[0] + m[k * 4 + 1] * p[1] + m[k * 4 + 2] * p[2] + m[k * 4 + 3];
    return r;
}

// Root, Wing (Fix below Root, moved and turned) with the turned and moved hardpoint HpMount, and Tail (Fix
// below Root) without a surface of its own. The surface of Root holds its own hull and, as the game keeps
// them, copies of Wing's and Tail's hulls in Root's frame; Wing's holds its own hull and HpMount's.
struct HullShip {
    LoadEnv env;
    std::string path;
    std::vector<fixtures::SurfacePartData> surfaces;
    std::array<float, 16> wing{}; // Wing's transform in Root's frame
};

void MakeHullShip(HullShip& h) {
    using fixtures::Hardpoint;
    fixtures::ShipSpec ship;
    ship.parts = {{"Root", "root_part.3db", 0, 0},
                  {"Wing",
                   "wing_part.3db",
                   0,
                   2,
                   {utfw::Folder("Fixed", {Hardpoint("HpMount", {0, 0, 1, 0, 1, 0, -1, 0, 0}, {1, 2, 3})})}},
                  {"Tail", "tail_part.3db", 0, 4}};
    const float c = std::cos(0.5f), s = std::sin(0.5f);
    ship.constraints = {{"Fix", "Root", "Wing", {10, 0, 0}, {c, -s, 0, s, c, 0, 0, 0, 1}},
                        {"Fix", "Root", "Tail", {0, 0, -5}}};
    h.wing = {c, -s, 0, 10, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    h.path = h.env.WriteFile("SHIPS/ship.cmp", fixtures::ShipModel(ship));

    const std::vector<std::array<float, 3>> wingPoints = {{0, 0, 0}, {2, 0, 0}, {0, 1, 0}, {0, 0, 0.5f}};
    const std::vector<std::array<float, 3>> mountPoints = {{1, 2, 3}, {1.5f, 2, 3}, {1, 2.5f, 3}, {1, 2, 3.5f}};
    fixtures::SurfacePartData root{NameHash("Root"), false, true, {}, {}, {}};
    root.vertices = {{-1, -1, -1}, {1, -1, -1}, {0, 1, -1}, {0, 0, 1}};
    for (const auto& p : wingPoints)
        root.vertices.push_back(Placed(h.wing.data(), p));
    root.vertices.insert(root.vertices.end(), {{0, 0, -5}, {1, 0, -5}, {0, 1, -5}, {0, 0, -4}});
    root.hulls = {{NameHash("Root"), kHullConvex, fixtures::Tetrahedron(0)},
                  {NameHash("Wing"), kHullConvex, fixtures::Tetrahedron(4)},
                  {NameHash("Tail"), kHullConvex, fixtures::Tetrahedron(8)}};
    fixtures::SurfacePartData wing{NameHash("Wing"), false, true, wingPoints, {}, {NameHash("HpMount")}};
    wing.vertices.insert(wing.vertices.end(), mountPoints.begin(), mountPoints.end());
    wing.hulls = {{NameHash("Wing"), kHullConvex, fixtures::Tetrahedron(0)},
                  {NameHash("HpMount"), kHullConvex, fixtures::Tetrahedron(4)}};
    h.surfaces = {root, wing};
    testpaths::WriteBytes(h.env.Path("SHIPS/ship.sur"), fixtures::SurfaceBytes(h.surfaces));
}

} // namespace

TEST(ConvertHulls, EachHullOnceBelowItsOwnerWhereTheSurfacePlacesIt) {
    HullShip h;
    MakeHullShip(h);
    conv::ConvertOptions options;
    options.hulls = true;
    conv::ConversionRun run(options);
    conv::Scene scene;
    const conv::ModelResult r = conv::BuildModelScene(h.path, h.env.Path("out"), run, scene);
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Case {
        const char* what;
        const char* owner;    // the node the hull hangs below
        size_t surface;       // the surface whose points it has
        uint16_t firstVertex; // of the tetrahedron there
        const float* surfaceWorld; // that surface's part in the model
    };
    const Case cases[] = {
        {"the part's own hull", "Root", 0, 0, identity},
        {"a hardpoint's hull, in the hardpoint's frame", "HpMount", 1, 4, h.wing.data()},
        {"a child's hull with a copy in its parent's surface, once, from its own", "Wing", 1, 0, h.wing.data()},
        {"a copy whose child has no surface, in the child's frame", "Tail", 0, 8, identity},
    };
    // Each hull node's vertices in the model.
    std::vector<std::pair<int, std::vector<std::array<float, 3>>>> written;
    for (size_t i = 0; i < scene.nodes.size(); ++i) {
        if (!scene.nodes[i].isHull) continue;
        float world[16];
        conv::NodeWorldMatrix(scene, int(i), world);
        const conv::SceneMesh& mesh = scene.meshes[size_t(scene.nodes[i].meshes.at(0))];
        std::vector<std::array<float, 3>> points;
        for (size_t v = 0; v < mesh.vertexCount(); ++v)
            points.push_back(Placed(world, {mesh.positions[v * 3], mesh.positions[v * 3 + 1], mesh.positions[v * 3 + 2]}));
        written.emplace_back(scene.nodes[i].parent, points);
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The tetrahedron's points in the model, in their order of first use.
        std::vector<std::array<float, 3>> want;
        for (size_t v = 0; v < 4; ++v)
            want.push_back(Placed(k.surfaceWorld, h.surfaces[k.surface].vertices[k.firstVertex + v]));
        std::vector<int> owners; // of the hull nodes that have them
        for (const auto& [parent, points] : written) {
            bool same = points.size() == want.size();
            for (size_t v = 0; same && v < want.size(); ++v)
                for (size_t c = 0; c < 3; ++c)
                    same = same && std::fabs(points[v][c] - want[v][c]) < 1e-5f;
            if (same) owners.push_back(parent);
        }
        EXPECT_EQ(owners.size(), 1u);
        for (int owner : owners)
            EXPECT_EQ(scene.nodes[size_t(owner)].name, k.owner);
    }
    EXPECT_EQ(r.hulls, 4);
}

TEST(ConvertLevels, LevelsSelectingOneBlockAreEachWritten) {
    // Two parts whose Level1 references select the Level0 block, the only one the file has.
    fixtures::ShipSpec ship;
    ship.parts = {{"Root", "root_part.3db", 0, 0}, {"Wing", "wing_part.3db", 0, 2}};
    ship.constraints = {{"Fix", "Root", "Wing", {3, 0, 0}}};
    ship.levels = 2;
    utfw::Node root = fixtures::ShipModel(ship);
    utfw::Node* library = root.Child("VMeshLibrary");
    ASSERT_NE(library, nullptr);
    ASSERT_EQ(library->children.size(), 2u);
    library->children.pop_back();
    for (const char* file : {"root_part.3db", "wing_part.3db"}) {
        utfw::Node* levels = root.Child(file)->Child("MultiLevel");
        levels->Child("Level1")->Child("VMeshPart")->Child("VMeshRef")->data =
            levels->Child("Level0")->Child("VMeshPart")->Child("VMeshRef")->data;
    }
    LoadEnv env;
    const std::string path = env.WriteFile("SHIPS/ship.cmp", root);
    conv::ConvertOptions options;
    options.allLevels = true;
    conv::ConversionRun run(options);
    conv::Scene scene;
    const conv::ModelResult r = conv::BuildModelScene(path, env.Path("out"), run, scene);
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
    EXPECT_EQ(r.levels, 2);
    for (const std::string part : {"Root", "Wing"}) {
        SCOPED_TRACE(part);
        const int first = convtest::FindNode(scene, part), second = convtest::FindNode(scene, part + "$lod1");
        ASSERT_GE(first, 0);
        ASSERT_GE(second, 0);
        EXPECT_EQ(scene.nodes[size_t(second)].parent, first);
        ASSERT_EQ(scene.nodes[size_t(first)].meshes.size(), 1u);
        ASSERT_EQ(scene.nodes[size_t(second)].meshes.size(), 1u);
        const conv::SceneMesh& a = scene.meshes[size_t(scene.nodes[size_t(first)].meshes[0])];
        const conv::SceneMesh& b = scene.meshes[size_t(scene.nodes[size_t(second)].meshes[0])];
        EXPECT_EQ(a.positions, b.positions);
        EXPECT_EQ(a.indices, b.indices);
    }
}

// Long chains of parts and many hulls of many hardpoints convert in work linear in what the file holds:
// matrix products (part transforms along their chains, hulls moved into their owners' frames), hardpoints
// looked at and names tried, for the node hierarchy with every level, the flat layout (whose host meshes
// share one name: numbering each from 2 up took two minutes for 40,000 parts) and the hulls.
TEST(ConvertWork, LongPartChainsAndManyHullsOfHardpointsInLinearWork) {
    struct Case {
        const char* what;
        bool hulls; // Root alone with n hardpoints and a hull of each; else a chain of n parts
        bool flat;
    };
    const Case cases[] = {
        {"a chain of parts with a hardpoint each, every level", false, false},
        {"a chain of parts with a hardpoint each, flat", false, true},
        {"hulls of the part's hardpoints", true, false},
    };
    for (const int n : {2000, 4000}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(n));
            LoadEnv env;
            fixtures::ShipSpec ship = fixtures::ChainShip(c.hulls ? 1 : n, c.hulls ? n : 1);
            ship.levels = c.hulls ? 1 : 2;
            const std::string path = env.WriteFile("SHIPS/chain.cmp", fixtures::ShipModel(ship));
            size_t items = ship.parts.size() + ship.parts.size() * ship.parts[0].hardpoints[0].children.size();
            if (c.hulls) {
                fixtures::SurfacePartData root{NameHash("Root"), false, true, {}, {}, {}};
                for (int k = 0; k < n; ++k) {
                    const std::string name = "HpP0_" + std::to_string(k);
                    for (const std::array<float, 3>& p : std::vector<std::array<float, 3>>{
                             {0, 0.5f, float(k)}, {1, 0.5f, float(k)}, {0, 1.5f, float(k)}, {0, 0.5f, k + 1.0f}})
                        root.vertices.push_back(p);
                    root.hulls.push_back({NameHash(name.c_str()), kHullConvex, fixtures::Tetrahedron(uint16_t(4 * k))});
                    root.hardpoints.push_back(NameHash(name.c_str()));
                }
                testpaths::WriteBytes(env.Path("SHIPS/chain.sur"), fixtures::SurfaceBytes({root}));
                items += size_t(n);
            }
            conv::ConvertOptions options;
            options.hulls = c.hulls;
            options.flat = c.flat;
            options.allLevels = !c.flat;
            conv::ConversionRun run(options);
            fw::ResetWork();
            const conv::ModelResult r = conv::ConvertModel(path, env.Path("out/chain.glb"), run);
            const uint64_t work = fw::WorkDone(fw::Work::MatricesMultiplied) +
                                  fw::WorkDone(fw::Work::HardpointsVisited) + fw::WorkDone(fw::Work::NamesTried);
            ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
            EXPECT_EQ(r.hulls, c.hulls ? n : 0);
            EXPECT_LE(work, uint64_t(48) * items) << work;
        }
    }
}
