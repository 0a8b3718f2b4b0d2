// Convex hulls of point sets (quickhull in double precision), as the triangles of a collision surface.
//
// The triangles wind counter-clockwise seen from outside ((b - a) x (c - a) points outward), as the game's
// hulls do. Points closer than a tolerance to a face (relative to the size of the set) do not become
// corners; exact duplicates count once. Work: expected O(n log n), at most O(n^2) for n points; memory
// linear in n.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class ConvexHullKind {
    Solid,      // a closed hull of at least four triangles
    TwoSided,   // three points: the triangle and its back
    Failed,     // see `error`
};

struct ConvexHullResult {
    ConvexHullKind kind = ConvexHullKind::Failed;
    std::vector<std::array<uint32_t, 3>> triangles; // indices into the input points
    std::string error;                              // why it failed
    bool ok() const { return kind != ConvexHullKind::Failed; }
};

// The hull of `count` points at `xyz` (three doubles a point). Fails, saying why, for a non-finite
// coordinate, fewer than three distinct points, points on one line, or more than three points on one plane.
ConvexHullResult BuildConvexHull(const double* xyz, size_t count);
ConvexHullResult BuildConvexHull(const std::vector<std::array<double, 3>>& points);
