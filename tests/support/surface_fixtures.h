// Builders of collision hull files (.sur): parts with their vertices, convex and wrap hulls and hardpoint
// ids, and a bounding tree over the hulls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fixtures {

struct SurfaceHullData {
    uint32_t id;
    uint8_t type; // kHullConvex or kHullWrap
    std::vector<std::array<uint16_t, 3>> triangles;
};

struct SurfacePartData {
    uint32_t hash;
    bool notFixed;
    bool extents;
    std::vector<std::array<float, 3>> vertices;
    std::vector<SurfaceHullData> hulls; // convex hulls first, then at most one wrap hull
    std::vector<uint32_t> hardpoints;
};

// Where the writer put the fields that damaged-file cases change.
struct SurfaceLayout {
    std::vector<size_t> partEnds;
    size_t sectionCount = 0; // of the first part
    size_t hardpointCount = 0;
    size_t surfaceSize = 0;
    size_t treeWord = 0; // radius scale and tree end
    size_t treeStart = 0;
    size_t firstHull = 0;
    size_t firstNode = 0;
};

// The edge word the writer gives a triangle's corner.
uint16_t SurfaceEdgeWord(size_t triangle, size_t corner, bool wrap);

// A .sur file of the parts; each tree is preorder nodes over the part's convex hulls (a leaf for one hull,
// a node whose first child follows it and whose second child covers the second half), the wrap hull at
// the root.
std::vector<uint8_t> SurfaceBytes(const std::vector<SurfacePartData>& parts, SurfaceLayout* layout = nullptr);

// The four triangles of a tetrahedron over the vertices first .. first + 3.
std::vector<std::array<uint16_t, 3>> Tetrahedron(uint16_t first);

} // namespace fixtures
