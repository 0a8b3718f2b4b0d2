// Animations of a compound model: the "Animation" folder of its UTF container, decoded into plain records.
//
// Layout (folder and leaf names compared without regard to case; "/" separates a folder from its children):
//   Animation/Script/<script name>/
//     Root height                    float (optional)
//     Joint map <n>/   Parent name, Child name (text: object names of parts), Channel/
//     Object map <n>/  Parent name, Channel/
//   Channel/Header: i32 frame count, float interval, u32 type bits; Channel/Frames: the frames one after
//   another. A negative interval means each frame begins with its time (float); otherwise frame k is at
//   k * interval. Then, by the type bits:
//     0x01 an angle (float; radians for a revolving joint, a distance for a sliding one), never combined
//     0x02 a vector (3 floats)
//     0x04 a quaternion (4 floats, w first)
//     0x40 a compressed quaternion: 3 i16 x, y, z (over 32767), w = sqrt(1 - x*x - y*y - z*z)
//     0x80 a compressed quaternion: 3 i16 v (over 32767) = the rotation axis times angle / pi
//   at most one vector and one quaternion form. Other bits (0x08, 0x10, 0x20, ...) carry data of a layout
//   not known here: such a channel keeps its header and its frame bytes as stored, and is reported.
//
// Untrusted input: frame counts are cut to what the Frames leaf holds before anything is allocated; each
// node is decoded at most once (folders that share or loop their children are reported), and the frames
// of all channels together hold no more bytes than the file's data (Frames leaves whose data overlap are
// passed over past that, and reported), so memory and time stay linear in the size of the file.
#pragma once

#include "utf/utf_file.h"

#include <cstdint>
#include <string>
#include <vector>

enum class AnimationReadKind {
    Ok,          // decoded as laid out (warnings may still name what is not understood)
    NoAnimation, // the file has no "Animation" folder below its root
    Damaged,     // cut short or inconsistent: the records hold what could be read, the warnings say what not
};

enum AnimationChannelBits : uint32_t {
    kChannelAngle = 0x01,
    kChannelVector = 0x02,
    kChannelQuaternion = 0x04,
    kChannelQuaternionCompressed = 0x40, // w rebuilt from x, y, z
    kChannelQuaternionAxisAngle = 0x80,  // axis times angle over pi
};

struct AnimationQuaternion {
    float w = 1, x = 0, y = 0, z = 0;
};

struct AnimationFrame {
    float time = 0;  // stored, or index * interval
    float angle = 0; // kChannelAngle
    float vector[3] = {};
    AnimationQuaternion rotation; // any quaternion form, decoded
    int16_t packed[3] = {};       // compressed quaternion forms: the values as stored
};

struct AnimationChannel {
    bool hasHeader = false; // a Header leaf of at least 12 bytes
    int32_t frameCount = 0; // as stored
    float interval = 0;
    uint32_t type = 0;
    bool known = false;  // the type bits form a known layout; frames are decoded
    bool timed = false;  // each frame stores its time (interval < 0)
    uint32_t stride = 0; // bytes per frame of a known layout
    std::vector<AnimationFrame> frames;
    std::vector<uint8_t> storedFrames; // unknown layouts: the Frames leaf as stored

    bool HasAngle() const { return known && (type & kChannelAngle); }
    bool HasVector() const { return known && (type & kChannelVector); }
    bool HasRotation() const {
        return known &&
               (type & (kChannelQuaternion | kChannelQuaternionCompressed | kChannelQuaternionAxisAngle));
    }
};

struct AnimationJointMap {
    std::string name; // the folder's name, "Joint map 0"
    std::string parent;
    std::string child;
    bool hasChannel = false;
    AnimationChannel channel;
};

struct AnimationObjectMap {
    std::string name; // "Object map 0"
    std::string parent;
    bool hasChannel = false;
    AnimationChannel channel;
};

struct AnimationScript {
    std::string name;
    bool hasRootHeight = false;
    float rootHeight = 0;
    std::vector<AnimationJointMap> jointMaps;   // in file order
    std::vector<AnimationObjectMap> objectMaps; // in file order
};

struct AnimationSet {
    std::vector<AnimationScript> scripts; // in file order
};

struct AnimationReadResult {
    AnimationReadKind kind = AnimationReadKind::Ok;
    std::vector<std::string> warnings; // at most kMaxAnimationWarnings lines, the last one counting the rest
    bool ok() const { return kind == AnimationReadKind::Ok; }
};

constexpr size_t kMaxAnimationWarnings = 64;

// Bytes per frame of a known layout of the type bits (with or without a stored time), or 0 for an unknown
// one.
uint32_t AnimationFrameSize(uint32_t type, bool timed);

// Decodes the animations of the node table into `animations` (which is cleared first). A null table reads
// as NoAnimation.
AnimationReadResult DecodeAnimations(const UTFNodeTable* nodes, AnimationSet& animations);

const char* AnimationReadKindName(AnimationReadKind kind); // "ok", "no animation", "damaged"
