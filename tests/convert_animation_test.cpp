// Animations and collision hulls in the converter's glTF: on a fixture of joints with turned rest frames,
// each key as the game composes it with the rest and the rest pose as the first animation; on the game's
// own files, each script an animation of the parts its joint maps move, each convex hull a "$hull" mesh
// below its part.
#include "convert/model_converter.h"
#include "fw/file_system.h"
#include "fw/work_counter.h"
#include "model/animation.h"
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

// Reads one float of an accessor's data. The index counts floats, not keys or vertices, and takes
// the data as tightly packed: in a rotation output of four floats per key, index 5 is the y of the
// second key.
float FloatAt(const std::vector<uint8_t>& bin, const nlohmann::json& gltf, int accessor, size_t index) {
    const nlohmann::json& a = gltf["accessors"][size_t(accessor)];
    const nlohmann::json& v = gltf["bufferViews"][a["bufferView"].get<size_t>()];
    // glTF may leave out either byteOffset, which then means 0; the two add up to the accessor's
    // start in the binary chunk.
    const size_t at = v.value("byteOffset", size_t(0)) + a.value("byteOffset", size_t(0)) + 4 * index;
    float f;
    std::memcpy(&f, bin.data() + at, 4);
    return f;
}

// What one conversion leaves behind. gltf and bin are filled only when the status is Converted, so
// tests assert the status before they look into them.
struct Converted {
    nlohmann::json gltf;
    std::vector<uint8_t> bin;
    conv::ModelResult result;
    std::string path;
};

Converted Convert(const std::string& model, const testpaths::ScratchFolder& out, bool hulls,
                  bool animations = true) {
    conv::ConvertOptions options;
    options.load.hulls = hulls;
    options.load.animations = animations;
    conv::ConversionRun run(options);
    Converted c;
    c.path = out / "model.glb";
    c.result = conv::ConvertModel(model, c.path, run);
    if (c.result.status == conv::ModelStatus::Converted) c.gltf = convtest::ReadGltfJson(c.path, &c.bin);
    return c;
}

// Returns the first node of that name, or -1. As the first match wins, comparing the result with a
// node's own index also shows whether an earlier node has the same name.
int NodeNamed(const nlohmann::json& gltf, const std::string& name) {
    for (size_t i = 0; i < gltf["nodes"].size(); ++i)
        if (gltf["nodes"][i].value("name", std::string()) == name) return int(i);
    return -1;
}

// ---- A fixture of joints on turned rest frames ----

using Matrix3 = std::array<float, 9>; // rows in order

constexpr Matrix3 kQuarterAboutZ = {0, -1, 0, 1, 0, 0, 0, 0, 1};
constexpr Matrix3 kThirdAboutDiagonal = {0, 0, 1, 1, 0, 0, 0, 1, 0}; // 120 degrees about (1, 1, 1)
constexpr Matrix3 kQuarterAboutX = {1, 0, 0, 0, 0, -1, 0, 1, 0};
constexpr Matrix3 kQuarterAboutY = {0, 0, 1, 0, 1, 0, -1, 0, 0};

Matrix3 Product(const Matrix3& a, const Matrix3& b) {
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                m[size_t(i * 3 + j)] += a[size_t(i * 3 + k)] * b[size_t(k * 3 + j)];
    return m;
}

// The turn by `angle` about the unit axis (Rodrigues).
Matrix3 AxisAngleMatrix(const std::array<float, 3>& a, float angle) {
    const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    return {t * a[0] * a[0] + c,        t * a[0] * a[1] - s * a[2], t * a[0] * a[2] + s * a[1],
            t * a[0] * a[1] + s * a[2], t * a[1] * a[1] + c,        t * a[1] * a[2] - s * a[0],
            t * a[0] * a[2] - s * a[1], t * a[1] * a[2] + s * a[0], t * a[2] * a[2] + c};
}

// The turn of a unit quaternion given as x, y, z, w.
Matrix3 QuaternionMatrix(const float q[4]) {
    const float x = q[0], y = q[1], z = q[2], w = q[3];
    return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
            2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
            2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

// A channel of timed frames: an angle each (type 0x01) or a quaternion, w first (type 0x04).
utfw::Node TimedChannel(uint32_t type, const std::vector<std::vector<float>>& frames) {
    utfw::Bytes header, data;
    header.U32(uint32_t(frames.size())).F32(-1).U32(type);
    for (const std::vector<float>& f : frames)
        for (float v : f)
            data.F32(v);
    return utfw::Folder("Channel", {utfw::Leaf("Header", header.bytes), utfw::Leaf("Frames", data.bytes)});
}

utfw::Node JointMapNode(int n, const std::string& parent, const std::string& child, utfw::Node channel) {
    return utfw::Folder(
        "Joint map " + std::to_string(n),
        {utfw::TextLeaf("Parent name", parent), utfw::TextLeaf("Child name", child), std::move(channel)});
}

// x, y, z of the sphere joint's key, w 0.5: 120 degrees about (1, -1, 1).
const std::array<float, 3> kSphereKey = {0.5f, -0.5f, 0.5f};

// A root with two doors on revolute joints whose rest frames are turned (about z, and about the diagonal),
// a slider on a sliding joint turned about x, a ball on a sphere joint turned about y, and a fixed part.
// "Sc_open" moves the four; "Sc_twice" moves the left door by two joint maps.
fixtures::ShipFixture JointsShip() {
    using fixtures::ShipConstraint;
    fixtures::ShipFixture ship;
    ship.name = "joints";
    for (const char* name : {"Root", "DoorL", "DoorR", "Slider", "Ball", "Fixed"})
        ship.parts.push_back({name, std::string(name) + ".3db", 0, 0, {}});
    ShipConstraint left{"Rev", "Root", "DoorL", {1, 2, 3}, kQuarterAboutZ};
    left.axis = {1, 0, 0};
    left.limits = {-3, 3};
    ShipConstraint right{"Rev", "Root", "DoorR", {-1, 2, 3}, kThirdAboutDiagonal};
    right.axis = {0, 1, 0};
    right.limits = {-3, 3};
    ShipConstraint slider{"Pris", "Root", "Slider", {0, 0, 5}, kQuarterAboutX};
    slider.axis = {0, 1, 0};
    slider.limits = {0, 4};
    ShipConstraint ball{"Sphere", "Root", "Ball", {0, -2, 0}, kQuarterAboutY};
    ShipConstraint fixed{"Fix", "Root", "Fixed", {4, 0, 0}, kQuarterAboutZ};
    ship.constraints = {left, right, slider, ball, fixed};
    const float w = 0.5f;
    ship.extra = {utfw::Folder(
        "Animation",
        {utfw::Folder(
            "Script",
            {utfw::Folder(
                 "Sc_open",
                 {JointMapNode(0, "Root", "DoorL", TimedChannel(kChannelAngle, {{0, 0}, {1, 1.2f}})),
                  JointMapNode(1, "Root", "DoorR", TimedChannel(kChannelAngle, {{0, 0}, {1, -0.7f}})),
                  JointMapNode(2, "Root", "Slider", TimedChannel(kChannelAngle, {{0, 0}, {0.5f, 2.5f}})),
                  JointMapNode(
                      3, "Root", "Ball",
                      TimedChannel(kChannelQuaternion,
                                   {{0, 1, 0, 0, 0}, {1, w, kSphereKey[0], kSphereKey[1], kSphereKey[2]}}))}),
             utfw::Folder("Sc_twice",
                          {JointMapNode(0, "Root", "DoorL", TimedChannel(kChannelAngle, {{0, 0.3f}})),
                           JointMapNode(1, "Root", "DoorL",
                                        TimedChannel(kChannelAngle, {{0, 0.9f}, {1, 1.0f}}))})})})};
    return ship;
}

struct Track {
    std::vector<float> times, values;
};

// The keys of the animation's channel on the node's property; none when there is no such channel. Counts
// the channels on it in `count`.
Track TrackOf(const Converted& c, const nlohmann::json& animation, int node, const std::string& path,
              int* count = nullptr) {
    Track track;
    if (count) *count = 0;
    for (const nlohmann::json& channel : animation["channels"]) {
        if (channel["target"]["node"] != node || channel["target"]["path"] != path) continue;
        if (count) ++*count;
        if (!track.times.empty()) continue;
        const nlohmann::json& sampler = animation["samplers"][channel["sampler"].get<size_t>()];
        const int input = sampler["input"].get<int>(), output = sampler["output"].get<int>();
        const size_t keys = c.gltf["accessors"][size_t(input)]["count"].get<size_t>();
        const size_t width = path == "rotation" ? 4 : 3;
        for (size_t k = 0; k < keys; ++k)
            track.times.push_back(FloatAt(c.bin, c.gltf, input, k));
        for (size_t k = 0; k < keys * width; ++k)
            track.values.push_back(FloatAt(c.bin, c.gltf, output, k));
    }
    return track;
}

const nlohmann::json* AnimationNamed(const nlohmann::json& gltf, const std::string& name) {
    if (!gltf.contains("animations")) return nullptr;
    for (const nlohmann::json& a : gltf["animations"])
        if (a.value("name", std::string()) == name) return &a;
    return nullptr;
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
    ASSERT_EQ(byName.size(), 3u);
    EXPECT_EQ(c.gltf["animations"][0]["name"], "<Default>"); // the rest pose, first
    EXPECT_EQ(byName["<Default>"]["channels"].size(), 4u);   // both doors' rotation and translation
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

// Each key is the node's whole local value as the game composes its joint: a revolving joint turns about
// its axis in the parent's frame after its rest rotation (axis-angle x rest), a sphere joint's quaternion
// likewise, a sliding joint moves along its axis in the parent's frame from its rest origin.
TEST(ConvertAnimations, KeysComposeWithTheRestAsTheGameDoes) {
    LoadEnv env;
    const std::string model = env.WriteFile("SHIPS/joints.cmp", fixtures::ShipModel(JointsShip()));
    testpaths::ScratchFolder out;
    const Converted c = Convert(model, out, false);
    ASSERT_EQ(c.result.status, conv::ModelStatus::Converted) << c.result.message;
    const nlohmann::json* open = AnimationNamed(c.gltf, "Sc_open");
    ASSERT_NE(open, nullptr);
    const float sphereKey[4] = {kSphereKey[0], kSphereKey[1], kSphereKey[2], 0.5f};
    struct Case {
        const char* node;
        size_t key;
        float time;
        Matrix3 rotation; // expected, or all zero for a translation
        std::array<float, 3> translation;
    };
    const Case cases[] = {
        {"DoorL", 0, 0, kQuarterAboutZ, {}},
        {"DoorL", 1, 1, Product(AxisAngleMatrix({1, 0, 0}, 1.2f), kQuarterAboutZ), {}},
        {"DoorR", 1, 1, Product(AxisAngleMatrix({0, 1, 0}, -0.7f), kThirdAboutDiagonal), {}},
        {"Ball", 0, 0, kQuarterAboutY, {}},
        {"Ball", 1, 1, Product(QuaternionMatrix(sphereKey), kQuarterAboutY), {}},
        {"Slider", 0, 0, {}, {0, 0, 5}},
        {"Slider", 1, 0.5f, {}, {0, 2.5f, 5}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.node) + " key " + std::to_string(k.key));
        const int node = NodeNamed(c.gltf, k.node);
        ASSERT_GE(node, 0);
        const bool rotation = k.rotation != Matrix3{};
        const Track track = TrackOf(c, *open, node, rotation ? "rotation" : "translation");
        ASSERT_GT(track.times.size(), k.key);
        EXPECT_FLOAT_EQ(track.times[k.key], k.time);
        if (rotation) {
            const Matrix3 m = QuaternionMatrix(&track.values[4 * k.key]);
            for (size_t i = 0; i < 9; ++i)
                EXPECT_NEAR(m[i], k.rotation[i], 1e-5f) << i;
        } else {
            for (size_t i = 0; i < 3; ++i)
                EXPECT_NEAR(track.values[3 * k.key + i], k.translation[i], 1e-5f) << i;
        }
    }
}

// "<Default>" comes first: one key at 0 s of the rest rotation and translation of every node a script
// moves, and nothing of the others. A second joint map on a node one script moves already is passed over
// with a warning: one channel per property, which the validator requires. --no-animations writes none.
TEST(ConvertAnimations, RestPoseFirstOneChannelSetPerNodeAndNoneOnRequest) {
    LoadEnv env;
    const std::string model = env.WriteFile("SHIPS/joints.cmp", fixtures::ShipModel(JointsShip()));
    testpaths::ScratchFolder out;
    const Converted c = Convert(model, out, false);
    ASSERT_EQ(c.result.status, conv::ModelStatus::Converted) << c.result.message;
    ASSERT_EQ(c.gltf["animations"].size(), 3u);
    EXPECT_EQ(c.gltf["animations"][0]["name"], "<Default>");
    EXPECT_EQ(c.gltf["animations"][1]["name"], "Sc_open");
    EXPECT_EQ(c.gltf["animations"][2]["name"], "Sc_twice");
    EXPECT_EQ(c.result.animations, 2);

    const nlohmann::json& rest = c.gltf["animations"][0];
    std::set<std::string> targets;
    for (const nlohmann::json& channel : rest["channels"])
        targets.insert(c.gltf["nodes"][channel["target"]["node"].get<size_t>()]["name"].get<std::string>());
    EXPECT_EQ(targets, (std::set<std::string>{"DoorL", "DoorR", "Slider", "Ball"}));
    for (const std::string& name : targets) {
        SCOPED_TRACE(name);
        const int node = NodeNamed(c.gltf, name);
        const nlohmann::json& n = c.gltf["nodes"][size_t(node)];
        const std::vector<double> rotation = n.value("rotation", std::vector<double>{0, 0, 0, 1});
        const std::vector<double> translation = n.value("translation", std::vector<double>{0, 0, 0});
        const Track r = TrackOf(c, rest, node, "rotation"), t = TrackOf(c, rest, node, "translation");
        ASSERT_EQ(r.times, std::vector<float>{0});
        ASSERT_EQ(t.times, std::vector<float>{0});
        for (size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(r.values[k], rotation[k], 1e-6) << k;
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(t.values[k], translation[k], 1e-6) << k;
    }

    // Sc_twice: the first joint map's keys only, and a warning naming the second.
    int channels = 0;
    const Track twice =
        TrackOf(c, c.gltf["animations"][2], NodeNamed(c.gltf, "DoorL"), "rotation", &channels);
    EXPECT_EQ(channels, 1);
    EXPECT_EQ(c.gltf["animations"][2]["channels"].size(), 1u);
    ASSERT_EQ(twice.times, std::vector<float>{0});
    const Matrix3 turned = QuaternionMatrix(twice.values.data());
    const Matrix3 expected = Product(AxisAngleMatrix({1, 0, 0}, 0.3f), kQuarterAboutZ);
    for (size_t i = 0; i < 9; ++i)
        EXPECT_NEAR(turned[i], expected[i], 1e-5f) << i;
    size_t warned = 0;
    for (const std::string& w : c.result.warnings)
        warned += w.find("Sc_twice") != std::string::npos && w.find("Joint map 1") != std::string::npos &&
                  w.find("Joint map 0 moves already") != std::string::npos;
    EXPECT_EQ(warned, 1u) << ::testing::PrintToString(c.result.warnings);

    const convtest::Validation v = convtest::Validate({c.path});
    if (v.available) {
        EXPECT_EQ(v.reports[0]["errors"], 0) << v.reports.dump();
        EXPECT_EQ(v.reports[0]["warnings"], 0) << v.reports.dump();
    }

    // Without animations: none at all, "<Default>" included; through the library and through flimport.
    testpaths::ScratchFolder none;
    const Converted plain = Convert(model, none, false, false);
    ASSERT_EQ(plain.result.status, conv::ModelStatus::Converted) << plain.result.message;
    EXPECT_FALSE(plain.gltf.contains("animations"));
    EXPECT_EQ(plain.result.animations, 0);
    for (const bool flag : {false, true}) {
        SCOPED_TRACE(flag ? "--no-animations" : "with animations");
        const std::string path = none / (flag ? "cli_none.glb" : "cli.glb");
        const convtest::ProgramRun r = convtest::Execute(std::string(FLIMPORT_PATH) + " " + model + " -o " +
                                                         path + (flag ? " --no-animations" : "") + " 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("animations: 2") != std::string::npos, !flag) << r.out;
        EXPECT_EQ(convtest::ReadGltfJson(path).contains("animations"), !flag);
    }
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
                ASSERT_EQ(back.animations.size(), 3u); // and "<Default>"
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
        options.load.hulls = true;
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
    fixtures::ShipFixture ship;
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
    const std::vector<std::array<float, 3>> mountPoints = {
        {1, 2, 3}, {1.5f, 2, 3}, {1, 2.5f, 3}, {1, 2, 3.5f}};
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
    options.load.hulls = true;
    conv::ConversionRun run(options);
    conv::Scene scene;
    const conv::ModelResult r = conv::BuildModelScene(h.path, h.env.Path("out"), run, scene);
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    struct Case {
        const char* what;
        const char* owner;         // the node the hull hangs below
        size_t surface;            // the surface whose points it has
        uint16_t firstVertex;      // of the tetrahedron there
        const float* surfaceWorld; // that surface's part in the model
    };
    const Case cases[] = {
        {"the part's own hull", "Root", 0, 0, identity},
        {"a hardpoint's hull, in the hardpoint's frame", "HpMount", 1, 4, h.wing.data()},
        {"a child's hull with a copy in its parent's surface, once, from its own", "Wing", 1, 0,
         h.wing.data()},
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
            points.push_back(
                Placed(world, {mesh.positions[v * 3], mesh.positions[v * 3 + 1], mesh.positions[v * 3 + 2]}));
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
    fixtures::ShipFixture ship;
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
            fixtures::ShipFixture ship = fixtures::ChainShip(c.hulls ? 1 : n, c.hulls ? n : 1);
            ship.levels = c.hulls ? 1 : 2;
            const std::string path = env.WriteFile("SHIPS/chain.cmp", fixtures::ShipModel(ship));
            size_t items =
                ship.parts.size() + ship.parts.size() * ship.parts[0].hardpoints[0].children.size();
            if (c.hulls) {
                fixtures::SurfacePartData root{NameHash("Root"), false, true, {}, {}, {}};
                for (int k = 0; k < n; ++k) {
                    const std::string name = "HpP0_" + std::to_string(k);
                    for (const std::array<float, 3>& p :
                         std::vector<std::array<float, 3>>{{0, 0.5f, float(k)},
                                                           {1, 0.5f, float(k)},
                                                           {0, 1.5f, float(k)},
                                                           {0, 0.5f, k + 1.0f}})
                        root.vertices.push_back(p);
                    // Of 20 triangles, the tetrahedron's five times: about the size of the game's hulls.
                    fixtures::SurfaceHullData hull{NameHash(name.c_str()), kHullConvex, {}};
                    for (int copy = 0; copy < 5; ++copy)
                        for (const auto& t : fixtures::Tetrahedron(uint16_t(4 * k)))
                            hull.triangles.push_back(t);
                    root.hulls.push_back(std::move(hull));
                    root.hardpoints.push_back(NameHash(name.c_str()));
                }
                testpaths::WriteBytes(env.Path("SHIPS/chain.sur"), fixtures::SurfaceBytes({root}));
                items += size_t(n);
            }
            conv::ConvertOptions options;
            options.load.hulls = c.hulls;
            options.flat = c.flat;
            options.allLevels = !c.flat;
            conv::ConversionRun run(options);
            fw::ResetWork();
            const conv::ModelResult r = conv::ConvertModel(path, env.Path("out/chain.glb"), run);
            const uint64_t work = fw::WorkDone(fw::Work::MatricesMultiplied) +
                                  fw::WorkDone(fw::Work::HardpointsVisited) +
                                  fw::WorkDone(fw::Work::NamesTried);
            ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
            EXPECT_EQ(r.hulls, c.hulls ? n : 0);
            EXPECT_LE(work, uint64_t(48) * items) << work;
        }
    }
}
