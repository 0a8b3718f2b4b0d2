// Collision surfaces: the ".sur" file beside a model, decoded from bytes in memory into plain records.
//
// Layout (little-endian):
//   "vers", float 2.0, then parts to the end of the file. A part: u32 name hash of the part's object name
//   (0 for a single model), u32 section count, then that many sections, each a four-character tag:
//     "!fxd"  no data: the part is not fixed (the root part, parts on sliding joints, single models)
//     "exts"  6 floats: box minimum and maximum
//     "hpid"  u32 count, then that many u32 name hashes of hardpoints
//     "surf"  u32 size, then `size` bytes counted from the end of the size field (the section's start):
//       0 centre (3 floats), 12 inertia (3 floats), 24 radius, 28 u8 radius scale (0xFA is 1) and
//       a 24-bit end of the node tree, 32 u32 start of the node tree, 36 12 bytes (zero in the game's files);
//       48 hulls, one after another: u32 offset from the hull to the vertices, u32 id, u8 type, 24-bit
//          count (3 + 1.5 per triangle), u16 triangle count, u16 (zero), then 16 bytes per triangle:
//          u32 (bits 0-11 triangle number, 12-23 opposite triangle, 24-31 flags), then per corner u16 vertex
//          index and u16 (bits 0-14 offset to the opposite edge, bit 15 a flag). The last hull is the one
//          whose vertex offset points just past itself;
//       the vertices: 3 floats position, u32 id of a convex hull that uses the vertex, up to the node tree;
//       the node tree (a bounding-volume hierarchy) to its end: 28-byte nodes, i32 offset from the node to
//          its second child (0 = none), i32 offset from the node to its hull (0 = none), centre (3 floats),
//          radius, 3 u8 axis scales, u8 (zero). A node's first child is the node after it; a node with a
//          convex hull is a leaf.
//   Hull types: 4 a convex piece (its id is the name hash of the part or hardpoint it belongs to), 5 the wrap
//   around the part's pieces (its id is the offset from the hull to the node tree; the root node holds it).
//
// Untrusted input: reads go through a bounded cursor; every count is cut to what the remaining bytes can
// hold before anything is allocated, so memory and time stay linear in the size of the input. What the
// bytes do not hold is left out and reported in the warnings. The records of parts and hulls, larger than
// the bytes they are read from, stay within twice the file's size; parts and hulls past that are passed
// over, with a warning.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class SurfaceReadKind {
    Ok,         // decoded as laid out (warnings may still note values out of the ordinary)
    NotSurface, // shorter than 4 bytes or without the "vers" signature
    Damaged,    // cut short or inconsistent: the records hold what could be read, the warnings say what not
};

constexpr uint8_t kHullConvex = 4;
constexpr uint8_t kHullWrap = 5;

enum class SurfaceSection { NotFixed, Extents, Surface, Hardpoints };

struct HullTriangle {
    uint32_t header = 0;     // bits 0-11 triangle number, 12-23 opposite triangle, 24-31 flags
    uint16_t vertex[3] = {}; // indices into the part's vertices
    uint16_t edge[3] = {};   // per corner: bits 0-14 offset to the opposite edge, bit 15 a flag

    uint32_t number() const { return header & 0xFFF; }
    uint32_t opposite() const { return (header >> 12) & 0xFFF; }
    uint32_t flags() const { return header >> 24; }
};

struct SurfaceHull {
    uint32_t offset = 0; // where the hull begins, counted from the section's start (a writer recomputes it)
    uint32_t id = 0;     // convex: name hash of its part or hardpoint; wrap: offset from the hull to the tree
    uint8_t type = 0;    // kHullConvex, kHullWrap or another value as stored
    uint32_t count = 0;  // the header's 24-bit count, as stored
    uint16_t reserved = 0;
    std::vector<HullTriangle> triangles;
};

struct SurfaceVertex {
    float position[3] = {};
    uint32_t hullId = 0; // id of a convex hull that uses the vertex
};

struct SurfaceNode {
    int32_t second = -1; // index in the part's nodes of the second child, -1 for none
    int32_t hull = -1;   // index in the part's hulls, -1 for none
    float center[3] = {};
    float radius = 0;
    uint8_t scale[3] = {};
    uint8_t reserved = 0;
};

struct SurfacePart {
    uint32_t hash = 0;                    // name hash of the part's object name; 0 for a single model
    std::vector<SurfaceSection> sections; // the sections in file order
    bool notFixed = false;                // the part has a "!fxd" section
    bool hasExtents = false;
    float extentsMin[3] = {};
    float extentsMax[3] = {};
    bool hasSurface = false;
    float center[3] = {};
    float inertia[3] = {};
    float radius = 0;
    uint8_t radiusScale = 0;
    uint32_t reserved[3] = {}; // the 12 bytes after the start of the node tree, as stored
    std::vector<SurfaceVertex> vertices;
    std::vector<SurfaceHull> hulls; // in file order
    std::vector<SurfaceNode> nodes; // in file order; node 0 is the root
    bool hasHardpoints = false;
    std::vector<uint32_t> hardpoints; // name hashes listed by "hpid"
    // The part's bytes as the file holds them (hash, section count, sections) where it was read without
    // damage; empty otherwise.
    std::vector<uint8_t> bytes;
};

struct SurfaceFile {
    float version = 0;
    std::vector<SurfacePart> parts; // in file order
};

struct SurfaceReadResult {
    SurfaceReadKind kind = SurfaceReadKind::Ok;
    std::vector<std::string> warnings; // at most kMaxSurfaceWarnings lines, the last one counting the rest
    bool ok() const { return kind == SurfaceReadKind::Ok; }
};

constexpr size_t kMaxSurfaceWarnings = 64;

// Decodes `size` bytes at `bytes` into `file` (which is cleared first). Never reads outside the bytes.
SurfaceReadResult DecodeCollisionHulls(const uint8_t* bytes, size_t size, SurfaceFile& file);

const char* SurfaceReadKindName(SurfaceReadKind kind); // "ok", "not a surface file", "damaged"
