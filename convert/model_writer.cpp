/*
 * Turns a Scene into the bytes of one model file, a compound of several parts or a single part, as
 * a tree of named folders and leaves. The work runs in a fixed order: nodes are sorted into parts,
 * each part's triangles are gathered per level of detail, the levels are packed into shared mesh
 * data blocks, wires are matched to the packed vertices, and the tree is encoded last. Parts and
 * blocks refer to each other by position in their lists, while the file links a mesh reference or
 * wire to its block by the hash of the block's name. Counts and offsets are 16 bits wide, so a
 * part's level that is too big stops the run with an error, whereas a wire that is too big costs
 * just a warning.
 */
#include "convert/model_writer.h"

#include "convert/animation_writer.h"

#include "model/mesh_encoder.h"
#include "utf/node_path.h"
#include "utf/utf_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace conv {

namespace {

// The largest count a 16-bit field can hold. It bounds vertices, indices and meshes of a block,
// and it has to be checked before the casts to uint16_t, which would otherwise wrap silently.
constexpr size_t kLimit = 0xFFFF;
// 65535 / 3 = 21845 triangles, so a mesh's index count still fits 16 bits. Such a mesh uses at
// most 65535 different vertices, which keeps its highest vertex index at 65534.
constexpr size_t kMaxTrianglesPerMesh = kLimit / 3;
constexpr size_t kNameField = 64; // a constraint's parent and child names, NUL-padded
constexpr float kWireTolerance = 1e-4f; // LancerEdit's importer matches wire vertices within this
constexpr double kPi = 3.14159265358979323846;

using Matrix = std::array<float, 16>;

// Matrices here are row by row for column vectors: elements 3, 7 and 11 hold the translation, and
// the last row stays 0 0 0 1.
Matrix Identity() {
    Matrix m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    return m;
}

// An exact comparison, without tolerance. Untransformed geometry is then copied bit for bit
// instead of going through the arithmetic, which the exact wire matching profits from.
bool IsIdentity(const Matrix& m) {
    return m == Identity();
}

// Gives a * b, which applies b first and a second: a node's own matrix belongs on the right, its
// parent's on the left. The sum goes into a separate matrix, so b may be the data of the matrix
// that the caller then overwrites with the result.
Matrix Multiply(const Matrix& a, const float b[16]) {
    Matrix r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[size_t(i * 4 + k)] * b[k * 4 + j];
            r[size_t(i * 4 + j)] = sum;
        }
    return r;
}

Matrix FromArray(const float m[16]) {
    Matrix r;
    std::memcpy(r.data(), m, sizeof(float) * 16);
    return r;
}

// The level a node name "<part>$lod<n>" gives, or -1.
int LevelOfName(const std::string& name) {
    // The last "$lod" counts, should a name hold several. For "wing$lod2" it is found at 4, the
    // digits begin at 8, and the level is 2.
    const size_t at = name.rfind("$lod");
    // Refuses a suffix without digits and one of more than four, since "$lod" and four digits make
    // 8 characters. The level can so be 9999 at most and the sum below cannot overflow.
    if (at == std::string::npos || at + 4 >= name.size() || name.size() - at > 8) return -1;
    int level = 0;
    for (size_t i = at + 4; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        level = level * 10 + (name[i] - '0');
    }
    return level;
}

// Shortens to a number of bytes; names within the limit pass unchanged.
std::string Cut(const std::string& name, size_t most) {
    return name.size() > most ? name.substr(0, most) : name;
}

// The vertex format in lower-case hexadecimal, as it appears in block names. Four digits and the
// terminator are the most a 16-bit value needs, so the buffer suffices.
std::string FormatText(uint16_t flags) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", unsigned(flags));
    return text;
}

// One part's geometry at one level, as it goes into a block: meshes with their vertices counted from the
// part's first vertex, triangles from their mesh's.
struct PartLevel {
    // Colours and the number of texture coordinate pairs together choose the vertex format, and by
    // it the block this level can join.
    bool colors = false;
    int pairs = 1;
    std::vector<MeshBlockMesh> meshes;
    std::vector<CMPTriangle> triangles;
    std::vector<CMPVertex> vertices;
    // Where it was written.
    int block = -1;
    // Filled when the level joins a block. Its first vertex and vertex count also mark the range
    // that a wire of the part may point into.
    MeshRefRecord ref;
};

struct WirePiece {
    // Position in the scene's meshes of a line mesh; the transform takes its vertices into the
    // part's frame.
    int mesh = -1;
    Matrix transform;
};

// What is gathered about one part. The maps are ordered by level, so their first entry is the
// finest level present and their last the coarsest; writing relies on that.
struct PartInfo {
    int node = -1;
    int parent = -1; // position of the parent part; -1 for the root
    std::string objectName, fileName;
    Matrix local; // in the parent part's frame
    // The meshes of each level, each with its transform into the part's frame.
    std::map<int, std::vector<std::pair<int, Matrix>>> levelMeshes;
    // The built geometry. A level whose meshes yield no usable triangle gets no entry here,
    // although it has one in levelMeshes.
    std::map<int, PartLevel> levels;
    std::vector<std::pair<int, Matrix>> hardpoints; // node, frame in the part's
    std::vector<WirePiece> wires;
    std::vector<uint8_t> wireData; // the "VWireData" leaf, empty for none
};

struct Block {
    // -1 marks a block that holds a wire's own positions; such blocks are sorted behind the
    // levels.
    int level = 0;
    uint16_t flags = 0;
    int serial = 1; // 1 for the first block of its level and format
    std::string name;
    // The hash of the name, by which mesh references and wires find the block. Two blocks with the
    // same value could not be told apart, so encoding refuses them.
    uint32_t id = 0;
    MeshBlockContent content;
};

// The input and output must be different arrays, as each output element reads the whole input.
void TransformPoint(const Matrix& m, const float in[3], float out[3]) {
    for (int i = 0; i < 3; ++i)
        out[i] = m[size_t(i * 4)] * in[0] + m[size_t(i * 4 + 1)] * in[1] + m[size_t(i * 4 + 2)] * in[2] +
                 m[size_t(i * 4 + 3)];
}

// Leaves the translation out, since a direction has no place, and brings the result back to length
// 1 in case the matrix scales. A vector of almost no length stays as computed rather than being
// divided by nearly zero.
void TransformNormal(const Matrix& m, const float in[3], float out[3]) {
    for (int i = 0; i < 3; ++i)
        out[i] = m[size_t(i * 4)] * in[0] + m[size_t(i * 4 + 1)] * in[1] + m[size_t(i * 4 + 2)] * in[2];
    const double length = std::sqrt(double(out[0]) * out[0] + double(out[1]) * out[1] + double(out[2]) * out[2]);
    if (length > 1e-12 && std::isfinite(length))
        for (int i = 0; i < 3; ++i)
            out[i] = float(out[i] / length);
}

// Unit normals per vertex for a mesh that has none: the sum of its triangles' face normals (by area).
std::vector<float> MadeNormals(const SceneMesh& mesh) {
    const size_t n = mesh.vertexCount();
    std::vector<double> sum(n * 3, 0.0);
    // Stepping by whole triples ignores one or two left-over indices at the end, and a triangle
    // naming a vertex beyond the mesh adds nothing.
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const uint32_t* c = &mesh.indices[t];
        if (c[0] >= n || c[1] >= n || c[2] >= n) continue;
        const float* p0 = &mesh.positions[size_t(c[0]) * 3];
        const float* p1 = &mesh.positions[size_t(c[1]) * 3];
        const float* p2 = &mesh.positions[size_t(c[2]) * 3];
        double e1[3], e2[3];
        for (int i = 0; i < 3; ++i) {
            e1[i] = double(p1[i]) - p0[i];
            e2[i] = double(p2[i]) - p0[i];
        }
        // The cross product of two edges, whose length is twice the triangle's area. Because it is
        // summed without being normalised, large triangles weigh more. For corners (0,0,0),
        // (1,0,0) and (0,1,0) it is (0,0,1).
        const double f[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 3; ++i)
                sum[size_t(c[k]) * 3 + size_t(i)] += f[i];
    }
    std::vector<float> out(n * 3, 0.0f);
    for (size_t v = 0; v < n; ++v) {
        const double* s = &sum[v * 3];
        const double length = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        // A vertex used by no triangle, or whose face normals cancel out, has no direction to
        // normalise and gets (0,0,1), so the normals made here are of unit length throughout.
        if (length > 1e-20 && std::isfinite(length)) {
            for (int i = 0; i < 3; ++i)
                out[v * 3 + size_t(i)] = float(s[i] / length);
        } else {
            out[v * 3 + 2] = 1;
        }
    }
    return out;
}

// Adds a triangle mesh to the part's level: block meshes of at most 21845 triangles, each with the
// vertices its triangles use in the order first used.
void AddMesh(const Scene& scene, const SceneMesh& mesh, const Matrix& transform, PartLevel& level) {
    const size_t n = mesh.vertexCount();
    // Skipping the arithmetic for an identity keeps positions and normals exactly as the scene
    // holds them.
    const bool moved = !IsIdentity(transform);
    std::vector<float> made;
    // Too few normals count as none: the copy below reads three floats for each vertex used.
    if (!mesh.hasNormals || mesh.normals.size() < n * 3) made = MadeNormals(mesh);
    const float* normals = made.empty() ? mesh.normals.data() : made.data();
    // A mesh without a material, or with one outside the scene's list, is written with material id
    // 0.
    const uint32_t material = mesh.material >= 0 && size_t(mesh.material) < scene.materials.size()
                                  ? scene.materials[size_t(mesh.material)].id
                                  : 0;
    const size_t triangles = mesh.indices.size() / 3;
    // Maps a vertex of the scene mesh to its number within the current block mesh; UINT32_MAX
    // means not used yet.
    std::vector<uint32_t> local(n, UINT32_MAX);
    // Each round makes one block mesh. 50000 triangles, for example, give three of 21845, 21845
    // and 6310.
    for (size_t first = 0; first < triangles; first += kMaxTrianglesPerMesh) {
        const size_t last = std::min(triangles, first + kMaxTrianglesPerMesh);
        MeshBlockMesh out;
        out.materialId = material;
        // Counted from the part's first vertex, not the block's, as the level has not been placed
        // in a block yet.
        const size_t start = level.vertices.size();
        std::vector<uint32_t> used;
        size_t count = 0;
        for (size_t t = first; t < last; ++t) {
            CMPTriangle triangle;
            bool inside = true;
            // All three corners are tested before any is numbered, so a dropped triangle leaves no
            // unused vertex behind.
            for (int k = 0; k < 3; ++k)
                inside = inside && mesh.indices[t * 3 + size_t(k)] < n;
            if (!inside) continue;
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = mesh.indices[t * 3 + size_t(k)];
                if (local[v] == UINT32_MAX) {
                    local[v] = uint32_t(used.size());
                    used.push_back(v);
                }
                triangle.nIndex[k] = uint16_t(local[v]);
            }
            level.triangles.push_back(triangle);
            ++count;
        }
        for (uint32_t v : used) {
            CMPVertex vertex;
            // Zeroes first, so that texture coordinates or colours the mesh lacks are written as 0
            // even where the block's format includes them because of another mesh.
            std::memset(&vertex, 0, sizeof vertex);
            const float* p = &mesh.positions[size_t(v) * 3];
            if (moved) {
                TransformPoint(transform, p, vertex.fPosition);
                TransformNormal(transform, normals + size_t(v) * 3, vertex.fNormal);
            } else {
                std::memcpy(vertex.fPosition, p, sizeof vertex.fPosition);
                std::memcpy(vertex.fNormal, normals + size_t(v) * 3, sizeof vertex.fNormal);
            }
            // The 8 bytes are one pair of floats. A list shorter than the vertex count is treated
            // as missing, which keeps the read inside it.
            if (mesh.hasUVs && mesh.uvs.size() >= n * 2) std::memcpy(vertex.fUV, &mesh.uvs[size_t(v) * 2], 8);
            if (mesh.hasUV2 && mesh.uvs2.size() >= n * 2)
                std::memcpy(vertex.fUV2, &mesh.uvs2[size_t(v) * 2], 8);
            if (mesh.hasColors && mesh.colors.size() >= n * 4) {
                // Direct3D's order: blue in the lowest byte, then green, red and alpha.
                const uint8_t* c = &mesh.colors[size_t(v) * 4];
                // Opaque red, stored as 255, 0, 0, 255, becomes 0xFFFF0000.
                vertex.nColor = uint32_t(c[2]) | uint32_t(c[1]) << 8 | uint32_t(c[0]) << 16 | uint32_t(c[3]) << 24;
            }
            level.vertices.push_back(vertex);
        }
        // Resets just the entries this round used, so the next round numbers from 0 again. A
        // vertex shared by triangles of two rounds is therefore written once for each.
        for (uint32_t v : used)
            local[v] = UINT32_MAX;
        // With no triangle kept there is no vertex either, and used.size() - 1 below would wrap
        // around.
        if (count == 0) continue;
        // Counts past 65535 are refused for the whole level before anything is encoded.
        out.startVertex = uint16_t(std::min(start, kLimit));
        // The last vertex is included in the range: 50 vertices from 100 on end at 149.
        out.endVertex = uint16_t(std::min(start + used.size() - 1, kLimit));
        out.indexCount = uint16_t(count * 3);
        level.meshes.push_back(out);
    }
}

size_t IndexCount(const PartLevel& level) {
    return level.triangles.size() * 3;
}

// Cut to 63 bytes so that the 64-byte field keeps at least one NUL at its end.
std::vector<uint8_t> ConstraintName(const std::string& name) {
    utfw::Bytes b;
    b.Text(Cut(name, kNameField - 1), kNameField);
    return b.bytes;
}

// The upper left 3 by 3 values row by row, 36 bytes; the translation goes out separately through
// Origin.
void Rotation(utfw::Bytes& b, const Matrix& m) {
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            b.F32(m[size_t(row * 4 + col)]);
}

void Origin(utfw::Bytes& b, const Matrix& m) {
    b.F32(m[3]).F32(m[7]).F32(m[11]);
}

// A hardpoint's folder: Orientation and Position, and Axis, Max and Min for a revolute one.
utfw::Node HardpointFolder(const SceneNode& node, const Matrix& frame) {
    utfw::Node folder = utfw::Folder(node.name);
    // The scene keeps the limits in degrees and the file takes radians, hence the conversion that
    // looks for the value the degrees came from.
    if (node.hardpoint.revolute) {
        folder.Add(utfw::FloatsLeaf("Axis", {node.hardpoint.axis[0], node.hardpoint.axis[1], node.hardpoint.axis[2]}));
        folder.Add(utfw::FloatsLeaf("Max", {HardpointRadians(node.hardpoint.max)}));
        folder.Add(utfw::FloatsLeaf("Min", {HardpointRadians(node.hardpoint.min)}));
    }
    utfw::Bytes orientation;
    Rotation(orientation, frame);
    folder.Add(utfw::Leaf("Orientation", orientation.bytes));
    utfw::Bytes position;
    Origin(position, frame);
    folder.Add(utfw::Leaf("Position", position.bytes));
    return folder;
}

// The level distances of a part of `levels` levels: its own where it has enough, else the game's.
std::vector<float> LevelRanges(const SceneNode& node, int levels) {
    // A part of n levels needs n + 1 distances, the start of the first and the end of each.
    // Surplus ones are cut off.
    if (node.lodRanges.size() >= size_t(levels) + 1)
        return std::vector<float>(node.lodRanges.begin(), node.lodRanges.begin() + levels + 1);
    // Each switch is ten times farther than the one before, and the last level reaches to 1000000.
    // Three levels give 0, 100, 1000, 1000000; a single one gives 0, 1000000.
    std::vector<float> ranges{0};
    float distance = 100;
    for (int l = 1; l < levels; ++l, distance *= 10)
        ranges.push_back(distance);
    ranges.push_back(1000000);
    return ranges;
}

// Works through one scene for one call. The steps of Run fill the members in turn and read what
// earlier steps left there, so they cannot be reordered or repeated on the same object.
class Writer {
  public:
    Writer(const Scene& scene, const ModelWriteOptions& options, ModelWriteResult& result)
        : m_scene(scene), m_result(result), m_name(options.name.empty() ? "model" : options.name),
          m_compound(options.compound) {}

    // Wires come after the blocks are assigned, since they are matched against vertices in their
    // final place, and before encoding, since they may add blocks of their own. The first step
    // that fails ends the run with its reason in the result.
    bool Run() {
        if (m_scene.nodes.empty()) return Fail("the scene has no nodes");
        if (!CollectParts() || !CollectGeometry() || !AssignBlocks()) return false;
        for (PartInfo& part : m_parts)
            MakeWire(part);
        return Encode();
    }

  private:
    // Returns false so that a caller can store the reason and leave in one statement.
    bool Fail(const std::string& reason) {
        m_result.error = reason;
        return false;
    }

    bool IsPartNode(int node) const {
        // Node 0 is a part whatever its flags say, so there is always a root. As the nodes are
        // visited in order, it also becomes m_parts[0], which the rest of the class counts on.
        const SceneNode& n = m_scene.nodes[size_t(node)];
        return node == 0 || (n.isPart && !n.isHardpoint && !n.isHull);
    }

    // The node's parent; -1 for none or a link outside the nodes.
    int Parent(int node) const {
        const int parent = m_scene.nodes[size_t(node)].parent;
        return parent >= 0 && size_t(parent) < m_scene.nodes.size() ? parent : -1;
    }

    // The nearest part at or above the node (the root when the chain of parents breaks off).
    int OwnerPart(int node) const {
        // The step count ends the walk if the parent links form a ring; without it such a scene
        // would never finish.
        for (size_t steps = 0; node >= 0 && steps <= m_scene.nodes.size(); ++steps) {
            const auto found = m_partOfNode.find(node);
            if (found != m_partOfNode.end()) return found->second;
            node = Parent(node);
        }
        return 0;
    }

    // Starts at the parent, so that a part finds the part it hangs on instead of itself. A node
    // without a valid parent falls to the root.
    int OwnerPartAbove(int node) const {
        const int parent = Parent(node);
        return parent >= 0 ? OwnerPart(parent) : 0;
    }

    // The node's transform in the frame of the part's node (its own transform and those of the nodes
    // between), and the level of the nearest "$lod<n>" node on the way (0 when none).
    Matrix InPart(int node, int part, int* level = nullptr) const {
        // Starts with the node's own matrix and puts each ancestor's on the left while climbing.
        // The walk stops before the part's node, whose matrix places the part itself and must not
        // be counted for its contents.
        Matrix m = FromArray(m_scene.nodes[size_t(node)].matrix);
        int found = LevelOfName(m_scene.nodes[size_t(node)].name);
        const int partNode = m_parts[size_t(part)].node;
        int above = Parent(node);
        for (size_t steps = 0; above >= 0 && above != partNode && steps <= m_scene.nodes.size(); ++steps) {
            const SceneNode& a = m_scene.nodes[size_t(above)];
            m = Multiply(FromArray(a.matrix), m.data());
            // The first level met stays, so the name nearest to the node decides.
            if (found < 0) found = LevelOfName(a.name);
            above = Parent(above);
        }
        if (level) *level = std::max(found, 0);
        return m;
    }

    bool CollectParts() {
        const size_t count = m_scene.nodes.size();
        // All parts are listed before any is named or linked, because a part's parent may stand
        // later among the nodes than the part itself.
        for (size_t i = 0; i < count; ++i)
            if (IsPartNode(int(i))) {
                m_partOfNode[int(i)] = int(m_parts.size());
                PartInfo part;
                part.node = int(i);
                m_parts.push_back(part);
            }
        std::set<std::string> files;
        std::set<std::string> objects = {"root"}; // the names' hashes ignore case
        auto lower = [](std::string text) {
            for (char& c : text)
                c = char(std::tolower(uint8_t(c)));
            return text;
        };
        for (size_t p = 0; p < m_parts.size(); ++p) {
            PartInfo& part = m_parts[p];
            const SceneNode& node = m_scene.nodes[size_t(part.node)];
            if (p == 0) {
                part.objectName = "Root";
                part.local = Identity();
                if (!IsIdentity(FromArray(node.matrix)))
                    m_result.warnings.push_back("the root part's transform is left out: the file places the "
                                                "root part at the origin");
            } else {
                // Constraints and the game name a part by its object name: one of its own, not empty.
                part.objectName = Cut(node.name.empty() ? std::string("Part") : node.name, kNameField - 1);
                // Counts up until the name is free, starting again from the node's name: after
                // "Wing", a part "wing" becomes "wing_2", the next one "wing_3". The name is cut
                // further to make room for the suffix, so a clashing name of 63 characters keeps
                // 61 of them and gains "_2".
                for (int k = 2; objects.count(lower(part.objectName)); ++k) {
                    const std::string more = "_" + std::to_string(k);
                    part.objectName = Cut(node.name.empty() ? std::string("Part") : node.name,
                                          kNameField - 1 - more.size()) + more;
                }
                objects.insert(lower(part.objectName));
                if (part.objectName != node.name)
                    m_result.warnings.push_back(
                        "part " + node.name + " is named " + part.objectName +
                        (node.name.size() > kNameField - 1 ? ": the file's names hold 63 characters"
                                                           : ": a part's name must be its own and not empty"));
                part.parent = OwnerPartAbove(part.node);
                // Taken relative to the parent part, so the transforms of plain nodes between the
                // two are included.
                part.local = InPart(part.node, part.parent);
            }
            // 59 characters and ".3db" make 63, the same limit as for object names. The root's
            // file is named after its node, although its object name is fixed.
            std::string file = Cut(p == 0 ? node.name.empty() ? "Root" : node.name : part.objectName, 59);
            // File names are unique whatever their case: a part's folder is found by its file name.
            for (int k = 2; files.count(lower(file) + ".3db"); ++k) {
                const std::string more = "_" + std::to_string(k);
                file = Cut(file, 59 - more.size()) + more;
            }
            files.insert(lower(file) + ".3db");
            part.fileName = file + ".3db";
        }
        m_result.parts = int(m_parts.size());
        return true;
    }

    bool CollectGeometry() {
        // The first pass sorts the nodes' contents by owning part and level; geometry is built in
        // the second, when all the meshes of a level are known.
        for (size_t i = 0; i < m_scene.nodes.size(); ++i) {
            const SceneNode& node = m_scene.nodes[i];
            if (node.isHull) continue;
            const bool isPart = m_partOfNode.count(int(i)) > 0;
            // A hardpoint belongs to the nearest part above it. Its frame is kept relative to that
            // part, and meshes on the hardpoint's node are not used.
            if (node.isHardpoint && !isPart) {
                const int part = OwnerPartAbove(int(i));
                m_parts[size_t(part)].hardpoints.emplace_back(int(i), InPart(int(i), part));
                continue;
            }
            if (node.meshes.empty()) continue;
            const int part = isPart ? m_partOfNode.at(int(i)) : OwnerPart(int(i));
            int level = 0;
            // Meshes on the part's own node need no transform and count as level 0; those on nodes
            // below it take the level from the names on the way up.
            const Matrix transform = isPart ? Identity() : InPart(int(i), part, &level);
            for (int m : node.meshes) {
                if (m < 0 || size_t(m) >= m_scene.meshes.size()) continue;
                const SceneMesh& mesh = m_scene.meshes[size_t(m)];
                // Line meshes become the part's wire regardless of their level, as a part has a
                // single wire.
                if (mesh.primitive == SceneMesh::Primitive::Lines)
                    m_parts[size_t(part)].wires.push_back(WirePiece{m, transform});
                else if (!mesh.indices.empty())
                    m_parts[size_t(part)].levelMeshes[level].emplace_back(m, transform);
            }
        }
        for (PartInfo& part : m_parts) {
            for (const auto& [l, meshes] : part.levelMeshes) {
                PartLevel level;
                // A level goes into one block and so has one vertex format: if one of its meshes
                // has colours or a second coordinate pair, all its vertices carry them. This is
                // settled before the block is chosen.
                for (const auto& [m, transform] : meshes) {
                    const SceneMesh& mesh = m_scene.meshes[size_t(m)];
                    level.colors = level.colors || mesh.hasColors;
                    if (mesh.hasUV2) level.pairs = 2;
                }
                for (const auto& [m, transform] : meshes)
                    AddMesh(m_scene, m_scene.meshes[size_t(m)], transform, level);
                if (level.meshes.empty()) continue;
                const std::string& name = m_scene.nodes[size_t(part.node)].name;
                // A level is never split between blocks, as its mesh reference names just one. The
                // test also has to come before the counts are narrowed to 16 bits; the clamped
                // mesh ranges of a level refused here are never used.
                if (level.vertices.size() > kLimit || IndexCount(level) > kLimit)
                    return Fail("part " + name + " holds " + std::to_string(level.vertices.size()) +
                                " vertices and " + std::to_string(IndexCount(level)) + " indices at level " +
                                std::to_string(l) + ": a part's level holds at most 65535 of each");
                part.levels.emplace(l, std::move(level));
            }
        }
        return true;
    }

    // Each part's level into the last block of its level and format, or a new one where it would pass 65535
    // vertices or indices.
    bool AssignBlocks() {
        std::map<std::pair<int, uint16_t>, int> open; // (level, format) -> block
        for (PartInfo& part : m_parts) {
            for (auto& [l, level] : part.levels) {
                const uint16_t flags = MeshFormat(true, level.colors, level.pairs);
                const auto key = std::make_pair(l, flags);
                auto found = open.find(key);
                if (found != open.end()) {
                    // The sums are tested before anything is appended. A block of 60000 vertices
                    // takes a level of 5535 more, but 5536 start a new block.
                    const MeshBlockContent& c = m_blocks[size_t(found->second)].content;
                    if (c.vertices.size() + level.vertices.size() > kLimit ||
                        (c.triangles.size() + level.triangles.size()) * 3 > kLimit ||
                        c.meshes.size() + level.meshes.size() > kLimit)
                        found = open.end();
                }
                if (found == open.end()) {
                    Block block;
                    block.level = l;
                    block.flags = flags;
                    block.serial = ++m_serials[key];
                    block.content.flags = flags;
                    // Level, format and serial number are in the name to keep blocks, and thus
                    // their hashes, apart. For a model "ship", level 0 and flags 0x112, the first
                    // block is "ship.lod0-112.vms" and the second "ship_2.lod0-112.vms".
                    block.name = m_name + (block.serial > 1 ? "_" + std::to_string(block.serial) : "") + ".lod" +
                                 std::to_string(l) + "-" + FormatText(flags) + ".vms";
                    block.id = NameHash(block.name.c_str());
                    m_blocks.push_back(std::move(block));
                    // Replaces the full block as the open one of its level and format. Later parts
                    // are tried against the new block alone, even where the old one would still
                    // have room for them.
                    found = open.insert_or_assign(key, int(m_blocks.size()) - 1).first;
                }
                // Looked up here, after a possible push_back, which may move the blocks and would
                // leave an earlier reference dangling.
                Block& block = m_blocks[size_t(found->second)];
                MeshBlockContent& c = block.content;
                // The part's place in the block is the block's size before appending; taken
                // afterwards it would point past the part's own data.
                const uint16_t startMesh = uint16_t(c.meshes.size());
                const uint16_t startVertex = uint16_t(c.vertices.size());
                c.meshes.insert(c.meshes.end(), level.meshes.begin(), level.meshes.end());
                c.triangles.insert(c.triangles.end(), level.triangles.begin(), level.triangles.end());
                c.vertices.insert(c.vertices.end(), level.vertices.begin(), level.vertices.end());
                level.block = found->second;
                if (!MeshRefFor(c, block.id, startMesh, uint16_t(level.meshes.size()), startVertex, level.ref))
                    return Fail("the mesh reference of part " + m_scene.nodes[size_t(part.node)].name +
                                " does not fit its block");
            }
        }
        return true;
    }

    // The part's wire as segments into the vertices of one of its level's blocks: the first level whose
    // vertices hold every end exactly, else within 1e-4, else a block of the wire's own positions.
    void MakeWire(PartInfo& part) {
        if (part.wires.empty()) return;
        std::vector<float> positions;
        std::vector<uint32_t> indices;
        for (const WirePiece& piece : part.wires) {
            const SceneMesh& mesh = m_scene.meshes[size_t(piece.mesh)];
            const size_t n = mesh.vertexCount();
            // Several line meshes are joined into one list. The base shifts a piece's indices
            // behind the vertices of the pieces already added.
            const uint32_t base = uint32_t(positions.size() / 3);
            const bool moved = !IsIdentity(piece.transform);
            for (size_t v = 0; v < n; ++v) {
                float p[3];
                if (moved)
                    TransformPoint(piece.transform, &mesh.positions[v * 3], p);
                else
                    std::memcpy(p, &mesh.positions[v * 3], sizeof p);
                positions.insert(positions.end(), p, p + 3);
            }
            // Takes the indices in pairs. A segment with an end outside the mesh is dropped whole,
            // and so is an odd last index, so the list keeps an even length.
            for (size_t k = 0; k + 1 < mesh.indices.size(); k += 2)
                if (mesh.indices[k] < n && mesh.indices[k + 1] < n) {
                    indices.push_back(base + mesh.indices[k]);
                    indices.push_back(base + mesh.indices[k + 1]);
                }
        }
        const std::string& name = m_scene.nodes[size_t(part.node)].name;
        if (indices.empty()) return;
        // The wire is an extra: too large a one is left out with a warning and the model is still
        // written.
        if (indices.size() > kLimit) {
            m_result.warnings.push_back("wireframe of part " + name + " left out: more than 65535 indices");
            return;
        }
        // All levels are tried for exact matches before the tolerance is allowed at all, so an
        // exact match in a coarse level wins over an approximate one in the finest.
        for (bool exact : {true, false}) {
            for (const auto& [l, level] : part.levels) {
                const Block& block = m_blocks[size_t(level.block)];
                // The part's vertices are a stretch of a shared block, so the search starts at its
                // first vertex and the ends found count from there.
                const CMPVertex* first = block.content.vertices.data() + level.ref.startVertex;
                std::vector<uint16_t> ends;
                if (!MatchWire(positions, indices, first, level.ref.vertexCount, exact, ends)) continue;
                part.wireData = WireData(block.id, level.ref.startVertex, ends);
                ++m_result.wires;
                return;
            }
        }
        // A block of the wire's positions alone.
        Block block;
        block.level = -1;
        block.flags = kMeshPosition;
        block.content.flags = kMeshPosition;
        // From position in the gathered list to vertex in the new block, so that an end shared by
        // several segments is stored once.
        std::map<uint32_t, uint16_t> used;
        std::vector<uint16_t> ends;
        for (uint32_t i : indices) {
            auto found = used.find(i);
            if (found == used.end()) {
                if (block.content.vertices.size() >= kLimit) {
                    m_result.warnings.push_back("wireframe of part " + name + " left out: more than 65535 vertices");
                    return;
                }
                CMPVertex vertex;
                std::memset(&vertex, 0, sizeof vertex);
                std::memcpy(vertex.fPosition, &positions[size_t(i) * 3], sizeof vertex.fPosition);
                found = used.emplace(i, uint16_t(block.content.vertices.size())).first;
                block.content.vertices.push_back(vertex);
            }
            ends.push_back(found->second);
        }
        // A single part's block does not name "Root": the plug-in searches that part's hardpoints from the
        // first node whose name holds it.
        const bool single = m_parts.size() == 1 && !m_compound;
        // A part's object name is its own, which gives each wire block a different name:
        // "ship.Wing.wire.vms" for the part "Wing" of "ship", or "ship.wire.vms" for a single
        // part.
        block.name = m_name + (single ? std::string() : "." + part.objectName) + ".wire.vms";
        block.id = NameHash(block.name.c_str());
        // The offset is 0 because the block holds nothing but this wire's vertices.
        part.wireData = WireData(block.id, 0, ends);
        m_blocks.push_back(std::move(block));
        ++m_result.wires;
    }

    // The part vertex of each wire end: the first of the same position (exact), or the nearest within
    // 1e-4, found through a grid of cells of that size.
    static bool MatchWire(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                          const CMPVertex* vertices, size_t count, bool exact, std::vector<uint16_t>& ends) {
        using Cell = std::array<int64_t, 3>;
        struct CellHash {
            size_t operator()(const Cell& c) const {
                return size_t(uint64_t(c[0]) * 0x9E3779B97F4A7C15ull ^ uint64_t(c[1]) * 0xC2B2AE3D27D4EB4Full ^
                              uint64_t(c[2]) * 0x165667B19E3779F9ull);
            }
        };
        auto cellOf = [](const float* p, Cell& cell) {
            for (int c = 0; c < 3; ++c) {
                const double q = std::floor(double(p[c]) / double(kWireTolerance));
                // Written as a negated comparison to refuse NaN along with infinite and huge
                // values, for which the conversion to a 64-bit integer would be undefined.
                if (!(std::fabs(q) < 1e15)) return false;
                cell[size_t(c)] = int64_t(q);
            }
            return true;
        };
        // Depending on the pass just one of the two is filled: positions by their bit patterns, or
        // vertices by grid cell.
        std::map<std::array<uint32_t, 3>, uint16_t> byBits;
        std::unordered_map<Cell, std::vector<uint16_t>, CellHash> grid;
        for (size_t v = 0; v < count; ++v) {
            if (exact) {
                std::array<uint32_t, 3> bits;
                std::memcpy(bits.data(), vertices[v].fPosition, sizeof bits);
                // emplace keeps the entry already there, so among vertices at the same position
                // the first one is taken. Comparing bits tells 0 from -0; such a pair has to wait
                // for the pass with tolerance.
                byBits.emplace(bits, uint16_t(v));
            } else {
                Cell cell;
                // A part vertex whose position fits no cell is left out of the search; it does not
                // make the match fail.
                if (cellOf(vertices[v].fPosition, cell)) grid[cell].push_back(uint16_t(v));
            }
        }
        // Wire ends repeat where segments meet, and remembering the result spares a second search
        // for the same one.
        std::unordered_map<uint32_t, uint16_t> matched; // wire vertex -> part vertex
        for (uint32_t i : indices) {
            auto found = matched.find(i);
            if (found == matched.end()) {
                const float* p = &positions[size_t(i) * 3];
                int best = -1;
                if (exact) {
                    std::array<uint32_t, 3> bits;
                    std::memcpy(bits.data(), p, sizeof bits);
                    const auto hit = byBits.find(bits);
                    if (hit != byBits.end()) best = hit->second;
                } else {
                    Cell cell;
                    if (!cellOf(p, cell)) return false;
                    // Distances are compared squared, which avoids roots. The starting value makes
                    // the limit itself exclusive: a vertex exactly 1e-4 away is not taken.
                    double bestDistance = double(kWireTolerance) * kWireTolerance;
                    for (int64_t dx = -1; dx <= 1; ++dx)
                        for (int64_t dy = -1; dy <= 1; ++dy)
                            for (int64_t dz = -1; dz <= 1; ++dz) {
                                // Cells are as wide as the tolerance, so a vertex within reach
                                // lies in the end's own cell or one of the 26 around it. Looking
                                // in the own cell alone would miss a close vertex just across a
                                // border.
                                const auto hit = grid.find(Cell{cell[0] + dx, cell[1] + dy, cell[2] + dz});
                                if (hit == grid.end()) continue;
                                for (uint16_t v : hit->second) {
                                    double d = 0;
                                    for (int c = 0; c < 3; ++c) {
                                        const double e = double(vertices[v].fPosition[c]) - p[c];
                                        d += e * e;
                                    }
                                    // Of two vertices equally near, the lower number wins, which
                                    // makes the result independent of the order in which the cells
                                    // are visited.
                                    if (d < bestDistance || (d == bestDistance && best >= 0 && v < best))
                                        bestDistance = d, best = v;
                                }
                            }
                }
                // One end without a partner rejects the whole level, as a wire can refer to only
                // one block. The caller uses a fresh list for each try, so ends already added do
                // no harm.
                if (best < 0) return false;
                found = matched.emplace(i, uint16_t(best)).first;
            }
            ends.push_back(found->second);
        }
        return true;
    }

    // The "VWireData" leaf: header size, block id, the part's first vertex in the block, the vertices used,
    // the index count, the highest end + 1; then the ends counted from that first vertex.
    static std::vector<uint8_t> WireData(uint32_t blockId, uint16_t offset, const std::vector<uint16_t>& ends) {
        // For the ends 0, 5, 2, 5 the header gets 3 vertices used, 4 indices and 6 as the highest
        // end + 1.
        std::set<uint16_t> distinct(ends.begin(), ends.end());
        const uint16_t highest = ends.empty() ? 0 : *std::max_element(ends.begin(), ends.end());
        utfw::Bytes b;
        // The 16 is the header's own size in bytes: two 32-bit and four 16-bit values.
        b.U32(16).U32(blockId).U16(offset).U16(uint16_t(distinct.size())).U16(uint16_t(ends.size()));
        b.U16(uint16_t(std::min<size_t>(size_t(highest) + 1, kLimit)));
        for (uint16_t e : ends)
            b.U16(e);
        return b.bytes;
    }

    // The part's folder: its hardpoints, wire and meshes.
    std::vector<utfw::Node> PartContent(const PartInfo& part) const {
        std::vector<utfw::Node> content;
        if (!part.hardpoints.empty()) {
            // Hardpoints are split by kind into two folders, and a folder that stayed empty is not
            // written.
            utfw::Node fixed = utfw::Folder("Fixed"), revolute = utfw::Folder("Revolute");
            for (const auto& [node, frame] : part.hardpoints) {
                const SceneNode& n = m_scene.nodes[size_t(node)];
                (n.hardpoint.revolute ? revolute : fixed).Add(HardpointFolder(n, frame));
            }
            utfw::Node hardpoints = utfw::Folder("Hardpoints");
            if (!fixed.children.empty()) hardpoints.Add(std::move(fixed));
            if (!revolute.children.empty()) hardpoints.Add(std::move(revolute));
            content.push_back(std::move(hardpoints));
        }
        if (!part.wireData.empty())
            content.push_back(utfw::Folder("VMeshWire", {utfw::Leaf("VWireData", part.wireData)}));
        auto meshPart = [](const PartLevel& level) {
            return utfw::Folder("VMeshPart", {utfw::Leaf("VMeshRef", EncodeMeshRef(level.ref))});
        };
        const SceneNode& node = m_scene.nodes[size_t(part.node)];
        // The plain form is for a part that has level 0 alone and no distances of its own. A sole
        // level other than 0, or given distances, need the folder of levels to be expressed.
        if (part.levels.size() == 1 && part.levels.begin()->first == 0 && node.lodRanges.empty()) {
            content.push_back(meshPart(part.levels.begin()->second));
        } else if (!part.levels.empty()) {
            utfw::Node multi = utfw::Folder("MultiLevel");
            for (const auto& [l, level] : part.levels)
                multi.Add(utfw::Folder("Level" + std::to_string(l), {meshPart(level)}));
            utfw::Bytes ranges;
            // Counts up to the highest level number, not the number of levels present. With levels
            // 0 and 2 alone that is three levels and so four distances, which keeps the distances
            // in step with the level numbers.
            for (float d : LevelRanges(node, part.levels.rbegin()->first + 1))
                ranges.F32(d);
            multi.Add(utfw::Leaf("Switch2", ranges.bytes));
            content.push_back(std::move(multi));
        }
        // A folder without children would read as none: its part's search would run over the whole file.
        if (content.empty()) content.push_back(utfw::Folder("Hardpoints"));
        return content;
    }

    // One leaf for each kind of joint, with the records of its parts one after another. The root
    // has no parent and no record; a kind without parts gets no leaf.
    utfw::Node Constraints() const {
        struct Kind {
            const char* name;
            uint8_t kind;
        };
        static const Kind kKinds[] = {{"Fix", kJointFix},       {"Rev", kJointRev},     {"Pris", kJointPris},
                                      {"Sphere", kJointSphere}, {"Loose", kJointLoose}};
        utfw::Node cons = utfw::Folder("Cons");
        for (const Kind& k : kKinds) {
            utfw::Bytes b;
            for (size_t p = 1; p < m_parts.size(); ++p) {
                const PartInfo& part = m_parts[p];
                const JointInfo& joint = m_scene.nodes[size_t(part.node)].joint;
                // A part no constraint named is held fixed: every part but the root needs one.
                const uint8_t kind = joint.kind >= kJointFix && joint.kind <= kJointLoose ? joint.kind : uint8_t(kJointFix);
                if (kind != k.kind) continue;
                // A record begins with the parent's name, the part's name and the part's place in
                // the parent's frame. The names must be the final, possibly altered object names,
                // since the links are made by them.
                b.Raw(ConstraintName(m_parts[size_t(part.parent)].objectName));
                b.Raw(ConstraintName(part.objectName));
                Origin(b, part.local);
                // Fixed and loose parts end with the rotation, a record of 64 + 64 + 12 + 36 = 176
                // bytes. The other kinds have an offset before the rotation and their limits after
                // it.
                if (kind == kJointFix || kind == kJointLoose) {
                    Rotation(b, part.local);
                    continue;
                }
                b.Floats({joint.offset[0], joint.offset[1], joint.offset[2]});
                Rotation(b, part.local);
                if (kind == kJointSphere) {
                    for (float limit : joint.limits)
                        b.F32(limit);
                } else {
                    // Revolute and prismatic joints move about or along one axis, so they take the
                    // axis and just the first pair of limits; a sphere joint writes its limits
                    // without an axis.
                    b.Floats({joint.axis[0], joint.axis[1], joint.axis[2], joint.limits[0], joint.limits[1]});
                }
            }
            if (!b.bytes.empty()) cons.Add(utfw::Leaf(k.name, b.bytes));
        }
        return cons;
    }

    bool Encode() {
        // Blocks by level, then format, then as made; the wires' own blocks last.
        std::vector<size_t> order(m_blocks.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        // Sorts positions rather than the blocks, because the parts' levels hold positions in
        // m_blocks. The order in the file is free to differ, as the references written go by the
        // block's id.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const Block &x = m_blocks[a], &y = m_blocks[b];
            const int lx = x.level < 0 ? INT32_MAX : x.level, ly = y.level < 0 ? INT32_MAX : y.level;
            return std::make_tuple(lx, x.flags, x.serial) < std::make_tuple(ly, y.flags, y.serial);
        });
        std::set<uint32_t> ids;
        utfw::Node root = utfw::Folder("\\");
        if (!m_blocks.empty()) {
            utfw::Node library = utfw::Folder("VMeshLibrary");
            for (size_t i : order) {
                const Block& block = m_blocks[i];
                // A hash shared by two blocks would make references ambiguous, so the run fails
                // instead of writing such a file.
                if (!ids.insert(block.id).second)
                    return Fail("mesh data block " + block.name + " has the name hash of another block");
                std::string error;
                std::vector<uint8_t> data = EncodeMeshData(block.content, &error);
                // Empty data signals that the block could not be encoded; the reason comes back in
                // the error text.
                if (data.empty()) return Fail("mesh data block " + block.name + ": " + error);
                library.Add(utfw::Folder(block.name, {utfw::Leaf("VMeshData", std::move(data))}));
            }
            root.Add(std::move(library));
        }
        // Animations address parts by object name, so the targets pass on the names as written,
        // not those of the nodes.
        std::vector<AnimationTarget> targets; // the root among them: it has no joint to move
        for (const PartInfo& part : m_parts)
            targets.push_back({part.node, part.objectName,
                               part.parent >= 0 ? m_parts[size_t(part.parent)].objectName : std::string()});
        utfw::Node animation = AnimationFolder(m_scene, targets, m_result.warnings);
        if (!animation.children.empty()) {
            m_result.animations = int(animation.children[0].children.size()); // Animation/Script/<name>
            root.Add(std::move(animation));
        }
        m_result.blocks = int(m_blocks.size());
        // A lone part is still written as a compound when the options ask for it.
        m_result.compound = m_parts.size() > 1 || m_compound;
        // The single part's folders go straight into the root of the tree. The empty "Hardpoints"
        // folder, a placeholder needed inside a compound's part folders, is dropped.
        if (!m_result.compound) {
            for (utfw::Node& n : PartContent(m_parts[0]))
                if (!(n.name == "Hardpoints" && n.children.empty())) root.Add(std::move(n));
        } else {
            utfw::Node cmpnd = utfw::Folder("Cmpnd");
            cmpnd.Add(Constraints());
            for (size_t p = 1; p < m_parts.size(); ++p) {
                const PartInfo& part = m_parts[p];
                utfw::Bytes index;
                // The index is the part's position in m_parts: the root has 0 and the others count
                // from 1 in node order.
                index.U32(uint32_t(p));
                cmpnd.Add(utfw::Folder("Part_" + part.objectName, {utfw::TextLeaf("File name", part.fileName),
                                                                  utfw::Leaf("Index", index.bytes),
                                                                  utfw::TextLeaf("Object name", part.objectName)}));
            }
            utfw::Bytes index;
            index.U32(0);
            cmpnd.Add(utfw::Folder("Root", {utfw::TextLeaf("File name", m_parts[0].fileName),
                                            utfw::Leaf("Index", index.bytes),
                                            utfw::TextLeaf("Object name", "Root")}));
            // The part list comes first, then one folder for each part under its file name, which
            // is what ties the "File name" entries above to the contents.
            root.Add(std::move(cmpnd));
            for (const PartInfo& part : m_parts)
                root.Add(utfw::Folder(part.fileName, PartContent(part)));
        }
        m_result.bytes = utfw::Write(root);
        m_result.ok = true;
        return true;
    }

    // Scene and result are held by reference and must outlive the writer.
    const Scene& m_scene;
    ModelWriteResult& m_result;
    std::string m_name;
    bool m_compound = false;
    // Complete after CollectParts and not added to later, so positions in it can serve as parent
    // links and as indices in the file.
    std::vector<PartInfo> m_parts;
    std::map<int, int> m_partOfNode; // part node -> position in m_parts
    // Referred to by position, as wires may still add blocks after the levels have been placed.
    std::vector<Block> m_blocks;
    // The last serial number given out for a level and format. It outlasts the open block, so
    // names keep counting up.
    std::map<std::pair<int, uint16_t>, int> m_serials;
};

} // namespace

// Applies the writer's own test for parts to the nodes after the first, which is the root in any
// case. True therefore means that the scene gives more than one part and is written as a compound
// without the option.
bool IsCompoundScene(const Scene& scene) {
    for (size_t i = 1; i < scene.nodes.size(); ++i)
        if (scene.nodes[i].isPart && !scene.nodes[i].isHardpoint && !scene.nodes[i].isHull) return true;
    return false;
}

ModelWriteResult WriteModelFile(const Scene& scene, const ModelWriteOptions& options) {
    ModelWriteResult result;
    Writer writer(scene, options, result);
    // A failed run leaves no bytes behind, while the error and the warnings gathered so far stay
    // in the result.
    if (!writer.Run()) {
        result.ok = false;
        result.bytes.clear();
    }
    return result;
}

// Undoes the conversion to degrees so that a limit survives the way to a scene and back. Rounding
// can make the plain conversion miss by a step, so the two floats on either side are tried too.
float HardpointRadians(float degrees) {
    // An infinite or undefined limit has no counterpart and is written as 0.
    if (!std::isfinite(degrees)) return 0;
    // SceneBuilder's degrees: float(radians * 180 / pi) in double precision.
    auto back = [](float r) { return float(double(r) * (180.0 / kPi)); };
    const float nearest = float(double(degrees) * (kPi / 180.0));
    const float up = std::nextafter(nearest, INFINITY), down = std::nextafter(nearest, -INFINITY);
    // The nearest value comes first and is usually the answer: 180 gives 3.1415927, which converts
    // back to exactly 180. If none of the five reproduces the degrees, the nearest is returned.
    for (float candidate : {nearest, up, down, std::nextafter(up, INFINITY), std::nextafter(down, -INFINITY)})
        if (back(candidate) == degrees) return candidate;
    return nearest;
}

} // namespace conv
