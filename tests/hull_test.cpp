// Collision surfaces: the real files against a plain reading of their bytes and against the parts and
// hardpoints of their models; generated files read back, cut short at every length, with counts that lie
// and with single bytes changed.
#include "model/collision_hulls.h"
#include "tests/support/hostile_files.h"
#include "tests/support/surface_fixtures.h"
#include "tests/support/test_paths.h"
#include "utf/leaf_data.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"
#include "utf/utf_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>

namespace {

using Bytes = std::vector<uint8_t>;

// Shortens the input without copying it: the default SIZE_MAX is clamped to the vector's length,
// and a smaller size plays a file cut at that point. The bytes after the cut are still in memory,
// so a read past it need not crash. That is why the cut tests hand the same size to WithinBytes.
SurfaceReadResult Decode(const Bytes& bytes, SurfaceFile& file, size_t size = SIZE_MAX) {
    return DecodeCollisionHulls(bytes.data(), std::min(size, bytes.size()), file);
}

// Joins the kind and the warnings, one per line, so that a failed expectation shows what the
// decoder complained about.
std::string Describe(const SurfaceReadResult& result) {
    std::string text = SurfaceReadKindName(result.kind);
    for (const std::string& w : result.warnings)
        text += "\n  " + w;
    return text;
}

// The decoded records can only be made of bytes the input holds: each record takes at least its stored
// size, so the records of a decode never add up to more than the input. Every link stays inside its part.
::testing::AssertionResult WithinBytes(const SurfaceFile& file, size_t size) {
    // The 8 bytes are the signature and the version. They are charged once a part exists, because
    // a decode without parts may come from an input shorter than that.
    uint64_t used = file.parts.empty() ? 0 : 8;
    for (const SurfacePart& part : file.parts) {
        // A part costs its hash and section count, 8 bytes, plus a four-letter tag for each
        // section.
        used += 8 + 4 * uint64_t(part.sections.size());
        if (part.hasExtents) used += 24;
        if (part.hasHardpoints) used += 4 + 4 * uint64_t(part.hardpoints.size());
        // The size word and the 48-byte header are charged when at least one record came out of
        // the section. A surface section that yielded nothing counts with its tag alone, so a cut
        // inside the header does not fail the check.
        if (part.hasSurface && (!part.hulls.empty() || !part.vertices.empty() || !part.nodes.empty()))
            used += 4 + 48;
        for (const SurfaceHull& hull : part.hulls)
            used += 16 + 16 * uint64_t(hull.triangles.size());
        used += 16 * uint64_t(part.vertices.size()) + 28 * uint64_t(part.nodes.size());
        for (const SurfaceNode& node : part.nodes) {
            // -1 stands for no link. The vector's size is cast to a signed type because comparing
            // -1 with a size_t would turn it into a huge number and reject every leaf.
            if (node.second < -1 || node.second >= int64_t(part.nodes.size()))
                return ::testing::AssertionFailure() << "node link " << node.second << " outside the tree";
            if (node.hull < -1 || node.hull >= int64_t(part.hulls.size()))
                return ::testing::AssertionFailure() << "node hull " << node.hull << " outside the hulls";
        }
    }
    if (used > size) return ::testing::AssertionFailure() << used << " bytes of records from " << size;
    return ::testing::AssertionSuccess();
}

// ---- A plain reading of a real file: sizes from the section headers and the node tree only. ----

struct PlainPart {
    uint32_t hash = 0;
    size_t sections = 0;
    size_t hardpoints = 0;
    size_t vertices = 0;
    size_t hulls = 0; // nodes that link to a hull
    size_t triangles = 0;
    size_t nodes = 0;
};

// Works out the counts from offsets instead of walking the records, so it shares no logic with the
// decoder it checks. The input must be a whole, well-formed file, since offsets and counts are
// followed as they stand.
std::vector<PlainPart> ReadPlainly(const Bytes& b) {
    const LeafData d(b.data(), b.size());
    std::vector<PlainPart> parts;
    size_t at = 8;
    while (at + 8 <= b.size()) {
        PlainPart p;
        p.hash = d.U32(at);
        p.sections = d.U32(at + 4);
        at += 8;
        // The tag decides how far to step. A tag that matches no branch, such as "!fxd", is taken
        // to have no payload, so the next tag follows at once.
        for (size_t k = 0; k < p.sections; ++k) {
            const std::string tag(reinterpret_cast<const char*>(b.data() + at), 4);
            at += 4;
            if (tag == "exts") {
                at += 24;
            } else if (tag == "hpid") {
                p.hardpoints = d.U32(at);
                at += 4 + 4 * p.hardpoints;
            } else if (tag == "surf") {
                // Offsets inside the section count from s, the byte after the size word, while at
                // stays on the size word until the section is done.
                const size_t s = at + 4;
                // The word at 28 shares its low byte with the radius scale, so the tree's end is
                // in the upper 24 bits: 0x0002DCFA gives 0x2DC = 732.
                const size_t treeEnd = d.U32(s + 28) >> 8, treeStart = d.U32(s + 32);
                const size_t points = 48 + d.U32(s + 48); // the first hull's offset to the vertices
                // Vertices fill the gap between the hulls and the tree, 16 bytes each. In the
                // first part of SampleParts they run from 400 to 592, which makes 12, and the tree
                // from 592 to 732 holds 140 / 28 = 5 nodes.
                p.vertices = (treeStart - points) / 16;
                p.nodes = (treeEnd - treeStart) / 28;
                for (size_t n = 0; n < p.nodes; ++n)
                    if (d.U32(s + treeStart + 28 * n + 4) != 0) ++p.hulls;
                // What lies between the header and the vertices is hull headers and triangles,
                // both 16 bytes in size, so the hulls must be counted first. For the same part:
                // (400 - 48 - 16 * 4) / 16 = 18 triangles, that is three tetrahedra of 4 and a
                // wrap of 6.
                p.triangles = (points - 48 - 16 * p.hulls) / 16;
                // The right side still reads the size word at the old position. Jumping by the
                // stored size also checks it: a wrong one would put the next tag in the wrong
                // place.
                at = s + d.U32(at);
            }
        }
        parts.push_back(p);
    }
    return parts;
}

std::vector<std::string> RealSurfaces() {
    return testpaths::AllRealFiles(testpaths::RealFileKind::Surface);
}

TEST(SurfaceRealFiles, EveryFileDecodesToWhatItsHeadersAndTreeCount) {
    SKIP_WITHOUT_REALDATA();
    const std::vector<std::string> files = RealSurfaces();
    // Without a lower bound the loop below would pass on an empty list of files.
    ASSERT_GE(files.size(), 10u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const Bytes bytes = testpaths::ReadBytes(path);
        SurfaceFile file;
        const SurfaceReadResult result = Decode(bytes, file);
        EXPECT_EQ(result.kind, SurfaceReadKind::Ok) << Describe(result);
        EXPECT_TRUE(result.warnings.empty()) << Describe(result);
        EXPECT_EQ(file.version, 2.0f);
        const std::vector<PlainPart> plain = ReadPlainly(bytes);
        // Has to be fatal, because the loop indexes both lists with the same p.
        ASSERT_EQ(file.parts.size(), plain.size());
        for (size_t p = 0; p < plain.size(); ++p) {
            const SurfacePart& part = file.parts[p];
            size_t triangles = 0;
            for (const SurfaceHull& hull : part.hulls)
                triangles += hull.triangles.size();
            EXPECT_EQ(part.hash, plain[p].hash);
            EXPECT_EQ(part.sections.size(), plain[p].sections);
            EXPECT_EQ(part.hardpoints.size(), plain[p].hardpoints);
            EXPECT_EQ(part.vertices.size(), plain[p].vertices);
            EXPECT_EQ(part.hulls.size(), plain[p].hulls);
            EXPECT_EQ(triangles, plain[p].triangles);
            EXPECT_EQ(part.nodes.size(), plain[p].nodes);
        }
        EXPECT_TRUE(WithinBytes(file, bytes.size()));
    }
}

// Facts of the game's layout that hold in every real file: triangles are numbered in order and use the
// part's vertices; each vertex names a convex hull that uses it; the tree reaches each node once from the
// root, its leaves hold the convex hulls and every hull hangs from one node; the wrap hull sits at the root
// and its id is its distance to the tree.
TEST(SurfaceRealFiles, HullsAndTreeFitTogether) {
    SKIP_WITHOUT_REALDATA();
    for (const std::string& path : RealSurfaces()) {
        SurfaceFile file;
        Decode(testpaths::ReadBytes(path), file);
        for (const SurfacePart& part : file.parts) {
            SCOPED_TRACE(path + ", part " + std::to_string(part.hash));
            ASSERT_TRUE(part.hasSurface);
            ASSERT_FALSE(part.nodes.empty());
            for (const SurfaceHull& hull : part.hulls) {
                for (size_t t = 0; t < hull.triangles.size(); ++t) {
                    EXPECT_EQ(hull.triangles[t].number(), t);
                    for (uint16_t v : hull.triangles[t].vertex)
                        EXPECT_LT(v, part.vertices.size());
                }
            }
            // For each vertex, the ids of the convex hulls whose triangles use it. The wrap hull
            // is left out because its id is a distance and names nothing.
            std::vector<std::set<uint32_t>> users(part.vertices.size());
            for (const SurfaceHull& hull : part.hulls)
                for (const HullTriangle& triangle : hull.triangles)
                    for (uint16_t v : triangle.vertex)
                        if (hull.type == kHullConvex && v < users.size()) users[v].insert(hull.id);
            // The vertex may be shared by several hulls; the count of 1 says that the hull it
            // names is one of them. A vertex that no convex hull uses has an empty set and fails
            // here.
            for (size_t v = 0; v < part.vertices.size(); ++v)
                EXPECT_EQ(users[v].count(part.vertices[v].hullId), 1u) << "vertex " << v;
            std::vector<int> reached(part.nodes.size(), 0), hung(part.hulls.size(), 0);
            // Walks the tree depth first from node 0 with an explicit stack. An inner node's first
            // child is the node right after it and has no stored link; the second child is stored.
            std::vector<int32_t> stack = {0};
            while (!stack.empty()) {
                const int32_t n = stack.back();
                stack.pop_back();
                ASSERT_GE(n, 0);
                ASSERT_LT(size_t(n), part.nodes.size());
                // Compares the count from before the increment, so a second visit fails. Being
                // fatal, it also ends the walk if the links form a cycle.
                ASSERT_EQ(reached[size_t(n)]++, 0) << "node " << n << " reached twice";
                const SurfaceNode& node = part.nodes[size_t(n)];
                // The hull's type decides what is a leaf, not merely having a hull: the root may
                // hold the wrap hull and still have children.
                const bool leaf = node.hull >= 0 && part.hulls[size_t(node.hull)].type == kHullConvex;
                if (node.hull >= 0) ++hung[size_t(node.hull)];
                if (leaf) {
                    EXPECT_EQ(node.second, -1);
                } else {
                    ASSERT_GE(node.second, 0);
                    stack.push_back(node.second);
                    // Pushed last and so visited first. Whether n + 1 still lies inside the tree
                    // is checked when it is popped.
                    stack.push_back(n + 1);
                }
            }
            EXPECT_EQ(std::count(reached.begin(), reached.end(), 1), int64_t(part.nodes.size()));
            // Each hull must hang from exactly one node, so neither a hull left out of the tree
            // nor one used twice passes.
            EXPECT_EQ(std::count(hung.begin(), hung.end(), 1), int64_t(part.hulls.size()));
            // There is a hull to take here: without a leaf every visited node would push two more,
            // and in a finite tree the walk above would have hit one of its fatal checks.
            const SurfaceHull& last = part.hulls.back();
            // The tree's start is not among the decoded fields used here, so it is rebuilt from
            // the stored order: the last hull's 16-byte header and its triangles, then the
            // vertices, then the tree.
            const size_t treeStart =
                last.offset + 16 + 16 * last.triangles.size() + 16 * part.vertices.size();
            for (size_t h = 0; h < part.hulls.size(); ++h) {
                if (part.hulls[h].type != kHullWrap) continue;
                EXPECT_EQ(part.nodes[0].hull, int32_t(h));
                EXPECT_EQ(part.hulls[h].offset + part.hulls[h].id, treeStart);
            }
        }
    }
}

// Object names of the parts of a compound model and the names of its hardpoints.
void ModelNames(const std::string& path, std::set<uint32_t>& parts, std::set<uint32_t>& hardpoints) {
    auto buffer = ReadUTFFile(path);
    ASSERT_NE(buffer, nullptr) << path;
    auto nodes = BuildNodeTable(buffer.get());
    const int32_t cmpnd = FindNodeFrom(nodes.get(), "Cmpnd", 1);
    // The part names sit two levels below "Cmpnd": each child is searched for a leaf called
    // "Object name", and its text is hashed for comparison with the surface's part hashes.
    ForEachChild(nodes.get(), cmpnd, [&](int32_t p) {
        ForEachChild(nodes.get(), p, [&](int32_t c) {
            const UTFNode& leaf = (*nodes)[size_t(c)];
            if (leaf.isLeaf && std::strcmp(leaf.name, "Object name") == 0)
                parts.insert(NameHash(LeafData(leaf).Text().c_str()));
        });
    });
    // Scans the whole table and not one branch, since each part can have its own "Fixed" and
    // "Revolute" folders. The names of their children are the hardpoint names.
    for (size_t n = 0; n < nodes->size(); ++n) {
        const UTFNode& kind = (*nodes)[n];
        if (kind.isLeaf || (std::strcmp(kind.name, "Fixed") != 0 && std::strcmp(kind.name, "Revolute") != 0))
            continue;
        ForEachChild(nodes.get(), int32_t(n),
                     [&](int32_t h) { hardpoints.insert(NameHash((*nodes)[size_t(h)].name)); });
    }
}

TEST(SurfaceRealFiles, EliteSurfacesNameItsPartsAndHardpoints) {
    SKIP_WITHOUT_REALDATA();
    std::set<uint32_t> parts, hardpoints;
    ModelNames(testpaths::RealFile("DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp"), parts, hardpoints);
    // Also stops the test if ModelNames gave up early and left the sets empty.
    ASSERT_EQ(parts.count(NameHash("Root")), 1u);
    SurfaceFile file;
    ASSERT_TRUE(
        Decode(testpaths::ReadBytes(testpaths::RealFile("DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.sur")), file)
            .ok());
    ASSERT_GT(file.parts.size(), 1u);
    EXPECT_EQ(file.parts[0].hash, NameHash("Root"));
    EXPECT_TRUE(file.parts[0].notFixed);
    for (const SurfacePart& part : file.parts) {
        EXPECT_EQ(parts.count(part.hash), 1u) << std::hex << part.hash;
        for (const SurfaceHull& hull : part.hulls) {
            // A convex hull's id is the hash of a part or of a hardpoint. The wrap hull is
            // skipped, since its id is a distance.
            if (hull.type == kHullConvex) {
                EXPECT_TRUE(parts.count(hull.id) || hardpoints.count(hull.id)) << std::hex << hull.id;
            }
        }
        for (uint32_t h : part.hardpoints)
            EXPECT_EQ(hardpoints.count(h), 1u) << std::hex << h;
    }
}

// The surfaces of single models (damage and shield models, the mod's monkey) have one part named 0.
TEST(SurfaceRealFiles, SingleModelsHaveOnePartNamedZero) {
    SKIP_WITHOUT_REALDATA();
    size_t singles = 0;
    for (const std::string& path : RealSurfaces()) {
        // Swaps the four-character extension for that of a single model; a surface with no such
        // model beside it reads as empty and is skipped.
        const std::string model = path.substr(0, path.size() - 4) + ".3db";
        if (testpaths::ReadBytes(model).empty()) continue;
        ++singles;
        SurfaceFile file;
        Decode(testpaths::ReadBytes(path), file);
        ASSERT_EQ(file.parts.size(), 1u) << path;
        EXPECT_EQ(file.parts[0].hash, 0u) << path;
        EXPECT_TRUE(file.parts[0].notFixed) << path;
    }
    // Keeps the test from passing when the skip above took all the files.
    EXPECT_GE(singles, 8u);
}

// ---- Generated surfaces ----

using HullEntry = fixtures::SurfaceHullData;
using PartEntry = fixtures::SurfacePartData;
using Layout = fixtures::SurfaceLayout;
using fixtures::Tetrahedron;

uint16_t EdgeWord(size_t triangle, size_t corner, bool wrap) {
    return fixtures::SurfaceEdgeWord(triangle, corner, wrap);
}

Bytes MakeSurface(const std::vector<PartEntry>& parts, Layout* layout = nullptr) {
    return fixtures::SurfaceBytes(parts, layout);
}

// A compound part of three convex pieces and a wrap, and a fixed part of one piece.
std::vector<PartEntry> SampleParts() {
    PartEntry root{NameHash("Root"), true, true, {}, {}, {NameHash("HpMount"), NameHash("DpWing")}};
    for (int v = 0; v < 12; ++v)
        root.vertices.push_back({float(v), float(v % 3), -float(v)});
    root.hulls = {{NameHash("Root"), kHullConvex, Tetrahedron(0)},
                  {NameHash("HpMount"), kHullConvex, Tetrahedron(4)},
                  {NameHash("DpWing"), kHullConvex, Tetrahedron(8)},
                  {0, kHullWrap, {{0, 4, 8}, {8, 4, 0}, {1, 5, 9}, {9, 5, 1}, {2, 6, 10}, {10, 6, 2}}}};
    PartEntry wing{NameHash("Wing"), false, true, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {}, {}};
    wing.hulls = {{NameHash("Wing"), kHullConvex, Tetrahedron(0)}};
    return {root, wing};
}

TEST(SurfaceGenerated, ReadsBackWhatWasWritten) {
    const std::vector<PartEntry> parts = SampleParts();
    const Bytes bytes = MakeSurface(parts);
    SurfaceFile file;
    const SurfaceReadResult result = Decode(bytes, file);
    ASSERT_EQ(result.kind, SurfaceReadKind::Ok) << Describe(result);
    EXPECT_TRUE(result.warnings.empty()) << Describe(result);
    ASSERT_EQ(file.parts.size(), parts.size());
    for (size_t p = 0; p < parts.size(); ++p) {
        SCOPED_TRACE(p);
        const SurfacePart& part = file.parts[p];
        EXPECT_EQ(part.hash, parts[p].hash);
        EXPECT_EQ(part.notFixed, parts[p].notFixed);
        EXPECT_EQ(part.sections.front(),
                  parts[p].notFixed ? SurfaceSection::NotFixed : SurfaceSection::Extents);
        EXPECT_EQ(part.extentsMin[2], -3.0f);
        EXPECT_EQ(part.extentsMax[1], 2.0f);
        EXPECT_EQ(part.inertia[2], 6.0f);
        EXPECT_EQ(part.radius, 7.5f);
        EXPECT_EQ(part.radiusScale, 250);
        EXPECT_EQ(part.hardpoints, parts[p].hardpoints);
        ASSERT_EQ(part.vertices.size(), parts[p].vertices.size());
        for (size_t v = 0; v < part.vertices.size(); ++v) {
            for (size_t k = 0; k < 3; ++k)
                EXPECT_EQ(part.vertices[v].position[k], parts[p].vertices[v][k]);
            EXPECT_EQ(part.vertices[v].hullId, parts[p].hash);
        }
        ASSERT_EQ(part.hulls.size(), parts[p].hulls.size());
        for (size_t h = 0; h < part.hulls.size(); ++h) {
            const SurfaceHull& hull = part.hulls[h];
            const bool wrap = parts[p].hulls[h].type == kHullWrap;
            EXPECT_EQ(hull.type, parts[p].hulls[h].type);
            if (!wrap) {
                EXPECT_EQ(hull.id, parts[p].hulls[h].id);
            }
            ASSERT_EQ(hull.triangles.size(), parts[p].hulls[h].triangles.size());
            for (size_t t = 0; t < hull.triangles.size(); ++t) {
                EXPECT_EQ(hull.triangles[t].number(), t);
                EXPECT_EQ(hull.triangles[t].opposite(), (t + 1) % hull.triangles.size());
                EXPECT_EQ(hull.triangles[t].flags(), wrap ? 0x80u : 0u);
                for (size_t c = 0; c < 3; ++c) {
                    EXPECT_EQ(hull.triangles[t].vertex[c], parts[p].hulls[h].triangles[t][c]);
                    EXPECT_EQ(hull.triangles[t].edge[c], EdgeWord(t, c, wrap));
                }
            }
        }
    }
    // The compound part's tree as WriteTree lays it out: the wrap at the root, the first piece as its first
    // child, the other two below its second child.
    const std::vector<SurfaceNode>& nodes = file.parts[0].nodes;
    ASSERT_EQ(nodes.size(), 5u);
    const int32_t expected[5][2] = {{2, 3}, {-1, 0}, {4, -1}, {-1, 1}, {-1, 2}}; // second child, hull
    for (size_t n = 0; n < nodes.size(); ++n) {
        EXPECT_EQ(nodes[n].second, expected[n][0]) << n;
        EXPECT_EQ(nodes[n].hull, expected[n][1]) << n;
    }
    EXPECT_EQ(nodes[4].scale[1], 125);
    ASSERT_EQ(file.parts[1].nodes.size(), 1u);
    EXPECT_EQ(file.parts[1].nodes[0].hull, 0);
}

TEST(SurfaceGenerated, NotSurfaceFiles) {
    // Nothing at all, a signature cut short, another format's signature, and the right letters
    // reversed before a valid 2.0, which shows that a good version does not make up for a bad
    // signature.
    const Bytes cases[] = {
        {}, {'v', 'e', 'r'}, {'U', 'T', 'F', ' ', 1, 1, 0, 0}, {'s', 'r', 'e', 'v', 0, 0, 0, 0x40}};
    for (const Bytes& bytes : cases) {
        SurfaceFile file;
        EXPECT_EQ(Decode(bytes, file).kind, SurfaceReadKind::NotSurface) << bytes.size();
        EXPECT_TRUE(file.parts.empty());
    }
    SurfaceFile file;
    // A null pointer must be turned down even when the size claims there are bytes.
    EXPECT_EQ(DecodeCollisionHulls(nullptr, 100, file).kind, SurfaceReadKind::NotSurface);
}

// Cut at every length, a file reads as far as its bytes go: whole only where a part ends.
TEST(SurfaceGenerated, CutAtEveryLength) {
    Layout layout;
    const Bytes bytes = MakeSurface(SampleParts(), &layout);
    SurfaceFile whole;
    ASSERT_TRUE(Decode(bytes, whole).ok());
    // The sample's parts end at 804 and 1068. The loop stops before the full 1068 bytes, so
    // besides the bare 8-byte header 804 is the one cut that reads as whole.
    const std::set<size_t> ends(layout.partEnds.begin(), layout.partEnds.end());
    for (size_t size = 0; size < bytes.size(); ++size) {
        SCOPED_TRACE(size);
        SurfaceFile file;
        const SurfaceReadResult result = Decode(bytes, file, size);
        // Below 4 bytes the signature itself is incomplete. From 4 to 7 it is recognised but the
        // version is not whole, which counts as damaged.
        if (size < 4)
            EXPECT_EQ(result.kind, SurfaceReadKind::NotSurface);
        else if (size == 8 || ends.count(size))
            EXPECT_EQ(result.kind, SurfaceReadKind::Ok) << Describe(result);
        else
            EXPECT_EQ(result.kind, SurfaceReadKind::Damaged);
        if (result.kind == SurfaceReadKind::Damaged) {
            EXPECT_FALSE(result.warnings.empty());
        }
        EXPECT_TRUE(WithinBytes(file, size));
        // Fatal because the loop below indexes the whole decode with the same p. A cut may lose
        // records but must not invent any.
        ASSERT_LE(file.parts.size(), whole.parts.size());
        for (size_t p = 0; p < file.parts.size(); ++p) {
            EXPECT_LE(file.parts[p].vertices.size(), whole.parts[p].vertices.size());
            EXPECT_LE(file.parts[p].hulls.size(), whole.parts[p].hulls.size());
            EXPECT_LE(file.parts[p].nodes.size(), whole.parts[p].nodes.size());
        }
    }
}

// Counts and offsets that promise far more than the file holds.
TEST(SurfaceGenerated, CountsThatLie) {
    struct Case {
        const char* what;
        // A pointer to a Layout member, so the table can name a field whose offset is known only
        // after the sample has been built.
        size_t Layout::*field;
        size_t plus;  // bytes from the field's place
        size_t width; // bytes written
        uint32_t value;
    };
    // The tree end keeps 0xFA, the radius scale of 250, in its low byte, so the end alone lies.
    // The triangle count sits 12 bytes into the hull's header and is 2 bytes wide. A start of 20
    // is small but falls inside the 48-byte header.
    const Case cases[] = {
        {"section count", &Layout::sectionCount, 0, 4, 0xFFFFFFFFu},
        {"hardpoint count", &Layout::hardpointCount, 0, 4, 0xFFFFFFFFu},
        {"surface size", &Layout::surfaceSize, 0, 4, 0xFFFFFFFFu},
        {"tree end", &Layout::treeWord, 0, 4, 0xFFFFFFFAu},
        {"tree start", &Layout::treeStart, 0, 4, 0xFFFFFFF0u},
        {"tree start inside the header", &Layout::treeStart, 0, 4, 20},
        {"hull's offset to the vertices", &Layout::firstHull, 0, 4, 0xFFFFFFFFu},
        {"hull's triangle count", &Layout::firstHull, 12, 2, 0xFFFFu},
        {"node's second child", &Layout::firstNode, 0, 4, 0x7FFFFFF0u},
        {"node's hull", &Layout::firstNode, 4, 4, 0x80000010u},
    };
    Layout layout;
    const Bytes sample = MakeSurface(SampleParts(), &layout);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = sample;
        const size_t at = layout.*c.field + c.plus;
        // Writes the value low byte first, as the file stores it, and leaves the bytes beyond the
        // field's width alone.
        for (size_t k = 0; k < c.width; ++k)
            bytes[at + k] = uint8_t(c.value >> (8 * k));
        SurfaceFile file;
        const SurfaceReadResult result = Decode(bytes, file);
        EXPECT_EQ(result.kind, SurfaceReadKind::Damaged) << Describe(result);
        EXPECT_FALSE(result.warnings.empty());
        // One bad count could lead to a complaint for each record, so the list of warnings has to
        // stay bounded.
        EXPECT_LE(result.warnings.size(), kMaxSurfaceWarnings);
        EXPECT_TRUE(WithinBytes(file, bytes.size()));
        // Damage inside a part does not throw it away: what was read up to there is kept.
        ASSERT_FALSE(file.parts.empty());
    }
}

// A tiny file whose one hull claims 65535 triangles and whose hardpoint list claims 2^32 - 1 entries: what
// is decoded is what the bytes hold.
TEST(SurfaceGenerated, HugeCountsInASmallFile) {
    utfw::Bytes out;
    // The section's size is honest, 48 + 16 + 32 = 96 bytes, so the decoder can still find the
    // hardpoint list behind the broken surface.
    out.Text("vers", 4).F32(2.0f).U32(0).U32(2).Text("surf", 4).U32(48 + 16 + 32);
    out.Floats({0, 0, 0, 0, 0, 0, 1}).U32(250 | 0xFFFFFFu << 8).U32(0xFFFFFFu).U32(0).U32(0).U32(0);
    // The 32 zero bytes have room for two triangles of 16 bytes, against the 65535 claimed.
    out.U32(0).U32(0).U32(kHullConvex).U16(0xFFFF).U16(0).Zeros(32);
    out.Text("hpid", 4).U32(0xFFFFFFFFu).U32(7);
    SurfaceFile file;
    const SurfaceReadResult result = Decode(out.bytes, file);
    EXPECT_EQ(result.kind, SurfaceReadKind::Damaged);
    ASSERT_EQ(file.parts.size(), 1u);
    ASSERT_EQ(file.parts[0].hulls.size(), 1u);
    EXPECT_EQ(file.parts[0].hulls[0].triangles.size(), 2u); // the 32 bytes after the hull's header
    // The one entry is the 7, the last four bytes of the file.
    EXPECT_EQ(file.parts[0].hardpoints.size(), 1u);
    EXPECT_TRUE(WithinBytes(file, out.bytes.size()));
}

// Every byte changed to a few values: the decode never leaves the bytes, links stay inside their parts; a
// changed signature is no surface at all.
TEST(SurfaceGenerated, SingleByteChanges) {
    const Bytes sample = MakeSurface(SampleParts());
    size_t damaged = 0;
    for (size_t at = 0; at < sample.size(); ++at) {
        // Clears the byte, fills it, and flips its lowest and its highest bit: small and large
        // steps in counts and offsets, and a change of sign where it is a top byte.
        const uint8_t values[] = {0x00, 0xFF, uint8_t(sample[at] ^ 0x01), uint8_t(sample[at] ^ 0x80)};
        for (uint8_t value : values) {
            if (value == sample[at]) continue;
            Bytes bytes = sample;
            bytes[at] = value;
            SurfaceFile file;
            const SurfaceReadResult result = Decode(bytes, file);
            ASSERT_TRUE(WithinBytes(file, bytes.size())) << at << " = " << int(value);
            if (at < 4) {
                EXPECT_EQ(result.kind, SurfaceReadKind::NotSurface) << at;
            }
            damaged += result.kind == SurfaceReadKind::Damaged;
        }
    }
    // Many changes, such as one in a coordinate, leave a readable surface, so no exact count is
    // expected, just that some damage was noticed.
    EXPECT_GT(damaged, 0u);
}

// The same on a real file, cut at every length and with every byte flipped.
TEST(SurfaceRealFiles, CutAndChangedBytesStayInside) {
    SKIP_WITHOUT_REALDATA();
    const Bytes sample =
        testpaths::ReadBytes(testpaths::RealFile("DATA/SHIPS/CIVILIAN/CV_FIGHTER/cv_fighter_dmg_pwing.sur"));
    ASSERT_FALSE(sample.empty());
    for (size_t size = 0; size <= sample.size(); ++size) {
        SurfaceFile file;
        const SurfaceReadResult result = Decode(sample, file, size);
        ASSERT_TRUE(WithinBytes(file, size)) << size;
        // The file has a single part, so between the bare header and the full length no cut falls
        // on the end of a part.
        EXPECT_EQ(result.ok(), size == 8 || size == sample.size()) << size;
    }
    for (size_t at = 0; at < sample.size(); ++at) {
        Bytes bytes = sample;
        bytes[at] ^= 0xFF;
        SurfaceFile file;
        // The result is ignored, since a flipped byte may still give a readable surface; what
        // counts is that the records stay within the bytes.
        Decode(bytes, file);
        ASSERT_TRUE(WithinBytes(file, bytes.size())) << at;
    }
}

} // namespace

namespace {

// The memory the decoded records hold, their arrays' room included.
uint64_t MemoryOf(const SurfaceFile& file) {
    uint64_t bytes = sizeof file + file.parts.capacity() * sizeof(SurfacePart);
    for (const SurfacePart& part : file.parts) {
        bytes += part.sections.capacity() * sizeof(SurfaceSection) + part.hardpoints.capacity() * 4 +
                 part.vertices.capacity() * sizeof(SurfaceVertex) +
                 part.nodes.capacity() * sizeof(SurfaceNode) + part.hulls.capacity() * sizeof(SurfaceHull);
        for (const SurfaceHull& hull : part.hulls)
            bytes += hull.triangles.capacity() * sizeof(HullTriangle);
    }
    return bytes;
}

} // namespace

// Parts of 8 bytes took about 200 bytes each (63 MB became 1.8 GB), and hulls of a triangle or none made
// a mesh each for a reader (16 MB became 2.3 GB). Their records are bounded by twice the file's size, a
// hull counted as 512 bytes; past it the rest is passed over, with a warning. Hulls the size of the game's
// are all read.
TEST(SurfaceGenerated, SmallRecordsStayWithinAFewTimesTheFile) {
    struct Case {
        const char* what;
        Bytes bytes;
        bool cut;
        size_t parts, hulls; // decoded at the least
    };
    const Case cases[] = {
        {"empty parts", hostile::EmptyPartsSurface(200000), true, 1000, 0},
        {"hulls without triangles", hostile::ManyHullsSurface(200000, 0), true, 1, 1000},
        {"hulls of two triangles", hostile::ManyHullsSurface(50000, 2), true, 1, 1000},
        {"hulls of 40 triangles, as the game's", hostile::ManyHullsSurface(5000, 40), false, 1, 5000},
        {"a few empty parts", hostile::EmptyPartsSurface(100), false, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SurfaceFile file;
        const SurfaceReadResult result = DecodeCollisionHulls(c.bytes.data(), c.bytes.size(), file);
        bool warned = false;
        for (const std::string& w : result.warnings)
            warned = warned || w.find("twice the file's size") != std::string::npos;
        EXPECT_EQ(warned, c.cut) << Describe(result);
        EXPECT_EQ(result.kind == SurfaceReadKind::Damaged, c.cut) << Describe(result);
        ASSERT_GE(file.parts.size(), c.parts);
        if (c.hulls > 0) {
            EXPECT_GE(file.parts[0].hulls.size(), c.hulls);
            EXPECT_EQ(file.parts[0].vertices.size(), 3u); // where the hulls place them, cut or not
        }
        EXPECT_LE(MemoryOf(file), 5 * c.bytes.size() + (size_t(1) << 18)) << MemoryOf(file);
        EXPECT_TRUE(WithinBytes(file, c.bytes.size()));
    }
}
