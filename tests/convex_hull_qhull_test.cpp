// The hull builder against libqhull: the same corners and the same face planes.
#include "model/convex_hull.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <set>

extern "C" {
#include <libqhull_r/qhull_ra.h>
}

namespace {

using Vec = std::array<double, 3>;

// A point p lies inside the half-space of a plane when normal . p + offset is negative, because
// the normal points out of the hull.
struct Plane {
    Vec normal;
    double offset;
};

// Corners and facet planes (outward unit normals, normal . p + offset = 0) by libqhull.
bool Qhull(std::vector<Vec> points, std::set<uint32_t>& corners, std::vector<Plane>& planes) {
    qhT context;
    qhT* qh = &context;
    qh_zero(qh, stderr);
    char options[] = "qhull Qt";
    // libqhull reads the vector as one flat run of x, y, z doubles, so there must be at least one
    // point. False leaves the memory with the vector, which frees it.
    const int failed = qh_new_qhull(qh, 3, int(points.size()), points[0].data(), False, options, nullptr, stderr);
    if (!failed) {
        vertexT* vertex;
        facetT* facet;
        // The point id is the index into the input array, so these corners compare directly with
        // the indices in the builder's triangles.
        FORALLvertices corners.insert(uint32_t(qh_pointid(qh, vertex->point)));
        FORALLfacets planes.push_back({{facet->normal[0], facet->normal[1], facet->normal[2]}, facet->offset});
    }
    // The context is released after a failed run too. This call frees the long blocks, and
    // qh_memfreeshort then frees the short ones and the memory manager's own.
    qh_freeqhull(qh, !qh_ALL);
    int longLeft = 0, totalLeft = 0;
    qh_memfreeshort(qh, &longLeft, &totalLeft);
    return !failed;
}

TEST(ConvexHullQhull, SameCornersAndPlanes) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1, 1);
    const struct {
        const char* what;
        size_t count;
        bool ball; // inside a ball, else on a box's surface and inside it
    } cases[] = {{"few", 8, true}, {"ball", 300, true}, {"many", 5000, true}, {"box", 400, false}};
    for (const auto& c : cases) {
        std::vector<Vec> points;
        while (points.size() < c.count) {
            Vec p = {unit(random) * 3, unit(random), unit(random) * 2};
            // Keeps points inside an ellipsoid with half-axes 3, 1 and 2: (1.5, 0.5, 1) gives 0.25
            // + 0.25 + 0.25 = 0.75 and stays, (2.4, 0.8, 0) gives 1.28 and is drawn again.
            if (c.ball && p[0] * p[0] / 9 + p[1] * p[1] + p[2] * p[2] / 4 > 1) continue;
            points.push_back(p);
        }
        std::set<uint32_t> expected;
        std::vector<Plane> planes;
        ASSERT_TRUE(Qhull(points, expected, planes)) << c.what;
        const ConvexHullResult hull = BuildConvexHull(points);
        ASSERT_EQ(hull.kind, ConvexHullKind::Solid) << c.what << ": " << hull.error;
        std::set<uint32_t> corners;
        for (const auto& t : hull.triangles)
            corners.insert(t.begin(), t.end());
        EXPECT_EQ(corners, expected) << c.what;
        // Each triangle lies on one of libqhull's planes, facing the same way, and each plane holds one.
        std::vector<int> used(planes.size(), 0);
        for (const auto& t : hull.triangles) {
            const Vec &a = points[t[0]], &b = points[t[1]], &d = points[t[2]];
            const Vec u = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
            // The cross product's direction follows the order of the corners, so a triangle wound
            // the wrong way yields an inward normal and matches no plane.
            Vec n = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (double& x : n)
                x /= length;
            bool found = false;
            for (size_t p = 0; p < planes.size() && !found; ++p) {
                const Plane& q = planes[p];
                const double facing = n[0] * q.normal[0] + n[1] * q.normal[1] + n[2] * q.normal[2];
                const double off = q.normal[0] * a[0] + q.normal[1] * a[1] + q.normal[2] * a[2] + q.offset;
                // With parallel normals, testing the one corner a is enough to place the whole
                // triangle. A cosine above 1 - 1e-9 allows a tilt of about 4.5e-5 radians.
                if (facing > 1 - 1e-9 && std::fabs(off) < 1e-9) found = true, ++used[p];
            }
            EXPECT_TRUE(found) << c.what << ": a triangle on no plane of libqhull's";
        }
        for (size_t p = 0; p < planes.size(); ++p)
            EXPECT_GE(used[p], 1) << c.what << ": plane " << p << " holds no triangle";
    }
}

} // namespace
