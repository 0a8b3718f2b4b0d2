/*
 * Decodes the animation part of a UTF node tree into scripts, their joint and object maps, and the
 * frames of each map's channel. DecodeAnimations runs one Decoder, which descends from the
 * "Animation" folder through DecodeScript, DecodeMap and DecodeChannel to DecodeFrame. The whole
 * descent shares the result, the marks of nodes already visited and a budget of frame bytes.
 * Damage is recorded and decoding goes on, so a damaged result can still hold usable scripts.
 * Finish has to follow Run, since it reports the warnings that did not fit.
 */
#include "model/animation.h"

#include "fw/paths.h"
#include "utf/leaf_data.h"
#include "utf/node_walk.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// A type with a bit outside this mask has no known frame layout, and AnimationFrameSize gives 0
// for it.
constexpr uint32_t kKnownBits = kChannelAngle | kChannelVector | kChannelQuaternion |
                                kChannelQuaternionCompressed | kChannelQuaternionAxisAngle;
constexpr uint32_t kRotationBits =
    kChannelQuaternion | kChannelQuaternionCompressed | kChannelQuaternionAxisAngle;
constexpr size_t kHeaderSize = 12;
constexpr float kPackedScale = 32767.0f;
constexpr float kPi = 3.14159265358979f;

std::string Num(size_t value) {
    return std::to_string(static_cast<unsigned long long>(value));
}

// Leading zeros are dropped, but the last digit is always written: 26 gives "0x1A" and 0 gives
// "0x0".
std::string Hex(uint32_t value) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    bool digits = false;
    for (int shift = 28; shift >= 0; shift -= 4) {
        const uint32_t d = (value >> shift) & 0xF;
        if (d != 0 || digits || shift == 0) {
            text += kDigits[d];
            digits = true;
        }
    }
    return text;
}

// An absent node matches no name, so it falls through to Unknown, which reports it as damage.
bool Named(const UTFNode& node, const char* name) {
    return !node.absent && fw::EqualsAnyCase(node.name, name);
}

bool NamedFrom(const UTFNode& node, const char* prefix) {
    return !node.absent && fw::StartsWithAnyCase(node.name, prefix, std::strlen(prefix));
}

// Reads three signed 16-bit values and scales them by 1/32767: 32767 gives 1 and -32767 gives -1.
// The stored integers are kept in the frame beside the decoded rotation.
void Unpack(const LeafData& data, size_t at, AnimationFrame& frame, float v[3]) {
    for (size_t k = 0; k < 3; ++k) {
        frame.packed[k] = int16_t(data.U16(at + 2 * k));
        v[k] = float(frame.packed[k]) / kPackedScale;
    }
}

// Reads the fields in their stored order, moving `at` past each one present. It checks no bounds:
// the caller must ensure that a whole stride lies in the data. An untimed frame's time is left as
// the caller set it. The order and sizes here must agree with AnimationFrameSize.
void DecodeFrame(const LeafData& data, size_t at, uint32_t type, bool timed, AnimationFrame& frame) {
    if (timed) {
        frame.time = data.F32(at);
        at += 4;
    }
    if (type & kChannelAngle) {
        frame.angle = data.F32(at);
        at += 4;
    }
    if (type & kChannelVector) {
        data.Floats(at, frame.vector, 3);
        at += 12;
    }
    AnimationQuaternion& q = frame.rotation;
    if (type & kChannelQuaternion) {
        q.w = data.F32(at);
        q.x = data.F32(at + 4);
        q.y = data.F32(at + 8);
        q.z = data.F32(at + 12);
        at += 16;
    }
    float v[3];
    if (type & kChannelQuaternionCompressed) {
        Unpack(data, at, frame, v);
        const float d = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        // Only x, y and z are stored; w follows from unit length, so (0.6, 0, 0) gives w = 0.8.
        // Rounding can bring the sum of squares to 1 or more, where w becomes 0 instead of the
        // root of a negative number.
        q = {d < 1 ? std::sqrt(1 - d) : 0.0f, v[0], v[1], v[2]};
        at += 6;
    }
    if (type & kChannelQuaternionAxisAngle) {
        Unpack(data, at, frame, v);
        // The vector's direction is the axis and its length the angle as a fraction of pi. Length
        // 0.5 is a quarter turn: s = sin(pi / 4), about 0.707, and w is about 0.707 too. Length 0
        // has no axis to divide by and takes the default quaternion.
        const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (length > 0) {
            const float s = std::sin(kPi * length * 0.5f); // sine of half the angle
            const float k = s / length;
            q = {std::sqrt(std::max(0.0f, 1 - s * s)), v[0] * k, v[1] * k, v[2] * k};
        } else {
            q = AnimationQuaternion();
        }
    }
}

// Serves a single decode: the marks and the budget are used up as it runs and are not reset. It
// holds references, so the node table and the result must outlive it.
class Decoder {
  public:
    Decoder(const UTFNodeTable& nodes, AnimationReadResult& result)
        : m_nodes(nodes), m_result(result), m_taken(nodes.size(), 0), m_budget(DataExtent(nodes)) {
        // The root is marked from the start, since it is not handed out by Children.
        if (!m_taken.empty()) m_taken[0] = 1;
    }

    void Run(AnimationSet& animations) {
        int32_t animation = -1;
        // The first folder of that name is taken. This walk leaves the marks alone, so the root's
        // other children are neither claimed nor warned about.
        ForEachChild(&m_nodes, 0, [&](int32_t c) {
            if (animation < 0 && !At(c).isLeaf && Named(At(c), "Animation")) animation = c;
        });
        if (animation < 0) {
            m_result.kind = AnimationReadKind::NoAnimation;
            return;
        }
        // Marked by hand because the folder was found without Children; a chain below that leads
        // back to it then ends there.
        m_taken[size_t(animation)] = 1;
        Children(animation, "Animation", [&](int32_t c) {
            if (!At(c).isLeaf && Named(At(c), "Script")) {
                Children(c, "Animation/Script", [&](int32_t s) { DecodeScript(s, animations); });
            } else {
                Unknown(c, "Animation");
            }
        });
    }

    // Adds the closing line into the place that Note keeps free. With a limit of 10, 12 warnings
    // end as 9 texts and "and 3 more warnings".
    void Finish() {
        if (m_more > 0) m_result.warnings.push_back("and " + Num(m_more) + " more warnings");
    }

  private:
    const UTFNode& At(int32_t index) const { return m_nodes[size_t(index)]; }

    // Bytes from the first leaf data to the end of the last: leaves that do not overlap hold no more.
    static size_t DataExtent(const UTFNodeTable& nodes) {
        // These starting values make a table without leaf data come out as 0. Leaves at 100 (20
        // bytes) and 110 (30 bytes) give 140 - 100 = 40, so shared bytes count once.
        uintptr_t low = UINTPTR_MAX, high = 0;
        for (const UTFNode& node : nodes) {
            if (!node.isLeaf || !node.data || node.size == 0) continue;
            const uintptr_t at = reinterpret_cast<uintptr_t>(node.data);
            low = std::min(low, at);
            high = std::max(high, at + node.size);
        }
        return high > low ? size_t(high - low) : 0;
    }

    // Takes `wanted` bytes of the frame budget; false (and a warning) when they exceed what is left.
    bool Spend(size_t wanted, const std::string& where) {
        // All or nothing: a refused request leaves the budget as it was, so a later, smaller
        // channel may still fit. From 100 bytes, 60 are granted, another 60 refused, then 40
        // granted.
        if (wanted <= m_budget) {
            m_budget -= wanted;
            return true;
        }
        Damage(where + ": the frames read so far hold as many bytes as the file's data (frames leaves share "
                       "their bytes); the channel's frames are passed over");
        return false;
    }

    // The kind is set even when the text is dropped for lack of room, and Note never sets it back.
    void Damage(const std::string& text) {
        m_result.kind = AnimationReadKind::Damaged;
        Note(text);
    }
    void Note(const std::string& text) {
        if (m_result.warnings.size() + 1 < kMaxAnimationWarnings)
            m_result.warnings.push_back(text);
        else
            ++m_more;
    }
    void Unknown(int32_t node, const std::string& where) {
        if (At(node).absent)
            Damage(where + ": a node lies outside the file");
        else
            Note(where + ": \"" + At(node).name + "\" is not known; passed over");
    }

    // Calls visit(child) for each child of the folder in sibling order. Every node is handed out at most once
    // in a decode: a chain that comes to a node handed out before (a loop, or a chain shared with another
    // folder) ends there. So the work is linear in the number of nodes, which ForEachChild alone does not
    // ensure when many folders share one chain.
    template <class Visit> void Children(int32_t folder, const std::string& where, Visit visit) {
        if (!IsFolderWithChildren(&m_nodes, folder)) return;
        // Index 0 is the root, which cannot be a sibling, so 0 ends the chain, as does an index
        // outside the table.
        for (int32_t c = At(folder).child; c != 0 && IsNode(&m_nodes, c); c = At(c).next) {
            if (m_taken[size_t(c)]) {
                Damage(where + ": the children run into nodes read before (a loop or a shared chain)");
                return;
            }
            // Marked before the visit, so that a nested walk that comes back to this node stops
            // instead of recursing without end.
            m_taken[size_t(c)] = 1;
            visit(c);
        }
    }

    // Decodes one script folder. The script is appended even when parts of it are damaged, with
    // whatever could be read.
    void DecodeScript(int32_t folder, AnimationSet& animations) {
        const UTFNode& node = At(folder);
        if (node.isLeaf || node.absent) {
            Unknown(folder, "Animation/Script");
            return;
        }
        AnimationScript script;
        script.name = node.name;
        const std::string where = "script \"" + script.name + "\"";
        Children(folder, where, [&](int32_t c) {
            const UTFNode& child = At(c);
            // Maps are recognised by the start of their name, so "Joint map 12" counts; the full
            // name is kept in the map.
            if (!child.isLeaf && NamedFrom(child, "Joint map")) {
                AnimationJointMap map;
                map.name = child.name;
                DecodeMap(c, where + ", " + map.name, map.parent, &map.child, map.channel, map.hasChannel);
                script.jointMaps.push_back(std::move(map));
            } else if (!child.isLeaf && NamedFrom(child, "Object map")) {
                AnimationObjectMap map;
                map.name = child.name;
                // With a null `child`, a "Child name" leaf in an object map is reported as unknown
                // and none is required.
                DecodeMap(c, where + ", " + map.name, map.parent, nullptr, map.channel, map.hasChannel);
                script.objectMaps.push_back(std::move(map));
            } else if (child.isLeaf && Named(child, "Root height")) {
                LeafData data(child);
                script.hasRootHeight = data.Has(0, 4);
                if (script.hasRootHeight)
                    script.rootHeight = data.F32(0);
                else
                    Damage(where + ": the root height holds " + Num(data.size()) + " bytes, not 4");
            } else {
                Unknown(c, where);
            }
        });
        animations.scripts.push_back(std::move(script));
    }

    // A joint map (with `child`) or an object map (without).
    void DecodeMap(int32_t folder, const std::string& where, std::string& parent, std::string* child,
                   AnimationChannel& channel, bool& hasChannel) {
        bool hasParent = false, hasChild = false;
        Children(folder, where, [&](int32_t c) {
            const UTFNode& node = At(c);
            if (node.isLeaf && Named(node, "Parent name")) {
                // A repeated name leaf overwrites the earlier one, whereas for channels the first
                // is kept.
                parent = LeafData(node).Text();
                hasParent = true;
            } else if (child && node.isLeaf && Named(node, "Child name")) {
                *child = LeafData(node).Text();
                hasChild = true;
            } else if (!node.isLeaf && Named(node, "Channel")) {
                if (hasChannel) {
                    Note(where + ": a second channel is passed over");
                    return;
                }
                // Set before decoding, so a channel that turns out damaged still counts as present
                // and brings no "no channel" warning.
                hasChannel = true;
                DecodeChannel(c, where, channel);
            } else {
                Unknown(c, where);
            }
        });
        if (!hasParent) Damage(where + ": no parent name");
        if (child && !hasChild) Damage(where + ": no child name");
        if (!hasChannel) Damage(where + ": no channel");
    }

    // Collects both leaves before reading either, because "Frames" may precede "Header" among the
    // siblings and its layout is known only from the header.
    void DecodeChannel(int32_t folder, const std::string& where, AnimationChannel& channel) {
        int32_t header = -1, frames = -1;
        Children(folder, where + ", channel", [&](int32_t c) {
            const UTFNode& node = At(c);
            int32_t* slot = !node.isLeaf            ? nullptr
                            : Named(node, "Header") ? &header
                            : Named(node, "Frames") ? &frames
                                                    : nullptr;
            if (!slot)
                Unknown(c, where + ", channel");
            else if (*slot >= 0)
                Note(where + ": a second \"" + node.name + "\" leaf is passed over");
            else
                *slot = c;
        });
        if (header < 0) {
            Damage(where + ": the channel has no header");
            return;
        }
        const LeafData head(At(header));
        // Frame count, interval and type take 4 bytes each. A longer header is accepted and its
        // remaining bytes are not read.
        if (!head.Has(0, kHeaderSize)) {
            Damage(where + ": the channel header holds " + Num(head.size()) + " bytes, not 12");
            return;
        }
        channel.hasHeader = true;
        channel.frameCount = int32_t(head.U32(0));
        channel.interval = head.F32(4);
        channel.type = head.U32(8);
        // A negative interval means that each frame starts with its own time, which adds 4 bytes
        // to the stride.
        channel.timed = channel.interval < 0;
        channel.stride = AnimationFrameSize(channel.type, channel.timed);
        // Stride 0 stands for an unknown type; the early return below keeps it from reaching the
        // division by the stride.
        channel.known = channel.stride != 0;
        const LeafData data = frames >= 0 ? LeafData(At(frames)) : LeafData();
        if (!channel.known) {
            Note(where + ": channel type " + Hex(channel.type) +
                 " is not known; its frames are kept as stored");
            // Copying raw bytes draws on the same budget as decoding, since these leaves may share
            // their data too.
            if (data.size() > 0 && Spend(data.size(), where))
                channel.storedFrames.assign(data.data(), data.data() + data.size());
            return;
        }
        if (channel.frameCount < 0) Damage(where + ": " + std::to_string(channel.frameCount) + " frames");
        const size_t declared = channel.frameCount > 0 ? size_t(channel.frameCount) : 0;
        // Reads only whole frames that are really there: with stride 12 and a 40-byte leaf, 5
        // declared frames give 3 and a damage warning, while 2 declared give 2 and a note about 16
        // spare bytes.
        const size_t count = std::min(declared, data.size() / channel.stride);
        // The order of these tests matters: the last one is reached only when all declared frames
        // fit in the leaf, so its product cannot overflow.
        if (frames < 0 && declared > 0)
            Damage(where + ": the channel has no frames leaf");
        else if (count < declared)
            Damage(where + ": " + Num(declared) + " frames declared; the frames leaf holds " + Num(count));
        else if (data.size() > declared * channel.stride)
            Note(where + ": " + Num(data.size() - declared * channel.stride) + " bytes after the last frame");
        // Leaves may share their bytes: what all channels decode stays within the file's data.
        if (!Spend(count * channel.stride, where)) return;
        // Sized only after the budget allowed it, so a false frame count in the header cannot
        // cause a huge allocation.
        channel.frames.resize(count);
        for (size_t k = 0; k < count; ++k) {
            AnimationFrame& frame = channel.frames[k];
            // Untimed frames are evenly spaced from 0: at interval 0.5, frame 3 is at 1.5.
            if (!channel.timed) frame.time = float(k) * channel.interval;
            DecodeFrame(data, k * channel.stride, channel.type, channel.timed, frame);
        }
    }

    const UTFNodeTable& m_nodes;
    AnimationReadResult& m_result;
    // One byte per node, at the same index as in the table; nonzero once the node has been handed
    // out.
    std::vector<uint8_t> m_taken;
    size_t m_budget; // bytes of frames left to decode
    // Warnings counted but not stored, for Finish to report.
    size_t m_more = 0;
};

} // namespace

// Gives the bytes of one stored frame, or 0 when the type cannot be decoded. A timed frame with a
// vector and a compressed quaternion takes 4 + 12 + 6 = 22.
uint32_t AnimationFrameSize(uint32_t type, bool timed) {
    // Type 0 is refused here, as a timed channel would otherwise get a stride of 4 with nothing
    // but times in it.
    if (type == 0 || (type & ~kKnownBits) != 0) return 0;
    // An angle stands alone: combined with any other field the type counts as unknown.
    if ((type & kChannelAngle) && type != kChannelAngle) return 0;
    const uint32_t rotation = type & kRotationBits;
    if (rotation & (rotation - 1)) return 0; // more than one quaternion form
    uint32_t size = timed ? 4 : 0;
    if (type & kChannelAngle) size += 4;
    if (type & kChannelVector) size += 12;
    if (type & kChannelQuaternion) size += 16;
    if (type & kChannelQuaternionCompressed) size += 6;
    if (type & kChannelQuaternionAxisAngle) size += 6;
    return size;
}

AnimationReadResult DecodeAnimations(const UTFNodeTable* nodes, AnimationSet& animations) {
    // Cleared first, so the caller's earlier contents are gone even when there is nothing to
    // decode.
    animations = AnimationSet();
    AnimationReadResult result;
    if (!nodes || nodes->empty()) {
        result.kind = AnimationReadKind::NoAnimation;
        return result;
    }
    Decoder decoder(*nodes, result);
    decoder.Run(animations);
    decoder.Finish();
    return result;
}

const char* AnimationReadKindName(AnimationReadKind kind) {
    switch (kind) {
    case AnimationReadKind::Ok:
        return "ok";
    case AnimationReadKind::NoAnimation:
        return "no animation";
    case AnimationReadKind::Damaged:
        return "damaged";
    }
    // Reached only by a value that is none of the enumerators.
    return "unknown";
}
