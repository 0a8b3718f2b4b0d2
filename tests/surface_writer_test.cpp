// Collision surfaces written: the real files read, written with their hulls unchanged and read back; hulls
// edited or new built as convex hulls; the convex hull builder on hostile point sets.
#include "model/collision_hulls.h"
#include "model/convex_hull.h"
#include "model/surface_writer.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>

namespace {

using Bytes = std::vector<uint8_t>;
using Vec = std::array<double, 3>;

// A failed decode or a warning is recorded as a test failure but does not stop the caller, which
// still gets whatever was decoded. Bytes passed here must therefore decode without a single
// warning.
SurfaceFile Read(const Bytes& bytes) {
    SurfaceFile file;
    const SurfaceReadResult result = DecodeCollisionHulls(bytes.data(), bytes.size(), file);
    EXPECT_EQ(result.kind, SurfaceReadKind::Ok);
    for (const std::string& w : result.warnings)
        ADD_FAILURE() << w;
    return file;
}

// Widening a float to double is exact, so comparing two results of At compares the stored floats
// without any tolerance. The round trip test relies on this.
Vec At(const SurfacePart& part, uint16_t v) {
    const float* p = part.vertices[v].position;
    return {p[0], p[1], p[2]};
}

// Every vertex of the hull lies on or behind every face's plane, faces wind outward (positive volume), each
// edge meets its reverse once, and every point of `inside` lies within `slack` of the hull.
::testing::AssertionResult ConvexAndHolds(const SurfacePart& part, const SurfaceHull& hull,
                                          const std::vector<std::array<float, 3>>& inside) {
    // Counts directed edges. In a closed surface with consistent winding, two neighbouring faces
    // run along their shared edge in opposite directions, so each ordered pair of corners occurs
    // once.
    std::map<std::pair<uint16_t, uint16_t>, int> edges;
    double volume = 0, size = 0;
    for (const SurfaceVertex& v : part.vertices)
        for (float x : v.position)
            size = std::max(size, double(std::fabs(x)));
    // The tolerance grows with the largest coordinate of the whole part, not of this hull alone.
    // For coordinates up to 10 it is 1.1e-4.
    const double slack = 1e-5 * (size + 1);
    std::set<uint16_t> corners;
    for (const HullTriangle& t : hull.triangles)
        for (int c = 0; c < 3; ++c) {
            ++edges[{t.vertex[c], t.vertex[(c + 1) % 3]}];
            corners.insert(t.vertex[c]);
        }
    for (const auto& [edge, count] : edges) {
        // The reverse edge only has to exist here; that it occurs just once is checked when the
        // loop reaches it.
        if (count != 1 || edges.count({edge.second, edge.first}) != 1)
            return ::testing::AssertionFailure() << "edge " << edge.first << "-" << edge.second << " unpaired";
    }
    for (const HullTriangle& t : hull.triangles) {
        const Vec a = At(part, t.vertex[0]), b = At(part, t.vertex[1]), c = At(part, t.vertex[2]);
        const Vec u = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        Vec n = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        // Adds the signed volume of the tetrahedron between the origin and this face, a . (u x w)
        // / 6. It must come before n is scaled to unit length, as it needs the full cross product.
        // For a closed surface the sum does not depend on where the origin lies.
        volume += (a[0] * n[0] + a[1] * n[1] + a[2] * n[2]) / 6;
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // Has to come before the division below. A zero normal would turn into NaN, and since
        // comparisons with NaN are false, the plane checks would then pass unnoticed.
        if (length == 0) return ::testing::AssertionFailure() << "a triangle without area";
        for (double& x : n)
            x /= length;
        const double offset = n[0] * a[0] + n[1] * a[1] + n[2] * a[2];
        // Tests the corners this hull uses, because the part's vertex list also holds the vertices
        // of its other hulls.
        for (uint16_t v : corners) {
            const Vec p = At(part, v);
            if (n[0] * p[0] + n[1] * p[1] + n[2] * p[2] - offset > slack)
                return ::testing::AssertionFailure() << "vertex " << v << " in front of triangle " << t.number();
        }
        for (const auto& p : inside)
            if (n[0] * p[0] + n[1] * p[1] + n[2] * p[2] - offset > slack)
                return ::testing::AssertionFailure() << "point " << p[0] << " " << p[1] << " " << p[2]
                                                     << " outside triangle " << t.number();
    }
    // An empty triangle list ends here too, with volume 0, and so does a two-sided triangle, whose
    // faces cancel out.
    if (volume <= 0) return ::testing::AssertionFailure() << "volume " << volume << ": the faces wind inward";
    return ::testing::AssertionSuccess();
}

// The margin is relative to b, the expected value, plus one so that it does not vanish near zero.
// With b = 10 and 1e-5 it is 1.1e-4.
bool Near(float a, float b, double relative) {
    return std::fabs(double(a) - double(b)) <= relative * (1 + std::fabs(double(b)));
}

// The tree of a read part: its leaves are its convex hulls, each once; the root holds the wrap where there
// is one; every node's box holds its hull's vertices and its children's boxes.
void ExpectSoundTree(const SurfacePart& part) {
    // ASSERT macros need a void function. A failed one leaves this helper but not the test that
    // called it.
    ASSERT_FALSE(part.nodes.empty());
    // Counts the nodes that refer to each hull; the check after the loop then finds a hull that
    // was left out or hung twice.
    std::vector<int> hung(part.hulls.size(), 0);
    const auto box = [&](const SurfaceNode& n, int k, int side) {
        // The half extent on an axis is a fraction of the radius in steps of 1/250: radius 3 with
        // scale 84 gives 1.008.
        const double half = n.radius * n.scale[k] / 250.0;
        return n.center[k] + side * half;
    };
    for (size_t n = 0; n < part.nodes.size(); ++n) {
        const SurfaceNode& node = part.nodes[n];
        const double slack = 1e-5 * (node.radius + 1);
        if (node.hull >= 0) {
            ++hung[size_t(node.hull)];
            for (const HullTriangle& t : part.hulls[size_t(node.hull)].triangles)
                for (uint16_t v : t.vertex)
                    for (int k = 0; k < 3; ++k) {
                        EXPECT_GE(part.vertices[v].position[k], box(node, k, -1) - slack) << "node " << n;
                        EXPECT_LE(part.vertices[v].position[k], box(node, k, 1) + slack) << "node " << n;
                    }
        }
        // Whether a node is a leaf is taken from its hull's type and then compared with its child
        // link, so a disagreement between the two shows. The root may hold a hull, the wrap, and
        // still have children.
        const bool leaf = node.hull >= 0 && part.hulls[size_t(node.hull)].type == kHullConvex;
        EXPECT_EQ(leaf, node.second < 0) << "node " << n;
        if (leaf) continue;
        // Axis scales round up to 1/250 of the radius: a child's box may stand out of its parent's by that.
        const double step = node.radius / 250.0 + slack;
        // The first child is the next node, the second is found by its index. The upper bound is
        // tested before the index is used, and a negative index fails there as well because it
        // becomes a huge size_t. Requiring children to come after their parent rules out cycles.
        for (int32_t child : {int32_t(n + 1), node.second}) {
            ASSERT_LT(size_t(child), part.nodes.size());
            ASSERT_GT(child, int32_t(n));
            for (int k = 0; k < 3; ++k) {
                EXPECT_GE(box(part.nodes[size_t(child)], k, -1), box(node, k, -1) - step);
                EXPECT_LE(box(part.nodes[size_t(child)], k, 1), box(node, k, 1) + step);
            }
        }
    }
    for (size_t h = 0; h < part.hulls.size(); ++h)
        EXPECT_EQ(hung[h], 1) << "hull " << h;
    const size_t wraps = size_t(std::count_if(part.hulls.begin(), part.hulls.end(),
                                              [](const SurfaceHull& h) { return h.type == kHullWrap; }));
    // The wrap is itself counted in the list: one convex hull gives size 1 and no wrap, two give
    // size 3 with one wrap.
    EXPECT_EQ(wraps, part.hulls.size() > 1 ? 1u : 0u);
    if (wraps == 1) {
        EXPECT_EQ(part.hulls[size_t(part.nodes[0].hull)].type, kHullWrap);
    }
}

// Meant for parts that must be accepted, as a refusal is recorded as a failure here. Tests of
// refused parts call EncodeCollisionHulls themselves.
Bytes Write(const std::vector<SurfacePartSource>& parts, std::vector<std::string>* warnings = nullptr) {
    const SurfaceWriteResult result = EncodeCollisionHulls(parts);
    EXPECT_TRUE(result.ok()) << result.error;
    if (warnings) *warnings = result.warnings;
    return result.bytes;
}

// ---- The real files ----

TEST(SurfaceWriteRealFiles, UnchangedHullsReadBackAsTheFileHasThem) {
    // The macro has to stand in the test body, since GTEST_SKIP returns from the function it is
    // used in.
    SKIP_WITHOUT_REALDATA();
    const std::vector<std::string> files = testpaths::AllRealFiles(testpaths::RealFileKind::Surface);
    // Without a lower bound, a nearly empty listing would let the loop pass while testing next to
    // nothing.
    ASSERT_GE(files.size(), 10u);
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const SurfaceFile original = Read(testpaths::ReadBytes(path));
        const bool otherEditor = path.find("librelancer") != std::string::npos; // either separator
        // SurfaceSources turns the decoded parts into the writer's input. The triangles come
        // along, so the convex hulls are expected back as they were, down to headers and edge
        // words.
        const Bytes bytes = Write(SurfaceSources(original));
        const SurfaceFile back = Read(bytes);
        ASSERT_EQ(back.parts.size(), original.parts.size());
        for (size_t p = 0; p < back.parts.size(); ++p) {
            const SurfacePart &a = original.parts[p], &b = back.parts[p];
            SCOPED_TRACE("part " + std::to_string(p));
            EXPECT_EQ(b.hash, a.hash);
            EXPECT_EQ(b.sections, a.sections);
            EXPECT_EQ(b.hardpoints, a.hardpoints);
            ASSERT_EQ(b.hulls.size(), a.hulls.size());
            for (size_t h = 0; h < a.hulls.size(); ++h) {
                EXPECT_EQ(b.hulls[h].type, a.hulls[h].type);
                if (a.hulls[h].type == kHullWrap) { // built anew
                    // Its triangles may differ from the file's, so it is checked for soundness
                    // alone. The empty list means that no points beyond the hull's own corners are
                    // tested.
                    EXPECT_TRUE(ConvexAndHolds(b, b.hulls[h], {}));
                    continue;
                }
                EXPECT_EQ(b.hulls[h].count, a.hulls[h].count);
                ASSERT_EQ(b.hulls[h].triangles.size(), a.hulls[h].triangles.size());
                EXPECT_EQ(b.hulls[h].id, a.hulls[h].id);
                for (size_t t = 0; t < a.hulls[h].triangles.size(); ++t) {
                    const HullTriangle &x = a.hulls[h].triangles[t], &y = b.hulls[h].triangles[t];
                    EXPECT_EQ(y.header, x.header);
                    for (int c = 0; c < 3; ++c) {
                        EXPECT_EQ(y.edge[c], x.edge[c]);
                        // Compares positions rather than indices, because the two vertex lists may
                        // be in a different order.
                        EXPECT_EQ(At(b, y.vertex[c]), At(a, x.vertex[c]));
                    }
                }
            }
            // The same vertices; in the game's files in the order the hulls first use them, in files of
            // other editors (the mod's big_bertha) in an order of their own.
            const auto listed = [](const SurfacePart& part) {
                std::vector<std::pair<Vec, uint32_t>> all;
                for (size_t v = 0; v < part.vertices.size(); ++v)
                    all.push_back({At(part, uint16_t(v)), part.vertices[v].hullId});
                return all;
            };
            // Sorting by position and then by hull id takes the order out of the comparison, yet a
            // missing, extra or altered vertex still shows.
            auto va = listed(a), vb = listed(b);
            if (path.find("big_bertha") != std::string::npos) {
                std::sort(va.begin(), va.end());
                std::sort(vb.begin(), vb.end());
            }
            EXPECT_EQ(vb, va);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(b.extentsMin[k], a.extentsMin[k]);
                EXPECT_EQ(b.extentsMax[k], a.extentsMax[k]);
                // Librelancer writes its centre at the origin; the game's at the centroid.
                EXPECT_TRUE(otherEditor || std::fabs(b.center[k] - a.center[k]) <= 2e-5 * (a.radius + 1)) << k;
            }
            EXPECT_TRUE(otherEditor || Near(b.radius, a.radius, 1e-5));
            // A tree of its own (the game's splits differ), as many nodes: one a hull and one a split.
            EXPECT_EQ(b.nodes.size(), a.nodes.size());
            ExpectSoundTree(b);
        }
        // Written again from what was read back: the same bytes.
        EXPECT_EQ(Write(SurfaceSources(back)), bytes);
    }
}

// The inertia as the game's files have it, where the stored value matches the hull (the shield's and a
// wing's; the files' other parts hold values that do not follow from their hulls alone).
TEST(SurfaceWriteRealFiles, InertiaAsTheGameHasIt) {
    SKIP_WITHOUT_REALDATA();
    for (const char* name : {"DATA/SHIPS/LIBERTY/LI_ELITE/li_elite_shield.sur",
                             "DATA/SHIPS/LIBERTY/LI_ELITE/li_elite_dmg_portwing.sur"}) {
        SCOPED_TRACE(name);
        const SurfaceFile original = Read(testpaths::ReadBytes(testpaths::RealFile(name)));
        const SurfaceFile back = Read(Write(SurfaceSources(original)));
        ASSERT_EQ(back.parts.size(), 1u);
        // The margin of 1e-3 * (1 + |stored value|) is wider than the 1e-5 used for the radius in
        // the round trip.
        for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(Near(back.parts[0].inertia[k], original.parts[0].inertia[k], 1e-3))
                << k << ": " << back.parts[0].inertia[k] << " for " << original.parts[0].inertia[k];
    }
}

// A vertex moved: the hull is built anew from its points, convex, holding them all; the others stay.
TEST(SurfaceWriteRealFiles, AMovedVertexRebuildsItsHull) {
    SKIP_WITHOUT_REALDATA();
    const SurfaceFile original =
        Read(testpaths::ReadBytes(testpaths::RealFile("DATA/SHIPS/RHEINLAND/RH_FIGHTER/rh_fighter.sur")));
    std::vector<SurfacePartSource> sources = SurfaceSources(original);
    // Hull 1 is edited and hull 2 serves as the untouched one. The wrap is looked up as the last
    // hull of the part after writing.
    ASSERT_GE(sources[0].hulls.size(), 3u);
    SurfaceHullSource& edited = sources[0].hulls[1];
    edited.points[0][1] += 2.5f;
    // An empty triangle list asks the writer to build the hull from its points, so the moved
    // corner gets new faces instead of keeping the old ones.
    edited.triangles.clear();
    const SurfaceFile back = Read(Write(sources));
    const SurfacePart& part = back.parts[0];
    // The reference still points into the sources, which Write does not change, so this list
    // includes the moved point.
    EXPECT_TRUE(ConvexAndHolds(part, part.hulls[1], edited.points));
    EXPECT_EQ(part.hulls[1].id, edited.id);
    // A hull built anew numbers its triangles from 0 in the order they are stored.
    for (size_t t = 0; t < part.hulls[1].triangles.size(); ++t)
        EXPECT_EQ(part.hulls[1].triangles[t].number(), t);
    EXPECT_EQ(part.hulls[2].triangles.size(), original.parts[0].hulls[2].triangles.size());
    EXPECT_TRUE(ConvexAndHolds(part, part.hulls.back(), edited.points)); // the wrap grew with it
    ExpectSoundTree(part);
}

// The leaves of the game's trees (the game's own files, not those of other editors): each one's centre,
// radius and scales as the hull written from the same points gives them, bit for bit.
TEST(SurfaceWriteRealFiles, LeafNodesAsTheGameHasThem) {
    SKIP_WITHOUT_REALDATA();
    size_t leaves = 0;
    for (const std::string& path : testpaths::AllRealFiles(testpaths::RealFileKind::Surface)) {
        if (path.find("mods") != std::string::npos) continue;
        SCOPED_TRACE(path);
        const SurfaceFile original = Read(testpaths::ReadBytes(path));
        const SurfaceFile back = Read(Write(SurfaceSources(original)));
        ASSERT_EQ(back.parts.size(), original.parts.size());
        for (size_t p = 0; p < original.parts.size(); ++p) {
            // The hull index can serve as the key because the writer keeps the order of the hulls.
            // The pointers refer to nodes inside the file read back, which outlives the map.
            std::map<int32_t, const SurfaceNode*> ours; // by hull
            for (const SurfaceNode& n : back.parts[p].nodes)
                if (n.second < 0) ours[n.hull] = &n;
            for (const SurfaceNode& n : original.parts[p].nodes) {
                if (n.second >= 0) continue;
                SCOPED_TRACE("part " + std::to_string(p) + " hull " + std::to_string(n.hull));
                ASSERT_TRUE(ours.count(n.hull));
                const SurfaceNode& o = *ours[n.hull];
                // The three values are compared as vectors, so a mismatch prints them together,
                // and with no tolerance.
                EXPECT_EQ(std::vector<float>(o.center, o.center + 3), std::vector<float>(n.center, n.center + 3));
                EXPECT_EQ(o.radius, n.radius);
                EXPECT_EQ(std::vector<int>(o.scale, o.scale + 3), std::vector<int>(n.scale, n.scale + 3));
                ++leaves;
            }
        }
    }
    // Makes sure that enough leaves were compared, since files and inner nodes are skipped along
    // the way.
    EXPECT_GE(leaves, 100u);
}

// ---- Generated parts ----

std::vector<std::array<float, 3>> Sphere(size_t count, float radius, float shift = 0) {
    std::vector<std::array<float, 3>> points;
    // The golden angle, about 2.4 radians. Each point is turned by it about the y axis from the
    // one before, which spreads the points without lining them up in rows.
    const double golden = 3.14159265358979 * (3 - std::sqrt(5.0));
    for (size_t k = 0; k < count; ++k) {
        // The half step keeps the points off the poles: for 100 points y runs from 0.99 down to
        // -0.99, so the ring radius is never 0. Every point lies on the sphere and is thus a
        // corner of the hull, which the triangle counts in later tests build on. The shift moves
        // the points along x alone.
        const double y = 1 - 2 * (k + 0.5) / double(count), r = std::sqrt(1 - y * y);
        points.push_back({float(radius * r * std::cos(golden * k)) + shift, float(radius * y),
                          float(radius * r * std::sin(golden * k))});
    }
    return points;
}

TEST(SurfaceWriteGenerated, NewHullsFromPointsOnly) {
    // A cube with points inside and on its faces: eight corners, twelve triangles.
    SurfaceHullSource cube{0x1234, false, {}, {}};
    // The bits of k choose x, y and z: k = 5 gives the corner (1, 0, 1).
    for (int k = 0; k < 8; ++k)
        cube.points.push_back({float(k & 1), float(k >> 1 & 1), float(k >> 2 & 1)});
    cube.points.push_back({0.5f, 0.5f, 0.5f});
    cube.points.push_back({0.5f, 0.5f, 1.0f});
    cube.points.push_back({1.0f, 0.0f, 0.0f}); // a duplicate
    SurfacePartSource single{0, true, {cube}, {}};
    const SurfaceFile one = Read(Write({single}));
    ASSERT_EQ(one.parts.size(), 1u);
    const SurfacePart& part = one.parts[0];
    ASSERT_EQ(part.hulls.size(), 1u);
    // A closed surface of triangles over n corners has 2n - 4 of them, so eight corners give 12.
    // The inner point, the one on a face and the duplicate must leave no trace in either count.
    EXPECT_EQ(part.hulls[0].triangles.size(), 12u);
    EXPECT_EQ(part.vertices.size(), 8u);
    EXPECT_TRUE(ConvexAndHolds(part, part.hulls[0], cube.points));
    EXPECT_NEAR(part.center[0], 0.5, 1e-6);
    // Half the cube's diagonal: the square root of 3 * 0.5 * 0.5.
    EXPECT_NEAR(part.radius, std::sqrt(0.75), 1e-6);
    // The cube's s_k are 1/12: each axis sqrt(2) / 12.
    for (float i : part.inertia)
        EXPECT_NEAR(i, std::sqrt(2.0) / 12, 1e-6);
    EXPECT_EQ(part.sections, (std::vector<SurfaceSection>{SurfaceSection::NotFixed, SurfaceSection::Extents,
                                                          SurfaceSection::Surface}));
    ExpectSoundTree(part);

    // With a hardpoint's hull beside it: a wrap, "hpid", extents of the part's own hull only.
    SurfaceHullSource mount{0xABCD, true, Sphere(30, 0.5f, 3), {}};
    SurfacePartSource two{0x5555, false, {cube, mount}, {0x9999}};
    const SurfaceFile both = Read(Write({two}));
    // The second hull reaches from about 2.5 to 3.5 along x, yet the extents are expected to stop
    // at 1. Its id 0xABCD is added to the hardpoint list, although the source names only 0x9999
    // there.
    const SurfacePart& p2 = both.parts[0];
    EXPECT_EQ(p2.hardpoints, (std::vector<uint32_t>{0x9999, 0xABCD}));
    EXPECT_EQ(p2.extentsMax[0], 1.0f);
    // The two hulls given, in their order, and the wrap appended as the last.
    ASSERT_EQ(p2.hulls.size(), 3u);
    EXPECT_EQ(p2.hulls[2].type, kHullWrap);
    std::vector<std::array<float, 3>> all = cube.points;
    all.insert(all.end(), mount.points.begin(), mount.points.end());
    EXPECT_TRUE(ConvexAndHolds(p2, p2.hulls[2], all));
    // A wrap is marked in each triangle's flags and again in the top bit of each edge word, the
    // same marks that SurfaceBytes writes in the fixtures.
    for (const HullTriangle& t : p2.hulls[2].triangles) {
        EXPECT_EQ(t.flags(), 0x80u);
        for (uint16_t e : t.edge)
            EXPECT_TRUE(e & 0x8000);
    }
    EXPECT_LT(p2.radiusScale, 250);
    ExpectSoundTree(p2);
}

// A part as a file held it against the hulls it is written from again: unchanged, each way of changing
// them, a copy of another part's hull found among the others or left to the caller.
TEST(SurfaceKeep, KeptPartMatchesItsHullsOnly) {
    std::vector<std::array<float, 3>> box;
    // A box of 2 by 4 by 4 at the origin. Its copy is moved by 10 along x, so the two have no
    // corner in common.
    for (int k = 0; k < 8; ++k)
        box.push_back({float(k & 1) * 2, float(k >> 1 & 1) * 4, float(k >> 2 & 1) * 4});
    std::vector<std::array<float, 3>> copy = box;
    for (auto& q : copy)
        q[0] += 10;
    const SurfaceHullSource own{0x5555, false, box, {}};
    const SurfaceHullSource mount{0xABCD, true, Sphere(30, 0.5f, 3), {}};
    const SurfaceHullSource copied{0x7777, false, copy, {}}; // another part's, which the part holds too
    // The part is written and read back first, so the kept part and the sources made from it both
    // come from the same file, with the triangles filled in.
    const SurfaceFile file = Read(Write({{0x5555, false, {own, mount, copied}, {}}}));
    ASSERT_EQ(file.parts.size(), 1u);
    const SurfacePart& kept = file.parts[0];
    std::vector<SurfacePartSource> read = SurfaceSources(file);
    SurfacePartSource source = read[0];
    // The copy was given as the third hull. Taking it out of the source leaves a part that no
    // longer accounts for every kept hull, so the missing one must turn up among the others or be
    // reported by its id.
    const SurfaceHullSource copySource = source.hulls[2];
    source.hulls.pop_back();
    // A change edits the part and the list of other hulls. The expected results have one flag for
    // each of those others, and the ids of kept hulls that were found in neither place.
    struct Case {
        const char* name;
        std::function<void(SurfacePartSource&, std::vector<SurfaceHullSource>&)> change;
        bool matches;
        std::vector<bool> matched;     // of the others
        std::vector<uint32_t> copies;  // left to the caller
    };
    // Two cases move the same coordinate to bracket the tolerance: 1e-6 still matches, 1e-3 does
    // not. Moving the other part's hull leaves the match intact but turns its flag off and puts
    // 0x7777 on the caller's list. Adding a second copy of a hull already present counts as a
    // change, so hulls are matched one to one.
    const std::vector<Case> cases = {
        {"unchanged, the copy among the others", [](SurfacePartSource&, std::vector<SurfaceHullSource>&) {}, true,
         {true}, {}},
        {"the copy's part not given", [](SurfacePartSource&, std::vector<SurfaceHullSource>& o) { o.clear(); },
         true, {}, {0x7777}},
        {"the copy's part moved",
         [](SurfacePartSource&, std::vector<SurfaceHullSource>& o) { o[0].points[0][1] += 0.5f; }, true, {false},
         {0x7777}},
        {"a corner moved within rounding",
         [](SurfacePartSource& s, std::vector<SurfaceHullSource>&) { s.hulls[0].points[3][2] += 1e-6f; }, true,
         {true}, {}},
        {"a corner moved",
         [](SurfacePartSource& s, std::vector<SurfaceHullSource>&) { s.hulls[0].points[3][2] += 1e-3f; }, false,
         {}, {}},
        {"the hardpoint's hull moved",
         [](SurfacePartSource& s, std::vector<SurfaceHullSource>&) { s.hulls[1].points[0][0] -= 0.25f; }, false,
         {}, {}},
        {"a hull built anew (no triangles)",
         [](SurfacePartSource& s, std::vector<SurfaceHullSource>&) { s.hulls[1].triangles.clear(); }, false, {},
         {}},
        {"a hull removed",
         [](SurfacePartSource& s, std::vector<SurfaceHullSource>&) { s.hulls.erase(s.hulls.begin()); }, false,
         {}, {}},
        {"a hull added",
         [](SurfacePartSource& s, std::vector<SurfaceHullSource>&) { s.hulls.push_back(s.hulls[0]); }, false, {},
         {}},
        {"another name", [](SurfacePartSource& s, std::vector<SurfaceHullSource>&) { s.hash = 0x5556; }, false,
         {}, {}},
        {"fixed no more", [](SurfacePartSource& s, std::vector<SurfaceHullSource>&) { s.notFixed = true; }, false,
         {}, {}},
        {"a hull of another id", [](SurfacePartSource& s, std::vector<SurfaceHullSource>&) { s.hulls[1].id = 1; },
         false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies for each case, so that no change carries over to the next.
        SurfacePartSource s = source;
        std::vector<SurfaceHullSource> others = {copySource};
        c.change(s, others);
        std::vector<bool> matched;
        std::vector<uint32_t> copies;
        EXPECT_EQ(KeptPartMatches(kept, s, others, matched, copies), c.matches);
        // After a refusal the two output lists are not looked at, so the test leaves their content
        // open.
        if (!c.matches) continue;
        EXPECT_EQ(matched, c.matched);
        EXPECT_EQ(copies, c.copies);
    }
    // A single model's hull matches whatever id the file gave it (a converter names it after "Root").
    const SurfaceFile single = Read(Write({{0, true, {{0x1111, false, box, {}}}, {}}}));
    SurfacePartSource again = SurfaceSources(single)[0];
    // In the cases above a changed id is refused, but there the part has the name hash 0x5555,
    // while here it has 0.
    again.hulls[0].id = 0x2222;
    std::vector<bool> matched;
    std::vector<uint32_t> copies;
    EXPECT_TRUE(KeptPartMatches(single.parts[0], again, {}, matched, copies));
    // The leniency covers the id alone: a corner moved by 1 is still refused.
    again.hulls[0].points[0][0] += 1;
    EXPECT_FALSE(KeptPartMatches(single.parts[0], again, {}, matched, copies));
}

// The tree's values for boxes: a leaf's centre, radius and scales from its hull's box; a parent bounds the
// boxes its leaves' scales give (wider than theirs); two hulls stay in their order.
TEST(SurfaceWriteGenerated, TreeValues) {
    const auto boxHull = [](uint32_t id, std::array<float, 3> lo, std::array<float, 3> hi) {
        SurfaceHullSource h{id, false, {}, {}};
        // The low bit of k picks the upper or lower bound on x, the next on y, the third on z: k =
        // 5 takes the upper x, lower y and upper z.
        for (int k = 0; k < 8; ++k)
            h.points.push_back({k & 1 ? hi[0] : lo[0], k & 2 ? hi[1] : lo[1], k & 4 ? hi[2] : lo[2]});
        return h;
    };
    struct Leaf {
        std::array<float, 3> lo, hi;
        std::array<float, 3> centre;
        float radius;
        std::array<int, 3> scale;
    };
    // In the first row the half extents are 1, 2 and 2, so the radius is sqrt(1 + 4 + 4) = 3. The
    // scales are 250 times half extent over radius, rounded up: 83.3 becomes 84 and 166.7 becomes
    // 167. Rounding down would leave the stored box smaller than the hull.
    const Leaf leaves[] = {
        {{0, 0, 0}, {2, 4, 4}, {1, 2, 2}, 3, {84, 167, 167}},
        {{-1, -1, -1}, {1, 1, 1}, {0, 0, 0}, 1.7320508f, {145, 145, 145}},
        {{0, 0, 0}, {10, 1, 0.5f}, {5, 0.5f, 0.25f}, 5.0311529f, {249, 25, 13}},
        {{-3, 7, 1}, {-1, 7.5f, 9}, {-2, 7.25f, 5}, 4.1306777f, {61, 16, 243}},
    };
    for (const Leaf& c : leaves) {
        SCOPED_TRACE(c.hi[0]);
        const SurfaceFile file = Read(Write({{0, true, {boxHull(1, c.lo, c.hi)}, {}}}));
        // A single hull needs no split and no wrap, so the whole tree is one leaf.
        ASSERT_EQ(file.parts[0].nodes.size(), 1u);
        const SurfaceNode& n = file.parts[0].nodes[0];
        for (int k = 0; k < 3; ++k) {
            EXPECT_FLOAT_EQ(n.center[k], c.centre[size_t(k)]);
            EXPECT_EQ(n.scale[k], c.scale[size_t(k)]);
        }
        EXPECT_FLOAT_EQ(n.radius, c.radius);
    }
    // Two boxes, the one farther along x first: the first child holds it; the root bounds the boxes of
    // centre 1 and 11 the scales 84, 167, 167 of radius 3 give (half extents 1.008, 2.004, 2.004).
    const SurfaceFile two = Read(Write({{0x10, false, {boxHull(1, {10, 0, 0}, {12, 4, 4}), boxHull(2, {0, 0, 0}, {2, 4, 4})}, {}}}));
    const SurfacePart& part = two.parts[0];
    // Preorder: the root, then the leaves of hull 0 and hull 1 in the order given, not sorted by
    // position.
    ASSERT_EQ(part.nodes.size(), 3u);
    EXPECT_EQ(part.nodes[1].hull, 0);
    EXPECT_EQ(part.nodes[2].hull, 1);
    const SurfaceNode& root = part.nodes[0];
    EXPECT_EQ(part.hulls[size_t(root.hull)].type, kHullWrap);
    // Along x the children's boxes reach from 1 - 1.008 = -0.008 to 11 + 1.008 = 12.008, which
    // puts the centre at 6 with a half extent of 6.008.
    EXPECT_FLOAT_EQ(root.center[0], 6);
    EXPECT_FLOAT_EQ(root.center[1], 2);
    // Bounding the exact boxes would give sqrt(36 + 4 + 4), about 6.633, instead of about 6.643.
    // The tolerance is narrow enough to tell the two apart.
    EXPECT_NEAR(root.radius, std::sqrt(6.008 * 6.008 + 2 * 2.004 * 2.004), 1e-5);
}

// Three points: the triangle and its back, each the other's opposite, edges meeting their reverses.
TEST(SurfaceWriteGenerated, TwoSidedTriangle) {
    SurfaceHullSource flat{7, false, {{0, 0, 0}, {2, 0, 0}, {0, 0, 3}}, {}};
    const SurfaceFile file = Read(Write({SurfacePartSource{0, true, {flat}, {}}}));
    const SurfaceHull& hull = file.parts[0].hulls[0];
    ASSERT_EQ(hull.triangles.size(), 2u);
    // The same formula as in SurfaceBytes, 3 + 3n / 2: two triangles give 6.
    EXPECT_EQ(hull.count, 6u);
    for (uint32_t t = 0; t < 2; ++t) {
        EXPECT_EQ(hull.triangles[t].number(), t);
        EXPECT_EQ(hull.triangles[t].opposite(), 1 - t);
        for (int c = 0; c < 3; ++c) {
            // The offset leads, in 4-byte steps, to the corner of the reverse edge.
            const int32_t step = int32_t(hull.triangles[t].edge[c] & 0x7FFF) - ((hull.triangles[t].edge[c] & 0x4000) ? 0x8000 : 0);
            // A triangle takes four words, its header and three edge words, so corner c of
            // triangle t is word 4t + 1 + c. A target of 6 is thus triangle 1, corner 1.
            const int32_t target = int32_t(4 * t + 1 + c) + step;
            const uint32_t u = uint32_t(target / 4), j = uint32_t(target % 4 - 1);
            ASSERT_LT(u, 2u);
            // The reverse edge starts at the corner where this one ends and ends where this one
            // starts.
            EXPECT_EQ(hull.triangles[u].vertex[j], hull.triangles[t].vertex[(c + 1) % 3]);
            EXPECT_EQ(hull.triangles[u].vertex[(j + 1) % 3], hull.triangles[t].vertex[c]);
        }
    }
    // Both sides share the three vertices; the back does not get copies of its own.
    EXPECT_EQ(file.parts[0].vertices.size(), 3u);
    // A flat hull encloses no volume to take an inertia from. The value expected on each axis is
    // half the square of the radius.
    for (float i : file.parts[0].inertia)
        EXPECT_NEAR(i, file.parts[0].radius * file.parts[0].radius / 2, 1e-5);
}

TEST(SurfaceWriteGenerated, WarnsAboveThreeHundredTriangles) {
    const struct {
        size_t points;
        bool warns;
    } cases[] = {{100, false}, {152, false}, {153, true}, {600, true}}; // 2n - 4 triangles
    // The limit lies between the second and third case: 152 points give 300 triangles and no
    // warning, 153 give 302 and one warning.
    for (const auto& c : cases) {
        std::vector<std::string> warnings;
        const Bytes bytes = Write({SurfacePartSource{0, true, {SurfaceHullSource{0, false, Sphere(c.points, 10), {}}}, {}}},
                                  &warnings);
        // Confirms that the hull really has the count the case assumes; with points lost, a
        // missing warning would prove nothing.
        EXPECT_EQ(Read(bytes).parts[0].hulls[0].triangles.size(), 2 * c.points - 4);
        EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u) << c.points;
    }
}

TEST(SurfaceWriteGenerated, RefusedInputs) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Some lists are shorter than they look: "two points" has three entries, two of them equal.
    // The corner case refers to index 3 where the points end at 2. Four points in one plane are
    // refused, although three points off a line are accepted as a two-sided triangle.
    const struct {
        const char* what;
        SurfaceHullSource hull;
    } cases[] = {
        {"not a number", {0, false, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, nan}}, {}}},
        {"infinite", {0, false, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, inf}}, {}}},
        {"two points", {0, false, {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, {}}},
        {"on one line", {0, false, {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {5, 5, 5}}, {}}},
        {"on one plane", {0, false, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {}}},
        {"a corner past the points", {0, false, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {HullTriangle{0, {0, 1, 3}, {}}}}},
        {"no points", {0, false, {}, {}}},
    };
    for (const auto& c : cases) {
        // Calls the encoder directly, because Write would record the expected refusal as a
        // failure.
        const SurfaceWriteResult result = EncodeCollisionHulls({SurfacePartSource{0, true, {c.hull}, {}}});
        EXPECT_FALSE(result.ok()) << c.what;
        // A refusal must hand back no partly written file.
        EXPECT_TRUE(result.bytes.empty()) << c.what;
    }
    // A part whose hulls all lie in one plane has no wrap.
    SurfaceHullSource a{0, false, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}}, b{0, false, {{5, 0, 0}, {6, 0, 0}, {5, 1, 0}}, {}};
    // Each hull could be written alone as a two-sided triangle. The wrap over their six points,
    // which all have z = 0, would have no volume, so the whole write is refused.
    EXPECT_FALSE(EncodeCollisionHulls({SurfacePartSource{0, true, {a, b}, {}}}).ok());
}

// ---- The hull builder ----

std::vector<Vec> Doubles(const std::vector<std::array<float, 3>>& points) {
    std::vector<Vec> out;
    for (const auto& p : points)
        out.push_back({p[0], p[1], p[2]});
    return out;
}

// Closed, outward, every point within the hull.
::testing::AssertionResult SoundHull(const std::vector<Vec>& points, const ConvexHullResult& hull) {
    // A two-sided result is turned away here as well, even where it is well formed.
    if (hull.kind != ConvexHullKind::Solid) return ::testing::AssertionFailure() << hull.error;
    // The result is repacked as a part with one hull so that ConvexAndHolds can judge it.
    // Coordinates are rounded to float on the way, which that check's slack has to absorb.
    SurfacePart part;
    SurfaceHull h;
    std::vector<std::array<float, 3>> inside;
    for (const Vec& p : points) {
        SurfaceVertex v;
        for (int k = 0; k < 3; ++k)
            v.position[k] = float(p[k]);
        part.vertices.push_back(v);
        inside.push_back({float(p[0]), float(p[1]), float(p[2])});
    }
    for (const auto& t : hull.triangles) {
        HullTriangle tri;
        // Indices are cut to 16 bits, so this check suits inputs of up to 65536 points; the caller
        // passes at most 3000.
        for (int c = 0; c < 3; ++c)
            tri.vertex[c] = uint16_t(t[c]);
        h.triangles.push_back(tri);
    }
    return ConvexAndHolds(part, h, inside);
}

TEST(ConvexHull, HostileInputsStayWithinAWorkBound) {
    std::vector<Vec> lattice, circle, clustered;
    // 1728 grid points, of which just the eight outermost are true corners. The others lie inside
    // or on faces and edges, where many are exactly in one plane or on one line.
    for (int x = 0; x < 12; ++x)
        for (int y = 0; y < 12; ++y)
            for (int z = 0; z < 12; ++z)
                lattice.push_back({double(x), double(y), double(z)});
    // 2000 steps of 0.0031415 add up to 6.283 radians, almost exactly one turn. The height
    // alternates with k, so each rim gets 1000 points.
    for (int k = 0; k < 2000; ++k) // a cylinder's two rims: many points on each circle
        circle.push_back({std::cos(k * 0.0031415), std::sin(k * 0.0031415), double(k % 2)});
    // The offsets repeat after 7 * 11 * 13 = 1001 steps, so exact duplicates come up as well. The
    // cluster near (1, 1, 1) lies inside the tetrahedron, because 1 + 1 + 1 is less than 9, and
    // the hull must have just four triangles.
    for (int k = 0; k < 5000; ++k) // near-duplicates about one point and a far tetrahedron
        clustered.push_back({1 + 1e-13 * (k % 7), 1 + 1e-13 * (k % 11), 1 + 1e-13 * (k % 13)});
    for (const Vec& p : std::vector<Vec>{{0, 0, 0}, {9, 0, 0}, {0, 9, 0}, {0, 0, 9}})
        clustered.push_back(p);
    const struct {
        const char* what;
        std::vector<Vec> points;
        size_t triangles; // 0: not counted
    } cases[] = {
        {"sphere", Doubles(Sphere(20000, 100)), 2 * 20000 - 4},
        {"lattice", lattice, 0},
        {"two rims", circle, 0},
        {"clustered", clustered, 4},
    };
    for (const auto& c : cases) {
        // A steady clock does not jump when the system time is set. The limit below is elapsed
        // time, so a slow or busy machine counts against it.
        const auto start = std::chrono::steady_clock::now();
        const ConvexHullResult hull = BuildConvexHull(c.points);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 20.0) << c.what;
        if (c.triangles) {
            EXPECT_EQ(hull.triangles.size(), c.triangles) << c.what;
        }
        // SoundHull compares each triangle with each point. For the sphere that would be 39996 *
        // 20000, about 800 million plane tests, so the larger inputs are checked by kind and
        // triangle count.
        if (c.points.size() <= 3000) {
            EXPECT_TRUE(SoundHull(c.points, hull)) << c.what;
        } else {
            EXPECT_EQ(hull.kind, ConvexHullKind::Solid) << c.what << ": " << hull.error;
        }
    }
    // The lattice's corners only.
    const ConvexHullResult cube = BuildConvexHull(lattice);
    // Collects the distinct point indices in use. A ninth would mean that a point on an edge or
    // face had been kept as a corner.
    std::set<uint32_t> corners;
    for (const auto& t : cube.triangles)
        corners.insert(t.begin(), t.end());
    EXPECT_EQ(corners.size(), 8u);
}

TEST(ConvexHull, DegenerateInputs) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // What counts is the distinct points: five entries with two repeats are still three points and
    // give a two-sided triangle. Five different points in one plane fail instead of giving a flat
    // polygon.
    const struct {
        const char* what;
        std::vector<Vec> points;
        ConvexHullKind kind;
    } cases[] = {
        {"none", {}, ConvexHullKind::Failed},
        {"one repeated", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, ConvexHullKind::Failed},
        {"collinear", {{0, 0, 0}, {1, 2, 3}, {2, 4, 6}, {-1, -2, -3}}, ConvexHullKind::Failed},
        {"coplanar", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.3, 0.3, 0}, {5, 5, 0}}, ConvexHullKind::Failed},
        {"not a number", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {nan, 0, 1}}, ConvexHullKind::Failed},
        {"three", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, ConvexHullKind::TwoSided},
        {"three and duplicates", {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, ConvexHullKind::TwoSided},
        {"tetrahedron", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, ConvexHullKind::Solid},
    };
    for (const auto& c : cases) {
        const ConvexHullResult hull = BuildConvexHull(c.points);
        EXPECT_EQ(hull.kind, c.kind) << c.what << ": " << hull.error;
        // Success and a non-empty triangle list must go together, so a failed build may not leave
        // triangles behind.
        EXPECT_EQ(hull.ok(), !hull.triangles.empty()) << c.what;
        if (c.kind == ConvexHullKind::Failed) {
            EXPECT_FALSE(hull.error.empty()) << c.what;
        }
        if (c.kind == ConvexHullKind::TwoSided) {
            ASSERT_EQ(hull.triangles.size(), 2u);
            // The back lists the same corners in reverse: where the front is a, b, c it is a, c,
            // b.
            EXPECT_EQ(hull.triangles[1][1], hull.triangles[0][2]);
            EXPECT_EQ(hull.triangles[1][2], hull.triangles[0][1]);
        }
        if (c.kind == ConvexHullKind::Solid) {
            EXPECT_TRUE(SoundHull(c.points, hull)) << c.what;
        }
    }
}

} // namespace
