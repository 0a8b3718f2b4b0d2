#include "convert/scene_builder.h"

#include "fw/file_system.h"
#include "fw/utf8_text.h"
#include "fw/work_counter.h"
#include "host/transfer.h"
#include "model/decoders.h"
#include "model/part_meshes.h"
#include "utf/find_many.h"
#include "utf/leaf_data.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <climits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace conv {

namespace {

// Bits of a mesh's vertex format; the number of its texture-coordinate pairs sits in bits 8 to 11.
constexpr uint32_t kNormalFlag = 0x010, kColorFlag = 0x040;

// NaN and infinities become 0. Vertex keys are compared bit by bit, so -0 and 0, equal as numbers,
// would otherwise split one vertex in two.
float Finite(float v) {
    return std::isfinite(v) ? v + 0.0f : 0.0f;
} // + 0 turns -0 into 0

// The float's representation, so that keys can be hashed and compared as integers: 1.0f gives
// 0x3F800000. Copying the bytes keeps to the aliasing rules, which a pointer cast would break.
uint32_t Bits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}

void Cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Unit length in place; false when the vector has no usable length.
bool Normalize(float v[3]) {
    // Summed in double, as squares of large floats overflow single precision: 1e30 squared is
    // 1e60.
    const double length = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    // Written as a negated comparison so that a NaN length fails too. The vector is left as it
    // was, and the caller has to supply a substitute.
    if (!(length > 1e-12) || !std::isfinite(length)) return false;
    for (int i = 0; i < 3; ++i)
        v[i] = float(v[i] / length);
    return true;
}

// The cross product of the two edges from the first corner, so its direction follows the winding:
// (0,0,0), (1,0,0), (0,1,0) gives (0,0,1). It is not of unit length, and is zero for a triangle
// without area.
void FaceNormal(const float p[3][3], float out[3]) {
    float e1[3], e2[3];
    for (int i = 0; i < 3; ++i) {
        e1[i] = p[1][i] - p[0][i];
        e2[i] = p[2][i] - p[0][i];
    }
    Cross(e1, e2, out);
}

bool NearlyEqual(const float a[16], const float b[16]) {
    for (int i = 0; i < 16; ++i) {
        // The tolerance is absolute for values up to 1 and relative above: translations near 1000
        // may differ by 0.1. A NaN on either side counts as a difference.
        const float scale = std::max({1.0f, std::fabs(a[i]), std::fabs(b[i])});
        if (!(std::fabs(a[i] - b[i]) <= 1e-4f * scale)) return false;
    }
    return true;
}

// The inverse of an affine transform (rows in order, translation in the fourth column); the identity when
// its 3 x 3 part cannot be inverted.
void InvertAffine(const float m[16], float out[16]) {
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], k = m[10];
    const double det = a * (e * k - f * h) - b * (d * k - f * g) + c * (d * h - e * g);
    // Set before the test, so a matrix that cannot be inverted leaves the identity. The
    // translation of m is still read below, so out must not be the same array as m.
    SetIdentity(out);
    if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) return;
    // The transposed cofactors over the determinant, in double to limit the loss where the
    // products nearly cancel.
    const double r[9] = {(e * k - f * h) / det, (c * h - b * k) / det, (b * f - c * e) / det,
                         (f * g - d * k) / det, (a * k - c * g) / det, (c * d - a * f) / det,
                         (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
    for (int row = 0; row < 3; ++row) {
        double t = 0;
        for (int col = 0; col < 3; ++col) {
            out[row * 4 + col] = float(r[row * 3 + col]);
            // The inverse's translation is the original one, negated and taken through the
            // inverted 3 x 3 part: with a scale of 2 and a translation of 4 along x it is -(0.5 *
            // 4) = -2.
            t -= r[row * 3 + col] * m[col * 4 + 3];
        }
        out[row * 4 + 3] = float(t);
    }
}

// The name of the document's hardpoint `index`: its node's whole name, where the decoder kept the node
// and the record's (cut) name begins it, else the record's.
std::string HardpointName(const CMPDocument& document, int index) {
    const HPNode& hardpoint = document.hardpoints[index];
    // The first two characters are the plug-in's prefixes (compound or single model, revolute or not).
    const size_t length = strnlen(hardpoint.szName, sizeof hardpoint.szName);
    std::string name = length > 2 ? std::string(hardpoint.szName + 2, length - 2) : std::string();
    const UTFNodeTable* nodes = document.nodes.get();
    if (nodes && size_t(index) < document.hardpointNodes.size()) {
        const int32_t at = document.hardpointNodes[size_t(index)];
        if (at > 0 && size_t(at) < nodes->size()) {
            const std::string full((*nodes)[size_t(at)].name);
            if (full.size() > name.size() && full.compare(0, name.size(), name) == 0) return full;
        }
    }
    return name;
}

// The object name, or the file name where the object name is empty. Both are fixed arrays read up
// to their size, so neither needs a terminator.
std::string PartNodeName(const VMeshRef& part) {
    const size_t length = strnlen(part.szObjectName, sizeof part.szObjectName);
    if (length) return std::string(part.szObjectName, length);
    return std::string(part.szFileName, strnlen(part.szFileName, sizeof part.szFileName));
}

// Level 0 adds nothing, level 2 adds "$lod2".
std::string LevelSuffix(int level) {
    return level > 0 ? "$lod" + std::to_string(level) : std::string();
}

// The document's material of a mesh, found in a library or not; -1 for none.
int MaterialOf(const CMPDocument& document, const CMPMesh& mesh) {
    // An id of 0 means the mesh names no material, whatever its index says; an index past the end
    // of the materials counts as none too.
    return mesh.nMaterialId != 0 && mesh.nMaterialIndex < document.materials.GetSize() ? mesh.nMaterialIndex
                                                                                       : -1;
}

bool EndsWith(const std::string& text, const char* end) {
    const size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

} // namespace

namespace {

// Mixes the eleven words of a vertex key: ten in five pairs, then the last, the colour, by itself.
// The upper half of the product is returned, because multiplication carries bits upwards and the
// low bits are mixed least.
uint32_t KeyHash(const uint32_t (&bits)[11]) {
    // Two words a step, each step's product folded back.
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 10; i += 2) {
        h = (h ^ (uint64_t(bits[i]) | uint64_t(bits[i + 1]) << 32)) * 0xFF51AFD7ED558CCDull;
        // Brings the well mixed high bits back down, so that they take part in the low bits of the
        // next product as well.
        h ^= h >> 29;
    }
    h = (h ^ bits[10]) * 0xC4CEB9FE1A85EC53ull;
    return uint32_t(h >> 32);
}

} // namespace

// Finds the number of the vertex with this key, or gives the key the next free number. The table
// uses open addressing with linear probing. A slot holds the hash in its upper half and the vertex
// number plus 1 in its lower half, so that 0 can mean empty: vertex 5 with hash 0xABCD is stored
// as 0x0000ABCD00000006.
uint32_t MeshBuilder::VertexOf(const Key& key) {
    // Grown before the search, so the table is at most half full: 64 slots hold 32 keys, and the
    // next call doubles them. The free slots are what ends the probing loop below, and the first
    // call makes the table.
    if ((m_keys.size() + 1) * 2 > m_slots.size()) GrowSlots();
    const uint32_t hash = KeyHash(key.bits);
    // A mask can stand in for a remainder because the size is a power of two: 64, then doubled.
    const size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const uint64_t slot = m_slots[i];
        if (slot == 0) {
            const uint32_t vertex = uint32_t(m_keys.size());
            m_keys.push_back(key);
            m_slots[i] = uint64_t(hash) << 32 | (uint64_t(vertex) + 1);
            return vertex;
        }
        const uint32_t vertex = uint32_t(slot) - 1;
        // The stored hash is compared first, so a key is fetched only where the hashes agree.
        // Equal hashes do not prove equal keys, hence the full comparison.
        if (uint32_t(slot >> 32) == hash && std::memcmp(m_keys[vertex].bits, key.bits, sizeof key.bits) == 0)
            return vertex;
    }
}

// Doubles the table and puts every entry in its place again by the hash kept in its slot, without
// reading the keys. The entries are distinct already, so finding an empty slot is enough. The size
// has to stay a power of two for the masks.
void MeshBuilder::GrowSlots() {
    std::vector<uint64_t> slots(std::max<size_t>(64, m_slots.size() * 2), 0);
    const size_t mask = slots.size() - 1;
    for (uint64_t slot : m_slots) {
        if (slot == 0) continue;
        size_t i = size_t(slot >> 32) & mask;
        while (slots[i] != 0)
            i = (i + 1) & mask;
        slots[i] = slot;
    }
    m_slots.swap(slots);
}

MeshBuilder::MeshBuilder(std::string name, uint32_t vertexFormat) {
    m_mesh.name = std::move(name);
    m_mesh.hasNormals = (vertexFormat & kNormalFlag) != 0;
    // Format 0x212, for example, has normals, no colours and 2 pairs, so both texture-coordinate
    // sets are kept; with 3 pairs only the first is.
    const uint32_t pairs = (vertexFormat >> 8) & 0xF;
    m_mesh.hasUVs = pairs >= 1;
    // The decoder keeps a second set where the format's pairs come in twos (two sets, or four).
    m_mesh.hasUV2 = pairs >= 2 && pairs % 2 == 0;
    m_mesh.hasColors = (vertexFormat & kColorFlag) != 0;
}

// Adds one triangle: works out its corners, replaces unusable normals and appends three vertex
// numbers. A null transform takes the corners as stored; otherwise the first three rows of the
// matrix are applied. Triangles without area are kept.
void MeshBuilder::AddTriangle(const CMPVertex* corners[3], const float* transform) {
    float p[3][3];
    // All three positions come first, because a corner with an unusable normal needs the whole
    // triangle for a face normal.
    for (int k = 0; k < 3; ++k) {
        const float* q = corners[k]->fPosition;
        for (int i = 0; i < 3; ++i)
            p[k][i] = Finite(transform ? transform[i * 4] * q[0] + transform[i * 4 + 1] * q[1] +
                                             transform[i * 4 + 2] * q[2] + transform[i * 4 + 3]
                                       : q[i]);
    }
    float face[3] = {0, 0, 1};
    bool faceKnown = false;
    for (int k = 0; k < 3; ++k) {
        const CMPVertex& corner = *corners[k];
        float n[3] = {0, 0, 0}, uv[2] = {0, 0}, uv2[2] = {0, 0};
        uint32_t color = 0;
        if (m_mesh.hasNormals) {
            // The translation is left out, as a normal is a direction; a uniform scale is taken
            // out again by Normalize.
            for (int i = 0; i < 3; ++i)
                n[i] = Finite(transform ? transform[i * 4] * corner.fNormal[0] +
                                              transform[i * 4 + 1] * corner.fNormal[1] +
                                              transform[i * 4 + 2] * corner.fNormal[2]
                                        : corner.fNormal[i]);
            if (!Normalize(n)) {
                // Worked out at most once per triangle, and from the transformed positions, so it
                // is already in the frame of the output. A triangle without area gets +z, so that
                // each normal written has unit length.
                if (!faceKnown) {
                    FaceNormal(p, face);
                    if (!Normalize(face)) face[0] = 0, face[1] = 0, face[2] = 1;
                    faceKnown = true;
                }
                std::memcpy(n, face, sizeof n);
            }
        }
        if (m_mesh.hasUVs)
            for (int i = 0; i < 2; ++i)
                uv[i] = Finite(corner.fUV[i]);
        if (m_mesh.hasUV2)
            for (int i = 0; i < 2; ++i)
                uv2[i] = Finite(corner.fUV2[i]);
        // Taken as one word with alpha on top: 0xFF102030 is written below as 0x10, 0x20, 0x30,
        // 0xFF.
        if (m_mesh.hasColors) color = corner.nColor;
        // Attributes the mesh lacks stay 0 here and so cannot keep vertices apart. The normals get
        // another + 0 because normalizing, and the face normal, can produce a -0 after Finite has
        // run.
        const Key key{{Bits(p[k][0]), Bits(p[k][1]), Bits(p[k][2]), Bits(uv[0]), Bits(uv[1]),
                       Bits(n[0] + 0.0f), Bits(n[1] + 0.0f), Bits(n[2] + 0.0f), Bits(uv2[0]), Bits(uv2[1]),
                       color}};
        const uint32_t vertex = VertexOf(key);
        // VertexOf hands out the count of known keys as a new number, and the positions still hold
        // one vertex less at that point, so equality marks a new vertex. Each new key must
        // therefore add exactly one position, and one entry to each other array in use, or the
        // numbering drifts.
        if (vertex == m_mesh.vertexCount()) { // a new vertex
            for (int i = 0; i < 3; ++i)
                m_mesh.positions.push_back(p[k][i]);
            if (m_mesh.hasNormals)
                for (int i = 0; i < 3; ++i)
                    m_mesh.normals.push_back(n[i]);
            if (m_mesh.hasUVs) m_mesh.uvs.push_back(uv[0]), m_mesh.uvs.push_back(uv[1]);
            if (m_mesh.hasUV2) m_mesh.uvs2.push_back(uv2[0]), m_mesh.uvs2.push_back(uv2[1]);
            // The block stores the colour as Direct3D does: blue, green, red, alpha from the lowest byte.
            if (m_mesh.hasColors)
                m_mesh.colors.insert(m_mesh.colors.end(), {uint8_t(color >> 16), uint8_t(color >> 8),
                                                           uint8_t(color), uint8_t(color >> 24)});
        }
        m_mesh.indices.push_back(vertex);
    }
}

// Keeps m_meshMaterial in step with the scene's meshes: entry i is the document material of mesh
// i, -1 for none. Code that adds a mesh in another way has to add an entry as well.
int SceneBuilder::AddMesh(SceneMesh mesh, int documentMaterial) {
    m_scene.meshes.push_back(std::move(mesh));
    m_meshMaterial.push_back(documentMaterial);
    return int(m_scene.meshes.size()) - 1;
}

void SceneBuilder::AddHardpoint(const CMPDocument& document, int index, int parentNode, const float matrix[16]) {
    const HPNode& hardpoint = document.hardpoints[index];
    const int node = m_scene.AddNode(parentNode, HardpointName(document, index), matrix);
    SceneNode& n = m_scene.nodes[size_t(node)];
    n.isHardpoint = true;
    n.hardpoint.revolute = hardpoint.bRevolute;
    if (hardpoint.bRevolute) {
        // Degrees as the file's radians give them, rounded to single precision: a file's 0.7853982 is 45.
        constexpr double kDegrees = 180.0 / 3.14159265358979323846;
        n.hardpoint.max = std::isfinite(hardpoint.fMaxRadians) ? float(hardpoint.fMaxRadians * kDegrees) : 0;
        n.hardpoint.min = std::isfinite(hardpoint.fMinRadians) ? float(hardpoint.fMinRadians * kDegrees) : 0;
        for (int i = 0; i < 3; ++i)
            n.hardpoint.axis[i] = Finite(hardpoint.fAxis[i]);
    }
}

namespace {

// The meshes of one part, one per mesh of its mesh reference, named `name`: (mesh, document material).
std::vector<std::pair<SceneMesh, int>> PartMeshes(const CMPDocument& document, int part,
                                                  const std::string& name) {
    // No transform is applied: the vertices stay in the part's own frame, and the node that
    // receives the meshes places them.
    std::vector<std::pair<SceneMesh, int>> out;
    std::unique_ptr<MeshBuilder> builder;
    int material = -1;
    // Closes the mesh in progress and drops it if it received no triangle. It runs at the start of
    // each mesh and once after the last, which no later mesh would close.
    auto finish = [&] {
        if (builder && builder->triangleCount() > 0) out.emplace_back(builder->Take(), material);
        builder.reset();
    };
    ForEachPartMesh(
        document, part,
        [&](uint32_t, const CMPMesh& mesh) {
            finish();
            // Set after finish, which still needs the material of the mesh before.
            material = MaterialOf(document, mesh);
            builder = std::make_unique<MeshBuilder>(name, mesh.nFlags);
        },
        [&](const CMPMesh&, const CMPVertex* corners[3]) { builder->AddTriangle(corners); });
    finish();
    return out;
}

// Cuts the parent links that the plug-in's walk, part by part in order, finds running into a loop: a part
// loses its parent when its chain runs into a loop and every part further along the chain (the loop's
// other parts) lies after it in the array, as then no part cut before it ends its chain.
void CutLoops(std::vector<int>& up) {
    const size_t n = up.size();
    constexpr int kNone = INT32_MAX;
    // Per part: 0 not reached, 1 on the path followed, 2 its chain ends, 3 its chain runs into a loop; and
    // for those in 3 the lowest position of the parts further along its chain.
    std::vector<uint8_t> state(n, 0);
    std::vector<int> lowestAfter(n, kNone), path;
    for (size_t i = 0; i < n; ++i) {
        path.clear();
        int a = int(i);
        while (a >= 0 && state[size_t(a)] == 0) {
            state[size_t(a)] = 1;
            path.push_back(a);
            a = up[size_t(a)];
        }
        size_t tail = path.size(); // the path's parts before a loop it closes
        if (a >= 0 && state[size_t(a)] == 1) {
            tail = size_t(std::find(path.begin(), path.end(), a) - path.begin());
            int lowest = kNone, second = kNone;
            for (size_t k = tail; k < path.size(); ++k) {
                const int p = path[k];
                if (p < lowest) second = lowest, lowest = p;
                else if (p < second) second = p;
            }
            for (size_t k = tail; k < path.size(); ++k) {
                state[size_t(path[k])] = 3;
                lowestAfter[size_t(path[k])] = path[k] == lowest ? second : lowest;
            }
        }
        for (size_t k = tail; k-- > 0;) {
            const int p = path[k], next = up[size_t(p)];
            if (next >= 0 && state[size_t(next)] == 3) {
                state[size_t(p)] = 3;
                lowestAfter[size_t(p)] = std::min(next, lowestAfter[size_t(next)]);
            } else {
                state[size_t(p)] = 2;
            }
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (state[i] == 3 && int(i) < lowestAfter[i]) up[i] = -1;
}

// Each part's level distances: the floats of the "MultiLevel\nSwitch2" leaf in its folder (the part's file
// node in a compound model, the root in a single one), empty where there is none.
std::vector<std::vector<float>> PartLevelRanges(const CMPDocument& document) {
    const int count = document.parts.GetSize();
    std::vector<std::vector<float>> ranges(static_cast<size_t>(count));
    const UTFNodeTable* nodes = document.nodes.get();
    if (!nodes || nodes->empty()) return ranges;
    std::vector<int32_t> folders(size_t(count), 0);
    if (FindNodeFrom(nodes, "Cmpnd", 1) >= 0) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i)
            names.emplace_back(document.parts[i].szFileName,
                               strnlen(document.parts[i].szFileName, sizeof document.parts[i].szFileName));
        folders = FindEachNamed(nodes, names, 0);
    }
    for (int i = 0; i < count; ++i) {
        const int32_t folder = folders[size_t(i)];
        if (!IsFolderWithChildren(nodes, folder)) continue;
        const int32_t found = FindNodeFrom(nodes, "MultiLevel\nSwitch2", (*nodes)[size_t(folder)].child);
        if (!IsNode(nodes, found) || !(*nodes)[size_t(found)].isLeaf || !(*nodes)[size_t(found)].data) continue;
        const LeafData leaf((*nodes)[size_t(found)]);
        std::vector<float>& out = ranges[size_t(i)];
        out.resize(leaf.size() / 4);
        if (!out.empty()) leaf.Floats(0, out.data(), out.size());
        for (float& v : out)
            v = Finite(v);
    }
    return ranges;
}

// The number of parents above each part of a forest of parent links.
std::vector<int> Depths(const std::vector<int>& up) {
    std::vector<int> depth(up.size(), -1), path;
    for (size_t i = 0; i < up.size(); ++i) {
        path.clear();
        int a = int(i);
        while (a >= 0 && depth[size_t(a)] < 0) {
            path.push_back(a);
            a = up[size_t(a)];
        }
        int d = a >= 0 ? depth[size_t(a)] : -1;
        for (size_t k = path.size(); k-- > 0;)
            depth[size_t(path[k])] = ++d;
    }
    return depth;
}

} // namespace

void SceneBuilder::AddParts(const CMPDocument& document, const SceneOptions& options) {
    const int count = document.parts.GetSize();
    if (count == 0) return;
    const VMeshRef* first = &document.parts[0];
    const size_t n = size_t(count);

    // Parent links; a part that is its own parent, or whose chain of parents runs into a loop, has none.
    std::vector<int> up(n, -1);
    for (int i = 0; i < count; ++i) {
        const VMeshRef* p = document.parts[i].pParent;
        if (p && p >= first && p < first + count && p != first + i) up[size_t(i)] = int(p - first);
    }
    CutLoops(up);
    // The root part: of the parts without parent the one named "Root", else the first.
    int root = -1;
    for (int i = 0; i < count && root < 0; ++i)
        if (up[size_t(i)] < 0 && fw::EqualsAnyCase(PartNodeName(document.parts[i]), "Root")) root = i;
    for (int i = 0; i < count && root < 0; ++i)
        if (up[size_t(i)] < 0) root = i;
    if (root < 0) root = 0;
    up[size_t(root)] = -1;
    // Parents before children, the root first.
    const std::vector<int> depth = Depths(up);
    std::vector<int> order(n);
    for (int i = 0; i < count; ++i)
        order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return std::make_pair(a != root, depth[size_t(a)]) < std::make_pair(b != root, depth[size_t(b)]);
    });

    // Each part's transform in the model by its chain of nodes must be the one the plug-in applies
    // (ComposePartMatrix); where it is not, or the part has no parent, it hangs from the root part with the
    // transform that gives it that placement.
    const std::vector<std::array<float, 16>> world = ComposePartMatrices(document);
    std::vector<std::array<float, 16>> local(n), chain(n);
    float rootInverse[16];
    SetIdentity(rootInverse);
    for (int i : order) {
        const float* composed = world[size_t(i)].data();
        std::memcpy(local[size_t(i)].data(), document.parts[i].fMatrix, sizeof(float) * 16);
        if (i == root) {
            std::memcpy(local[size_t(i)].data(), composed, sizeof(float) * 16);
            InvertAffine(composed, rootInverse);
        } else if (up[size_t(i)] >= 0) {
            float chained[16];
            MultiplyMatrix(world[size_t(up[size_t(i)])].data(), local[size_t(i)].data(), chained);
            if (!NearlyEqual(chained, composed)) up[size_t(i)] = -1;
        }
        if (i != root && up[size_t(i)] < 0) MultiplyMatrix(rootInverse, composed, local[size_t(i)].data());
    }

    // Made in that order: siblings, of one depth, keep the order of the parts array.
    std::vector<int> nodeOf(n, -1);
    std::vector<std::vector<float>> ranges = PartLevelRanges(document);
    for (int i : order) {
        const VMeshRef& part = document.parts[i];
        const int above = i == root            ? -1
                          : up[size_t(i)] >= 0 ? nodeOf[size_t(up[size_t(i)])]
                                               : nodeOf[size_t(root)];
        const int node = m_scene.AddNode(above, PartNodeName(part), local[size_t(i)].data());
        nodeOf[size_t(i)] = node;
        SceneNode& s = m_scene.nodes[size_t(node)];
        s.isPart = true;
        s.lodRanges = std::move(ranges[size_t(i)]);
        if (i != root) {
            s.joint.kind = part.nJointKind;
            for (int k = 0; k < 3; ++k) {
                s.joint.offset[k] = Finite(part.fJointOffset[k]);
                s.joint.axis[k] = Finite(part.fJointAxis[k]);
            }
            for (int k = 0; k < 6; ++k)
                s.joint.limits[k] = Finite(part.fJointLimits[k]);
        }
        m_nodeOfPart.emplace(part.nNameHash, node);
    }
    m_partNodes = nodeOf;

    if (options.meshes) {
        for (int i = 0; i < count; ++i) {
            const int node = nodeOf[size_t(i)];
            for (auto& [mesh, material] : PartMeshes(document, i, m_scene.nodes[size_t(node)].name))
                m_scene.nodes[size_t(node)].meshes.push_back(AddMesh(std::move(mesh), material));
        }
    }

    if (options.hardpoints) {
        for (int h = 0; h < document.hardpoints.GetSize(); ++h) {
            const HPNode& hardpoint = document.hardpoints[h];
            fw::CountWork(fw::Work::HardpointsVisited);
            if (hardpoint.nPart < 0 || hardpoint.nPart >= count) continue;
            const int partNode = nodeOf[size_t(hardpoint.nPart)];
            AddHardpoint(document, h, partNode, hardpoint.fMatrix);
            const int node = int(m_scene.nodes.size() - 1);
            const uint32_t hash = NameHash(m_scene.nodes[size_t(node)].name.c_str());
            m_hardpointOfPart.emplace(std::make_pair(partNode, hash), node);
            m_hardpointOfHash.emplace(hash, std::make_pair(node, hardpoint.nPart));
        }
    }
}

void SceneBuilder::AddLevel(const CMPDocument& document, int level) {
    if (m_scene.nodes.empty()) return;
    std::vector<std::array<float, 16>> world;
    for (int i = 0; i < document.parts.GetSize(); ++i) {
        const VMeshRef& part = document.parts[i];
        const std::string name = PartNodeName(part) + LevelSuffix(level);
        std::vector<std::pair<SceneMesh, int>> meshes = PartMeshes(document, i, name);
        if (meshes.empty()) continue;
        // Below its part's node, which places it; a part the first level lacks hangs from the root.
        const auto known = m_nodeOfPart.find(part.nNameHash);
        float local[16];
        if (known != m_nodeOfPart.end()) {
            SetIdentity(local);
        } else {
            if (world.empty()) world = ComposePartMatrices(document);
            float rootWorld[16], rootInverse[16];
            NodeWorldMatrix(m_scene, 0, rootWorld);
            InvertAffine(rootWorld, rootInverse);
            MultiplyMatrix(rootInverse, world[size_t(i)].data(), local);
        }
        const int node = m_scene.AddNode(known != m_nodeOfPart.end() ? known->second : 0, name, local);
        for (auto& [mesh, material] : meshes)
            m_scene.nodes[size_t(node)].meshes.push_back(AddMesh(std::move(mesh), material));
    }
}

namespace {

// The part of each object name hash: the first, as constraints find their parts.
std::unordered_map<uint32_t, int> PartsByHash(const CMPDocument& document) {
    std::unordered_map<uint32_t, int> parts;
    for (int i = document.parts.GetSize(); i-- > 0;)
        parts[document.parts[i].nNameHash] = i;
    return parts;
}

// Eight digits with leading zeros: 42 gives "0x0000002A", which fits the buffer with its
// terminator.
std::string IdName(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(id));
    return text;
}

int Find(const std::unordered_map<uint32_t, int>& map, uint32_t key) {
    const auto found = map.find(key);
    return found == map.end() ? -1 : found->second;
}

// x, y, z, w of the rotation by `angle` radians about the unit axis.
void AxisAngle(const float axis[3], float angle, float q[4]) {
    // A quaternion holds half the angle: a quarter turn about z gives about (0, 0, 0.7071,
    // 0.7071). The result has unit length only if the axis has.
    const float s = std::sin(angle / 2);
    q[0] = axis[0] * s;
    q[1] = axis[1] * s;
    q[2] = axis[2] * s;
    q[3] = std::cos(angle / 2);
}

} // namespace

int SceneBuilder::AddAnimations(const CMPDocument& document, std::vector<std::string>& warnings) {
    const std::unordered_map<uint32_t, int> partOf = PartsByHash(document);
    std::vector<SceneAnimation> scripts;
    std::vector<int> moved; // nodes any script moves, in the order first moved
    std::set<int> movedSet;
    for (const AnimationScript& script : document.animations.scripts) {
        SceneAnimation animation;
        animation.name = script.name;
        std::map<int, std::string> movedBy; // node: the joint map that moves it in this script
        for (const AnimationJointMap& map : script.jointMaps) {
            const std::string where = "animation \"" + script.name + "\": " + map.name;
            const AnimationChannel& channel = map.channel;
            if (!map.hasChannel || !channel.known || channel.frames.empty()) {
                warnings.push_back(where + " has no channel to play");
                continue;
            }
            const int part = Find(partOf, NameHash(map.child.c_str()));
            if (part < 0 || size_t(part) >= m_partNodes.size()) {
                warnings.push_back(where + " moves \"" + map.child + "\", which is no part");
                continue;
            }
            const int node = m_partNodes[size_t(part)];
            const auto before = movedBy.find(node);
            if (before != movedBy.end()) {
                // An animation moves a node's property by one channel only.
                warnings.push_back(where + " moves \"" + map.child + "\", which " + before->second +
                                   " moves already; passed over");
                continue;
            }
            const VMeshRef& joint = document.parts[part];
            float axis[3] = {joint.fJointAxis[0], joint.fJointAxis[1], joint.fJointAxis[2]};
            if (axis[0] == 0 && axis[1] == 0 && axis[2] == 0) axis[2] = 1;
            if (!Normalize(axis)) axis[0] = 0, axis[1] = 0, axis[2] = 1;
            SceneChannel rotation, translation;
            rotation.node = translation.node = node;
            rotation.path = SceneChannel::Path::Rotation;
            translation.path = SceneChannel::Path::Translation;
            rotation.gameType = translation.gameType = channel.type;
            rotation.interval = translation.interval = channel.interval;
            float last = -1;
            for (const AnimationFrame& frame : channel.frames) {
                // Keys in rising time only, as the formats require; finite values only.
                if (!std::isfinite(frame.time) || frame.time <= last) continue;
                last = frame.time;
                if (channel.HasAngle()) {
                    if (joint.nJointKind == kJointPris) {
                        translation.times.push_back(frame.time);
                        for (int k = 0; k < 3; ++k)
                            translation.values.push_back(std::isfinite(frame.angle) ? axis[k] * frame.angle
                                                                                    : 0);
                    } else {
                        float q[4];
                        AxisAngle(axis, std::isfinite(frame.angle) ? frame.angle : 0, q);
                        rotation.times.push_back(frame.time);
                        rotation.values.insert(rotation.values.end(), q, q + 4);
                    }
                }
                if (channel.HasRotation()) {
                    float q[4] = {frame.rotation.x, frame.rotation.y, frame.rotation.z, frame.rotation.w};
                    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
                    if (!(n > 1e-12f) || !std::isfinite(n)) {
                        q[0] = q[1] = q[2] = 0;
                        q[3] = 1;
                    } else {
                        for (float& c : q)
                            c /= n;
                    }
                    rotation.times.push_back(frame.time);
                    rotation.values.insert(rotation.values.end(), q, q + 4);
                }
                if (channel.HasVector()) {
                    translation.times.push_back(frame.time);
                    for (float c : frame.vector)
                        translation.values.push_back(std::isfinite(c) ? c : 0);
                }
            }
            if (rotation.times.empty() && translation.times.empty()) continue;
            movedBy.emplace(node, map.name);
            if (movedSet.insert(node).second) moved.push_back(node);
            if (!rotation.times.empty()) animation.channels.push_back(std::move(rotation));
            if (!translation.times.empty()) animation.channels.push_back(std::move(translation));
        }
        if (!animation.channels.empty()) scripts.push_back(std::move(animation));
    }
    if (scripts.empty()) return 0;
    // The rest pose first: an importer that makes the first animation active shows the model at rest, and
    // LancerEdit's importer takes its name for the rest transforms.
    SceneAnimation rest;
    rest.name = "<Default>";
    for (int node : moved) {
        SceneChannel rotation, translation;
        rotation.node = translation.node = node;
        rotation.path = SceneChannel::Path::Rotation;
        translation.path = SceneChannel::Path::Translation;
        rotation.times = translation.times = {0.0f};
        rotation.values = {0, 0, 0, 1};
        translation.values = {0, 0, 0};
        rest.channels.push_back(std::move(rotation));
        rest.channels.push_back(std::move(translation));
    }
    m_scene.animations.push_back(std::move(rest));
    for (SceneAnimation& animation : scripts)
        m_scene.animations.push_back(std::move(animation));
    return int(scripts.size());
}

int SceneBuilder::AddHulls(const CMPDocument& document, std::vector<std::string>& warnings) {
    const std::unordered_map<uint32_t, int> partOf = PartsByHash(document);
    auto partOfSurface = [&](const SurfacePart& surface) {
        return surface.hash == 0 && document.parts.GetSize() > 0 ? 0 : Find(partOf, surface.hash);
    };
    // The ids of each part's own convex hulls: a hull that a parent's surface holds a copy of is written
    // from its own part's.
    std::set<std::pair<int, uint32_t>> held;
    for (const SurfacePart& surface : document.surfaces.parts)
        for (const SurfaceHull& hull : surface.hulls)
            if (hull.type == kHullConvex && !hull.triangles.empty()) held.emplace(partOfSurface(surface), hull.id);
    std::vector<std::array<float, 16>> world; // of every node, once a copy needs them
    int added = 0;
    std::map<std::string, int> named; // hulls so far per owner name
    for (const SurfacePart& surface : document.surfaces.parts) {
        const int part = partOfSurface(surface);
        if (part < 0 || size_t(part) >= m_partNodes.size()) {
            warnings.push_back(std::string("collision hulls of part ") + IdName(surface.hash) +
                               " left out: no such part");
            continue;
        }
        const int partNode = m_partNodes[size_t(part)];
        SceneNode& owned = m_scene.nodes[size_t(partNode)];
        if (owned.surface.empty() && !surface.bytes.empty()) {
            owned.surface = surface.bytes;
            owned.surfaceIndex = int(&surface - document.surfaces.parts.data());
        }
        for (const SurfaceHull& hull : surface.hulls) {
            if (hull.type != kHullConvex || hull.triangles.empty()) continue;
            // The owner by the hull's id: one of the part's hardpoints, another part or one of its
            // hardpoints (a copy the game keeps in a parent's surface), or the part itself.
            int owner = partNode, ownerPart = part;
            fw::CountWork(fw::Work::HardpointsVisited);
            const auto hardpoint = m_hardpointOfPart.find(std::make_pair(partNode, hull.id));
            if (hardpoint != m_hardpointOfPart.end()) {
                owner = hardpoint->second;
            } else if (hull.id != document.parts[part].nNameHash) {
                const int other = Find(partOf, hull.id);
                const auto otherHardpoint = m_hardpointOfHash.find(hull.id);
                if (other >= 0 && size_t(other) < m_partNodes.size()) {
                    owner = m_partNodes[size_t(other)];
                    ownerPart = other;
                } else if (otherHardpoint != m_hardpointOfHash.end()) {
                    owner = otherHardpoint->second.first;
                    ownerPart = otherHardpoint->second.second;
                }
            }
            if (ownerPart != part && held.count(std::make_pair(ownerPart, hull.id))) continue;
            // The vertices, given in the part's frame, in the owner's.
            float toOwner[16];
            SetIdentity(toOwner);
            if (ownerPart != part) {
                if (world.empty()) {
                    world.resize(m_scene.nodes.size());
                    for (size_t k = 0; k < m_scene.nodes.size(); ++k) {
                        const SceneNode& node = m_scene.nodes[k];
                        if (node.parent < 0)
                            std::memcpy(world[k].data(), node.matrix, sizeof node.matrix);
                        else
                            MultiplyMatrix(world[size_t(node.parent)].data(), node.matrix, world[k].data());
                    }
                }
                float inverse[16];
                InvertAffine(world[size_t(owner)].data(), inverse);
                MultiplyMatrix(inverse, world[size_t(partNode)].data(), toOwner);
            } else if (owner != partNode) {
                InvertAffine(m_scene.nodes[size_t(owner)].matrix, toOwner);
            }
            const std::string ownerName = m_scene.nodes[size_t(owner)].name;
            const int seen = named[ownerName]++;
            const std::string name =
                ownerName + (seen ? "_" + std::to_string(seen) : std::string()) + "$hull";
            SceneMesh mesh;
            mesh.name = name;
            std::map<uint16_t, uint32_t> index; // the part's vertex -> this mesh's
            bool inRange = true;
            for (const HullTriangle& t : hull.triangles) {
                for (uint16_t v : t.vertex) {
                    if (v >= surface.vertices.size()) {
                        inRange = false;
                        continue;
                    }
                    auto found = index.find(v);
                    if (found == index.end()) {
                        found = index.emplace(v, uint32_t(mesh.positions.size() / 3)).first;
                        float p[3];
                        for (int k = 0; k < 3; ++k)
                            p[k] = Finite(surface.vertices[v].position[k]);
                        for (int k = 0; k < 3; ++k)
                            mesh.positions.push_back(Finite(toOwner[k * 4] * p[0] + toOwner[k * 4 + 1] * p[1] +
                                                            toOwner[k * 4 + 2] * p[2] + toOwner[k * 4 + 3]));
                    }
                }
                if (!inRange) break;
                for (uint16_t v : t.vertex)
                    mesh.indices.push_back(index[v]);
            }
            if (!inRange || mesh.indices.empty()) {
                warnings.push_back("collision hull " + name +
                                   " left out: a vertex index lies outside its part");
                continue;
            }
            const int node = m_scene.AddNode(owner, name);
            m_scene.nodes[size_t(node)].isHull = true;
            m_scene.meshes.push_back(std::move(mesh));
            m_meshMaterial.push_back(-1);
            m_scene.nodes[size_t(node)].meshes.push_back(int(m_scene.meshes.size() - 1));
            ++added;
        }
    }
    return added;
}

int SceneBuilder::AddWires(const std::vector<PartWire>& wires) {
    int added = 0;
    for (const PartWire& wire : wires) {
        if (wire.part < 0 || size_t(wire.part) >= m_partNodes.size() || wire.indices.empty()) continue;
        const int partNode = m_partNodes[size_t(wire.part)];
        SceneMesh mesh;
        mesh.primitive = SceneMesh::Primitive::Lines;
        mesh.name = m_scene.nodes[size_t(partNode)].name + "$wire";
        mesh.positions = wire.positions;
        mesh.indices = wire.indices;
        const int node = m_scene.AddNode(partNode, mesh.name);
        m_scene.nodes[size_t(node)].meshes.push_back(AddMesh(std::move(mesh), -1));
        ++added;
    }
    return added;
}

void SceneBuilder::AddFlat(const CMPDocument& document, int level, const SceneOptions& options) {
    if (m_scene.nodes.empty()) return;
    const int count = document.parts.GetSize();
    const std::vector<std::array<float, 16>> world = ComposePartMatrices(document);
    if (options.meshes) {
        // Part by part and mesh by mesh as the plug-in transfers them, a host mesh holding at most
        // kMaxHostMeshVertices corners (three per triangle).
        for (int i = 0; i < count; ++i) {
            const float* transform = document.options[kOptUnpack] ? world[size_t(i)].data() : nullptr;
            const std::string name = PartMeshName(document.parts[i].szFileName) + LevelSuffix(level);
            std::unique_ptr<MeshBuilder> builder;
            int material = -1, corners = 0;
            uint32_t format = 0;
            auto finish = [&] {
                if (builder && builder->triangleCount() > 0) {
                    const int node = m_scene.AddNode(0, name);
                    m_scene.nodes[size_t(node)].meshes.push_back(AddMesh(builder->Take(), material));
                }
                builder.reset();
                corners = 0;
            };
            ForEachPartMesh(
                document, i,
                [&](uint32_t, const CMPMesh& mesh) {
                    finish();
                    material = MaterialOf(document, mesh);
                    format = mesh.nFlags;
                    builder = std::make_unique<MeshBuilder>(name, format);
                },
                [&](const CMPMesh&, const CMPVertex* triangle[3]) {
                    if (corners + 3 > kMaxHostMeshVertices) {
                        finish();
                        builder = std::make_unique<MeshBuilder>(name, format);
                    }
                    corners += 3;
                    builder->AddTriangle(triangle, transform);
                });
            finish();
        }
    }
    if (options.hardpoints) {
        for (int h = 0; h < document.hardpoints.GetSize(); ++h) {
            const HPNode& hardpoint = document.hardpoints[h];
            if (hardpoint.nPart < 0 || hardpoint.nPart >= count) continue;
            float frame[16];
            MultiplyMatrix(world[size_t(hardpoint.nPart)].data(), hardpoint.fMatrix, frame);
            AddHardpoint(document, h, 0, frame);
        }
    }
}

namespace {

// A name that hashes to the id: its text ("0x1B4B96E1") and twelve letters chosen so that the name's hash
// is the id. The hash of names of one length is affine in their bits, and each letter of a, c, e, ... o
// gives three free bits: 36 unknowns for the 32 bits of the hash, whose values span 30 dimensions (the
// game's table). The id text alone for an id outside them, which no name hashes to.
std::string NameHashingTo(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(id));
    constexpr int kLetters = 12, kBits = 3 * kLetters;
    const std::string base = std::string(text) + "_" + std::string(kLetters, 'a');
    const size_t first = base.size() - kLetters;
    const uint32_t baseHash = NameHash(base.c_str());
    // Column j: how flipping unknown bit j (bit 1 + j % 3 of letter j / 3) changes the hash.
    uint64_t rows[32] = {}; // per hash bit: the unknowns it depends on, and the wanted value in bit kBits
    for (int j = 0; j < kBits; ++j) {
        std::string flipped = base;
        flipped[first + size_t(j / 3)] = char(flipped[first + size_t(j / 3)] ^ (2 << (j % 3)));
        const uint32_t column = NameHash(flipped.c_str()) ^ baseHash;
        for (int b = 0; b < 32; ++b)
            if (column >> b & 1) rows[b] |= uint64_t(1) << j;
    }
    const uint32_t wanted = id ^ baseHash;
    for (int b = 0; b < 32; ++b)
        if (wanted >> b & 1) rows[b] |= uint64_t(1) << kBits;
    // Gauss-Jordan elimination over GF(2); free unknowns stay 0.
    int pivotOf[32];
    int rank = 0;
    for (int j = 0; j < kBits && rank < 32; ++j) {
        int r = rank;
        while (r < 32 && !(rows[r] >> j & 1))
            ++r;
        if (r == 32) continue;
        std::swap(rows[r], rows[rank]);
        for (int o = 0; o < 32; ++o)
            if (o != rank && (rows[o] >> j & 1)) rows[o] ^= rows[rank];
        pivotOf[rank++] = j;
    }
    for (int r = rank; r < 32; ++r)
        if (rows[r] >> kBits & 1) return text; // no solution
    std::string name = base;
    for (int r = 0; r < rank; ++r)
        if (rows[r] >> kBits & 1) {
            const int j = pivotOf[r];
            name[first + size_t(j / 3)] = char(name[first + size_t(j / 3)] ^ (2 << (j % 3)));
        }
    return NameHash(name.c_str()) == id ? name : std::string(text);
}

// Only red, green and blue count; a black colour with an alpha of 1 is still no colour.
bool HasColour(const float c[4]) {
    return c[0] > 0 || c[1] > 0 || c[2] > 0;
}

} // namespace

void SceneBuilder::AddMaterials(const CMPDocument& document, const TextureImages& images, bool placeholders,
                                std::vector<std::string>& warnings) {
    std::map<int, int> sceneMaterial;
    std::map<std::string, int> textureByName;
    std::unordered_set<std::string> reported;
    auto texture = [&](const std::string& path, const std::string& libraryName) -> int {
        if (path.empty()) return -1;
        auto found = images.find(path);
        if (found == images.end() || !found->second) return -1;
        if (!found->second->ok) {
            if (reported.insert(path).second)
                warnings.push_back("texture " + fw::FileNamePart(path) +
                                   " left out: " + found->second->error);
            return -1;
        }
        const std::string name = PngFileName(path, *found->second);
        auto known = textureByName.find(name);
        if (known != textureByName.end()) return known->second;
        const std::string plain = PngFileName(path);
        m_scene.textures.push_back(
            SceneTexture{name, found->second, fw::LowerAscii(plain.substr(0, plain.size() - 4)), libraryName});
        const int index = int(m_scene.textures.size()) - 1;
        textureByName[name] = index;
        return index;
    };
    for (size_t i = 0; i < m_scene.meshes.size(); ++i) {
        const int m = m_meshMaterial[i];
        if (m < 0 || m >= document.materials.GetSize()) continue;
        const CMPMaterial& source = document.materials[m];
        if (!source.bDecoded && !placeholders) continue;
        auto known = sceneMaterial.find(m);
        if (known == sceneMaterial.end()) {
            SceneMaterial material;
            material.id = source.nMaterialId;
            if (!source.bDecoded) {
                // Found in no library: the mesh keeps its material by id, in the decoder's default grey.
                material.name = NameHashingTo(source.nMaterialId);
                material.placeholder = true;
                for (int k = 0; k < 3; ++k)
                    material.diffuse[k] = 0.75f;
            } else {
                material.name = source.strName;
                material.type = source.strType;
                std::memcpy(material.ambient, source.fAmbient, sizeof material.ambient);
                std::memcpy(material.diffuse, source.fDiffuse, sizeof material.diffuse);
                std::memcpy(material.specular, source.fSpecular, sizeof material.specular);
                std::memcpy(material.emissive, source.fEmissive, sizeof material.emissive);
                material.opacity = source.fOpacity;
                material.shininess = source.fShininess;
                material.diffuseTexture = texture(source.strDiffuseTexture, source.strDiffuseName);
                material.emissiveTexture = texture(source.strEmissiveTexture, source.strEmissiveName);
                // The game's types: "...Two" draws both sides; "Ot" blends by the texture's alpha and "Oc" by
                // the opacity (a material of no type by its opacity alone).
                const std::string& type = material.type;
                material.doubleSided = EndsWith(type, "Two");
                const bool textureAlpha = type.find("Ot") != std::string::npos;
                const bool opacity = type.empty() || type.find("Oc") != std::string::npos;
                material.blend = textureAlpha || (opacity && material.opacity < 1);
                // The emissive colour multiplies the emissive texture; a texture of a material without a
                // colour is taken whole, a colour without a texture is the emissive colour alone.
                const bool colour = HasColour(material.emissive);
                for (int k = 0; k < 3; ++k)
                    material.emissiveFactor[k] = colour                          ? material.emissive[k]
                                                 : material.emissiveTexture >= 0 ? 1.0f
                                                                                 : 0.0f;
            }
            m_scene.materials.push_back(std::move(material));
            known = sceneMaterial.emplace(m, int(m_scene.materials.size()) - 1).first;
        }
        m_scene.meshes[i].material = known->second;
    }
}

void SceneBuilder::MakeNamesUnique(std::vector<std::string>& warnings) {
    ForEachGameName(m_scene, [](std::string& text) { text = fw::AsUtf8(text); });
    std::set<std::string> nodes, meshes;
    // Per name given a number, the lowest number not yet found taken: names are only ever added, so the
    // search for the next free one goes on from there (a flat layout's thousands of equal mesh names).
    std::map<std::string, int> nextNode, nextMesh;
    for (SceneNode& node : m_scene.nodes) {
        if (!nodes.insert(node.name).second) {
            std::string name;
            int& k = nextNode.emplace(node.name, 2).first->second;
            for (; name.empty() || nodes.count(name); ++k) {
                fw::CountWork(fw::Work::NamesTried);
                name = node.name + "_" + std::to_string(k);
            }
            // Parts and hardpoints are named by the file; the flat layout's host meshes share names.
            if (node.isPart || node.isHardpoint)
                warnings.push_back("node " + node.name + " renamed " + name + ": another node has its name");
            node.name = name;
            nodes.insert(name);
        }
        // The node's meshes by its name: the first as the node, the others numbered.
        for (size_t k = 0; k < node.meshes.size(); ++k) {
            std::string name = k == 0 ? node.name : node.name + "_" + std::to_string(k + 1);
            if (meshes.count(name)) {
                const std::string base = node.name + "_" + std::to_string(k + 1) + "_";
                int& more = nextMesh.emplace(base, 2).first->second;
                for (name.clear(); name.empty() || meshes.count(name); ++more) {
                    fw::CountWork(fw::Work::NamesTried);
                    name = base + std::to_string(more);
                }
            }
            meshes.insert(name);
            m_scene.meshes[size_t(node.meshes[k])].name = name;
        }
    }
}

} // namespace conv
