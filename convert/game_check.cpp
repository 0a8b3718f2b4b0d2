/*
 * Checks a model and the .mat and .sur files of the same stem against limits of the game, and
 * gathers what breaks them in one report of errors and warnings. CheckGameFiles drives the run:
 * the model first goes through the loader, where a failure ends the check, and is then read again
 * as a raw node table for the mesh, name and texture checks. The .mat passes through the name and
 * texture checks too, the .sur through the hull tests. The node tables are kept as a list of
 * libraries, whose materials the collision search at the end compares with those in the folders an
 * import would search. The checks hand results on through the Checker alone, which appends them to
 * the report.
 */
#include "convert/game_check.h"

#include "fw/file_source.h"
#include "fw/file_system.h"
#include "fw/paths.h"
#include "materials/material_writer.h"
#include "materials/materials.h"
#include "model/collision_hulls.h"
#include "model/decoders.h"
#include "model/mesh_encoder.h"
#include "model/model_loading.h"
#include "utf/leaf_data.h"
#include "utf/node_path.h"
#include "utf/utf_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace {

// 256 shifted up by 20 bits is 268,435,456 bytes, the limit handed to the read of a .sur file. The
// cast comes before the shift so that it is done in 64 bits.
constexpr uint64_t kMaxSurfaceFileBytes = uint64_t(256) << 20;
// A hull of exactly 4095 triangles is still tested; with 4096 it gets an error and no further
// tests.
constexpr size_t kMaxHullTriangles = 4095;

// Holds a reference to the caller's report, so the report must outlive it. Findings stay in the
// order in which the checks make them.
class Checker {
  public:
    explicit Checker(GameCheckReport& report) : m_report(report) {}
    void Error(GameRule rule, const std::string& file, const std::string& subject, const std::string& message) {
        m_report.errors.push_back({rule, file, subject, message});
    }
    void Warning(GameRule rule, const std::string& file, const std::string& subject, const std::string& message) {
        m_report.warnings.push_back({rule, file, subject, message});
    }

  private:
    GameCheckReport& m_report;
};

// The path without its extension: "ship.cmp" gives "ship". A dot before the last separator belongs
// to a folder's name, so "mods.v2\ship" comes back whole.
std::string Stem(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t sep = fw::LastSeparator(path);
    if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return path;
    return path.substr(0, dot);
}

// The node's path from the root ("Cmpnd\Root"), through its parent links; a chain that loops or leaves the
// table ends there.
std::string NodePath(const UTFNodeTable& nodes, int32_t index) {
    std::vector<std::string> names;
    // The root has index 0, which ends the climb and so leaves it out of the path. The step count
    // caps the climb at the table's size: parents that form a loop give a long path with repeated
    // names, but an end.
    for (size_t steps = 0; index > 0 && size_t(index) < nodes.size() && steps < nodes.size(); ++steps) {
        names.push_back(nodes[size_t(index)].name);
        index = nodes[size_t(index)].parent;
    }
    std::string path;
    // The names were gathered from the node upwards, so they are joined from the back.
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        path += (path.empty() ? "" : "\\") + *it;
    return path;
}

// Takes an unsigned value: a negative argument would come out as a number near 2^64.
std::string Number(uint64_t value) { return std::to_string(value); }

// The children of a folder, through the sibling links, each once.
std::vector<int32_t> Children(const UTFNodeTable& nodes, int32_t folder) {
    std::vector<int32_t> children;
    if (folder < 0 || size_t(folder) >= nodes.size() || nodes[size_t(folder)].isLeaf) return children;
    std::unordered_set<int32_t> seen;
    // The root can be no one's child, so an index of 0 or less ends the list. The insert fails on
    // the second visit to a node, which ends a chain of siblings that loops.
    for (int32_t c = nodes[size_t(folder)].child; c > 0 && size_t(c) < nodes.size() && seen.insert(c).second;
         c = nodes[size_t(c)].next)
        children.push_back(c);
    return children;
}

// The case must match here, unlike in NameIsAnyCase. An absent node matches no name in either.
bool NameIs(const UTFNode& node, const char* name) { return !node.absent && std::strcmp(node.name, name) == 0; }
bool NameIsAnyCase(const UTFNode& node, const char* name) {
    return !node.absent && fw::EqualsAnyCase(node.name, name);
}

// ---- mesh blocks and references

struct BlockHeader {
    // Index of the block's VMeshData leaf in the node table, kept to name the block in messages
    // about references to it.
    int32_t node = -1;
    uint16_t meshes = 0, indices = 0, flags = 0, vertices = 0;
    // The mesh headers that could be read: fewer than `meshes` when the data ends early.
    // References are therefore tested against this list's size and not against the count.
    std::vector<MeshBlockMesh> headers;
};

// Works in two passes over the table. The first tests each VMeshData block by itself and files its
// headers under an id, the second looks up the block of each VMeshRef and tests the reference's
// ranges in it. The passes can't be merged, since a reference may stand before its block in the
// table.
void CheckMeshes(Checker& check, const std::string& file, const UTFNodeTable& nodes) {
    std::unordered_map<uint32_t, BlockHeader> blocks;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const UTFNode& node = nodes[i];
        if (!node.isLeaf || !NameIs(node, "VMeshData")) continue;
        const std::string where = NodePath(nodes, int32_t(i));
        const LeafData data(node);
        if (data.size() < 16) {
            check.Error(GameRule::MeshRange, file, where, "mesh data block shorter than its 16-byte header");
            continue;
        }
        BlockHeader block;
        block.node = int32_t(i);
        block.meshes = data.U16(8);
        block.indices = data.U16(10);
        block.flags = data.U16(12);
        block.vertices = data.U16(14);
        const int vertexSize = VertexSize(block.flags);
        // A block refused here or for its short header does not enter the map, so a reference to
        // it is reported as well, as naming no block, unless another block has the same id.
        if (vertexSize < 0) {
            check.Error(GameRule::MeshRange, file, where, "vertex format with more than 8 texture coordinate pairs");
            continue;
        }
        // 16 bytes of header, 12 per mesh, 2 per index, then the vertices. 2 meshes, 36 indices
        // and 24 vertices of 32 bytes give 16 + 24 + 72 + 768 = 880 bytes.
        const uint64_t expected = 16 + 12 * uint64_t(block.meshes) + 2 * uint64_t(block.indices) +
                                  uint64_t(vertexSize) * block.vertices;
        // A count above 65,535 keeps its low 16 bits: 65,540 indices are stored as 4, and the
        // block is then 131,072 bytes longer than its counts say. The checks go on after a
        // mismatch, so the reads below test their bounds themselves.
        if (data.size() != expected)
            check.Error(GameRule::MeshRange, file, where,
                        "the block's counts (" + Number(block.meshes) + " meshes, " + Number(block.indices) +
                            " indices, " + Number(block.vertices) + " vertices) give " + Number(expected) +
                            " bytes, it holds " + Number(data.size()) +
                            (data.size() > expected ? ": a count above the game's 65,535 wrapped" : ""));
        // Does two jobs: it is the position of the next mesh's first corner, as the meshes'
        // corners follow one another without gaps, and at the end the total to hold against the
        // block's count. With meshes of 30 and 36 indices the second starts at corner 30 and the
        // total is 66.
        uint64_t indexSum = 0;
        const size_t triangleStart = 16 + 12 * size_t(block.meshes);
        // Stops at the first header that the data does not hold in full; the size test above has
        // then already reported the block.
        for (uint16_t m = 0; m < block.meshes && data.Has(16 + 12 * size_t(m), 12); ++m) {
            MeshBlockMesh mesh;
            const size_t at = 16 + 12 * size_t(m);
            mesh.materialId = data.U32(at);
            mesh.startVertex = data.U16(at + 4);
            mesh.endVertex = data.U16(at + 6);
            mesh.indexCount = data.U16(at + 8);
            const std::string meshName = where + " mesh " + Number(m);
            if (mesh.endVertex < mesh.startVertex)
                check.Error(GameRule::MeshRange, file, meshName,
                            "end vertex " + Number(mesh.endVertex) + " before start vertex " +
                                Number(mesh.startVertex));
            // Corners count from the mesh's start vertex and stay inside its range.
            const uint32_t span = mesh.endVertex >= mesh.startVertex ? mesh.endVertex - mesh.startVertex : 0;
            // A mesh with vertices 10 to 13 has a span of 3 and may use corners 0 to 3. A reversed
            // range, reported just above, counts as a span of 0. The first corner outside ends the
            // loop, so that a broken mesh gives one such finding and not thousands.
            for (uint32_t k = 0; k < mesh.indexCount; ++k) {
                const size_t offset = triangleStart + 2 * (size_t(indexSum) + k);
                // Needs no finding of its own: corners can run off the data only if the block's
                // size or the sum of its index counts is wrong, and both are tested.
                if (!data.Has(offset, 2)) break;
                if (data.U16(offset) > span) {
                    check.Error(GameRule::MeshRange, file, meshName,
                                "corner " + Number(data.U16(offset)) + " outside the mesh's " + Number(span + 1) +
                                    " vertices");
                    break;
                }
            }
            indexSum += mesh.indexCount;
            block.headers.push_back(mesh);
        }
        if (indexSum != block.indices)
            check.Error(GameRule::MeshRange, file, where,
                        "the meshes' index counts add up to " + Number(indexSum) + ", the block's 16-bit count is " +
                            Number(block.indices));
        // A reference names its block by the hash of the name of the folder that holds the leaf. A
        // block directly below the root has no such folder and goes under 0.
        const uint32_t id = node.parent > 0 && size_t(node.parent) < nodes.size()
                                ? NameHash(nodes[size_t(node.parent)].name)
                                : 0;
        // The first block of an id stays: emplace does not replace it. A later one with the same
        // id has had its own tests above, but references are held against the first.
        blocks.emplace(id, std::move(block));
    }

    for (size_t i = 0; i < nodes.size(); ++i) {
        const UTFNode& node = nodes[i];
        if (!node.isLeaf || !NameIs(node, "VMeshRef")) continue;
        const std::string where = NodePath(nodes, int32_t(i));
        MeshRefRecord ref;
        if (!DecodeMeshRef(LeafData(node), ref)) {
            check.Error(GameRule::MeshRefRange, file, where, "mesh reference shorter than 60 bytes");
            continue;
        }
        const auto found = blocks.find(ref.meshLibraryId);
        if (found == blocks.end()) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", unsigned(ref.meshLibraryId));
            check.Error(GameRule::MeshRefRange, file, where, std::string("names no mesh data block (id ") + hex + ")");
            continue;
        }
        const BlockHeader& block = found->second;
        const std::string blockName = NodePath(nodes, block.node);
        // Reports and returns true when the range runs past the total. The end is exclusive: start
        // 10 with count 5 fits a total of 15 but not one of 14. The sum is taken in 64 bits so
        // that it can't wrap.
        auto outside = [&](const char* what, uint32_t start, uint32_t count, uint32_t total) {
            if (uint64_t(start) + count <= total) return false;
            check.Error(GameRule::MeshRefRange, file, where,
                        std::string(what) + " " + Number(start) + " .. " + Number(uint64_t(start) + count) +
                            " outside the " + Number(total) + " of " + blockName);
            return true;
        };
        // Remembered so that a wrong vertex range is reported once here and not again for the
        // meshes below.
        const bool vertexOut = outside("vertices", ref.startVertex, ref.vertexCount, block.vertices);
        outside("indices", ref.startIndex, ref.indexCount, block.indices);
        // Has to leave the reference here, because the loop below indexes the headers without a
        // test.
        if (outside("meshes", ref.startMesh, ref.meshCount, uint32_t(block.headers.size()))) continue;
        uint64_t indexSum = 0;
        for (uint32_t m = ref.startMesh; m < uint32_t(ref.startMesh) + ref.meshCount; ++m) {
            const MeshBlockMesh& mesh = block.headers[m];
            indexSum += mesh.indexCount;
            // The mesh's end vertex is held against the reference's count alone, without its start
            // vertex: a reference of 24 vertices allows end vertices up to 23.
            if (!vertexOut && mesh.endVertex >= ref.vertexCount)
                check.Error(GameRule::MeshRefRange, file, where,
                            "mesh " + Number(m) + " uses vertex " + Number(mesh.endVertex) +
                                " of the reference's " + Number(ref.vertexCount));
        }
        // The sum is kept in 64 bits to show a wrapped count: meshes with 65,538 indices in all
        // leave 2 in the reference's 16 bits.
        if (indexSum != ref.indexCount)
            check.Error(GameRule::MeshRefRange, file, where,
                        "its meshes hold " + Number(indexSum) + " indices, the reference's 16-bit count is " +
                            Number(ref.indexCount));
    }
}

// ---- names

void CheckLength(Checker& check, const std::string& file, const std::string& subject, const std::string& what,
                 const std::string& name, size_t limit = kGameNameLimit) {
    // A name of exactly the limit passes. The length is the string's size in bytes.
    if (name.size() <= limit) return;
    check.Error(GameRule::NameLength, file, subject,
                what + " \"" + name + "\" has " + Number(name.size()) + " characters, its record holds " +
                    Number(limit));
}

// "Hp" or "HP"; the game's damage and shield models name their connection points "Dp..." and "Sp...".
bool HardpointPrefix(const std::string& name) {
    // The case counts, so "hP" does not match. A name of one character or none is no special case:
    // compare takes what there is and finds it unequal.
    for (const char* prefix : {"Hp", "HP", "Dp", "DP", "Sp", "SP"})
        if (name.compare(0, 2, prefix) == 0) return true;
    return false;
}

std::string TextOf(const UTFNode& node) { return LeafData(node).Text(); }

// Serves the model and the .mat alike: one walk over the table picks out each kind of name it
// knows, and a kind that the file lacks simply gives no finding.
void CheckNames(Checker& check, const std::string& file, const UTFNodeTable& nodes) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        const UTFNode& node = nodes[i];
        if (node.absent) continue;
        const std::string where = NodePath(nodes, int32_t(i));
        if (node.isLeaf && (NameIs(node, "Object name") || NameIs(node, "File name")))
            CheckLength(check, file, where, node.name, TextOf(node));
        if (node.isLeaf && (NameIs(node, "Dt_name") || NameIs(node, "Et_name")))
            CheckLength(check, file, where, "texture name", TextOf(node));
        if (!node.isLeaf && NameIs(node, "Hardpoints")) {
            // One part's hardpoints: the kind folders' children, names as the game hashes them.
            std::map<std::string, std::string> seen;
            // The map of names starts empty for each Hardpoints folder, so two parts may use the
            // same name, while the Fixed and Revolute hardpoints of one part share it and may not.
            for (int32_t kind : Children(nodes, int32_t(i))) {
                if (!NameIs(nodes[size_t(kind)], "Fixed") && !NameIs(nodes[size_t(kind)], "Revolute")) continue;
                for (int32_t hp : Children(nodes, kind)) {
                    const UTFNode& point = nodes[size_t(hp)];
                    if (point.absent || point.isLeaf) continue;
                    const std::string name = point.name;
                    const std::string path = NodePath(nodes, hp);
                    CheckLength(check, file, path, "hardpoint name", name);
                    // Names above kGameNameLimit already have their error from CheckLength, so the
                    // warning is left to those between the two limits.
                    if (name.size() > kHardpointNameLimit && name.size() <= kGameNameLimit)
                        check.Warning(GameRule::NameLength, file, path,
                                      "hardpoint name \"" + name + "\" has " + Number(name.size()) +
                                          " characters, the MilkShape plug-in keeps only " +
                                          Number(kHardpointNameLimit) + " of it");
                    if (!HardpointPrefix(name))
                        check.Error(GameRule::HardpointName, file, path,
                                    "hardpoint \"" + name +
                                        "\" does not start with \"Hp\" or \"HP\" (nor \"Dp\", \"Sp\")");
                    // When the name is taken, emplace returns the earlier entry, whose path goes
                    // into the message. "HpGun" and "HPgun" both become "hpgun" and so count as
                    // duplicates.
                    const auto [at, added] = seen.emplace(fw::LowerAscii(name), path);
                    if (!added)
                        check.Error(GameRule::HardpointDuplicate, file, path,
                                    "hardpoint \"" + name + "\" is also " + at->second);
                }
            }
        }
        // Libraries count only directly below the root; the names tested are those of the folders
        // in them.
        if (!node.isLeaf && NameIsAnyCase(node, "Material library") && node.parent == 0)
            for (int32_t m : Children(nodes, int32_t(i)))
                if (!nodes[size_t(m)].isLeaf && !nodes[size_t(m)].absent)
                    CheckLength(check, file, NodePath(nodes, m), "material name", nodes[size_t(m)].name);
        if (!node.isLeaf && NameIsAnyCase(node, "Texture library") && node.parent == 0)
            for (int32_t t : Children(nodes, int32_t(i)))
                if (!nodes[size_t(t)].isLeaf && !nodes[size_t(t)].absent)
                    CheckLength(check, file, NodePath(nodes, t), "texture name", nodes[size_t(t)].name);
    }
}

// ---- textures

void CheckTextures(Checker& check, const std::string& file, const UTFNodeTable& nodes) {
    // Looks at the children of the root, so a texture library deeper in the tree is not tested.
    for (int32_t library : Children(nodes, 0)) {
        if (!NameIsAnyCase(nodes[size_t(library)], "Texture library")) continue;
        for (int32_t texture : Children(nodes, library)) {
            const std::string where = NodePath(nodes, texture);
            int32_t mips = -1, mip0 = -1, mip1 = -1;
            for (int32_t leaf : Children(nodes, texture)) {
                const UTFNode& n = nodes[size_t(leaf)];
                if (!n.isLeaf) continue;
                if (NameIsAnyCase(n, "MIPS")) mips = leaf;
                if (NameIsAnyCase(n, "MIP0")) mip0 = leaf;
                if (NameIsAnyCase(n, "MIP1")) mip1 = leaf;
            }
            // A MIPS leaf decides alone: when there is one, the MIP0 and MIP1 leaves are not
            // looked at.
            if (mips >= 0) {
                const LeafData dds(nodes[size_t(mips)]);
                // A DDS file opens with a 4-byte mark and a 124-byte header, 128 bytes together.
                // Data that is shorter or lacks the mark is passed over without a finding, and the
                // reads of the fields below rely on that length.
                if (dds.size() < 128 || std::memcmp(dds.data(), "DDS ", 4) != 0) continue;
                const uint32_t flags = dds.U32(8), height = dds.U32(12), width = dds.U32(16);
                // The level count at offset 28 holds only if the header's flag 0x20000 says that
                // it is given. Without the flag, or with a stored 0, the texture counts as one
                // level.
                const uint32_t levels = (flags & 0x20000) ? std::max<uint32_t>(1, dds.U32(28)) : 1;
                // The larger side decides: 4x4 passes with one level, 8x2 gets the warning.
                if (levels == 1 && std::max(width, height) > 4)
                    check.Warning(GameRule::TextureMips, file, where,
                                  "DDS of " + Number(width) + "x" + Number(height) + " without mip levels");
            } else if (mip0 >= 0 && mip1 < 0) {
                const LeafData tga(nodes[size_t(mip0)]);
                // The Targa header takes 18 bytes, with the width at offset 12 and the height at
                // 14.
                if (tga.size() < 18) continue;
                const uint32_t width = tga.U16(12), height = tga.U16(14);
                // A Targa texture of up to 32x32 passes with MIP0 alone; 64x16 gets the warning.
                if (std::max(width, height) > 32)
                    check.Warning(GameRule::TextureMips, file, where,
                                  "Targa MIP0 of " + Number(width) + "x" + Number(height) + " without MIP1 ...");
            }
        }
    }
}

// ---- hulls

struct Vec {
    // The file's positions are floats; they are widened so that the cross products and plane
    // distances lose less to rounding.
    double x, y, z;
};
Vec Sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The tests build on each other: triangle count, corner range, closed edges, convexity. The first
// two end the hull's check when they fail, but a hull that is not closed still gets the convexity
// test. The edge and convexity tests stop at their first finding.
void CheckHull(Checker& check, const std::string& file, const SurfacePart& part, const SurfaceHull& hull,
               const std::string& name) {
    const size_t count = hull.triangles.size();
    if (count > kMaxHullTriangles) {
        check.Error(GameRule::HullTriangles, file, name,
                    Number(count) + " triangles, the game numbers at most " + Number(kMaxHullTriangles));
        return; // larger hulls are not tested further: the tests below take triangles times vertices
    }
    if (count > 300)
        check.Warning(GameRule::HullTriangles, file, name, Number(count) + " triangles, above the game's 300");

    std::vector<uint16_t> used;
    for (const HullTriangle& t : hull.triangles)
        for (uint16_t v : t.vertex) {
            // Must come before the tests below, which index the part's vertices by corner without
            // a check.
            if (v >= part.vertices.size()) {
                check.Error(GameRule::HullNotClosed, file, name,
                            "corner " + Number(v) + " past the part's " + Number(part.vertices.size()) + " vertices");
                return;
            }
            used.push_back(v);
        }
    // Leaves each vertex in the list once: a cube's 12 triangles have 36 corners but 8 vertices to
    // hold against the planes.
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    auto at = [&](uint16_t v) {
        const float* p = part.vertices[v].position;
        return Vec{p[0], p[1], p[2]};
    };

    // Closed: every edge met once by its opposite, by position (copies of one point count as one).
    std::map<std::array<float, 3>, uint32_t> pointIds;
    // Numbers the positions 0, 1, 2 ... as they turn up. The map's size is read before the insert,
    // so a new position gets the next number, and a known one keeps its own because emplace does
    // not replace it. Copies must agree exactly in all three floats; points merely close together
    // stay apart.
    auto pointOf = [&](uint16_t v) {
        const float* p = part.vertices[v].position;
        return pointIds.emplace(std::array<float, 3>{p[0], p[1], p[2]}, uint32_t(pointIds.size())).first->second;
    };
    // Counts edges by direction. A triangle of points 0, 1, 2 adds 0-1, 1-2 and 2-0, and the
    // neighbour across the second must add 2-1.
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (const HullTriangle& t : hull.triangles)
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = pointOf(t.vertex[k]), b = pointOf(t.vertex[(k + 1) % 3]);
            // An edge between two copies of one point has no direction, so it is not counted.
            if (a != b) ++edges[{a, b}];
        }
    for (const auto& [edge, n] : edges) {
        const auto back = edges.find({edge.second, edge.first});
        // An open edge has no opposite, which the message gives as 0. Two triangles that run along
        // an edge in the same direction make n 2, which shows a flipped or a surplus triangle.
        if (n != 1 || back == edges.end() || back->second != 1) {
            check.Error(GameRule::HullNotClosed, file, name,
                        "an edge is met by " + Number(back == edges.end() ? 0 : uint64_t(back->second)) +
                            " opposite edges and " + Number(uint64_t(n)) + " of its own direction, not one");
            break;
        }
    }

    // Convex: no vertex in front of a face plane by more than the tolerance of the hull's size.
    Vec lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
    for (uint16_t v : used) {
        const Vec p = at(v);
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    // Without triangles there are no bounds: lo and hi are still infinite and there is nothing to
    // measure.
    if (used.empty()) return;
    const Vec extent = Sub(hi, lo);
    // Scales with the diagonal of the hull's bounding box: a hull of 3 by 4 by 12 has a diagonal
    // of 13 and so a tolerance of 13 times kHullTolerance.
    const double tolerance = kHullTolerance * std::sqrt(Dot(extent, extent));
    for (size_t i = 0; i < count; ++i) {
        const HullTriangle& t = hull.triangles[i];
        const Vec a = at(t.vertex[0]);
        // The order of the corners decides which side is the front: (0,0,0), (1,0,0), (0,1,0) give
        // a normal along +z, and a vertex above that plane is an error. A solid hull wound inside
        // out therefore fails here too, even if it is convex in shape.
        Vec normal = Cross(Sub(at(t.vertex[1]), a), Sub(at(t.vertex[2]), a));
        const double length = std::sqrt(Dot(normal, normal));
        // Written as a negation so that a length that is not a number is skipped along with 0; a
        // division by either would spoil the distances.
        if (!(length > 0)) continue; // no plane
        normal = {normal.x / length, normal.y / length, normal.z / length};
        for (uint16_t v : used) {
            const double distance = Dot(Sub(at(v), a), normal);
            if (distance > tolerance) {
                check.Error(GameRule::HullNotConvex, file, name,
                            "vertex " + Number(v) + " lies " + std::to_string(distance) + " outside triangle " +
                                Number(i) + "'s plane (tolerance " + std::to_string(tolerance) + ")");
                return;
            }
        }
    }
}

void CheckSurfaces(Checker& check, const std::string& path) {
    fw::DiskFileSource disk;
    fw::ByteBuffer bytes;
    const fw::ReadError error = disk.Read(path, bytes, kMaxSurfaceFileBytes);
    if (error.status != fw::ReadStatus::Ok) {
        check.Error(GameRule::Unreadable, path, "", "cannot be read: " + fw::DescribeReadError(error));
        return;
    }
    SurfaceFile file;
    const SurfaceReadResult read = DecodeCollisionHulls(bytes.data(), bytes.size(), file);
    // Does not return after the error, so the parts that the decoder did put into `file` are still
    // tested.
    if (!read.ok()) {
        std::string why = SurfaceReadKindName(read.kind);
        if (!read.warnings.empty()) why += ": " + read.warnings.front();
        check.Error(GameRule::Unreadable, path, "", "does not read back: " + why);
    }
    for (const SurfacePart& part : file.parts) {
        char partName[32];
        std::snprintf(partName, sizeof partName, "part 0x%08X", unsigned(part.hash));
        for (size_t h = 0; h < part.hulls.size(); ++h) {
            const SurfaceHull& hull = part.hulls[h];
            // A hull's name in messages joins its part, its index there and its id, as in "part
            // 0x0000002A hull 0 (id 0x0000002A)"; for hulls of type kHullWrap "wrap" stands in
            // place of "id".
            char hullName[48];
            std::snprintf(hullName, sizeof hullName, " (%s 0x%08X)", hull.type == kHullWrap ? "wrap" : "id",
                          unsigned(hull.id));
            CheckHull(check, path, part, hull, partName + std::string(" hull ") + Number(h) + hullName);
        }
    }
}

// ---- materials against the libraries the search finds

// A colour as the import reads it: up to four floats over the defaults (the decoder's), so that three
// floats and four with the default alpha, or a default left out and written, are one colour.
std::array<float, 4> AsRead(const std::vector<float>& stored, float fallback) {
    // The alpha starts from the fallback like the rest: a Dc stored as 1 1 1 reads as 1 1 1 0.75
    // and equals one written with that alpha. Values after the fourth are ignored.
    std::array<float, 4> colour = {fallback, fallback, fallback, fallback};
    for (size_t k = 0; k < stored.size() && k < 4; ++k)
        colour[k] = stored[k];
    return colour;
}

std::string Floats(const std::array<float, 4>& c) {
    char text[96];
    // %g keeps six significant digits, so two colours that differ further down compare as unequal
    // but look alike in the message.
    std::snprintf(text, sizeof text, "%g %g %g %g", c[0], c[1], c[2], c[3]);
    return text;
}

// What the import would take differently from the two definitions (the first such entry), or empty.
std::string MaterialDifference(const LibraryMaterial& a, const LibraryMaterial& b) {
    // A type left out differs from one that is given: unlike the colours and Oc, it has no default
    // to stand in for it.
    if (a.type != b.type) return "Type " + a.type.value_or("(none)") + " against " + b.type.value_or("(none)");
    const struct {
        const char* name;
        const std::vector<float>& mine;
        const std::vector<float>& theirs;
        float fallback;
    } colours[] = {{"Dc", a.dc, b.dc, 0.75f}, {"Ac", a.ac, b.ac, 0.2f}, {"Ec", a.ec, b.ec, 0}};
    for (const auto& c : colours)
        if (AsRead(c.mine, c.fallback) != AsRead(c.theirs, c.fallback))
            return std::string(c.name) + " " + Floats(AsRead(c.mine, c.fallback)) + " against " +
                   Floats(AsRead(c.theirs, c.fallback));
    // An Oc left out reads as 1, so it equals a written 1.
    if (a.oc.value_or(1.0f) != b.oc.value_or(1.0f)) return "Oc differs";
    // Texture names are compared without regard to case, so a difference in case alone is no
    // collision.
    if (fw::LowerAscii(a.diffuse.name) != fw::LowerAscii(b.diffuse.name))
        return "Dt_name " + a.diffuse.name + " against " + b.diffuse.name;
    if (fw::LowerAscii(a.emissive.name) != fw::LowerAscii(b.emissive.name))
        return "Et_name " + a.emissive.name + " against " + b.emissive.name;
    return std::string();
}

// Finds the extension anywhere in the name and in lower case only: "ship.mat.old" counts,
// "SHIP.MAT" does not.
bool IsLibraryName(const std::string& name) {
    return name.find(".mat") != std::string::npos || name.find(".txm") != std::string::npos ||
           name.find(".3db") != std::string::npos;
}

// Looks through folders for materials that have the id of one of the checked files' own but other
// values. The sets of folders and files seen live as long as the object, so the calls of Folder
// may overlap: the caller climbs from the model's folder, each call goes down through the
// subfolders, and a branch already done is passed over.
class CollisionSearch {
  public:
    CollisionSearch(Checker& check, std::map<uint32_t, std::pair<LibraryMaterial, std::string>> own,
                    std::set<std::string> skip)
        : m_check(check), m_own(std::move(own)), m_skip(std::move(skip)) {}

    void Folder(const std::string& folder) {
        // Paths of fewer than four characters, such as "C:\", are not entered, which keeps the
        // search from taking in a whole drive.
        if (folder.size() < 4 || !m_folders.insert(SearchKey(folder)).second) return;
        for (const fw::FolderEntry& entry : m_disk.List(folder)) {
            const std::string path = fw::JoinPath(folder, entry.name);
            // Linked folders are not followed, as they may lead back up.
            if (entry.isFolder && !entry.isLink) Folder(path);
            if (entry.isFolder || !IsLibraryName(entry.name)) continue;
            // The skip set holds the checked files, whose materials would otherwise be compared
            // with themselves.
            if (m_skip.count(SearchKey(path)) || !m_files.insert(SearchKey(path)).second) continue;
            UTFReadError error;
            const auto library = ReadLibraryFile(m_disk, path, error);
            // A library that can't be read is passed over without a finding, since it is not one
            // of the files under check.
            if (!library) continue;
            const MaterialLibraryContent content = ReadMaterialLibraryContent(library->nodes.get());
            for (const LibraryMaterial& material : content.materials) {
                // The id is the hash of the name, so two different names can meet in one id; that
                // is why the message gives the other material's name too.
                const auto own = m_own.find(NameHash(material.name.c_str()));
                if (own == m_own.end()) continue;
                const std::string difference = MaterialDifference(own->second.first, material);
                // Two definitions that read alike are no finding: the result is the same whichever
                // of them is taken.
                if (difference.empty()) continue;
                m_check.Error(GameRule::MaterialCollision, own->second.second, own->second.first.name,
                              "material id also defined, differently (" + difference + "), as \"" +
                                  material.name + "\" in " + path);
            }
        }
    }

  private:
    Checker& m_check;
    // Id to the checked files' material and the path of the file that defines it, to which a
    // finding is attached.
    std::map<uint32_t, std::pair<LibraryMaterial, std::string>> m_own;
    std::set<std::string> m_skip;
    std::set<std::string> m_folders, m_files;
    fw::DiskFileSource m_disk;
};

void CheckCollisions(Checker& check, const std::string& modelPath,
                     const std::vector<std::pair<std::string, const UTFNodeTable*>>& libraries,
                     const GameCheckOptions& options) {
    std::map<uint32_t, std::pair<LibraryMaterial, std::string>> own;
    std::set<std::string> skip;
    // Paths go into the skip set absolute and resolved, the same form in which the folders are
    // handed to the search below; otherwise the keys would not match. If two of the files define
    // one id, the first in the list keeps it, and CheckGameFiles puts the model before the .mat.
    for (const auto& [path, nodes] : libraries) {
        skip.insert(SearchKey(fw::ResolvedPath(fw::AbsolutePath(path))));
        for (const LibraryMaterial& material : ReadMaterialLibraryContent(nodes).materials)
            own.emplace(NameHash(material.name.c_str()), std::make_pair(material, path));
    }
    // Without materials of its own the model can't collide, and the walk over the disk is saved.
    if (own.empty()) return;
    CollisionSearch search(check, std::move(own), std::move(skip));
    // The import's walk: the model's folder and those above it, to the DATA folder (outside one, the model's
    // folder and its parent), then the library folders.
    const std::string absolute = fw::ResolvedPath(fw::AbsolutePath(modelPath));
    std::string folder = FirstSearchFolder(absolute);
    const bool inData = InsideDataFolder(folder);
    // `searched` is the number of the folder in hand. Outside a DATA folder the loop ends after
    // the second: for "C:\mods\ship\ship.cmp" these are "ship" and "mods", each with its
    // subfolders.
    for (int searched = 1; !folder.empty(); ++searched) {
        search.Folder(folder);
        if (!WalkGoesAbove(folder) || (!inData && searched == 2)) break;
        const size_t at = fw::LastSeparator(folder);
        // A path with no separator left becomes empty, which ends the loop.
        folder = at == std::string::npos ? std::string() : folder.substr(0, at);
    }
    for (const std::string& extra : options.libraryFolders)
        search.Folder(fw::ResolvedPath(fw::AbsolutePath(extra)));
}

// Both pointers are null when the file gave no table. Members are destroyed in reverse order, so
// the table goes before the buffer it was built from; keep them in this order.
struct ReadFile {
    std::unique_ptr<UTFBuffer> buffer;
    std::unique_ptr<UTFNodeTable> nodes;
};

ReadFile ReadContainer(Checker& check, const std::string& path) {
    ReadFile file;
    fw::DiskFileSource disk;
    UTFReadError error;
    file.buffer = ReadUTFFile(disk, path, &error);
    if (!file.buffer) {
        check.Error(GameRule::Unreadable, path, "",
                    "cannot be read" + (error.reason.empty() ? std::string() : ": " + error.reason));
        return file;
    }
    UTFTableReport report;
    file.nodes = BuildNodeTable(file.buffer.get(), &report);
    // A damaged table is reported but still returned, so that the checks run on the nodes that are
    // left. Callers test `nodes` alone to learn whether there is something to check.
    if (!file.nodes || report.damaged()) {
        check.Error(GameRule::Unreadable, path, "",
                    "damaged container: " + Number(report.recordsCut) + " records cut, " +
                        Number(report.absentNodes) + " nodes outside the file");
        if (!file.nodes) file.buffer.reset();
    }
    return file;
}

} // namespace

const char* GameRuleName(GameRule rule) {
    // Has no default case, so that compilers that warn about unhandled enumerators point here when
    // a rule is added. The "?" after it is for values outside the enumeration.
    switch (rule) {
    case GameRule::Unreadable: return "unreadable";
    case GameRule::MeshRange: return "mesh range";
    case GameRule::MeshRefRange: return "mesh reference range";
    case GameRule::HullTriangles: return "hull triangles";
    case GameRule::HullNotConvex: return "hull not convex";
    case GameRule::HullNotClosed: return "hull not closed";
    case GameRule::NameLength: return "name length";
    case GameRule::HardpointName: return "hardpoint name";
    case GameRule::HardpointDuplicate: return "hardpoint duplicate";
    case GameRule::MaterialCollision: return "material collision";
    case GameRule::TextureMips: return "texture mips";
    }
    return "?";
}

std::string DescribeFinding(const GameCheckFinding& finding) {
    std::string text = finding.file;
    // Findings about a whole file have an empty subject, which is left out together with its
    // colon.
    if (!finding.subject.empty()) text += ": " + finding.subject;
    return text + ": " + finding.message;
}

GameCheckReport CheckGameFiles(const std::string& modelPath, const GameCheckOptions& options) {
    GameCheckReport report;
    Checker check(report);

    // The model through the loader, every level of it.
    {
        // The inner block lets go of the loaded document before the files are read again below.
        CMPDocument document;
        LoadOptions load;
        load.extractTextures = false;
        load.writeTextures = false;
        load.search = false;
        // Damage then need not make the load fail: it can show up as warnings, and the loop at the
        // end of this block turns the two kinds that mean lost data into errors.
        load.acceptPartialModels = true;
        if (!PreviewModel(document, modelPath, load) || !document.result.ok()) {
            check.Error(GameRule::Unreadable, modelPath, "", DescribeLoadResult(document.result));
            // Ends the whole check: a model that does not load gets this one finding, and its .mat
            // and .sur are not looked at.
            return report;
        }
        const int levels = FileLevelCount(document);
        for (int level = 0; level < levels; ++level) {
            // Loads the levels one after another into the same document, so the result must be
            // read before the next load. A level that fails is reported and the others still get
            // their turn.
            LoadChosenLevel(document, level);
            if (!document.result.ok())
                check.Error(GameRule::Unreadable, modelPath, "level " + Number(uint64_t(level)),
                            DescribeLoadResult(document.result));
        }
        for (const LoadWarning& warning : document.warnings)
            if (warning.kind == WarningKind::DataCutShort || warning.kind == WarningKind::LoopEnded)
                check.Error(GameRule::Unreadable, modelPath, warning.subject, DescribeWarning(warning));
    }

    ReadFile model = ReadContainer(check, modelPath);
    // Holds plain pointers into `model` and `mat`, which must both live until CheckCollisions has
    // run.
    std::vector<std::pair<std::string, const UTFNodeTable*>> libraries;
    if (model.nodes) {
        CheckMeshes(check, modelPath, *model.nodes);
        CheckNames(check, modelPath, *model.nodes);
        CheckTextures(check, modelPath, *model.nodes);
        // The model joins the list because it can hold a material library itself.
        libraries.emplace_back(modelPath, model.nodes.get());
    }

    const std::string stem = Stem(modelPath);
    // Declared outside the if, since the list of libraries keeps pointing to its table after that
    // block ends.
    ReadFile mat;
    // The .mat and the .sur are optional: a missing one is no finding.
    if (fw::FileExists(stem + ".mat")) {
        mat = ReadContainer(check, stem + ".mat");
        if (mat.nodes) {
            // A container that reads well but holds no material library is an error for a .mat;
            // its names and textures are tested all the same.
            if (FindMaterialLibrary(mat.nodes.get()) < 0)
                check.Error(GameRule::Unreadable, stem + ".mat", "", "holds no material library");
            CheckNames(check, stem + ".mat", *mat.nodes);
            CheckTextures(check, stem + ".mat", *mat.nodes);
            libraries.emplace_back(stem + ".mat", mat.nodes.get());
        }
    }
    if (fw::FileExists(stem + ".sur")) CheckSurfaces(check, stem + ".sur");
    if (options.searchLibraries) CheckCollisions(check, modelPath, libraries, options);
    return report;
}
