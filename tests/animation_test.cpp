// Animations: the real models' scripts against their leaves and parts; generated containers for each channel
// layout, for names in any case, for missing and short leaves, for chains that loop or are shared, cut at
// every length, with counts that lie and with single bytes changed.
#include "model/animation.h"
#include "tests/support/test_paths.h"
#include "utf/leaf_data.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"
#include "utf/utf_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>

namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the buffer and node table alive next to the decoded set, because tests go back to the raw
// leaves after decoding. Members are destroyed in reverse order, so the table goes before the
// buffer it was built from.
struct Loaded {
    std::unique_ptr<UTFBuffer> buffer;
    std::unique_ptr<UTFNodeTable> nodes;
    AnimationSet animations;
    AnimationReadResult result;
};

// Runs the three steps in their required order: bytes to buffer, buffer to node table, table to
// animations. The default size means the whole input, since it is clamped to the bytes at hand;
// CutAtEveryLength passes a smaller one to load just the front of a file.
Loaded Load(const Bytes& bytes, size_t size = SIZE_MAX) {
    Loaded loaded;
    loaded.buffer = UTFBufferFromBytes(bytes.data(), std::min(size, bytes.size()));
    loaded.nodes = BuildNodeTable(loaded.buffer.get());
    // The set is filled through the reference while kind and warnings come back as the result, so
    // a damaged file can still leave scripts here to inspect.
    loaded.result = DecodeAnimations(loaded.nodes.get(), loaded.animations);
    return loaded;
}

Loaded LoadFile(const std::string& relative) {
    return Load(testpaths::ReadBytes(testpaths::RealFile(relative)));
}

// Puts the kind first and each warning on its own indented line. Tests print it when an
// expectation fails, and one searches it for a phrase that may stand in any of the warnings.
std::string Describe(const AnimationReadResult& result) {
    std::string text = AnimationReadKindName(result.kind);
    for (const std::string& w : result.warnings)
        text += "\n  " + w;
    return text;
}

// Compares names exactly, case included, and returns the first match or null. The pointer leads
// into the set's vector, so it is good only while that set lives and its scripts are not changed.
const AnimationScript* FindScript(const AnimationSet& set, const std::string& name) {
    for (const AnimationScript& s : set.scripts)
        if (s.name == name) return &s;
    return nullptr;
}

// Every decoded frame comes from `stride` bytes of a Frames leaf and every leaf is decoded once, so the
// frames and kept bytes of a decode never add up to more than the file; no channel has more frames than it
// declares.
::testing::AssertionResult WithinBytes(const AnimationSet& set, size_t size) {
    uint64_t used = 0;
    // Checks one channel and adds its bytes to the running total. A negative declared count is
    // clamped to 0, so a single decoded frame then fails, and a channel of unknown layout may hold
    // stored bytes but no frames.
    auto channel = [&](const AnimationChannel& c) -> bool {
        if (c.known && c.frames.size() > size_t(std::max(c.frameCount, 0))) return false;
        if (!c.known && !c.frames.empty()) return false;
        // Widened to 64 bits before the multiplication so that a huge frame count cannot wrap to a
        // small total. Four frames with a stride of 8 add 32 bytes.
        used += uint64_t(c.frames.size()) * c.stride + c.storedFrames.size();
        return true;
    };
    // One total runs across all scripts and both kinds of map. Checking each channel against the
    // file alone would miss many channels that each decode the same bytes.
    for (const AnimationScript& s : set.scripts) {
        for (const AnimationJointMap& m : s.jointMaps)
            if (!channel(m.channel))
                return ::testing::AssertionFailure() << "frames past the count: " << m.name;
        for (const AnimationObjectMap& m : s.objectMaps)
            if (!channel(m.channel))
                return ::testing::AssertionFailure() << "frames past the count: " << m.name;
    }
    // Compared after everything is summed; a total equal to the size still passes.
    if (used > size) return ::testing::AssertionFailure() << used << " bytes of frames from " << size;
    return ::testing::AssertionSuccess();
}

// ---- Real models ----

std::set<std::string> ObjectNames(const UTFNodeTable* nodes) {
    // A set folds repeated names together, so count() on the result answers 0 or 1 and the tests
    // can compare it with 1.
    std::set<std::string> names;
    // Goes two levels down: the children of Cmpnd, then the children of each of those, where the
    // name leaf is expected.
    ForEachChild(nodes, FindNodeFrom(nodes, "Cmpnd", 1), [&](int32_t p) {
        ForEachChild(nodes, p, [&](int32_t c) {
            const UTFNode& leaf = (*nodes)[size_t(c)];
            // The name is matched in this exact case, and a folder with the same name is passed
            // over because it has no text to read.
            if (leaf.isLeaf && std::strcmp(leaf.name, "Object name") == 0)
                names.insert(LeafData(leaf).Text());
        });
    });
    return names;
}

// The Frames leaf of a script's joint map, read straight from the table.
LeafData FramesLeaf(const UTFNodeTable* nodes, const std::string& script, const std::string& map) {
    // Path steps are separated by newlines. Script and map names are put in as decoded, so a name
    // that the decoder changed would not be found here.
    const std::string path = "Animation\nScript\n" + script + "\n" + map + "\nChannel\nFrames";
    const int32_t found = FindNodeFrom(nodes, path.c_str(), 1);
    // The index is tested before the table is read with it; a path that leads nowhere gives a
    // default LeafData instead.
    return IsNode(nodes, found) ? LeafData((*nodes)[size_t(found)]) : LeafData();
}

constexpr const char* kElite = "DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp";

TEST(AnimationRealFiles, EliteOpensItsBayDoors) {
    // Has to stand before the first load, which needs the real file on disk.
    SKIP_WITHOUT_REALDATA();
    const Loaded elite = LoadFile(kElite);
    ASSERT_EQ(elite.result.kind, AnimationReadKind::Ok) << Describe(elite.result);
    EXPECT_TRUE(elite.result.warnings.empty()) << Describe(elite.result);
    // Fatal, like the null checks below, because the rest of the test depends on both scripts
    // being there.
    ASSERT_EQ(elite.animations.scripts.size(), 2u);
    const AnimationScript* open = FindScript(elite.animations, "Sc_open baydoor");
    const AnimationScript* end = FindScript(elite.animations, "Sc_end anim");
    ASSERT_NE(open, nullptr);
    ASSERT_NE(end, nullptr);
    // The part names come from the Cmpnd folder and not from the animations, which makes them an
    // independent list to check the joint maps against.
    const std::set<std::string> parts = ObjectNames(elite.nodes.get());
    ASSERT_EQ(parts.count("Root"), 1u);
    // Both scripts must have the same shape: two joint maps from Root, each with an angle channel
    // and no rotation.
    for (const AnimationScript* script : {open, end}) {
        SCOPED_TRACE(script->name);
        ASSERT_EQ(script->jointMaps.size(), 2u);
        EXPECT_TRUE(script->objectMaps.empty());
        std::set<std::string> children;
        for (const AnimationJointMap& map : script->jointMaps) {
            EXPECT_EQ(map.parent, "Root");
            EXPECT_EQ(parts.count(map.child), 1u) << map.child;
            children.insert(map.child);
            // Checked before any channel field is read, since those fields mean something only for
            // a map that has a channel.
            ASSERT_TRUE(map.hasChannel);
            EXPECT_EQ(map.channel.type, kChannelAngle);
            EXPECT_TRUE(map.channel.HasAngle());
            EXPECT_FALSE(map.channel.HasRotation());
        }
        // Comparing sets leaves the order of the maps open and also catches a door named twice:
        // two maps for one child would give a set of one.
        EXPECT_EQ(children, (std::set<std::string>{"baydoor01_lod1", "baydoor02_lod1"}));
    }
    // Indexing 0 and 1 is valid because the loop above ends the test unless each script has
    // exactly two joint maps.
    for (size_t j = 0; j < 2; ++j) {
        const AnimationJointMap& opening = open->jointMaps[j];
        SCOPED_TRACE(opening.child);
        const AnimationChannel& c = opening.channel;
        // Two frames with their own times: shut at 0, open at the end.
        EXPECT_EQ(c.frameCount, 2);
        EXPECT_TRUE(c.timed);
        ASSERT_EQ(c.frames.size(), 2u);
        EXPECT_EQ(c.frames[0].time, 0.0f);
        EXPECT_EQ(c.frames[0].angle, 0.0f);
        EXPECT_GT(c.frames[1].time, 0.0f);
        // The same frames taken straight from the leaf, to compare the decoder with the stored
        // bytes and not with itself.
        const LeafData stored = FramesLeaf(elite.nodes.get(), open->name, opening.name);
        // Two timed angle frames of 8 bytes each, a time and then an angle.
        ASSERT_EQ(stored.size(), 16u);
        // The last four of the 16 bytes, at offset 12, are the angle of the second frame.
        EXPECT_EQ(c.frames.back().angle, stored.F32(stored.size() - 4));
        EXPECT_GT(c.frames.back().angle, 1.5f); // radians: the door swings open by more than 90 degrees
        // The end script holds the same door where the opening leaves it, in one frame at a fixed interval.
        const AnimationJointMap* held = nullptr;
        // Looked up by child name and not by index, so the two scripts may list their doors in
        // different orders.
        for (const AnimationJointMap& m : end->jointMaps)
            if (m.child == opening.child) held = &m;
        ASSERT_NE(held, nullptr);
        EXPECT_EQ(held->channel.frameCount, 1);
        EXPECT_FALSE(held->channel.timed);
        EXPECT_GT(held->channel.interval, 0.0f);
        ASSERT_EQ(held->channel.frames.size(), 1u);
        // Exact equality is meant: both scripts must hold the same float, or the door would jump
        // when one follows the other.
        EXPECT_EQ(held->channel.frames[0].angle, c.frames.back().angle);
    }
}

// Every real model: no damage; the frames match the counts and leaf sizes; every joint map moves a part of
// the model; quaternions are unit length; frames at a fixed interval are at multiples of it.
TEST(AnimationRealFiles, EveryModelDecodesWithFramesMatchingItsLeaves) {
    SKIP_WITHOUT_REALDATA();
    // Counters that show the loop did real work. Without them the test would also pass if no model
    // had animations or no frame had a rotation.
    size_t animated = 0, rotations = 0;
    for (const std::string& path : testpaths::AllRealFiles(testpaths::RealFileKind::Model)) {
        SCOPED_TRACE(path);
        const Loaded model = Load(testpaths::ReadBytes(path));
        // Fatal, so the first damaged model ends the whole test and not just its own turn in the
        // loop.
        ASSERT_NE(model.result.kind, AnimationReadKind::Damaged) << Describe(model.result);
        EXPECT_TRUE(model.result.warnings.empty()) << Describe(model.result);
        // Looked up without the decoder, so the comparison works both ways: a folder that was not
        // decoded fails, and so does a decode reported without a folder. A negative index means
        // not found.
        const bool hasFolder = FindNodeFrom(model.nodes.get(), "Animation\nScript", 1) >= 0;
        EXPECT_EQ(model.result.kind == AnimationReadKind::Ok, hasFolder);
        // A model without animations has nothing more to check and does not count as animated.
        if (model.result.kind != AnimationReadKind::Ok) continue;
        ++animated;
        EXPECT_FALSE(model.animations.scripts.empty());
        const std::set<std::string> parts = ObjectNames(model.nodes.get());
        for (const AnimationScript& script : model.animations.scripts) {
            for (const AnimationJointMap& map : script.jointMaps) {
                SCOPED_TRACE(script.name + ", " + map.name);
                EXPECT_EQ(parts.count(map.parent), 1u) << map.parent;
                EXPECT_EQ(parts.count(map.child), 1u) << map.child;
                const AnimationChannel& c = map.channel;
                // The size checks below need a known layout, because AnimationFrameSize gives 0
                // for the others.
                ASSERT_TRUE(c.known);
                const LeafData stored = FramesLeaf(model.nodes.get(), script.name, map.name);
                EXPECT_EQ(c.frames.size(), size_t(c.frameCount));
                // The leaf must be filled exactly, with no bytes left over and none missing. Two
                // timed angle frames need 2 * 8 = 16 bytes.
                EXPECT_EQ(stored.size(), size_t(c.frameCount) * AnimationFrameSize(c.type, c.timed));
                for (size_t k = 0; k < c.frames.size(); ++k) {
                    // Just the frames at a fixed interval have a time that can be worked out:
                    // frame 3 at an interval of 0.5 is at 1.5. Stored times are not checked here.
                    if (!c.timed) {
                        EXPECT_FLOAT_EQ(c.frames[k].time, float(k) * c.interval);
                    }
                    if (c.HasRotation()) {
                        const AnimationQuaternion& q = c.frames[k].rotation;
                        // The tolerance applies to the squared length, so the length itself may be
                        // off by about 0.0005, which leaves room for rotations rebuilt from 16-bit
                        // values.
                        EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0f, 1e-3f);
                        ++rotations;
                    }
                }
            }
        }
    }
    EXPECT_GE(animated, 3u);  // the elite, the mod's station and the Kusari base
    EXPECT_GT(rotations, 0u); // the base turns its fan with quaternions
}

// ---- Generated containers ----

struct FrameEntry {
    // An entry has a value for every kind of channel. EncodeFrames writes those the type asks for,
    // and the layout test expects zero or a default for the rest. The time is written for timed
    // channels only.
    float time;
    float angle;
    std::array<float, 3> vector;
    AnimationQuaternion rotation; // unit, w >= 0
};

std::array<int16_t, 3> PackCompressed(const AnimationQuaternion& q) {
    return {int16_t(std::lround(q.x * 32767)), int16_t(std::lround(q.y * 32767)),
            int16_t(std::lround(q.z * 32767))};
}

// The rotation axis times the angle over pi.
std::array<int16_t, 3> PackAxisAngle(const AnimationQuaternion& q) {
    // The length of the vector part is the sine of half the rotation angle.
    const float s = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
    // The identity has no axis, and the division by s below would be 0 / 0. The first entry of
    // kFrames takes this path.
    if (s == 0) return {0, 0, 0};
    // Twice the arc tangent is the angle, divided by pi to make it a fraction of a half turn and
    // by s to make the axis unit length. With w >= 0 the angle is at most pi, so every component
    // fits in 16 bits. A quarter turn about y gives 0.7071 * 0.7071, about 0.5.
    const float scale = 2 * std::atan2(s, q.w) / 3.14159265f / s;
    return {int16_t(std::lround(q.x * scale * 32767)), int16_t(std::lround(q.y * scale * 32767)),
            int16_t(std::lround(q.z * scale * 32767))};
}

// Writes the fields of each frame in a fixed order with no padding: time, angle, vector, then the
// rotation. The decoder reads by position, so this order is part of the format. A timed vector
// with an axis-angle rotation takes 4 + 12 + 6 = 22 bytes.
Bytes EncodeFrames(uint32_t type, bool timed, const std::vector<FrameEntry>& frames) {
    utfw::Bytes out;
    for (const FrameEntry& f : frames) {
        if (timed) out.F32(f.time);
        if (type & kChannelAngle) out.F32(f.angle);
        if (type & kChannelVector) out.Floats({f.vector[0], f.vector[1], f.vector[2]});
        // The full quaternion is stored with w first.
        if (type & kChannelQuaternion) out.Floats({f.rotation.w, f.rotation.x, f.rotation.y, f.rotation.z});
        // The cast to unsigned keeps the bits of a negative value, so -16384 is written as 0xC000.
        if (type & kChannelQuaternionCompressed)
            for (int16_t v : PackCompressed(f.rotation))
                out.U16(uint16_t(v));
        if (type & kChannelQuaternionAxisAngle)
            for (int16_t v : PackAxisAngle(f.rotation))
                out.U16(uint16_t(v));
    }
    return out.bytes;
}

// A header is 12 bytes: frame count, interval and type. A negative count keeps its bits through
// the cast, so -7 reaches the decoder as -7. A negative interval says that each frame stores its
// own time.
utfw::Node Header(int32_t frames, float interval, uint32_t type) {
    utfw::Bytes b;
    b.U32(uint32_t(frames)).F32(interval).U32(type);
    return utfw::Leaf("Header", b.bytes);
}

// Count, type and data are passed separately and are not compared, which lets a test build a
// header that disagrees with its frames.
utfw::Node Channel(int32_t frames, float interval, uint32_t type, Bytes data) {
    return utfw::Folder("Channel", {Header(frames, interval, type), utfw::Leaf("Frames", std::move(data))});
}

// The number goes into the folder's name and has no other effect. It should differ within a
// script, as the tests find records and maps by that name.
utfw::Node JointMap(int n, const std::string& parent, const std::string& child, utfw::Node channel) {
    return utfw::Folder("Joint map " + std::to_string(n), {utfw::TextLeaf("Parent name", parent),
                                                           utfw::TextLeaf("Child name", child), channel});
}

// Root is an empty folder and holds no name leaf, so the parts that the generated maps move do not
// exist in the model. The decoder is expected to accept that: "door" loads without a warning.
Bytes Model(std::vector<utfw::Node> scripts) {
    return utfw::Write(
        utfw::Folder("\\", {utfw::Folder("Cmpnd", {utfw::Folder("Root", {})}),
                            utfw::Folder("Animation", {utfw::Folder("Script", std::move(scripts))})}));
}

// A quaternion holds the cosine and sine of half the angle. For 90 degrees about y both w and y
// are 0.7071, the cosine and sine of 45 degrees.
const AnimationQuaternion kQuarterAboutY = {0.70710678f, 0, 0.70710678f, 0};
const AnimationQuaternion kThirdAboutAxis = {0.5f, 0.5f, -0.5f, 0.5f};     // 120 degrees about (1, -1, 1)
const AnimationQuaternion kSmallAboutZ = {0.99619470f, 0, 0, 0.08715574f}; // 10 degrees

// The gaps between the times are uneven, 0.4, 0.5 and 0.6, so times computed from an interval
// cannot be mistaken for stored ones. The rotations are copied from the constants above, which
// therefore have to be defined first.
const std::vector<FrameEntry> kFrames = {
    {0.0f, 0.0f, {0, 0, 0}, {1, 0, 0, 0}},
    {0.4f, 1.25f, {1.5f, -2, 3}, kQuarterAboutY},
    {0.9f, -0.5f, {0, 4, -8}, kThirdAboutAxis},
    {1.5f, 2.0f, {-1, 0.25f, 0}, kSmallAboutZ},
};

// Each known layout, timed and at a fixed interval, read back; compressed forms to within their precision.
TEST(AnimationGenerated, EveryChannelLayoutReadsBack) {
    struct Case {
        uint32_t type;
        float interval; // negative: each frame stores its time
        float tolerance;
    };
    // A tolerance of 0 asks for the exact float. The 16-bit forms have steps of about 0.00003, and
    // rebuilding the rotation adds to that error, hence 2e-4.
    const Case cases[] = {
        {kChannelAngle, -1, 0},
        {kChannelAngle, 1.0f / 30, 0},
        {kChannelVector, 0.25f, 0},
        {kChannelQuaternion, -1, 0},
        {kChannelVector | kChannelQuaternion, 0.5f, 0},
        {kChannelQuaternionCompressed, 0.1f, 2e-4f},
        {kChannelQuaternionAxisAngle, -1, 2e-4f},
        {kChannelVector | kChannelQuaternionCompressed, -1, 2e-4f},
        {kChannelVector | kChannelQuaternionAxisAngle, 2.0f, 2e-4f},
    };
    for (const Case& c : cases) {
        const bool timed = c.interval < 0;
        SCOPED_TRACE("type " + std::to_string(c.type) + (timed ? ", timed" : ", fixed interval"));
        const Bytes frames = EncodeFrames(c.type, timed, kFrames);
        // Makes sure that the encoder above and the library agree on the frame size before
        // anything is loaded; timed angles give 4 * 8 = 32 bytes. Otherwise a mistake in the
        // encoder would look like one in the decoder.
        ASSERT_EQ(frames.size(), kFrames.size() * AnimationFrameSize(c.type, timed));
        const Loaded model = Load(Model({utfw::Folder(
            "Sc_test",
            {JointMap(0, "Root", "door", Channel(int32_t(kFrames.size()), c.interval, c.type, frames))})}));
        ASSERT_EQ(model.result.kind, AnimationReadKind::Ok) << Describe(model.result);
        EXPECT_TRUE(model.result.warnings.empty()) << Describe(model.result);
        ASSERT_EQ(model.animations.scripts.size(), 1u);
        ASSERT_EQ(model.animations.scripts[0].jointMaps.size(), 1u);
        const AnimationJointMap& map = model.animations.scripts[0].jointMaps[0];
        EXPECT_EQ(map.parent, "Root");
        EXPECT_EQ(map.child, "door");
        const AnimationChannel& channel = map.channel;
        EXPECT_TRUE(channel.known);
        EXPECT_EQ(channel.timed, timed);
        EXPECT_EQ(channel.type, c.type);
        ASSERT_EQ(channel.frames.size(), kFrames.size());
        for (size_t k = 0; k < kFrames.size(); ++k) {
            SCOPED_TRACE(k);
            const AnimationFrame& got = channel.frames[k];
            const FrameEntry& want = kFrames[k];
            // Stored times must come back unchanged. Computed ones are the index times the
            // interval, so frame 3 at 0.25 is at 0.75, compared exactly.
            EXPECT_EQ(got.time, timed ? want.time : float(k) * c.interval);
            // A field that the type does not include must stay at zero and not pick up bytes of
            // its neighbours.
            EXPECT_EQ(got.angle, (c.type & kChannelAngle) ? want.angle : 0.0f);
            for (size_t i = 0; i < 3; ++i)
                EXPECT_EQ(got.vector[i], (c.type & kChannelVector) ? want.vector[i] : 0.0f);
            // Without a rotation in the type, the frame is expected to hold a default-constructed
            // quaternion.
            const AnimationQuaternion q = channel.HasRotation() ? want.rotation : AnimationQuaternion();
            EXPECT_NEAR(got.rotation.w, q.w, c.tolerance);
            EXPECT_NEAR(got.rotation.x, q.x, c.tolerance);
            EXPECT_NEAR(got.rotation.y, q.y, c.tolerance);
            EXPECT_NEAR(got.rotation.z, q.z, c.tolerance);
            // The stored integers are kept beside the decoded rotation. Here the y component is
            // compared: 0, 23170, -16384 and 0 over the four frames.
            if (c.type & kChannelQuaternionCompressed) {
                EXPECT_EQ(got.packed[1], PackCompressed(want.rotation)[1]);
            }
            // For this form z is compared; 10 degrees is 1/18 of a half turn, so the last frame
            // stores 1820.
            if (c.type & kChannelQuaternionAxisAngle) {
                EXPECT_EQ(got.packed[2], PackAxisAngle(want.rotation)[2]);
            }
        }
    }
}

// The compressed forms at values worked out by hand.
TEST(AnimationGenerated, CompressedQuaternionsAtKnownValues) {
    struct Case {
        uint32_t type;
        int16_t packed[3];
        AnimationQuaternion expected;
    };
    // These numbers do not pass through the packing helpers, so an error shared by the encoder and
    // the decoder would show here. 16384 / 32767 is just over a half: as a component it gives w =
    // 0.8660, as a fraction of pi it gives a quarter turn with w = 0.7071.
    const Case cases[] = {
        {kChannelQuaternionCompressed, {0, 0, 0}, {1, 0, 0, 0}},
        {kChannelQuaternionCompressed, {32767, 0, 0}, {0, 1, 0, 0}},            // 180 degrees about x
        {kChannelQuaternionCompressed, {0, -16384, 0}, {0.8660f, 0, -0.5f, 0}}, // w = sqrt(1 - 1/4)
        {kChannelQuaternionAxisAngle, {0, 0, 0}, {1, 0, 0, 0}},
        {kChannelQuaternionAxisAngle, {32767, 0, 0}, {0, 1, 0, 0}},             // angle pi about x
        {kChannelQuaternionAxisAngle, {0, 0, 16384}, {0.7071f, 0, 0, 0.7071f}}, // pi / 2 about z
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + ": " + std::to_string(c.packed[0]) + " " +
                     std::to_string(c.packed[1]) + " " + std::to_string(c.packed[2]));
        // One frame of three 16-bit values, 6 bytes. The interval passed below is positive, so no
        // time comes before them.
        utfw::Bytes frame;
        for (int16_t v : c.packed)
            frame.U16(uint16_t(v));
        const Loaded model = Load(
            Model({utfw::Folder("Sc", {JointMap(0, "Root", "x", Channel(1, 1.0f, c.type, frame.bytes))})}));
        ASSERT_EQ(model.result.kind, AnimationReadKind::Ok) << Describe(model.result);
        // The reference points into model, which lives to the end of this round. Using at() turns
        // a missing map or frame into an exception and not a read out of bounds.
        const AnimationQuaternion& q =
            model.animations.scripts.at(0).jointMaps.at(0).channel.frames.at(0).rotation;
        EXPECT_NEAR(q.w, c.expected.w, 1e-4f);
        EXPECT_NEAR(q.x, c.expected.x, 1e-4f);
        EXPECT_NEAR(q.y, c.expected.y, 1e-4f);
        EXPECT_NEAR(q.z, c.expected.z, 1e-4f);
    }
}

TEST(AnimationGenerated, FrameSizesOfTheTypeBits) {
    struct Case {
        uint32_t type;
        uint32_t untimed, timed;
    };
    // Sizes of single bits add up: 0x02 takes 12 bytes and 0x40 takes 6, so 0x42 takes 18, and a
    // stored time adds 4. Combinations without a known layout give 0 even when timed, not 4, so 0
    // can serve as the sign for unknown.
    const Case cases[] = {
        {0x01, 4, 8},   {0x02, 12, 16}, {0x04, 16, 20}, {0x06, 28, 32}, {0x40, 6, 10}, {0x80, 6, 10},
        {0x42, 18, 22}, {0x82, 18, 22}, {0x00, 0, 0},   {0x03, 0, 0},   {0x05, 0, 0},  {0x44, 0, 0},
        {0xC0, 0, 0},   {0x08, 0, 0},   {0x10, 0, 0},   {0x20, 0, 0},   {0x12, 0, 0},  {0x100, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnimationFrameSize(c.type, false), c.untimed) << c.type;
        EXPECT_EQ(AnimationFrameSize(c.type, true), c.timed) << c.type;
    }
}

// A type of unknown layout keeps its header and its frame bytes, and is named in the warnings.
TEST(AnimationGenerated, UnknownTypesKeepTheirHeaderAndBytes) {
    // Each of these has a frame size of 0 in the table above. 0x03 and 0x44 combine bits that are
    // known one at a time, so a check of single bits would not be enough to reject them.
    for (uint32_t type : {0x10u, 0x08u, 0x03u, 0x44u, 0x0u}) {
        SCOPED_TRACE(type);
        const Bytes stored = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        const Loaded model =
            Load(Model({utfw::Folder("Sc", {JointMap(0, "Root", "x", Channel(5, -1.0f, type, stored))})}));
        // An unknown layout is no damage: the kind stays Ok and the single warning reports it.
        EXPECT_EQ(model.result.kind, AnimationReadKind::Ok) << Describe(model.result);
        ASSERT_EQ(model.result.warnings.size(), 1u);
        EXPECT_NE(model.result.warnings[0].find("not known"), std::string::npos) << model.result.warnings[0];
        const AnimationChannel& c = model.animations.scripts.at(0).jointMaps.at(0).channel;
        EXPECT_TRUE(c.hasHeader);
        EXPECT_FALSE(c.known);
        EXPECT_EQ(c.frameCount, 5);
        EXPECT_EQ(c.interval, -1.0f);
        EXPECT_EQ(c.type, type);
        EXPECT_TRUE(c.frames.empty());
        // All ten bytes are kept although the header's five frames cannot be cut out of them.
        EXPECT_EQ(c.storedFrames, stored);
        // The Has functions must answer no for an unknown layout even where the type contains a
        // known bit, as 0x03 does. Callers may rely on them before they use frame values.
        EXPECT_FALSE(c.HasAngle() || c.HasVector() || c.HasRotation());
    }
}

// Names in any case; object maps and the root height; scripts in file order.
TEST(AnimationGenerated, ScriptsObjectMapsAndNamesInAnyCase) {
    utfw::Bytes height;
    height.F32(3.5f);
    const Bytes angle = EncodeFrames(kChannelAngle, false, kFrames);
    // Written out by hand because the helpers use the usual spelling of each name. Sc_b is put
    // before Sc_a so that a decoder that sorted its scripts would fail.
    const Bytes bytes = utfw::Write(utfw::Folder(
        "\\",
        {utfw::Folder(
            "ANIMATION",
            {utfw::Folder("script",
                          {utfw::Folder("Sc_b", {utfw::Leaf("root HEIGHT", height.bytes),
                                                 utfw::Folder("object MAP 0",
                                                              {utfw::TextLeaf("PARENT NAME", "Root"),
                                                               Channel(4, 0.5f, kChannelAngle, angle)})}),
                           utfw::Folder("Sc_a", {JointMap(0, "Root", "a", Channel(4, 0.5f, 1, angle)),
                                                 JointMap(1, "a", "b", Channel(4, 0.5f, 1, angle))})})})}));
    const Loaded model = Load(bytes);
    ASSERT_EQ(model.result.kind, AnimationReadKind::Ok) << Describe(model.result);
    ASSERT_EQ(model.animations.scripts.size(), 2u);
    // The first script in the file, even though its name sorts after the other.
    const AnimationScript& b = model.animations.scripts[0];
    EXPECT_EQ(b.name, "Sc_b");
    EXPECT_TRUE(b.hasRootHeight);
    EXPECT_EQ(b.rootHeight, 3.5f);
    ASSERT_EQ(b.objectMaps.size(), 1u);
    EXPECT_EQ(b.objectMaps[0].parent, "Root");
    EXPECT_EQ(b.objectMaps[0].channel.frames.size(), 4u);
    const AnimationScript& a = model.animations.scripts[1];
    EXPECT_EQ(a.name, "Sc_a");
    ASSERT_EQ(a.jointMaps.size(), 2u);
    EXPECT_EQ(a.jointMaps[1].name, "Joint map 1");
    // The second map hangs on the child of the first, so parents need not be Root.
    EXPECT_EQ(a.jointMaps[1].parent, "a");
    EXPECT_EQ(a.jointMaps[1].child, "b");
    // Frame 2 of the second map, with the angle -0.5, shows that its data was read to the right
    // depth.
    EXPECT_EQ(a.jointMaps[1].channel.frames[2].angle, kFrames[2].angle);
}

TEST(AnimationGenerated, NoAnimationFolder) {
    AnimationSet set;
    // A null table is accepted and gives the same answer as a model that has no animations.
    EXPECT_EQ(DecodeAnimations(nullptr, set).kind, AnimationReadKind::NoAnimation);
    // Here the name exists but belongs to a leaf. That counts as having no animations, not as
    // damage.
    const Loaded model = Load(utfw::Write(utfw::Folder(
        "\\", {utfw::Folder("Cmpnd", {utfw::Folder("Root", {})}), utfw::Leaf("Animation", {1, 2, 3, 4})})));
    EXPECT_EQ(model.result.kind, AnimationReadKind::NoAnimation);
    EXPECT_TRUE(model.animations.scripts.empty());
}

// Leaves that are missing, too short or that lie about the frame count.
TEST(AnimationGenerated, MissingShortAndLyingLeaves) {
    // Two timed angle frames, 16 bytes in all; the cases below expect at most these two back.
    const Bytes two = EncodeFrames(kChannelAngle, true, {kFrames[0], kFrames[1]});
    utfw::Bytes shortHeader;
    // Count and interval without the type, 8 of the 12 bytes.
    shortHeader.U32(2).F32(-1);
    struct Case {
        const char* what;
        utfw::Node channel;
        // How many frames should survive. Those that are whole in the data are kept even if the
        // channel is damaged.
        size_t frames;
        bool damaged;
    };
    // The bytes limit the count and the count limits the bytes. INT32_MAX over 16 bytes gives 2
    // frames, and 15 bytes give 1, as the second frame lacks a byte. Bytes beyond the declared
    // count are left unread and are not damage.
    const Case cases[] = {
        {"no header", utfw::Folder("Channel", {utfw::Leaf("Frames", two)}), 0, true},
        {"short header",
         utfw::Folder("Channel", {utfw::Leaf("Header", shortHeader.bytes), utfw::Leaf("Frames", two)}), 0,
         true},
        {"no frames", utfw::Folder("Channel", {Header(2, -1, kChannelAngle)}), 0, true},
        {"count past the frames", Channel(INT32_MAX, -1, kChannelAngle, two), 2, true},
        {"negative count", Channel(-7, -1, kChannelAngle, two), 0, true},
        {"frames cut inside the second", Channel(2, -1, kChannelAngle, Bytes(two.begin(), two.end() - 1)), 1,
         true},
        {"bytes after the last frame", Channel(1, -1, kChannelAngle, two), 1, false},
        {"no frames at all", Channel(0, -1, kChannelAngle, {}), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Loaded model = Load(Model({utfw::Folder("Sc", {JointMap(0, "Root", "x", c.channel)})}));
        EXPECT_EQ(model.result.kind, c.damaged ? AnimationReadKind::Damaged : AnimationReadKind::Ok)
            << Describe(model.result);
        // The map and its channel are expected to be present in every case; damage to a channel
        // does not remove the map.
        const AnimationChannel& channel = model.animations.scripts.at(0).jointMaps.at(0).channel;
        EXPECT_EQ(channel.frames.size(), c.frames);
        // Cases that expect no frames have no first element to look at.
        if (c.frames > 0) {
            EXPECT_EQ(channel.frames[0].angle, kFrames[0].angle);
        }
        // Measured against the Frames data alone, a tighter bound than the whole file.
        EXPECT_TRUE(WithinBytes(model.animations, two.size()));
    }
    // A joint map without its names or channel.
    const Loaded bare =
        Load(Model({utfw::Folder("Sc", {utfw::Folder("Joint map 0", {utfw::Leaf("Other", {1})})})}));
    EXPECT_EQ(bare.result.kind, AnimationReadKind::Damaged);
    EXPECT_EQ(bare.result.warnings.size(), 4u)
        << Describe(bare.result); // the unknown leaf, both names, channel
}

// Offset of the record of the node named `name` in a container written by utfw::Write.
size_t RecordOf(const Bytes& file, const std::string& name) {
    // Reads the container's own header: the node table's offset at 8, its size in bytes at 12 and
    // the offset of the names at 24. Records are 44 bytes long, and the field at +4 is the name's
    // offset among the names. The first match wins.
    const LeafData d(file.data(), file.size());
    const size_t nodes = d.U32(8), count = d.U32(12) / 44, strings = d.U32(24);
    for (size_t r = 0; r < count; ++r) {
        const size_t at = nodes + 44 * r;
        if (d.Text(strings + d.U32(at + 4)) == name) return at;
    }
    // Marks the test as failed but does not stop it, so the caller goes on with offset 0 and
    // further failures may follow from this one.
    ADD_FAILURE() << "no record named " << name;
    return 0;
}

// Writes the value with its low byte first, so 0x01020304 becomes 04 03 02 01. There is no bounds
// check; at + 4 must not go past the end of the file.
void Put32(Bytes& file, size_t at, uint32_t value) {
    for (size_t k = 0; k < 4; ++k)
        file[at + k] = uint8_t(value >> (8 * k));
}

// Chains that loop or that several folders share are read once: a file cannot multiply its frames.
TEST(AnimationGenerated, LoopedAndSharedChainsAreReadOnce) {
    const Bytes frames = EncodeFrames(kChannelAngle, false, kFrames);
    // Three maps in two scripts, with a name for each child that shows where a map came from.
    const Bytes sample =
        Model({utfw::Folder("Sc_a", {JointMap(0, "Root", "a", Channel(4, 0.5f, 1, frames)),
                                     JointMap(1, "Root", "b", Channel(4, 0.5f, 1, frames))}),
               utfw::Folder("Sc_b", {JointMap(0, "Root", "c", Channel(4, 0.5f, 1, frames))})});
    // The unchanged file must load as Ok, so that the damage found below can come only from the
    // edits.
    ASSERT_EQ(Load(sample).result.kind, AnimationReadKind::Ok);

    Bytes shared = sample; // Sc_b's children are Sc_a's
    // In a folder's record the field at +16 leads to its first child. Copying it makes both
    // scripts point at the same chain.
    Put32(shared, RecordOf(shared, "Sc_b") + 16,
          LeafData(shared.data(), shared.size()).U32(RecordOf(shared, "Sc_a") + 16));
    const Loaded one = Load(shared);
    EXPECT_EQ(one.result.kind, AnimationReadKind::Damaged);
    // The second script is still listed but stays empty: the script read first keeps the maps.
    ASSERT_EQ(one.animations.scripts.size(), 2u);
    EXPECT_EQ(one.animations.scripts[0].jointMaps.size(), 2u);
    EXPECT_TRUE(one.animations.scripts[1].jointMaps.empty());

    Bytes looped = sample; // Sc_a's second joint map links back to its first
    // The child link of Sc_a is also the value by which its first map can be linked from
    // elsewhere.
    const size_t first = LeafData(looped.data(), looped.size()).U32(RecordOf(looped, "Sc_a") + 16);
    // The field at +0 links to the next sibling. The chain now runs from map 0 to map 1 and back
    // to map 0 without an end.
    Put32(looped, RecordOf(looped, "Joint map 1") + 0, uint32_t(first));
    const Loaded two = Load(looped);
    EXPECT_EQ(two.result.kind, AnimationReadKind::Damaged);
    // Each map appears once, and the walk stops when it comes back to one already read.
    EXPECT_EQ(two.animations.scripts.at(0).jointMaps.size(), 2u);
    EXPECT_TRUE(WithinBytes(two.animations, looped.size()));
}

// Offsets of the records of all nodes named `name`, in record order.
std::vector<size_t> RecordsOf(const Bytes& file, const std::string& name) {
    // Uses the same header fields and record layout as RecordOf, but goes through the whole table,
    // as names such as Frames occur once per channel.
    const LeafData d(file.data(), file.size());
    const size_t nodes = d.U32(8), count = d.U32(12) / 44, strings = d.U32(24);
    std::vector<size_t> records;
    for (size_t r = 0; r < count; ++r)
        if (d.Text(strings + d.U32(nodes + 44 * r + 4)) == name) records.push_back(nodes + 44 * r);
    return records;
}

// Frames leaves whose data are one range, or ranges that overlap, are no more data than the file holds:
// what a load decodes stays within the file's size, the first channel is whole, and the load is damaged.
TEST(AnimationGenerated, FramesLeavesSharingTheirBytesDecodeWithinTheFile) {
    // Own gives every leaf its data, AllOnFirst points all leaves at one range, and
    // EachAFrameFurther moves each start one frame on, so that no two ranges are equal though they
    // overlap.
    enum class Layout { Own, AllOnFirst, EachAFrameFurther };
    struct Case {
        const char* name;
        uint32_t type;
        Layout layout;
    };
    const Case cases[] = {
        {"each its own leaf", kChannelAngle, Layout::Own},
        {"all on the first leaf", kChannelAngle, Layout::AllOnFirst},
        {"each a frame further into the first", kChannelQuaternion, Layout::EachAFrameFurther},
        {"an unknown layout, all on the first", 0x08, Layout::AllOnFirst},
    };
    // Large enough for sharing to show: 64 maps of 1024 angles would decode to 262144 bytes, far
    // more than a file that stores the 4096 bytes once.
    constexpr int kMaps = 64;
    constexpr int32_t kFrameCount = 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame size is 0 for the unknown type, which would leave the blob empty; 4 stands in
        // for it.
        const uint32_t stride = std::max<uint32_t>(AnimationFrameSize(c.type, false), 4);
        // Parentheses choose the constructor that takes a count and a value; braces would mean a
        // list of two elements.
        const Bytes blob(size_t(kFrameCount) * stride, 0x3F);
        std::vector<utfw::Node> maps;
        // When the data is shared, just the first map carries the blob. The others get empty
        // leaves, to be pointed at it below, while their headers still declare 1024 frames.
        for (int m = 0; m < kMaps; ++m)
            maps.push_back(JointMap(
                m, "Root", "p" + std::to_string(m),
                Channel(kFrameCount, 0.5f, c.type, m == 0 || c.layout == Layout::Own ? blob : Bytes())));
        Bytes file = Model({utfw::Folder("Sc_a", std::move(maps))});
        const std::vector<size_t> frames = RecordsOf(file, "Frames");
        ASSERT_EQ(frames.size(), size_t(kMaps));
        // For a leaf, the field at +16 is the offset of its data. The first record has to be that
        // of map 0, the one that holds the blob.
        const uint32_t first = LeafData(file.data(), file.size()).U32(frames[0] + 16);
        // The layout test in the condition keeps the loop from running at all for Own, whose
        // leaves stay as written.
        for (size_t m = 1; m < frames.size() && c.layout != Layout::Own; ++m) {
            // Map 2 with 16-byte quaternions starts 32 bytes in.
            const uint32_t skip =
                c.layout == Layout::EachAFrameFurther ? uint32_t(m % kFrameCount) * stride : 0;
            Put32(file, frames[m] + 16, first + skip);
            // The field at +24 is the data size. Taking the skipped bytes off keeps each range
            // inside the blob: 16384 - 32 = 16352 for map 2.
            Put32(file, frames[m] + 24, uint32_t(blob.size()) - skip);
        }
        const Loaded model = Load(file);
        // The main check: whichever leaves the decoder refuses, the total must fit in the file.
        ASSERT_TRUE(WithinBytes(model.animations, file.size()));
        ASSERT_EQ(model.animations.scripts.size(), 1u);
        const std::vector<AnimationJointMap>& read = model.animations.scripts[0].jointMaps;
        ASSERT_EQ(read.size(), size_t(kMaps));
        const bool known = c.type != 0x08;
        // The first channel must be complete in either form: 1024 frames for a known type, or all
        // 4096 stored bytes for the unknown one.
        EXPECT_EQ(known ? read[0].channel.frames.size() : read[0].channel.storedFrames.size(),
                  known ? size_t(kFrameCount) : blob.size());
        if (c.layout == Layout::Own) {
            EXPECT_EQ(model.result.kind, AnimationReadKind::Ok) << Describe(model.result);
            for (const AnimationJointMap& map : read)
                EXPECT_EQ(map.channel.frames.size(), size_t(kFrameCount)) << map.name;
        } else {
            EXPECT_EQ(model.result.kind, AnimationReadKind::Damaged);
            // Damage alone could have another cause, so the warning must name the sharing.
            EXPECT_NE(Describe(model.result).find("share their bytes"), std::string::npos)
                << Describe(model.result);
        }
    }
}

// Mixes what can go wrong in one small file: timed and untimed channels, full and packed
// rotations, two scripts. Three maps of four frames make the 12 frames that CutAtEveryLength
// expects. 0x82 is the type that the timed bytes were encoded with.
Bytes Sample() {
    const Bytes timed = EncodeFrames(kChannelVector | kChannelQuaternionAxisAngle, true, kFrames);
    const Bytes fixed = EncodeFrames(kChannelQuaternion, false, kFrames);
    return Model(
        {utfw::Folder("Sc_open", {JointMap(0, "Root", "a", Channel(4, -1, 0x82, timed)),
                                  JointMap(1, "a", "b", Channel(4, 0.25f, kChannelQuaternion, fixed))}),
         utfw::Folder("Sc_end", {JointMap(0, "Root", "a", Channel(4, -1, 0x82, timed))})});
}

// Counts joint maps only; the files built by Sample have no object maps.
size_t FramesOf(const AnimationSet& set) {
    size_t frames = 0;
    for (const AnimationScript& s : set.scripts)
        for (const AnimationJointMap& m : s.jointMaps)
            frames += m.channel.frames.size();
    return frames;
}

// Cut short, a file never reads as whole: it is damaged, or it lacks frames (a folder whose children were
// cut away reads as empty).
TEST(AnimationGenerated, CutAtEveryLength) {
    const Bytes bytes = Sample();
    const Loaded whole = Load(bytes);
    ASSERT_EQ(whole.result.kind, AnimationReadKind::Ok);
    ASSERT_EQ(FramesOf(whole.animations), 12u);
    // Starts with an empty input and stops one byte before the full length, which was loaded
    // above.
    for (size_t size = 0; size < bytes.size(); ++size) {
        const Loaded model = Load(bytes, size);
        // The bound is the cut length and not the original one, so frames from beyond the cut
        // would be noticed.
        ASSERT_TRUE(WithinBytes(model.animations, size)) << size;
        EXPECT_TRUE(model.result.kind != AnimationReadKind::Ok || FramesOf(model.animations) < 12u) << size;
    }
}

TEST(AnimationGenerated, SingleByteChanges) {
    const Bytes sample = Sample();
    size_t differ = 0;
    for (size_t at = 0; at < sample.size(); ++at) {
        // All bits clear, all bits set, and the lowest or the highest bit flipped. This changes
        // links, sizes and counts by a little and by a lot.
        const uint8_t values[] = {0x00, 0xFF, uint8_t(sample[at] ^ 0x01), uint8_t(sample[at] ^ 0x80)};
        for (uint8_t value : values) {
            // Writing the value that is already there would only load the unchanged file again.
            if (value == sample[at]) continue;
            Bytes bytes = sample;
            bytes[at] = value;
            const Loaded model = Load(bytes);
            ASSERT_TRUE(WithinBytes(model.animations, bytes.size())) << at << " = " << int(value);
            // However many entries a change breaks, the list of warnings must stay within its
            // limit.
            EXPECT_LE(model.result.warnings.size(), kMaxAnimationWarnings);
            // The comparison adds 1 or 0. Damage cannot be asked of every change, since a
            // different angle or time is still a valid file.
            differ += model.result.kind != AnimationReadKind::Ok;
        }
    }
    // At least one change must have been noticed, which shows that the edits reach the decoder.
    EXPECT_GT(differ, 0u);
}

} // namespace
