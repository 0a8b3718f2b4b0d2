// Collision surfaces written: the bytes of a ".sur" file (layout in model/collision_hulls.h) from the
// convex hulls of each part.
//
// A hull given with its triangles is written with them as they are (header and edge words unchanged, the
// corners renumbered into the part's vertices); a hull given with points only is built as their convex hull
// (model/convex_hull.h): a closed hull, or for three points the triangle and its back. Computed per part:
//   vertices   each hull's points in the order its triangles first use them, naming the hull's id;
//   wrap       for two or more hulls, the convex hull of all the part's vertices, after the convex hulls
//              (triangle flags 0x80, every edge's flag bit set), its id the offset from it to the tree;
//   tree       top-down: the hulls split at the median of their box centres along the longest axis, first
//              half first (two hulls in their order); a leaf's box bounds its hull, a parent's the boxes
//              its leaves' scales give and its other children's; centre the box's centre (in float),
//              radius the length of the half extents from it, axis scales 250 * half extent / radius
//              rounded up (a leaf's values are the game's for the same hull); the root holds the wrap;
//   "exts"     the box of the vertices of the hulls not of hardpoints (of all where every hull is one);
//   centre     the centroid of the solid of the convex hulls (the box centre where they have no volume);
//   radius     the farthest vertex from the centre;
//   inertia    with s_k the mean of (x_k - centre_k)^2 over the solid: sqrt(s_y^2 + s_z^2),
//              sqrt(s_x^2 + s_z^2), sqrt(s_x^2 + s_y^2); radius^2 / 2 each for a solid of almost no volume
//              (below 1e-6 radius^3);
//   radius scale  250 * the farthest vertex of a hull not of a hardpoint / radius, rounded up;
//   "hpid"     the part's listed hardpoints, then the ids of its hardpoint hulls not among them;
//   sections   "!fxd" for parts not fixed, "exts", "surf", "hpid" where it lists any.
// Triangle headers of built hulls: the triangle's number, the triangle a ray from its centre straight
// inward leaves the hull by, flags 0 (0x80 for the wrap). The game reads at most 4,095 triangles a hull
// (12-bit numbers) and 65,535 vertices a part; more is an error. Above 300 triangles a hull, a warning.
// The same input gives the same bytes on every build (fixed orders, every byte written, double math).
#pragma once

#include "model/collision_hulls.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct SurfaceHullSource {
    uint32_t id = 0;        // name hash of the part or the hardpoint the hull belongs to
    bool hardpoint = false; // the hull is a hardpoint's: listed by "hpid", left out of "exts"
    std::vector<std::array<float, 3>> points;
    std::vector<HullTriangle> triangles; // as stored, corners indexing `points`; empty: built from `points`
    // The triangles are given by their corners alone: their headers and edge words are made as for a built
    // hull (then each edge must be turned back on by another triangle).
    bool cornersOnly = false;
};

struct SurfacePartSource {
    uint32_t hash = 0;     // name hash of the part's object name; 0 for a single model
    bool notFixed = false; // written as "!fxd": the root part, parts on moving joints, single models
    std::vector<SurfaceHullSource> hulls;  // convex hulls, written in this order
    std::vector<uint32_t> hardpoints;      // "hpid" entries written first, in this order
    // The part as a file held it (SurfacePart::bytes): written as it is in place of what the hulls give,
    // where the caller found it holds them (KeptPartMatches).
    std::vector<uint8_t> kept;
};

struct SurfaceWriteResult {
    std::vector<uint8_t> bytes;        // the file; empty on failure
    std::vector<std::string> warnings; // hulls above 300 triangles, hulls whose points were built into one
    std::string error;                 // why nothing was written
    bool ok() const { return error.empty(); }
};

constexpr size_t kSurfaceTriangleWarning = 300;

// The bytes of a ".sur" file holding `parts` in order. Fails, writing nothing, for a hull that cannot be
// built (non-finite points, fewer than three, on one line or plane), triangles whose corners index past
// their points, and counts the layout cannot hold.
SurfaceWriteResult EncodeCollisionHulls(const std::vector<SurfacePartSource>& parts);

// Whether `kept` (a part as a file held it) holds the hulls of `source`: the same name hash and "!fxd",
// each of the source's hulls one of its convex hulls with the same id (any id not of a hardpoint for a
// single model's, hash 0) and the same triangles in the same order, every corner within 1e-5 of the part's
// size of the kept one (a source hull with no triangles is none of them). The kept part's other convex
// hulls are copies of other parts' hulls (the game keeps those of fixed parts in their parent's surface):
// each is matched alike to one of `others` (hulls of other parts, moved into this part's frame), which is
// marked in `matched` (as long as `others`), or else its id is added to `copies` (the caller holds such a
// copy for what its id's part is); an id of the part or of one of the source's hulls there is a changed
// hull, false. False, too, where the comparison would take more than a bounded work.
bool KeptPartMatches(const SurfacePart& kept, const SurfacePartSource& source,
                     const std::vector<SurfaceHullSource>& others, std::vector<bool>& matched,
                     std::vector<uint32_t>& copies);

// The convex hulls of a read file as sources that write them unchanged: each hull's points in the order its
// triangles first use them, its stored triangles, hardpoint hulls and the "hpid" list as the file has them.
std::vector<SurfacePartSource> SurfaceSources(const SurfaceFile& file);
