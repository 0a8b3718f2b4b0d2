// The real ships' .glb (every level, with hulls) read back as LancerEdit's model importer reads a glTF file,
// held to the game's model as the core reads it from the .cmp, .sur and .mat files: parts, joints,
// hardpoints, every level's triangles, the convex hulls, the materials, the wires and the rest pose.
#include "convert/model_converter.h"
#include "model/decoders.h"
#include "model/model_loading.h"
#include "model/part_meshes.h"
#include "model/wires.h"
#include "tests/convert_support.h"
#include "tests/support/load_env.h"
#include "utf/node_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Vec3 = std::array<double, 3>;

using convtest::FromFloats;
using convtest::FromRotation;
using convtest::Mat;
using convtest::Mul;

// Treats the matrix as row-major with column vectors: entries 0 to 2 of a row turn the point and
// entry 3 moves it, so the translation sits in m[3], m[7] and m[11]. The bottom row takes no part,
// which suits the rigid frames built in this test.
Vec3 Apply(const Mat& a, const Vec3& p) {
    Vec3 r;
    for (int i = 0; i < 3; ++i)
        r[size_t(i)] = a.m[i * 4] * p[0] + a.m[i * 4 + 1] * p[1] + a.m[i * 4 + 2] * p[2] + a.m[i * 4 + 3];
    return r;
}

// The largest difference of the rotation columns and of the translations of two transforms.
std::pair<double, double> FrameDifference(const Mat& a, const Mat& b) {
    // The two maxima are kept apart so that a turned frame and a moved one fail with different
    // messages. Axis entries are unitless while positions are in model units.
    double axes = 0, position = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            axes = std::max(axes, std::fabs(a.m[i * 4 + j] - b.m[i * 4 + j]));
        position = std::max(position, std::fabs(a.m[i * 4 + 3] - b.m[i * 4 + 3]));
    }
    return {axes, position};
}

double Distance(const Vec3& a, const Vec3& b) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

std::string Lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower has undefined behaviour for
    // negative values other than EOF, and char may be signed.
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool EndsWith(const std::string& s, const std::string& tail, bool anyCase) {
    // A string shorter than the tail is turned away first; otherwise the unsigned subtraction
    // below would wrap and substr would throw.
    if (s.size() < tail.size()) return false;
    const std::string end = s.substr(s.size() - tail.size());
    return anyCase ? Lower(end) == Lower(tail) : end == tail;
}

std::string Text(const Vec3& v) {
    std::ostringstream o;
    // Nine significant digits are enough to tell two different floats apart, so a failure message
    // does not show two unequal coordinates as the same text.
    o.precision(9);
    o << "(" << v[0] << ", " << v[1] << ", " << v[2] << ")";
    return o.str();
}

std::string Hex(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(id));
    return text;
}

// A triangle with its material id, its corners turned (keeping the winding) to begin at the least one.
struct Triangle {
    uint32_t material = 0;
    std::array<Vec3, 3> corners;
};

// Three corners can be listed from three starting points with the same winding, so one start is
// fixed before comparing. With b the least, (a, b, c) is stored as (b, c, a). The reversed
// triangle (a, c, b) becomes (b, a, c), so a flipped face still counts as a difference.
Triangle MakeTriangle(uint32_t material, const Vec3& a, const Vec3& b, const Vec3& c) {
    Triangle t;
    t.material = material;
    const std::array<Vec3, 3> in = {a, b, c};
    // Vec3 compares by x, then y, then z. Of equal corners min_element takes the first.
    const size_t first = size_t(std::min_element(in.begin(), in.end()) - in.begin());
    for (size_t k = 0; k < 3; ++k)
        t.corners[k] = in[(first + k) % 3];
    return t;
}

// The material leads the order, so the merge in TriangleDifference walks one material's triangles
// after another's. The positions are compared exactly here; the tolerance belongs to NearTriangle
// alone.
bool operator<(const Triangle& a, const Triangle& b) {
    return std::tie(a.material, a.corners) < std::tie(b.material, b.corners);
}

// Corners are compared slot by slot, which relies on both triangles having come through
// MakeTriangle.
bool NearTriangle(const Triangle& a, const Triangle& b, double tolerance) {
    if (a.material != b.material) return false;
    for (size_t k = 0; k < 3; ++k)
        if (Distance(a.corners[k], b.corners[k]) > tolerance) return false;
    return true;
}

std::string Text(const Triangle& t) {
    return "material " + Hex(t.material) + " " + Text(t.corners[0]) + " " + Text(t.corners[1]) + " " +
           Text(t.corners[2]);
}

// What two multisets of triangles do not share, the positions within the tolerance; empty when equal.
std::string TriangleDifference(std::vector<Triangle> file, std::vector<Triangle> back, double tolerance) {
    std::sort(file.begin(), file.end());
    std::sort(back.begin(), back.end());
    size_t i = 0, j = 0, missing = 0, extra = 0;
    std::string first;
    while (i < file.size() || j < back.size()) {
        // Nearness is tested before order, since two heads that differ by rounding alone are also
        // ordered and would otherwise be reported as one missing and one extra.
        if (i < file.size() && j < back.size() && NearTriangle(file[i], back[j], tolerance)) {
            ++i, ++j;
        } else if (j == back.size() || (i < file.size() && file[i] < back[j])) {
            // The text is set once, so the message shows the first difference met in sorted order,
            // from whichever side it came. The counters go on to the end.
            if (!missing++ && first.empty()) first = "not read back: " + Text(file[i]);
            ++i;
        } else {
            if (!extra++ && first.empty()) first = "not in the file: " + Text(back[j]);
            ++j;
        }
    }
    // The test compares the result with an empty string, so equality has to return exactly that.
    if (!missing && !extra) return std::string();
    return std::to_string(file.size()) + " triangles in the file, " + std::to_string(back.size()) +
           " read back; " + std::to_string(missing) + " of the file's missing, " + std::to_string(extra) +
           " not the file's; first " + first;
}

// Whether two point sets are equal, each point of one within the tolerance of a distinct one of the other.
bool SamePoints(const std::vector<Vec3>& a, const std::vector<Vec3>& b, double tolerance) {
    if (a.size() != b.size()) return false;
    std::vector<bool> used(b.size(), false);
    for (const Vec3& p : a) {
        bool found = false;
        for (size_t k = 0; k < b.size() && !found; ++k)
            if (!used[k] && Distance(p, b[k]) <= tolerance) used[k] = found = true;
        if (!found) return false;
    }
    return true;
}

// The largest distance from a point of one set to the nearest of the other.
double PointsDistance(const std::vector<Vec3>& a, const std::vector<Vec3>& b) {
    double worst = 0;
    for (const Vec3& p : a) {
        double nearest = INFINITY;
        for (const Vec3& q : b)
            nearest = std::min(nearest, Distance(p, q));
        worst = std::max(worst, nearest);
    }
    return worst;
}

// Equality is exact. That is enough for the hulls, where a vertex shared by several triangles goes
// through the same matrix and yields identical numbers each time. The linear search keeps the
// order of first appearance.
void AddUnique(std::vector<Vec3>& points, const Vec3& p) {
    if (std::find(points.begin(), points.end(), p) == points.end()) points.push_back(p);
}

// ---- The glTF file as SimpleMesh hands it to LancerEdit's importer ----

struct GltfNode {
    // One node with its primitives flattened together. For triangles, materials[t] belongs to
    // positions[3t] to positions[3t + 2]; for lines, materials stays empty and segments counts the
    // index pairs.
    std::string name;
    Mat local; // T * R * S of the node
    double rotation[4] = {0, 0, 0, 1};
    double translation[3] = {0, 0, 0};
    nlohmann::json extras = nlohmann::json::object();
    std::vector<int> children;
    enum class Kind { None, Triangles, Lines } kind = Kind::None;
    std::vector<Vec3> positions;     // of every vertex the primitives' indices use, per index
    std::vector<uint32_t> materials; // per triangle: the name hash of its material's name (0 for none)
    size_t segments = 0;

    // Tests for the key's presence, whatever its value, so a marker set to false still counts as
    // there. The object check covers extras of another JSON type.
    bool Has(const char* key) const { return extras.is_object() && extras.contains(key); }
};

// Resolves the nodes once into GltfNode and keeps the JSON for what is looked up later:
// animations, scenes and materials. Problems found while reading go into errors rather than
// stopping the read, so that the test can report them together.
class GltfFile {
  public:
    // The JSON and the binary chunk must both be in place before the first ReadNode, which follows
    // accessors through them. The nodes keep their order in the file, so an index in children or
    // in an animation target is also an index into nodes.
    explicit GltfFile(const std::string& path) {
        json = convtest::ReadGltfJson(path, &m_bin);
        for (const nlohmann::json& n : json.value("nodes", nlohmann::json::array()))
            nodes.push_back(ReadNode(n));
    }

    // The first key's value of the named animation's channel of the node's property, or empty.
    std::vector<double> FirstKey(const std::string& animation, const std::string& node,
                                 const std::string& path) const {
        // Animation and node names are matched without regard to case, the property path exactly.
        // The search ends at the first matching channel that yields a complete value.
        for (const nlohmann::json& a : json.value("animations", nlohmann::json::array())) {
            if (Lower(a.value("name", "")) != Lower(animation)) continue;
            for (const nlohmann::json& c : a["channels"]) {
                const int target = c["target"].value("node", -1);
                // A channel may lack a target node; the default of -1 drops it here, before the
                // index is used.
                if (target < 0 || size_t(target) >= nodes.size() || c["target"]["path"] != path) continue;
                if (Lower(nodes[size_t(target)].name) != Lower(node)) continue;
                const nlohmann::json& sampler = a.at("samplers").at(c.at("sampler").get<size_t>());
                int components = 0;
                const std::vector<double> values = Floats(sampler["output"].get<int>(), components);
                // An output that Floats could not read comes back empty or with zero components.
                // The search then moves on, and the caller sees an empty vector if nothing else
                // matches.
                if (values.size() >= size_t(components) && components > 0)
                    return std::vector<double>(values.begin(), values.begin() + components);
            }
        }
        return {};
    }

    nlohmann::json json;
    std::vector<GltfNode> nodes;
    // Mutable because Floats and Indices are const, as FirstKey needs them to be, and still have
    // to record what went wrong.
    mutable std::vector<std::string> errors; // what this reader could not read

  private:
    // The bytes of an accessor's element `index`, component `c`, or null past the buffer.
    const uint8_t* Element(const nlohmann::json& a, size_t index, size_t c, size_t componentSize,
                           size_t components) const {
        const nlohmann::json& view = json.at("bufferViews").at(a.at("bufferView").get<size_t>());
        const size_t stride = view.value("byteStride", components * componentSize);
        const size_t at = view.value("byteOffset", size_t(0)) + a.value("byteOffset", size_t(0)) +
                          index * stride + c * componentSize;
        return at + componentSize <= m_bin.size() ? m_bin.data() + at : nullptr;
    }

    // Returns the elements one after another in a flat list, with their width in components. Only
    // 5126, glTF's code for 32-bit floats, is read; another component type or an unknown element
    // type gives an empty list.
    std::vector<double> Floats(int accessor, int& components) const {
        const nlohmann::json& a = json.at("accessors").at(size_t(accessor));
        const std::string type = a["type"];
        components = type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : type == "VEC4" ? 4 : 0;
        std::vector<double> out;
        if (a["componentType"] != 5126 || components == 0) return out;
        for (size_t i = 0; i < a["count"].get<size_t>(); ++i)
            for (size_t c = 0; c < size_t(components); ++c) {
                const uint8_t* p = Element(a, i, c, 4, size_t(components));
                float f = 0;
                if (p)
                    std::memcpy(&f, p, 4);
                else
                    errors.push_back("accessor " + std::to_string(accessor) + " runs past the buffer");
                // A value past the buffer is stored as 0 after the error, so the list keeps count
                // * components entries and later elements keep their places.
                out.push_back(f);
            }
        return out;
    }

    // glTF's index types are 5121, 5123 and 5125, unsigned integers of 1, 2 and 4 bytes. Another
    // type leaves size at 0, which stops the loop before it starts and returns an empty list.
    std::vector<uint32_t> Indices(int accessor) const {
        const nlohmann::json& a = json.at("accessors").at(size_t(accessor));
        const int type = a["componentType"];
        const size_t size = type == 5121 ? 1 : type == 5123 ? 2 : type == 5125 ? 4 : 0;
        std::vector<uint32_t> out;
        for (size_t i = 0; size && i < a["count"].get<size_t>(); ++i) {
            const uint8_t* p = Element(a, i, 0, size, 1);
            uint32_t v = 0;
            if (!p) errors.push_back("accessor " + std::to_string(accessor) + " runs past the buffer");
            // glTF stores numbers little-endian, so byte k is shifted up by 8 * k bits: the bytes
            // 34 12 give 0x1234. Building the value this way does not depend on the host's byte
            // order.
            for (size_t k = 0; p && k < size; ++k)
                v |= uint32_t(p[k]) << (8 * k);
            out.push_back(v);
        }
        return out;
    }

    // Brings a node's transform, extras and geometry into one GltfNode. A matrix or a scale is
    // recorded as an error and otherwise left out, so local holds a rotation and a translation
    // alone.
    GltfNode ReadNode(const nlohmann::json& n) {
        GltfNode node;
        node.name = n.value("name", "");
        if (n.contains("extras")) node.extras = n["extras"];
        node.children = n.value("children", std::vector<int>());
        if (n.contains("matrix")) errors.push_back("node " + node.name + " has a matrix");
        if (n.contains("scale"))
            errors.push_back("node " + node.name + " has a scale (" + n["scale"].dump() +
                             "), which LancerEdit's loader bakes into its geometry or refuses");
        if (n.contains("rotation"))
            for (int k = 0; k < 4; ++k)
                node.rotation[k] = n["rotation"][size_t(k)];
        if (n.contains("translation"))
            for (int k = 0; k < 3; ++k)
                node.translation[k] = n["translation"][size_t(k)];
        node.local = FromRotation(node.rotation, node.translation);
        if (!n.contains("mesh")) return node;
        for (const nlohmann::json& p : json.at("meshes").at(n["mesh"].get<size_t>()).at("primitives")) {
            // glTF's default mode is 4, triangles; 1 is separate lines. Strips, fans and points
            // are not taken.
            const int mode = p.value("mode", 4);
            const GltfNode::Kind kind = mode == 1   ? GltfNode::Kind::Lines
                                        : mode == 4 ? GltfNode::Kind::Triangles
                                                    : GltfNode::Kind::None;
            // The first accepted primitive settles the node's kind. One of the other kind is
            // reported and skipped, because positions is shared and its entries are read in threes
            // or in pairs according to that kind.
            if (kind == GltfNode::Kind::None || (node.kind != GltfNode::Kind::None && node.kind != kind)) {
                errors.push_back("node " + node.name + ": primitive of mode " + std::to_string(mode));
                continue;
            }
            node.kind = kind;
            int components = 0;
            const std::vector<double> positions = Floats(p["attributes"]["POSITION"].get<int>(), components);
            std::vector<uint32_t> indices;
            if (p.contains("indices")) {
                indices = Indices(p["indices"].get<int>());
            } else {
                // A primitive without indices uses its vertices in their stored order, so a
                // running index lets the code below handle both forms.
                for (uint32_t i = 0; i < positions.size() / 3; ++i)
                    indices.push_back(i);
            }
            // The material is identified by the hash of its name, the same kind of number as
            // nMaterialId in the game's model. This is what lets triangles from both sides be
            // compared directly.
            uint32_t material = 0;
            if (p.contains("material"))
                material = NameHash(json.at("materials")
                                        .at(p["material"].get<size_t>())
                                        .value("name", std::string())
                                        .c_str());
            for (uint32_t i : indices) {
                // The component check comes first because positions may hold elements of another
                // width. If Floats returned nothing, the size check fails for the first index and
                // the node is reported.
                if (components != 3 || size_t(i) * 3 + 2 >= positions.size()) {
                    errors.push_back("node " + node.name + ": index outside its positions");
                    break;
                }
                // Vertices are repeated per index, so that triangle t can be found at 3t without
                // going back to the indices.
                node.positions.push_back({positions[i * 3], positions[i * 3 + 1], positions[i * 3 + 2]});
            }
            if (kind == GltfNode::Kind::Lines) {
                node.segments += indices.size() / 2;
            } else {
                node.materials.insert(node.materials.end(), indices.size() / 3, material);
            }
        }
        return node;
    }

    std::vector<uint8_t> m_bin;
};

// ---- LancerEdit's model: the tree its importer detects in those nodes ----

struct ImportedHardpoint {
    std::string name;
    Mat frame; // its position and rotation in the part
    bool revolute = false;
    // These stay 0 for a hardpoint that is not revolute, as Hardpoint fills them, and the axis,
    // only for "rev".
    double min = 0, max = 0; // radians
    Vec3 axis = {0, 1, 0};
    std::vector<int> hulls; // nodes
};

// A part as pieced together by ImportedModel. Detect and Construct fill it from the nodes, then
// the constructor may replace rotation and origin with the animated rest pose. Node numbers index
// GltfFile::nodes, while parent indexes ImportedModel::parts.
struct ImportedPart {
    std::string name;
    int node = -1;
    int parent = -1;       // in the parts, -1 for the root
    std::string construct; // empty for the root
    Vec3 offset = {0, 0, 0}, axis = {0, 1, 0};
    double min = 0, max = 0; // rev: radians; pris: distance
    Vec3 sphereMin = {0, 0, 0}, sphereMax = {0, 0, 0};
    // A quaternion with w last, as glTF stores it; the default is no rotation.
    double rotation[4] = {0, 0, 0, 1};
    double origin[3] = {0, 0, 0};
    std::map<int, int> levels; // level -> the node of its geometry
    int wire = -1;             // node
    std::vector<int> hulls;    // nodes
    std::vector<ImportedHardpoint> hardpoints;

    // Built anew on each call, so it follows a rotation or origin replaced after the part was
    // detected.
    Mat Local() const { return FromRotation(rotation, origin); }
};

class ImportedModel {
  public:
    // The order of the passes matters. GetLevels must visit the whole tree before Detect runs,
    // since Detect looks up a part's levels by name and their nodes may lie anywhere in the scene.
    // The poses come last because they need the finished parts and their names.
    explicit ImportedModel(const GltfFile& file) : m_file(file) {
        const std::vector<int> roots = file.json["scenes"][file.json.value("scene", 0)]["nodes"];
        for (int root : roots)
            GetLevels(root);
        for (int root : roots)
            Detect(root, -1);
        if (parts.empty() || parts[0].parent != -1) errors.push_back("could not find a root model");
        // A part without a parent came straight from a scene root. Two such roots would leave two
        // separate trees, which the importer model reports instead of choosing one.
        size_t rootCount = 0;
        for (const ImportedPart& p : parts)
            rootCount += p.parent < 0;
        if (rootCount > 1) errors.push_back("more than one root model");
        if (!parts.empty() && !parts[0].levels.count(0)) errors.push_back("the model's root is no mesh");
        // Construct names "fix" for a node without a joint of its own, the root included. The root
        // hangs from nothing, so its joint is taken away again.
        if (!parts.empty()) parts[0].construct.clear();
        // "<Default>" as the rest pose of every part below the root: its first keys.
        for (size_t i = 1; i < parts.size(); ++i) {
            ImportedPart& p = parts[i];
            const std::vector<double> t = file.FirstKey("<Default>", p.name, "translation");
            const std::vector<double> r = file.FirstKey("<Default>", p.name, "rotation");
            // Translation and rotation are replaced independently. A part with a rotation channel
            // alone keeps the translation of its node, and one with neither keeps both and is not
            // counted in posed.
            if (t.size() == 3) std::copy(t.begin(), t.end(), p.origin);
            if (r.size() == 4) std::copy(r.begin(), r.end(), p.rotation);
            posed += !t.empty() || !r.empty();
        }
    }

    // Supplies each part's current Local and its parent to the shared helper, which yields the
    // part's frame in the model. Because Local reads the posed values, the result includes
    // "<Default>".
    Mat World(int part) const {
        return convtest::WorldOf(
            part, [&](int p) { return parts[size_t(p)].Local(); },
            [&](int p) { return parts[size_t(p)].parent; });
    }

    std::vector<ImportedPart> parts;
    std::vector<std::string> errors;
    int posed = 0; // parts "<Default>" moves

  private:
    const GltfNode& Node(int n) const { return m_file.nodes[size_t(n)]; }

    // A hull is marked by a "hull" key in its extras or by a name ending in "$hull", in that exact
    // case. A node marked export_ignore is not one, whatever it is called.
    static bool IsHull(const GltfNode& n) {
        return !n.Has("export_ignore") && (n.Has("hull") || EndsWith(n.name, "$hull", false));
    }

    // The level a node's name gives its geometry: -2 without geometry, -1 for lines, N for "$lodN", else 0.
    static int LevelNumber(const GltfNode& n, std::string& name) {
        name = n.name;
        if (n.kind == GltfNode::Kind::None) return -2;
        if (n.kind == GltfNode::Kind::Lines) return -1;
        if (name.size() < 6 || !std::isdigit(static_cast<unsigned char>(name.back()))) return 0;
        if (name.compare(name.size() - 5, 4, "$lod") != 0) return 0;
        const int level = name.back() - '0';
        name.resize(name.size() - 5);
        return level;
    }

    // Groups the triangle nodes by base name without regard to case, so "Wing" and "wing$lod1" end
    // up as levels 0 and 1 of one entry. If two nodes share a name and a level, the one visited
    // later stays.
    void GetLevels(int n) {
        std::string name;
        const int level = LevelNumber(Node(n), name);
        if (level >= 0) m_levels[Lower(name)][level] = n;
        for (int c : Node(n).children)
            GetLevels(c);
    }

    // Extras may lack the key or hold something else; an array of another length, or no array,
    // gives the fallback rather than an exception.
    static Vec3 Vector(const nlohmann::json& v, Vec3 otherwise) {
        if (!v.is_array() || v.size() != 3) return otherwise;
        return {v[0].get<double>(), v[1].get<double>(), v[2].get<double>()};
    }
    static double Number(const nlohmann::json& extras, const char* key, double otherwise) {
        return extras.contains(key) && extras[key].is_number() ? extras[key].get<double>() : otherwise;
    }

    // Copies the node's transform for every kind of joint and then reads the joint from the
    // extras. Kinds are compared in lower case, and a missing or non-text "construct" counts as
    // "fix".
    void Construct(const GltfNode& n, ImportedPart& p) {
        std::copy(n.rotation, n.rotation + 4, p.rotation);
        std::copy(n.translation, n.translation + 3, p.origin);
        const nlohmann::json& e = n.extras;
        const std::string kind = e.contains("construct") && e["construct"].is_string()
                                     ? Lower(e["construct"].get<std::string>())
                                     : std::string("fix");
        constexpr double kRadians = 3.14159265358979323846 / 180.0;
        const Vec3 none = {0, 0, 0};
        if (kind == "rev") {
            p.construct = kind;
            p.offset = Vector(e.value("offset", nlohmann::json()), none);
            p.axis = Vector(e.value("axis_rotation", nlohmann::json()), {0, 1, 0});
            // The extras give a revolute joint's limits in degrees, with -90 to 90 where they are
            // absent. Reversed limits are swapped, so min does not exceed max afterwards.
            double min = Number(e, "min", -90), max = Number(e, "max", 90);
            if (min > max) std::swap(min, max);
            // Both factors are narrowed to float first, so the product is rounded as a
            // single-precision importer would have it: 90 becomes about 1.5707964.
            p.min = float(min) * float(kRadians);
            p.max = float(max) * float(kRadians);
        } else if (kind == "pris") {
            p.construct = kind;
            p.offset = Vector(e.value("offset", nlohmann::json()), none);
            p.axis = Vector(e.value("axis_translation", nlohmann::json()), {0, 1, 0});
            // A prismatic limit is a distance and is taken without conversion; 0 to 1 stands in
            // for absent values.
            p.min = Number(e, "min", 0);
            p.max = Number(e, "max", 1);
            if (p.min > p.max) std::swap(p.min, p.max);
        } else if (kind == "sphere") {
            p.construct = kind;
            const double pi = 3.14159265358979323846;
            p.offset = Vector(e.value("offset", nlohmann::json()), none);
            // A sphere joint has three pairs of limits, already in radians, and they go to their
            // own vectors. The scalar min and max stay 0 for this kind.
            p.sphereMin = Vector(e.value("min", nlohmann::json()), {-pi, -pi, -pi});
            p.sphereMax = Vector(e.value("max", nlohmann::json()), {pi, pi, pi});
        } else {
            p.construct = "fix"; // and every other kind
        }
    }

    // Returns false and leaves hp alone unless the extras hold "hardpoint" as the boolean true;
    // the number 1 or a text does not count. Detect relies on that answer to treat the child as a
    // part instead.
    bool Hardpoint(const GltfNode& n, ImportedHardpoint& hp) {
        if (!n.Has("hardpoint") || n.extras["hardpoint"] != true) return false;
        hp.name = n.name;
        hp.frame = FromRotation(n.rotation, n.translation);
        const nlohmann::json& e = n.extras;
        if (e.contains("hptype") && e["hptype"].is_string() &&
            Lower(e["hptype"].get<std::string>()) == "rev") {
            hp.revolute = true;
            hp.axis = Vector(e.value("axis", nlohmann::json()), {0, 1, 0});
            // Limits are in degrees, as for a revolute part, but the defaults here are -45 to 45.
            double min = Number(e, "min", -45), max = Number(e, "max", 45);
            if (min > max) std::swap(min, max);
            constexpr double kRadians = 3.14159265358979323846 / 180.0;
            hp.min = float(min) * float(kRadians);
            hp.max = float(max) * float(kRadians);
        }
        // Looks at direct children alone. Other nodes below a hardpoint are passed over, because
        // Detect does not descend into one.
        for (int c : n.children)
            if (IsHull(Node(c))) hp.hulls.push_back(c);
        return true;
    }

    // Turns a node into a part and sorts its children into hulls, wire, hardpoints and further
    // parts, the last by recursion. A part is stored before its children, so its index is lower
    // than theirs.
    void Detect(int n, int parent) {
        const GltfNode& node = Node(n);
        std::string levelName;
        const int level = LevelNumber(node, levelName);
        // Level 0 geometry and nodes without geometry become parts. Lines, "$lod1" and higher, and
        // hulls end here with everything below them; GetLevels has already noted the higher levels
        // under their base name.
        if ((level != 0 && level != -2) || IsHull(node)) return;
        ImportedPart p;
        p.node = n;
        p.parent = parent;
        p.name = node.name;
        // The name must match the base name GetLevels used as its key, so "$lod0" comes off before
        // the lookup below.
        if (EndsWith(p.name, "$lod0", true)) p.name.resize(p.name.size() - 5);
        Construct(node, p);
        // A node without geometry takes no levels, even if other nodes carry its name with a
        // "$lodN" suffix.
        if (level != -2) {
            const auto found = m_levels.find(Lower(p.name));
            if (found != m_levels.end()) p.levels = found->second;
        }
        // The part is reached by index from here on. Detect may append to parts in the loop below,
        // which can move the vector's storage and would leave a reference dangling.
        const int index = int(parts.size());
        parts.push_back(p);
        // The order of the tests decides the role. Ignored nodes go first, then hulls and lines,
        // and hardpoints come before the fallback, since a hardpoint without geometry would
        // otherwise pass as a part.
        for (int c : node.children) {
            const GltfNode& child = Node(c);
            ImportedHardpoint hp;
            if (child.Has("export_ignore")) continue;
            if (IsHull(child)) {
                parts[size_t(index)].hulls.push_back(c);
            } else if (child.kind == GltfNode::Kind::Lines) {
                if (parts[size_t(index)].wire >= 0) errors.push_back("node " + node.name + " has two wires");
                parts[size_t(index)].wire = c;
            } else if (Hardpoint(child, hp)) {
                parts[size_t(index)].hardpoints.push_back(hp);
            } else {
                Detect(c, index);
            }
        }
    }

    // Held by reference, so the GltfFile must outlive this object.
    const GltfFile& m_file;
    std::map<std::string, std::map<int, int>> m_levels; // lower-case name -> level -> node
};

// LancerEdit's conversion of a linear colour channel to sRGB, in its single precision.
float ToSrgb(float c) {
    // Near black the curve is linear, above it a power. The branches meet at about 0.0404 (12.92 *
    // 0.0031308), and 1 maps back to 1.
    return c <= 0.0031308f ? 12.92f * c
                           : (1.0f + 0.055f) * float(std::pow(double(c), double(1.0f / 2.4f))) - 0.055f;
}

// ---- The game's model as the core reads it ----

std::string PartName(const VMeshRef& part) {
    // The names sit in fixed arrays that may be filled to the end without a terminator, hence
    // strnlen. The object name is preferred, and the file name serves when it is empty.
    const size_t length = strnlen(part.szObjectName, sizeof part.szObjectName);
    return length ? std::string(part.szObjectName, length)
                  : std::string(part.szFileName, strnlen(part.szFileName, sizeof part.szFileName));
}

// Gives the spelling that ImportedPart::construct uses, so that the test can compare the two as
// text.
const char* JointName(uint8_t kind) {
    switch (kind) {
    case kJointFix:
        return "fix";
    case kJointRev:
        return "rev";
    case kJointPris:
        return "pris";
    case kJointSphere:
        return "sphere";
    case kJointLoose:
        return "loose";
    default:
        return "none";
    }
}

// Each part's triangles at the loaded level, in the part's frame, by the part's name.
std::map<std::string, std::vector<Triangle>> FileTriangles(const CMPDocument& document) {
    std::map<std::string, std::vector<Triangle>> out;
    for (int i = 0; i < document.parts.GetSize(); ++i) {
        std::vector<Triangle>& triangles = out[PartName(document.parts[i])];
        ForEachPartMesh(
            document, i, [](uint32_t, const CMPMesh&) {},
            [&](const CMPMesh& mesh, const CMPVertex* c[3]) {
                auto at = [](const CMPVertex* v) -> Vec3 {
                    return {v->fPosition[0], v->fPosition[1], v->fPosition[2]};
                };
                // Positions are taken as stored, without the part's placement, to match the
                // node-local positions in NodeTriangles.
                triangles.push_back(MakeTriangle(mesh.nMaterialId, at(c[0]), at(c[1]), at(c[2])));
            });
    }
    return out;
}

// The triangles of a node's geometry in its own frame, as the importer takes a level's.
std::vector<Triangle> NodeTriangles(const GltfNode& node) {
    std::vector<Triangle> out;
    for (size_t t = 0; t < node.materials.size(); ++t)
        out.push_back(MakeTriangle(node.materials[t], node.positions[t * 3], node.positions[t * 3 + 1],
                                   node.positions[t * 3 + 2]));
    return out;
}

// One form for both sides: the id to match by, the points to compare in model space, and a text
// for failure messages.
struct Hull {
    uint32_t id = 0;
    std::string where;
    std::vector<Vec3> points; // in the model, each once
};

struct Case {
    const char* model;
    int parts; // of the file, so that a load that lost some is told apart
};

// Printed by its file (GoogleTest would print its bytes, padding included).
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.model;
}

class Readback : public ::testing::TestWithParam<Case> {};

// Loads the ship twice, once straight from the game's files and once through the converted .glb,
// then compares the two aspect by aspect. Preconditions use ASSERT and end the test. Most
// comparisons use EXPECT, so one run shows as many differences as possible.
TEST_P(Readback, LancerEditReadsTheGamesModel) {
    SKIP_WITHOUT_REALDATA();
    const std::string modelPath = testpaths::RealFile(GetParam().model);
    ASSERT_TRUE(fw::FileExists(modelPath)) << modelPath;
    // The position tolerance, for triangles and hull points, is ten times wider than the one for
    // frames and joint data.
    constexpr double kFrame = 1e-5, kPosition = 1e-4, kColour = 1e-5;

    // The game's model: every level, the hulls, the materials from the libraries the search finds.
    LoadEnv env;
    env.options.hulls = true;
    env.options.acceptPartialModels = true;
    env.options.importMode = kImportModel;
    CMPDocument document;
    ASSERT_TRUE(env.Load(document, modelPath)) << DescribeLoadResult(document.result);
    ASSERT_EQ(document.parts.GetSize(), GetParam().parts);
    // The count is taken from the file itself, so the converter's own count can be checked against
    // it further down.
    const int levels = FileLevelCount(document);
    ASSERT_GE(levels, 1);
    std::vector<std::map<std::string, std::vector<Triangle>>> fileLevels{size_t(levels)};
    // Counts down, for three levels 2, 1, 0, so the document is left at level 0 for the checks of
    // hulls, materials and wires below.
    for (int l = levels; l-- > 0;) {
        LoadChosenLevel(document, l);
        ASSERT_TRUE(document.result.ok()) << "level " << l << ": " << DescribeLoadResult(document.result);
        fileLevels[size_t(l)] = FileTriangles(document);
    }
    ASSERT_FALSE(document.surfaces.parts.empty()) << "no .sur read";
    // Frames of the parts in the model, by the same index as document.parts; the checks of parts,
    // hardpoints and hulls use them as the expected placement.
    const std::vector<std::array<float, 16>> placed = ComposePartMatrices(document);

    // The converter's .glb of every level with the hulls.
    testpaths::ScratchFolder out;
    conv::ConvertOptions options;
    options.allLevels = true;
    options.load.hulls = true;
    conv::ConversionRun run(options);
    const std::string glb = out / "model.glb";
    const conv::ModelResult converted = conv::ConvertModel(modelPath, glb, run);
    ASSERT_EQ(converted.status, conv::ModelStatus::Converted) << converted.message;
    ASSERT_EQ(converted.levels, levels);

    const GltfFile file(glb);
    for (const std::string& e : file.errors)
        ADD_FAILURE() << e;
    const ImportedModel imported(file);
    for (const std::string& e : imported.errors)
        ADD_FAILURE() << "LancerEdit: " << e;
    ASSERT_FALSE(imported.parts.empty());
    std::map<std::string, int> importedPart; // lower-case name -> part
    // Names are the only link between the two models, so a duplicate, compared without case, is a
    // failure. The first part of the name stays in the map.
    for (size_t i = 0; i < imported.parts.size(); ++i)
        EXPECT_TRUE(importedPart.emplace(Lower(imported.parts[i].name), int(i)).second)
            << "two parts read back as " << imported.parts[i].name;

    // Parts: the same, with the same parents, joints and rest transforms ("<Default>" applied).
    EXPECT_EQ(imported.parts.size(), size_t(document.parts.GetSize()));
    EXPECT_GT(imported.posed, 0) << "no part posed by <Default>";
    std::vector<int> partOf(size_t(document.parts.GetSize()), -1); // file part -> imported part
    for (int i = 0; i < document.parts.GetSize(); ++i) {
        const VMeshRef& part = document.parts[i];
        const std::string name = PartName(part);
        SCOPED_TRACE("part " + name);
        const auto found = importedPart.find(Lower(name));
        if (found == importedPart.end()) {
            ADD_FAILURE() << "not read back as a part";
            continue;
        }
        // Parts not read back keep -1, and the hardpoint check passes over them instead of failing
        // again for the same cause.
        partOf[size_t(i)] = found->second;
        const ImportedPart& p = imported.parts[size_t(found->second)];
        const std::string parent = part.pParent ? PartName(*part.pParent) : std::string();
        // Parents are compared by name because the two lists may be in different orders. A root
        // gives an empty name on both sides.
        EXPECT_EQ(Lower(p.parent >= 0 ? imported.parts[size_t(p.parent)].name : std::string()),
                  Lower(parent));
        const auto [worldAxes, worldPosition] =
            FrameDifference(imported.World(found->second), FromFloats(placed[size_t(i)].data()));
        EXPECT_LE(worldAxes, kFrame) << "rest pose: axes in the model";
        EXPECT_LE(worldPosition, kFrame) << "rest pose: position in the model";
        // The root has no parent frame and no joint to compare; its placement in the model was
        // checked just above.
        if (!part.pParent) continue;
        const auto [axes, position] = FrameDifference(p.Local(), FromFloats(part.fMatrix));
        EXPECT_LE(axes, kFrame) << "rest pose: axes in the parent";
        EXPECT_LE(position, kFrame) << "rest pose: position in the parent";
        EXPECT_EQ(p.construct, JointName(part.nJointKind));
        const Vec3 offset = {part.fJointOffset[0], part.fJointOffset[1], part.fJointOffset[2]};
        const Vec3 axis = {part.fJointAxis[0], part.fJointAxis[1], part.fJointAxis[2]};
        const float* l = part.fJointLimits;
        if (part.nJointKind == kJointRev || part.nJointKind == kJointPris) {
            EXPECT_LE(Distance(p.offset, offset), kFrame) << Text(p.offset) << " vs " << Text(offset);
            EXPECT_LE(Distance(p.axis, axis), kFrame) << Text(p.axis) << " vs " << Text(axis);
            EXPECT_NEAR(p.min, l[0], kFrame) << "min";
            EXPECT_NEAR(p.max, l[1], kFrame) << "max";
        } else if (part.nJointKind == kJointSphere) {
            EXPECT_LE(Distance(p.offset, offset), kFrame) << Text(p.offset) << " vs " << Text(offset);
            // The six limits alternate between minimum and maximum per axis, so the minima are
            // entries 0, 2 and 4 and the maxima 1, 3 and 5. The other joints use the first pair
            // alone.
            EXPECT_LE(Distance(p.sphereMin, {l[0], l[2], l[4]}), kFrame) << Text(p.sphereMin);
            EXPECT_LE(Distance(p.sphereMax, {l[1], l[3], l[5]}), kFrame) << Text(p.sphereMax);
        }
    }

    // Hardpoints: each below its part, its frame in the part and in the model, revolute limits and axis.
    size_t importedHardpoints = 0;
    for (const ImportedPart& p : imported.parts)
        importedHardpoints += p.hardpoints.size();
    EXPECT_EQ(importedHardpoints, size_t(document.hardpoints.GetSize()));
    ASSERT_GT(document.hardpoints.GetSize(), 0);
    for (int h = 0; h < document.hardpoints.GetSize(); ++h) {
        const HPNode& hp = document.hardpoints[h];
        // The name begins after two leading characters of szName, and the length is bounded by
        // what remains of the array. The hull check hashes the name from the same offset.
        const std::string name(hp.szName + 2, strnlen(hp.szName + 2, sizeof hp.szName - 2));
        SCOPED_TRACE("hardpoint " + name);
        ASSERT_TRUE(hp.nPart >= 0 && hp.nPart < document.parts.GetSize());
        const int part = partOf[size_t(hp.nPart)];
        if (part < 0) continue;
        std::vector<const ImportedHardpoint*> named;
        for (const ImportedHardpoint& candidate : imported.parts[size_t(part)].hardpoints)
            if (Lower(candidate.name) == Lower(name)) named.push_back(&candidate);
        // None means the hardpoint was lost or moved to another part, and two would make the
        // comparison ambiguous; both end the test before named[0] is used.
        ASSERT_EQ(named.size(), 1u) << "hardpoints of the name below part "
                                    << imported.parts[size_t(part)].name;
        const ImportedHardpoint& back = *named[0];
        const auto [axes, position] = FrameDifference(back.frame, FromFloats(hp.fMatrix));
        EXPECT_LE(axes, kFrame) << "axes in the part";
        EXPECT_LE(position, kFrame) << "position in the part";
        // The expected frame in the model is the part's placement times the hardpoint's own frame,
        // with the part on the left, as on the read-back side.
        const Mat world = Mul(FromFloats(placed[size_t(hp.nPart)].data()), FromFloats(hp.fMatrix));
        const auto [worldAxes, worldPosition] = FrameDifference(Mul(imported.World(part), back.frame), world);
        EXPECT_LE(worldAxes, kFrame) << "axes in the model";
        EXPECT_LE(worldPosition, kFrame) << "position in the model";
        EXPECT_EQ(back.revolute, hp.bRevolute);
        // Limits and axis are compared when both sides are revolute; if just one is, the line
        // above has already failed.
        if (hp.bRevolute && back.revolute) {
            EXPECT_NEAR(back.min, hp.fMinRadians, kFrame) << "min";
            EXPECT_NEAR(back.max, hp.fMaxRadians, kFrame) << "max";
            const Vec3 axis = {hp.fAxis[0], hp.fAxis[1], hp.fAxis[2]};
            EXPECT_LE(Distance(back.axis, axis), kFrame) << Text(back.axis) << " vs " << Text(axis);
        }
    }

    // Every level's triangles, with their material ids, per part.
    for (int l = 0; l < levels; ++l) {
        for (const auto& [name, triangles] : fileLevels[size_t(l)]) {
            SCOPED_TRACE("part " + name + " level " + std::to_string(l));
            const auto found = importedPart.find(Lower(name));
            if (found == importedPart.end()) continue; // said above
            const ImportedPart& p = imported.parts[size_t(found->second)];
            // A level that was not read back counts as an empty list. It passes for a part without
            // triangles at that level, and otherwise every triangle is reported missing.
            const auto level = p.levels.find(l);
            const std::vector<Triangle> back = level == p.levels.end()
                                                   ? std::vector<Triangle>()
                                                   : NodeTriangles(file.nodes[size_t(level->second)]);
            EXPECT_EQ(TriangleDifference(triangles, back, kPosition), "");
        }
    }
    // No level read back that the file's part does not have.
    for (const ImportedPart& p : imported.parts)
        for (const auto& [l, node] : p.levels) {
            bool fileHas = false;
            // The bound keeps a level number beyond the file's from indexing fileLevels; such a
            // level leaves fileHas false and fails.
            if (l < levels)
                for (const auto& [name, triangles] : fileLevels[size_t(l)])
                    fileHas = fileHas || (Lower(name) == Lower(p.name) && !triangles.empty());
            EXPECT_TRUE(fileHas) << "part " << p.name << " read back with a level " << l << " the file lacks";
        }

    // Every convex hull of the .sur in the model as its part places it; those read back in the model as
    // LancerEdit's surface builder places them, each with the id of the part or hardpoint above it. A hull
    // of a part or hardpoint kept in another part's surface as well (the game's copy of a fixed part's hull
    // in its parent's surface) is its own part's: read back once from there, which the copy is, moved by
    // one translation (LancerEdit makes such copies again from the part's placement).
    std::map<uint32_t, int> partOfId; // a part's or hardpoint's name hash -> the part
    // Runs backwards so that of parts with equal hashes the one with the lowest index is kept, the
    // same one the surface lookup below finds. Hardpoints go in with emplace, which does not
    // displace a part of the same id.
    for (int i = document.parts.GetSize(); i-- > 0;)
        partOfId[document.parts[i].nNameHash] = i;
    for (int h = 0; h < document.hardpoints.GetSize(); ++h)
        partOfId.emplace(NameHash(document.hardpoints[h].szName + 2), document.hardpoints[h].nPart);
    std::vector<Hull> fileHulls;
    std::vector<bool> copy;
    // Filled for all surfaces before any hull is judged, because a copy in the parent's surface
    // may come before the surface of the part that owns it.
    std::set<std::pair<int, uint32_t>> held; // (part of the surface, hull id)
    std::vector<int> surfacePart;
    for (const SurfacePart& surface : document.surfaces.parts) {
        int part = -1;
        for (int i = 0; i < document.parts.GetSize() && part < 0; ++i)
            if (document.parts[i].nNameHash == surface.hash) part = i;
        // A surface with hash 0 belongs to the first part, whatever the search above returned.
        if (surface.hash == 0 && document.parts.GetSize() > 0) part = 0;
        ASSERT_GE(part, 0) << "surface of part " << Hex(surface.hash) << " names no part";
        surfacePart.push_back(part);
        for (const SurfaceHull& h : surface.hulls)
            if (h.type == kHullConvex && !h.triangles.empty()) held.emplace(part, h.id);
    }
    for (size_t s = 0; s < document.surfaces.parts.size(); ++s) {
        const SurfacePart& surface = document.surfaces.parts[s];
        const int part = surfacePart[s];
        const Mat at = FromFloats(placed[size_t(part)].data());
        for (const SurfaceHull& h : surface.hulls) {
            // The same condition as for held, so both passes speak of the same hulls.
            if (h.type != kHullConvex || h.triangles.empty()) continue;
            Hull hull;
            hull.id = h.id;
            hull.where =
                "surface of " + PartName(document.parts[part]) + ", hull at " + std::to_string(h.offset);
            // The points are gathered through the triangles, so vertices of the surface that
            // belong to other hulls stay out. Indices past the vertex list are left out too.
            for (const HullTriangle& t : h.triangles)
                for (uint16_t v : t.vertex)
                    if (v < surface.vertices.size()) {
                        const float* q = surface.vertices[v].position;
                        AddUnique(hull.points, Apply(at, {q[0], q[1], q[2]}));
                    }
            const auto owner = partOfId.find(h.id);
            // A copy has an owner in another part, and that part's surface holds a hull of the
            // same id. With an id owned by part 3 in the surface of part 0, it is a copy if held
            // contains (3, id); if not, it is matched as a hull in its own right. The flags run
            // parallel to fileHulls.
            copy.push_back(owner != partOfId.end() && owner->second != part &&
                           held.count({owner->second, h.id}));
            fileHulls.push_back(hull);
        }
    }
    ASSERT_FALSE(fileHulls.empty());
    std::vector<Hull> backHulls;
    // Places the hull nodes of one owner in the model and gives them the hash of the owner's name
    // as id, the counterpart of the id stored in the .sur file.
    auto addHulls = [&](const std::vector<int>& nodes, const Mat& owner, const std::string& name) {
        for (int n : nodes) {
            Hull hull;
            hull.id = NameHash(name.c_str());
            hull.where = "node " + file.nodes[size_t(n)].name + " below " + name;
            const Mat at = Mul(owner, file.nodes[size_t(n)].local);
            for (const Vec3& q : file.nodes[size_t(n)].positions)
                AddUnique(hull.points, Apply(at, q));
            backHulls.push_back(hull);
        }
    };
    for (size_t i = 0; i < imported.parts.size(); ++i) {
        const ImportedPart& p = imported.parts[i];
        const Mat world = imported.World(int(i));
        // Hulls of the root are hashed under "Root" rather than under the part's own name, so the
        // file's hulls of the root must carry that id to match.
        addHulls(p.hulls, world, p.parent < 0 ? std::string("Root") : p.name);
        for (const ImportedHardpoint& hp : p.hardpoints)
            addHulls(hp.hulls, Mul(world, hp.frame), hp.name);
    }
    EXPECT_EQ(size_t(converted.hulls), backHulls.size());
    // Counts, for each hull read back, the file hulls that are not copies and match it in both id
    // and points. The loop at the end requires exactly one.
    std::vector<int> matched(backHulls.size(), 0);
    double copyShift = 0;
    for (size_t a = 0; a < fileHulls.size(); ++a) {
        const Hull& hull = fileHulls[a];
        // Collects the hulls that agree in points and id. Those with the right points under
        // another id go to others, which tells a misplaced owner from lost geometry.
        std::vector<size_t> under;
        std::string others;
        for (size_t b = 0; b < backHulls.size(); ++b) {
            std::vector<Vec3> points = hull.points;
            if (copy[a] && points.size() == backHulls[b].points.size()) {
                // The copy moved onto the hull read back by the difference of their centres.
                Vec3 shift = {0, 0, 0};
                // Summing differences over equally many points gives the difference of the
                // centres, whatever the order of the points. For (0,0,0), (2,0,0) against (5,0,0),
                // (7,0,0) the shift is 5 along x. A copy that is turned or reshaped still fails
                // SamePoints.
                for (size_t k = 0; k < points.size(); ++k)
                    for (size_t c = 0; c < 3; ++c)
                        shift[c] += (backHulls[b].points[k][c] - points[k][c]) / double(points.size());
                for (Vec3& q : points)
                    for (size_t c = 0; c < 3; ++c)
                        q[c] += shift[c];
                // Keeps the greatest move a matching copy needed. It is recorded as a test
                // property below and has no limit of its own.
                if (backHulls[b].id == hull.id && SamePoints(points, backHulls[b].points, kPosition))
                    copyShift = std::max(copyShift, Distance(shift, {0, 0, 0}));
            }
            if (!SamePoints(points, backHulls[b].points, kPosition)) {
                // Says how far off the hull is when id and number of points agree, so that a small
                // displacement can be told from a wrong shape.
                if (backHulls[b].id == hull.id && backHulls[b].points.size() == hull.points.size())
                    others += " nearest of its id: " + backHulls[b].where + " at " +
                              std::to_string(PointsDistance(hull.points, backHulls[b].points)) + ";";
                continue;
            }
            if (backHulls[b].id == hull.id)
                under.push_back(b);
            else
                others += " " + backHulls[b].where + ";";
        }
        // Copies must find their hull but do not count towards it; otherwise a hull stored in its
        // own and in its parent's surface would be counted twice.
        if (!copy[a])
            for (size_t b : under)
                ++matched[b];
        EXPECT_EQ(under.size(), 1u) << (copy[a] ? "copy of hull " : "hull ") << Hex(hull.id) << " of "
                                    << hull.points.size() << " points (" << hull.where
                                    << ") read back that often below the node of its id;" << others;
    }
    // The other direction: 0 means a hull that no original in the file accounts for, 2 or more
    // that several originals fell onto one.
    for (size_t b = 0; b < backHulls.size(); ++b)
        EXPECT_EQ(matched[b], 1) << backHulls[b].where << ": hull of " << backHulls[b].points.size()
                                 << " points, matching that many hulls of the file's of its id";
    RecordProperty("copy_shift", std::to_string(copyShift));

    // Materials: ids from the names' hashes, Dc back through ToSrgb, an emissive texture where Et is.
    std::set<uint32_t> fileIds, backIds;
    // Collects the ids that triangles use at some level, not the whole material list, since the
    // comparison at the end is about materials in use.
    for (const auto& level : fileLevels)
        for (const auto& [name, triangles] : level)
            for (const Triangle& t : triangles)
                fileIds.insert(t.material);
    const nlohmann::json materials = file.json.value("materials", nlohmann::json::array());
    for (const nlohmann::json& m : materials) {
        const std::string name = m.value("name", "");
        SCOPED_TRACE("material " + name);
        const uint32_t id = NameHash(name.c_str());
        backIds.insert(id);
        const CMPMaterial* source = nullptr;
        for (int i = 0; i < document.materials.GetSize() && !source; ++i)
            if (document.materials[i].nMaterialId == id) source = &document.materials[i];
        // The pointer is used right after this, so a material unknown to the file ends the test.
        ASSERT_NE(source, nullptr) << "its name's hash " << Hex(id) << " is no material id of the file";
        if (!source->bDecoded) continue; // found in no library: the id is all there is
        const nlohmann::json pbr = m.value("pbrMetallicRoughness", nlohmann::json::object());
        // An absent factor means opaque white in glTF, hence the default of four ones.
        const std::vector<double> base = pbr.value("baseColorFactor", std::vector<double>{1, 1, 1, 1});
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(ToSrgb(float(base[size_t(k)])), source->fDiffuse[k], kColour) << "Dc channel " << k;
        EXPECT_EQ(m.contains("emissiveTexture"), !source->strEmissiveTexture.empty())
            << "Et: " << source->strEmissiveTexture;
    }
    // In triangles 0 stands for no material, and no entry in the .glb is expected for it. The sets
    // must then agree both ways: none lost and none added without use.
    fileIds.erase(0);
    EXPECT_EQ(backIds, fileIds);

    // Wires: each part's segments.
    std::vector<std::string> warnings;
    std::map<std::string, size_t> fileWires;
    // Two indices make one segment, the same measure ReadNode uses for line nodes.
    for (const PartWire& w : DecodeWires(document, warnings))
        fileWires[Lower(PartName(document.parts[w.part]))] = w.indices.size() / 2;
    for (const ImportedPart& p : imported.parts) {
        const auto found = fileWires.find(Lower(p.name));
        // A part without a wire counts as 0 segments on either side, so a wire lost and a wire
        // added both show up as unequal numbers.
        EXPECT_EQ(p.wire >= 0 ? file.nodes[size_t(p.wire)].segments : size_t(0),
                  found == fileWires.end() ? size_t(0) : found->second)
            << "segments of the wire of part " << p.name;
    }
}

// The numbers are the part counts the load must reach. The last argument names the cases: a path
// containing "elite" becomes li_elite and any other rh_fighter. A third ship therefore needs a
// branch of its own, as GoogleTest requires distinct names within a suite.
INSTANTIATE_TEST_SUITE_P(RealShips, Readback,
                         ::testing::Values(Case{"DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp", 9},
                                           Case{"DATA/SHIPS/RHEINLAND/RH_FIGHTER/rh_fighter.cmp", 6}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.model).find("elite") != std::string::npos
                                        ? std::string("li_elite")
                                        : std::string("rh_fighter");
                         });

} // namespace
