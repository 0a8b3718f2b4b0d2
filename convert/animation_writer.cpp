/*
 * Turns keyed scene channels into the nested nodes of animation scripts. AnimationFolder sorts an
 * animation's channels by node into a rotation and a translation slot and gives each pair to
 * ScriptWriter::JointMap. That picks the frame type, cleans the keys with Rising, merges their
 * times and samples both channels at every merged time while it appends the frames' bytes. Rising
 * has to come first, because both the merge and Sample need times that strictly rise. What cannot
 * be written goes as text to the warning list that the caller owns and both levels share.
 */
#include "convert/animation_writer.h"

#include "fw/paths.h"
#include "model/animation.h"
#include "model/records.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>

namespace conv {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The encodings a rotation can have in a frame; a type may combine one of them with
// kChannelVector.
constexpr uint32_t kRotationBits =
    kChannelQuaternion | kChannelQuaternionCompressed | kChannelQuaternionAxisAngle;
// Measured on quaternion components for a turn, and relative to the distance for slides longer
// than 1.
constexpr double kOffAxis = 1e-3; // keys farther off the joint's axis are reported
// 1.0 packs to 32767 and -1.0 to -32767, so the two signs have the same range and -32768 is not
// produced.
constexpr double kPacked = 32767.0;
constexpr double kAtRest = 1e-5; // keys nearer the rest pose are no motion

// A channel's keys in rising time: those whose time is not finite or does not rise are dropped.
struct Keys {
    int width = 0; // 4 for rotation (x, y, z, w), 3 for translation
    std::vector<float> times;
    // Holds exactly width numbers for each entry of times; Sample indexes it on that assumption.
    std::vector<double> values;
};

// Each time is compared with the last one kept, not with its neighbour in the source: times 0, 2,
// 1, 3 keep 0, 2, 3. The count in dropped is overwritten, not added to, so a caller with two
// channels needs two counters.
Keys Rising(const SceneChannel& channel, int width, size_t& dropped) {
    Keys keys;
    keys.width = width;
    // A key needs its time and a full set of values. With 5 times and 18 values of width 4, 18 / 4
    // gives 4 whole keys, so one time counts as dropped.
    const size_t count = std::min(channel.times.size(), channel.values.size() / size_t(width));
    dropped = channel.times.size() - count;
    for (size_t k = 0; k < count; ++k) {
        const float t = channel.times[k];
        // A NaN let through would make every later comparison with back() false and so switch off
        // the check of the order.
        if (!std::isfinite(t) || (!keys.times.empty() && t <= keys.times.back())) {
            ++dropped;
            continue;
        }
        keys.times.push_back(t);
        for (int i = 0; i < width; ++i) {
            const float v = channel.values[k * size_t(width) + size_t(i)];
            // A component that is not finite takes its value in the rest pose, 1 for a
            // quaternion's w and 0 otherwise, so the key keeps its place in time.
            keys.values.push_back(std::isfinite(v) ? double(v) : (width == 4 && i == 3 ? 1.0 : 0.0));
        }
    }
    return keys;
}

// The keys' value at time t: linear between the keys around it (quaternions normalised after), the first
// or last key outside them. `cursor` moves forward only: times asked in rising order take linear time.
void Sample(const Keys& keys, float t, size_t& cursor, double out[4]) {
    // Needs at least one key, since the cursor's key is read before any test; JointMap skips the
    // call for a channel without keys.
    const size_t n = keys.times.size(), w = size_t(keys.width);
    while (cursor + 1 < n && keys.times[cursor + 1] <= t)
        ++cursor;
    const double* a = &keys.values[cursor * w];
    // Covers times before the first key, after the last one and exactly on a key, whose values are
    // then copied without rounding.
    if (cursor + 1 >= n || t <= keys.times[cursor]) {
        std::copy(a, a + w, out);
        return;
    }
    const double* b = a + w;
    // The divisor cannot be zero because Rising keeps strictly rising times. Between keys at 1 and
    // 3, time 1.5 gives f = 0.25.
    const double f = (double(t) - keys.times[cursor]) / (double(keys.times[cursor + 1]) - keys.times[cursor]);
    double dot = 0;
    for (size_t i = 0; i < w; ++i)
        dot += a[i] * b[i];
    // q and -q are the same rotation; mixing two of opposite sign would take the long way round
    // and could pass near zero length.
    const double sign = w == 4 && dot < 0 ? -1 : 1; // the nearer of the two quaternions of b's rotation
    for (size_t i = 0; i < w; ++i)
        out[i] = a[i] + (sign * b[i] - a[i]) * f;
}

// Brings q to unit length in place. A quaternion too short to have a direction, or not finite,
// becomes the identity; the negated comparison catches NaN as well.
void Normalize(double q[4]) {
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(n > 1e-12) || !std::isfinite(n)) {
        q[0] = q[1] = q[2] = 0;
        q[3] = 1;
        return;
    }
    for (int i = 0; i < 4; ++i)
        q[i] /= n;
}

// Clamps before rounding, so the cast cannot overflow: 0.5 gives 16383.5 and packs to 16384, while
// 1.2 packs to 32767.
int16_t Pack(double v) {
    return int16_t(std::lround(std::max(-kPacked, std::min(kPacked, v * kPacked))));
}

// The joint's axis as SceneBuilder turns and slides along it: unit length, z when it has none.
void JointAxis(const JointInfo& joint, double axis[3]) {
    const double n = std::sqrt(double(joint.axis[0]) * joint.axis[0] + double(joint.axis[1]) * joint.axis[1] +
                               double(joint.axis[2]) * joint.axis[2]);
    // Written as a negation so that a NaN length also falls back to z.
    if (!(n > 0) || !std::isfinite(n)) {
        axis[0] = axis[1] = 0;
        axis[2] = 1;
        return;
    }
    for (int i = 0; i < 3; ++i)
        axis[i] = joint.axis[i] / n;
}

// Whether the keys move the node from its rest pose: an exporter that keys every property of a moved
// node (Blender's) gives a revolute joint translation keys that stay at rest.
bool Moves(const SceneChannel& channel) {
    const bool rotation = channel.path == SceneChannel::Path::Rotation;
    const size_t width = rotation ? 4 : 3;
    // Looks at x, y and z alone: for a unit quaternion these are zero exactly when there is no
    // turn, whatever the sign of w. A NaN fails the comparison and counts as motion.
    for (size_t k = 0; k + width <= channel.values.size(); k += width)
        for (size_t i = 0; i < 3; ++i)
            if (!(std::fabs(channel.values[k + i]) <= kAtRest)) return true;
    return false;
}

// Whether a stored type can carry exactly the channels present. A type with too little room would
// lose keys and one with too much would need invented ones, so a vector type does not fit when
// there are rotation keys too.
bool Fits(uint32_t type, uint8_t kind, bool rotation, bool translation) {
    if (AnimationFrameSize(type, false) == 0) return false;
    // An angle frame has room for one number, so it takes one channel, of the property the joint
    // kind moves.
    if (type == kChannelAngle)
        return (kind == kJointRev && rotation && !translation) || (kind == kJointPris && translation && !rotation);
    return ((type & kRotationBits) != 0) == rotation && ((type & kChannelVector) != 0) == translation;
}

// Keeps references to the scene and the warning list, so both must outlive the writer.
class ScriptWriter {
  public:
    ScriptWriter(const Scene& scene, std::vector<std::string>& warnings) : m_scene(scene), m_warnings(warnings) {}

    // The joint map of the part moved by the channels (either may be null), or false when it holds nothing.
    bool JointMap(const std::string& where, const AnimationTarget& part, const SceneChannel* rotation,
                  const SceneChannel* translation, utfw::Node& map) {
        // The index is not checked here; AnimationFolder passes only parts whose node it has found
        // within the scene.
        const SceneNode& node = m_scene.nodes[size_t(part.node)];
        const uint8_t kind = node.joint.kind;
        const std::string what = where + ": " + Quote(node.name);
        if (kind != kJointRev && kind != kJointPris && kind != kJointSphere && kind != kJointLoose) {
            m_warnings.push_back(what + " has no joint that moves; its keys are left out");
            return false;
        }
        uint32_t stored = rotation ? rotation->gameType : translation->gameType;
        // Two channels that came from different types cannot share one stored type; 0 makes the
        // joint kind decide instead.
        if (rotation && translation && rotation->gameType != translation->gameType) stored = 0;
        uint32_t type = 0;
        if (stored != 0 && Fits(stored, kind, rotation != nullptr, translation != nullptr)) {
            type = stored;
        } else {
            const char* leftOut = nullptr;
            if (kind == kJointRev || kind == kJointPris) {
                const bool turns = kind == kJointRev;
                // A reference to the parameter itself, so clearing other below removes that
                // channel from the rest of the method. The channel goes even when it rests; Moves
                // decides only whether that is worth a warning.
                const SceneChannel*& other = turns ? translation : rotation;
                if (other && Moves(*other))
                    leftOut = turns ? "translation (a revolute joint only turns)" : "rotation (a sliding joint only slides)";
                other = nullptr;
                if (turns ? rotation : translation) type = kChannelAngle;
            } else {
                if (kind == kJointSphere && translation) {
                    if (Moves(*translation)) leftOut = "translation (a sphere joint only turns)";
                    translation = nullptr;
                }
                // A sphere joint that had only translation keys ends with type 0 here, and no map
                // is written for it after the warning.
                type = (rotation ? uint32_t(kChannelQuaternion) : 0u) | (translation ? uint32_t(kChannelVector) : 0u);
            }
            if (leftOut) m_warnings.push_back(what + ": its " + std::string(leftOut) + " keys are left out");
            if (type == 0) return false;
        }
        // Past these two lines a channel is non-null only if the frame type stores it, so the
        // dropped keys counted and the times merged belong to written channels.
        if (type != kChannelAngle && !(type & kRotationBits)) rotation = nullptr;
        if (type != kChannelAngle && !(type & kChannelVector)) translation = nullptr;

        size_t dropped = 0, more = 0;
        Keys r, t;
        if (rotation) r = Rising(*rotation, 4, dropped);
        if (translation) t = Rising(*translation, 3, more);
        if (dropped + more > 0)
            m_warnings.push_back(what + ": " + std::to_string(dropped + more) +
                                 " keys whose times do not rise are left out");
        // The frames' times: those of both channels merged.
        std::vector<float> times;
        times.reserve(r.times.size() + t.times.size());
        // The merge needs both lists sorted, which Rising ensures, and puts equal times side by
        // side for unique to join: 0, 1, 2 and 0, 1.5, 2 give the four frames 0, 1, 1.5, 2.
        std::merge(r.times.begin(), r.times.end(), t.times.begin(), t.times.end(), std::back_inserter(times));
        times.erase(std::unique(times.begin(), times.end()), times.end());
        if (times.empty() || times.size() > size_t(INT32_MAX)) return false;

        const float stepGiven = rotation ? rotation->interval : translation->interval;
        // The interval is kept only if the merged times bear it out, since keys of the second
        // channel may fall between its steps. An interval of 0 passes for a single key at time 0
        // and for nothing longer, as times rise.
        const bool timed = !(stored != 0 && stepGiven >= 0 && EvenlySpaced(times, stepGiven));
        const float interval = timed ? -1.0f : stepGiven;
        double axis[3];
        JointAxis(node.joint, axis);
        utfw::Bytes frames;
        // One cursor per channel, because the two have keys at different times; both rely on the
        // loop taking the times in rising order.
        size_t rc = 0, tc = 0;
        double previous = 0;
        bool offAxis = false;
        for (size_t k = 0; k < times.size(); ++k) {
            // A channel without keys leaves the identity rotation or the zero offset in place.
            double q[4] = {0, 0, 0, 1}, v[4] = {0, 0, 0, 0};
            if (!r.times.empty()) Sample(r, times[k], rc, q);
            if (!t.times.empty()) Sample(t, times[k], tc, v);
            if (timed) frames.F32(times[k]);
            if (type == kChannelAngle) {
                double angle = 0, along = 0, off = 0;
                if (kind == kJointRev) {
                    // The axis test below compares components of a unit quaternion, and a sampled
                    // one is shorter than that.
                    Normalize(q);
                    along = q[0] * axis[0] + q[1] * axis[1] + q[2] * axis[2];
                    // The part along the axis is the sine of half the angle and w its cosine. The
                    // result lies within 2 pi of zero, so a turn of 2.1 pi comes out as -1.9 pi;
                    // after a previous 1.9 pi the next step adds 4 pi and restores 2.1 pi.
                    angle = 2 * std::atan2(along, q[3]);
                    // The quaternions of a turn repeat every 4 pi: the angle nearest the last key's.
                    if (k > 0) angle += 4 * kPi * std::round((previous - angle) / (4 * kPi));
                    for (int i = 0; i < 3; ++i)
                        off = std::max(off, std::fabs(q[i] - along * axis[i]));
                } else {
                    // The distance is the offset projected on the axis; what remains of the offset
                    // is the deviation, so a slide of 50 tolerates 0.05.
                    angle = v[0] * axis[0] + v[1] * axis[1] + v[2] * axis[2];
                    for (int i = 0; i < 3; ++i)
                        off = std::max(off, std::fabs(v[i] - angle * axis[i]) / std::max(1.0, std::fabs(angle)));
                }
                // Gathered over all frames so that a map gives one warning, not one per key.
                offAxis = offAxis || off > kOffAxis;
                previous = angle;
                frames.F32(float(angle));
                continue;
            }
            // The order of the writes is the frame's layout: the time if stored, then the vector,
            // then the rotation.
            if (type & kChannelVector) frames.Floats({float(v[0]), float(v[1]), float(v[2])});
            Normalize(q);
            if (type & kChannelQuaternion) frames.Floats({float(q[3]), float(q[0]), float(q[1]), float(q[2])});
            if (type & (kChannelQuaternionCompressed | kChannelQuaternionAxisAngle)) {
                // Three numbers are stored and the sign of w is not among them. With w made
                // non-negative it follows from the other three, and the angle below stays between
                // 0 and pi.
                if (q[3] < 0)
                    for (double& c : q)
                        c = -c;
                double packed[3] = {q[0], q[1], q[2]};
                if (type & kChannelQuaternionAxisAngle) {
                    // The axis times the angle (0 to pi) over pi.
                    const double s = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
                    // For a turn of 120 degrees s is 0.866 and w 0.5, so the stored vector has
                    // length 2/3, packed as 21845 along an axis of z. No turn has no axis, and the
                    // scale is 0 to avoid dividing by s.
                    const double scale = s > 0 ? 2 * std::atan2(s, q[3]) / kPi / s : 0;
                    for (double& c : packed)
                        c *= scale;
                }
                // The cast keeps the bits of the signed number: -1.0 is packed as -32767 and
                // written as 0x8001.
                for (double c : packed)
                    frames.U16(uint16_t(Pack(c)));
            }
        }
        if (offAxis)
            m_warnings.push_back(what + ": its keys move it off the joint's axis; only the motion along the "
                                        "axis is kept");
        utfw::Bytes header;
        header.U32(uint32_t(times.size())).F32(interval).U32(type);
        // The map is filled only here, at the end, so every return of false leaves the caller's
        // node without content to discard.
        map.Add(utfw::TextLeaf("Parent name", part.parentName));
        map.Add(utfw::TextLeaf("Child name", part.objectName));
        map.Add(utfw::Folder("Channel", {utfw::Leaf("Header", header.bytes), utfw::Leaf("Frames", frames.bytes)}));
        return true;
    }

  private:
    static std::string Quote(const std::string& text) { return "\"" + text + "\""; }

    // Whether key k lies at k * interval, as the reader computes the times of frames that store none.
    static bool EvenlySpaced(const std::vector<float>& times, float interval) {
        // The comparison is exact on purpose of the format: a step that is off by rounding keeps
        // its stored times instead of drifting from them.
        for (size_t k = 0; k < times.size(); ++k)
            if (times[k] != float(k) * interval) return false;
        return true;
    }

    const Scene& m_scene;
    std::vector<std::string>& m_warnings;
};

} // namespace

utfw::Node AnimationFolder(const Scene& scene, const std::vector<AnimationTarget>& parts,
                           std::vector<std::string>& warnings) {
    std::map<int, size_t> partOf;
    // If two parts name the same node, emplace keeps the first.
    for (size_t p = 0; p < parts.size(); ++p)
        partOf.emplace(parts[p].node, p);
    utfw::Node script = utfw::Folder("Script");
    std::set<std::string> names;
    ScriptWriter writer(scene, warnings);
    for (const SceneAnimation& animation : scene.animations) {
        // The rest pose, no script of the game (LancerEdit's importer passes it over in any case).
        if (fw::EqualsAnyCase(animation.name, std::string("<Default>"))) continue;
        const std::string where = "animation \"" + animation.name + "\"";
        // The channels by node, in the order first moved.
        struct Moved {
            const SceneChannel* rotation = nullptr;
            const SceneChannel* translation = nullptr;
        };
        std::vector<std::pair<int, Moved>> moved;
        std::map<int, size_t> movedAt;
        // Limits the warning to one per node in an animation, though the node may have both a
        // rotation and a translation channel.
        std::set<int> reported;
        for (const SceneChannel& channel : animation.channels) {
            const bool known = channel.node >= 0 && size_t(channel.node) < scene.nodes.size();
            if (!known || !partOf.count(channel.node)) {
                if (reported.insert(channel.node).second)
                    warnings.push_back(where + " moves " +
                                       (known ? "\"" + scene.nodes[size_t(channel.node)].name + "\", which is no part"
                                              : "node " + std::to_string(channel.node) + ", which does not exist") +
                                       "; its keys are left out");
                continue;
            }
            // The vector keeps the order of first movement and the map finds a node's place in it.
            // Places are stored rather than pointers because the vector moves its elements as it
            // grows.
            auto at = movedAt.find(channel.node);
            if (at == movedAt.end()) {
                at = movedAt.emplace(channel.node, moved.size()).first;
                moved.emplace_back(channel.node, Moved());
            }
            Moved& m = moved[at->second].second;
            const SceneChannel*& slot = channel.path == SceneChannel::Path::Rotation ? m.rotation : m.translation;
            if (slot) {
                warnings.push_back(where + ": a second " +
                                   (channel.path == SceneChannel::Path::Rotation ? "rotation" : "translation") +
                                   " of \"" + scene.nodes[size_t(channel.node)].name + "\" is left out");
                continue;
            }
            // Points into the animation's own channel list, which stays unchanged while the maps
            // are written.
            slot = &channel;
        }
        utfw::Node folder = utfw::Folder(animation.name);
        for (const auto& [node, m] : moved) {
            // Numbered by the maps already added, so a part that yields none leaves no gap: if the
            // second of three fails, the names still end in 0 and 1.
            utfw::Node map = utfw::Folder("Joint map " + std::to_string(folder.children.size()));
            if (writer.JointMap(where, parts[partOf.at(node)], m.rotation, m.translation, map))
                folder.Add(std::move(map));
        }
        // Tested before the name is taken, so an animation that gives no map does not block a
        // later one of the same name.
        if (folder.children.empty()) continue;
        if (!names.insert(fw::LowerAscii(animation.name)).second) {
            warnings.push_back(where + ": a script of this name is written already; this one is left out");
            continue;
        }
        script.Add(std::move(folder));
    }
    utfw::Node root = utfw::Folder("Animation");
    if (!script.children.empty()) root.Add(std::move(script));
    return root;
}

} // namespace conv
