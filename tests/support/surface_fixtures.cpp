/*
 * Writes a collision hull file front to back, leaving zeros for sizes and offsets that are known
 * only later and patching them in place. For each part SurfaceBytes writes the header, the hulls,
 * the vertices and the tree, which WriteTree appends recursively, and then the hardpoint ids.
 * Offsets within a surface count from the byte after its size word, whereas SurfaceLayout holds
 * positions in the whole file. A part needs at least one convex hull, or two when it has a wrap.
 */
#include "tests/support/surface_fixtures.h"

#include "model/collision_hulls.h"
#include "utf/utf_writer.h"

#include <cstring>

namespace fixtures {

namespace {

// Preorder nodes over the convex hulls [from, to): a leaf for one hull, else a node whose first child
// follows it and whose second child covers the second half. The root may hold the wrap hull.
void WriteTree(utfw::Bytes& out, size_t treeBase, size_t from, size_t to, int64_t rootHull,
               const std::vector<size_t>& hullAt) {
    // Kept as an offset, not a pointer, since appending the children may move the vector's
    // storage.
    const size_t at = out.bytes.size();
    const bool leaf = to - from == 1 && rootHull < 0;
    const int64_t hull = leaf ? int64_t(hullAt[from]) : rootHull;
    // The hull link is relative to the node. Hulls lie before the tree, so the difference is
    // negative and is stored wrapped to 32 bits.
    out.U32(0).U32(hull >= 0 ? uint32_t(int64_t(hull) - int64_t(at - treeBase)) : 0);
    out.Floats({0.5f, 0.25f, 0.125f, 2.0f}).U8(250).U8(125).U8(50).U8(0);
    if (leaf) return; // (a wrap at the root needs at least two convex hulls below it)
    const size_t middle = from + (to - from) / 2;
    WriteTree(out, treeBase, from, middle, -1, hullAt);
    const size_t second = out.bytes.size();
    // A node takes 28 bytes. With two hulls the leaves start 28 and 56 bytes after the root, so
    // the root's link becomes 56.
    const uint32_t link = uint32_t(second - at);
    std::memcpy(out.bytes.data() + at, &link, 4);
    WriteTree(out, treeBase, middle, to, -1, hullAt);
}

} // namespace

uint16_t SurfaceEdgeWord(size_t triangle, size_t corner, bool wrap) {
    // Triangle 2, corner 1 gives 7, or 0x8007 in a wrap hull.
    return uint16_t(((triangle * 3 + corner) & 0x7FFF) | (wrap ? 0x8000 : 0));
}

std::vector<uint8_t> SurfaceBytes(const std::vector<SurfacePartData>& parts, SurfaceLayout* layout) {
    SurfaceLayout local;
    SurfaceLayout& where = layout ? *layout : local;
    utfw::Bytes out;
    out.Text("vers", 4).F32(2.0f);
    for (size_t p = 0; p < parts.size(); ++p) {
        const SurfacePartData& part = parts[p];
        out.U32(part.hash);
        if (p == 0) where.sectionCount = out.bytes.size();
        out.U32(uint32_t(part.notFixed + part.extents + 1 + !part.hardpoints.empty()));
        if (part.notFixed) out.Text("!fxd", 4);
        if (part.extents) out.Text("exts", 4).Floats({-1, -2, -3, 1, 2, 3});
        out.Text("surf", 4);
        const size_t sizeAt = out.bytes.size();
        out.U32(0);
        const size_t s = out.bytes.size(); // offsets below count from here
        out.Floats({0.1f, 0.2f, 0.3f, 4, 5, 6, 7.5f});
        const size_t wordAt = out.bytes.size();
        out.U32(0).U32(0).U32(0).U32(0).U32(0);
        std::vector<size_t> hullAt, toVertices;
        for (const SurfaceHullData& hull : part.hulls) {
            hullAt.push_back(out.bytes.size() - s);
            toVertices.push_back(out.bytes.size());
            // The first word is patched below. The type fills the low byte and 3 + 3n / 2 the bits
            // above it, 9 for the four triangles of a tetrahedron.
            out.U32(0).U32(hull.id).U32(uint32_t(hull.type) | uint32_t(3 + 3 * hull.triangles.size() / 2)
                                                                  << 8);
            out.U16(uint16_t(hull.triangles.size())).U16(0);
            const bool wrap = hull.type == kHullWrap;
            for (size_t t = 0; t < hull.triangles.size(); ++t) {
                // Each triangle names the next one in bits 12 and up, and the last names triangle
                // 0.
                out.U32(uint32_t(t) | uint32_t((t + 1) % hull.triangles.size()) << 12 |
                        (wrap ? 0x80u << 24 : 0));
                for (size_t c = 0; c < 3; ++c)
                    out.U16(hull.triangles[t][c]).U16(SurfaceEdgeWord(t, c, wrap));
            }
        }
        const size_t vertices = out.bytes.size();
        for (size_t h = 0; h < hullAt.size(); ++h) {
            // Each hull's link counts from its own header, so the hulls of a part store different
            // values for the same vertex block.
            const uint32_t offset = uint32_t(vertices - toVertices[h]);
            std::memcpy(out.bytes.data() + toVertices[h], &offset, 4);
        }
        for (const auto& v : part.vertices)
            out.Floats({v[0], v[1], v[2]}).U32(part.hash);
        const size_t tree = out.bytes.size() - s;
        int64_t wrap = -1;
        size_t convex = part.hulls.size();
        if (!part.hulls.empty() && part.hulls.back().type == kHullWrap) {
            wrap = int64_t(hullAt.back());
            --convex;
            // In a wrap hull the id field holds the distance from its header to the tree's root,
            // replacing the id the caller gave.
            const uint32_t id = uint32_t(tree - hullAt.back());
            std::memcpy(out.bytes.data() + s + hullAt.back() + 4, &id, 4);
        }
        if (p == 0) where.firstNode = out.bytes.size();
        WriteTree(out, s, 0, convex, wrap, hullAt);
        const size_t end = out.bytes.size() - s;
        // The end of the tree sits above the low byte, which holds 250. Size and end exclude the
        // size word itself and the hardpoint ids that follow.
        const uint32_t word = 250 | uint32_t(end) << 8, size = uint32_t(end), treeStart = uint32_t(tree);
        std::memcpy(out.bytes.data() + sizeAt, &size, 4);
        std::memcpy(out.bytes.data() + wordAt, &word, 4);
        std::memcpy(out.bytes.data() + wordAt + 4, &treeStart, 4);
        // Just the first part's fields are recorded. Its first hull lies 48 bytes in, after seven
        // floats and five words.
        if (p == 0) {
            where.surfaceSize = sizeAt;
            where.treeWord = wordAt;
            where.treeStart = wordAt + 4;
            where.firstHull = s + 48;
        }
        if (!part.hardpoints.empty()) {
            out.Text("hpid", 4);
            if (p == 0) where.hardpointCount = out.bytes.size();
            out.U32(uint32_t(part.hardpoints.size()));
            for (uint32_t h : part.hardpoints)
                out.U32(h);
        }
        where.partEnds.push_back(out.bytes.size());
    }
    return out.bytes;
}

std::vector<std::array<uint16_t, 3>> Tetrahedron(uint16_t first) {
    // Neighbouring faces run along their shared edge in opposite directions: 0-1 in the first
    // triangle, 1-0 in the second.
    return {{uint16_t(first), uint16_t(first + 1), uint16_t(first + 2)},
            {uint16_t(first), uint16_t(first + 3), uint16_t(first + 1)},
            {uint16_t(first), uint16_t(first + 2), uint16_t(first + 3)},
            {uint16_t(first + 1), uint16_t(first + 3), uint16_t(first + 2)}};
}

} // namespace fixtures
