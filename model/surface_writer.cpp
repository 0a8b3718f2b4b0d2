/*
 * Turns collision hulls into the bytes of a surface file and turns a read surface file back into
 * hull sources. EncodeCollisionHulls writes a file head, then for each part either splices in its
 * kept bytes or has EncodePart build the section. EncodePart merges the hulls' corners into one
 * vertex list, adds a wrapping hull when there are several, builds a box tree over them and writes
 * it all with relative offsets. KeptPartMatches compares a part already read with a source, hull
 * by hull, so a caller can tell whether the two still agree.
 */
#include "model/surface_writer.h"

#include "model/convex_hull.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {

// Also keeps Connect's edge steps in range: with 4095 triangles the furthest two edge words are
// 16378 apart, which fits the signed 15 bits they are stored in.
constexpr size_t kMaxTriangles = 4095; // 12-bit triangle numbers
// As the count stops at 65535, the highest vertex number is 65534 and the casts to uint16_t lose
// nothing.
constexpr size_t kMaxVertices = 65535; // 16-bit corners
// The end of the tree shares a 32-bit word with an 8-bit scale, so a larger value would lose its
// top bits in the shift.
constexpr size_t kMaxSurface = (size_t(1) << 24) - 1; // 24-bit end of the node tree

using Vec = std::array<double, 3>;

// Walks from the top four bits down, so the text has eight digits with leading zeros: 0x1A gives
// "0x0000001A".
std::string Hex(uint32_t value) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4)
        text += kDigits[(value >> shift) & 0xF];
    return text;
}

class Out {
  public:
    std::vector<uint8_t> bytes;
    void U8(uint8_t v) { bytes.push_back(v); }
    // Low byte first, whatever the machine's own order: 0x1234 goes out as 34 12. U32 and F32
    // build on this.
    void U16(uint16_t v) { U8(uint8_t(v)), U8(uint8_t(v >> 8)); }
    void U32(uint32_t v) { U16(uint16_t(v)), U16(uint16_t(v >> 16)); }
    void F32(float v) {
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        U32(bits);
    }
    // The array reference accepts just literals of four characters; their closing zero is not
    // written.
    void Tag(const char (&text)[5]) {
        for (int k = 0; k < 4; ++k)
            U8(uint8_t(text[k]));
    }
};

// Starts inside out, so the first point added sets both corners. Adding an empty Box would stretch
// this one to infinity on all axes, so callers add boxes that hold at least one point.
struct Box {
    float min[3] = {HUGE_VALF, HUGE_VALF, HUGE_VALF};
    float max[3] = {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF};
    void Add(const float* p) {
        for (int k = 0; k < 3; ++k)
            min[k] = std::min(min[k], p[k]), max[k] = std::max(max[k], p[k]);
    }
    void Add(const Box& b) {
        Add(b.min);
        Add(b.max);
    }
    bool empty() const { return min[0] > max[0]; }
};

// A hull as written: its triangles with corners in the part's vertices.
struct Written {
    uint32_t id = 0;
    uint8_t type = kHullConvex;
    bool hardpoint = false;
    std::vector<HullTriangle> triangles;
    Box box;
};

// The first child needs no field because it is the next node in the list. A negative `second`
// marks a leaf; `hull` alone does not, since the root of several hulls carries the wrap's number
// as well.
struct Node {
    Box box;
    int32_t hull = -1;
    int32_t second = -1;
};

// A node's values from its box as the game's files have them: the centre the box's in float, each axis's
// half extent from it, the radius their length (squares summed in double, the root taken in float), the
// axis scales 250 * half extent / radius rounded up.
struct Sphere {
    float centre[3] = {};
    float radius = 0;
    uint8_t scale[3] = {};
    // Half extents 3, 4 and 0 give radius 5 and scales 150, 200 and 0. A box that is a single
    // point has radius 0 and takes scales of 0 instead of dividing by it.
    explicit Sphere(const Box& box) {
        float half[3];
        double sum = 0;
        for (int k = 0; k < 3; ++k) {
            centre[k] = (box.min[k] + box.max[k]) * 0.5f;
            half[k] = box.max[k] - centre[k];
            sum += double(half[k]) * double(half[k]);
        }
        radius = std::sqrt(float(sum));
        for (int k = 0; k < 3; ++k) {
            // One operation a statement: rounded to float as it goes on every build.
            float t = 250 * half[k];
            t = radius > 0 ? t / radius : 0;
            scale[k] = uint8_t(std::min(250.0f, std::ceil(t)));
        }
    }
    // The box the scales give (larger than the node's by their rounding up): what a leaf adds to its parent.
    Box Bounds() const {
        // 0.004 undoes the 250 of the scales: radius 5 with scale 150 gives back a half extent of
        // about 3.
        Box b;
        for (int k = 0; k < 3; ++k) {
            float e = radius * float(scale[k]);
            e = e * 0.004f;
            b.min[k] = centre[k] - e;
            b.max[k] = centre[k] + e;
        }
        return b;
    }
};

// A vertex by the bits of its position and the id it names.
struct VertexKey {
    // Comparing bits keeps 0.0 and -0.0 apart, so they become two vertices. EncodePart leaves the
    // fourth word at 0, which makes the position alone decide.
    uint32_t bits[4] = {};
    bool operator==(const VertexKey& o) const { return std::equal(bits, bits + 4, o.bits); }
};
struct VertexKeyHash {
    size_t operator()(const VertexKey& k) const {
        uint64_t h = 1469598103934665603ull;
        for (uint32_t b : k.bits)
            h = (h ^ b) * 1099511628211ull;
        return size_t(h);
    }
};

Vec ToVec(const float* p) { return {double(p[0]), double(p[1]), double(p[2])}; }

// Triangle headers and edge words for triangles given by their corners: numbers, the triangle a ray from
// each centre straight inward leaves by, the offset from each edge to its reverse; `flag` marks the wrap.
bool Connect(std::vector<HullTriangle>& tris, const std::vector<SurfaceVertex>& vertices, bool flag,
             std::string& error) {
    // Maps each directed edge to the place of its word, counting a triangle as four words: the
    // header, then three edges. Edges are matched by vertex number, so corners must already be
    // numbered in the part's vertices, with equal positions merged; otherwise neighbours would not
    // find each other.
    const size_t n = tris.size();
    std::unordered_map<uint64_t, uint32_t> edges;
    edges.reserve(3 * n);
    for (uint32_t t = 0; t < n; ++t)
        for (uint32_t c = 0; c < 3; ++c)
            edges[uint64_t(tris[t].vertex[c]) << 32 | tris[t].vertex[(c + 1) % 3]] = 4 * t + 1 + c;
    std::vector<Vec> normal(n), centre(n);
    std::vector<double> offset(n);
    for (size_t t = 0; t < n; ++t) {
        const Vec a = ToVec(vertices[tris[t].vertex[0]].position), b = ToVec(vertices[tris[t].vertex[1]].position),
                  c = ToVec(vertices[tris[t].vertex[2]].position);
        const Vec u = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        Vec m = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        const double length = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]);
        // A triangle without area keeps a zero normal. It then heads nowhere in the search below
        // and is never picked as an exit by another.
        if (length > 0)
            for (double& x : m)
                x /= length;
        normal[t] = m;
        for (int k = 0; k < 3; ++k)
            centre[t][k] = (a[k] + b[k] + c[k]) / 3;
        offset[t] = m[0] * a[0] + m[1] * a[1] + m[2] * a[2];
    }
    for (uint32_t t = 0; t < n; ++t) {
        // The ray leaves a convex solid through the nearest plane it heads out of.
        uint32_t exit = n == 2 ? 1 - t : t;
        double nearest = HUGE_VAL;
        // Two triangles are the two sides of a flat hull, so each simply names the other. From
        // three on, all planes are tried for every triangle, so the time grows with the square of
        // the count.
        if (n > 2) {
            for (uint32_t u = 0; u < n; ++u) {
                if (u == t) continue;
                // The ray runs against this triangle's normal, so a positive heading means it goes
                // out through plane u. In a unit cube the ray from the top meets the bottom with
                // heading 1 at distance 1, while the sides have heading 0 and are skipped. Of
                // equally near planes the lower number stays.
                const double heading = -(normal[u][0] * normal[t][0] + normal[u][1] * normal[t][1] +
                                         normal[u][2] * normal[t][2]);
                if (heading <= 1e-12) continue;
                const double along = (offset[u] - (normal[u][0] * centre[t][0] + normal[u][1] * centre[t][1] +
                                                   normal[u][2] * centre[t][2])) /
                                     heading;
                if (along < nearest) nearest = along, exit = u;
            }
        }
        HullTriangle& tri = tris[t];
        // Bits 0 to 11 hold the triangle's own number, 12 to 23 the exit's, and bit 31 the wrap
        // flag. Both numbers must be below 4096, which the callers check first.
        tri.header = t | uint32_t(exit) << 12 | uint32_t(flag ? 0x80 : 0) << 24;
        for (uint32_t c = 0; c < 3; ++c) {
            const auto back = edges.find(uint64_t(tri.vertex[(c + 1) % 3]) << 32 | tri.vertex[c]);
            if (back == edges.end()) {
                error = "triangle " + std::to_string(t) + " has an edge no other triangle turns back on";
                return false;
            }
            // The step counts words and may be negative. Edge 1 of triangle 0 is word 2 and edge 0
            // of triangle 3 is word 13: the step is 11 one way and -11 the other, stored as
            // 0x7FF5, or 0xFFF5 in a wrap.
            const int32_t step = int32_t(back->second) - int32_t(4 * t + 1 + c);
            tri.edge[c] = uint16_t((uint32_t(step) & 0x7FFF) | (flag ? 0x8000 : 0));
        }
    }
    return true;
}

// Nothing goes to `out` until all checks have passed, so a failed part leaves no half-written
// section behind. The order matters: corners are renumbered before Connect, and all sizes are
// known before the first offset is written.
bool EncodePart(const SurfacePartSource& source, Out& out, std::vector<std::string>& warnings,
                std::string& error) {
    const std::string name = "part " + Hex(source.hash);
    std::vector<SurfaceVertex> vertices;
    std::unordered_map<VertexKey, uint16_t, VertexKeyHash> shared; // hulls share corners at one position
    std::vector<Written> hulls;
    for (size_t h = 0; h < source.hulls.size(); ++h) {
        const SurfaceHullSource& in = source.hulls[h];
        const std::string which = name + " hull " + std::to_string(h);
        std::vector<HullTriangle> tris = in.triangles;
        // A source without triangles asks for the hull to be built from its points; given
        // triangles are used as they are.
        const bool build = tris.empty();
        if (build) {
            // Needed just for built hulls, whose corner numbers are cut to 16 bits below; given
            // triangles already hold 16-bit corners.
            if (in.points.size() > kMaxVertices) {
                error = which + ": more than " + std::to_string(kMaxVertices) + " points";
                return false;
            }
            std::vector<Vec> points;
            points.reserve(in.points.size());
            for (const auto& p : in.points)
                points.push_back(ToVec(p.data()));
            ConvexHullResult built = BuildConvexHull(points);
            // A flat hull passes here, unlike the wrap further down, which must be solid.
            if (!built.ok()) {
                error = which + ": " + built.error;
                return false;
            }
            for (const auto& t : built.triangles) {
                HullTriangle tri;
                for (int c = 0; c < 3; ++c)
                    tri.vertex[c] = uint16_t(t[c]); // renumbered below
                tris.push_back(tri);
            }
        }
        // Must stand before Connect, which packs triangle numbers into 12 bits.
        if (tris.size() > kMaxTriangles) {
            error = which + ": " + std::to_string(tris.size()) + " triangles, more than the " +
                    std::to_string(kMaxTriangles) + " a hull can hold";
            return false;
        }
        if (tris.size() > kSurfaceTriangleWarning)
            warnings.push_back(which + ": " + std::to_string(tris.size()) + " triangles, more than " +
                               std::to_string(kSurfaceTriangleWarning) + " (the game may mishandle it)");
        Written w;
        w.id = in.id;
        w.hardpoint = in.hardpoint;
        // `local` maps this hull's point numbers to the part's vertices, and `shared` maps
        // positions across hulls. If point 2 of a second hull has the same bits as vertex 5, its
        // corners are rewritten to 5. Points no triangle uses add no vertex.
        std::unordered_map<uint32_t, uint16_t> local;
        for (HullTriangle& tri : tris) {
            for (uint16_t& v : tri.vertex) {
                if (v >= in.points.size()) {
                    error = which + ": a triangle's corner " + std::to_string(v) + " is past its " +
                            std::to_string(in.points.size()) + " points";
                    return false;
                }
                auto found = local.find(v);
                if (found == local.end()) {
                    const std::array<float, 3>& at = in.points[v];
                    VertexKey key;
                    std::memcpy(key.bits, at.data(), 12);
                    key.bits[3] = 0; // one vertex for a position, naming the first hull that uses it
                    const auto same = shared.find(key);
                    if (same != shared.end()) {
                        found = local.emplace(v, same->second).first;
                        v = found->second;
                        continue;
                    }
                    if (vertices.size() >= kMaxVertices) {
                        error = name + ": more than " + std::to_string(kMaxVertices) + " vertices";
                        return false;
                    }
                    SurfaceVertex vertex;
                    for (int k = 0; k < 3; ++k) {
                        vertex.position[k] = in.points[v][k];
                        if (!std::isfinite(vertex.position[k])) {
                            error = which + ": point " + std::to_string(v) + " is not finite";
                            return false;
                        }
                    }
                    vertex.hullId = in.id;
                    found = local.emplace(v, uint16_t(vertices.size())).first;
                    shared.emplace(key, uint16_t(vertices.size()));
                    vertices.push_back(vertex);
                }
                v = found->second;
            }
        }
        // A hull without corners would keep an empty box, which would spoil the boxes it is added
        // to.
        if (tris.empty()) {
            error = which + ": no triangles";
            return false;
        }
        for (const HullTriangle& tri : tris)
            for (uint16_t v : tri.vertex)
                w.box.Add(vertices[v].position);
        // Otherwise the header and edge words stay as the source gave them. Such words name
        // triangles and relative steps, not vertices, so the renumbering above does not disturb
        // them.
        if ((build || in.cornersOnly) && !Connect(tris, vertices, false, error)) {
            error = which + ": " + error;
            return false;
        }
        w.triangles = std::move(tris);
        hulls.push_back(std::move(w));
    }
    if (hulls.empty()) {
        error = name + ": no hulls";
        return false;
    }
    // Taken before the wrap is added, so it is both the number of convex hulls and the wrap's
    // index in `hulls`.
    const size_t convex = hulls.size();
    if (convex > 1) {
        // Points go in by vertex order, so the corners that come back are already the part's
        // vertex numbers and the wrap adds no vertices.
        std::vector<Vec> points;
        points.reserve(vertices.size());
        for (const SurfaceVertex& v : vertices)
            points.push_back(ToVec(v.position));
        ConvexHullResult built = BuildConvexHull(points);
        if (built.kind != ConvexHullKind::Solid) {
            error = name + ": no hull wraps its hulls (" +
                    (built.ok() ? std::string("they lie on one plane") : built.error) + ")";
            return false;
        }
        Written wrap;
        wrap.type = kHullWrap;
        for (const auto& t : built.triangles) {
            HullTriangle tri;
            for (int c = 0; c < 3; ++c)
                tri.vertex[c] = uint16_t(t[c]);
            wrap.triangles.push_back(tri);
        }
        if (wrap.triangles.size() > kMaxTriangles) {
            error = name + ": the hull around its hulls takes " + std::to_string(wrap.triangles.size()) +
                    " triangles, more than " + std::to_string(kMaxTriangles);
            return false;
        }
        if (!Connect(wrap.triangles, vertices, true, error)) {
            error = name + " wrap: " + error;
            return false;
        }
        for (const SurfaceVertex& v : vertices)
            wrap.box.Add(v.position);
        hulls.push_back(std::move(wrap));
    }

    // The tree, in order: a node, its first subtree, its second.
    std::vector<Node> nodes;
    std::vector<uint32_t> all(convex);
    for (uint32_t h = 0; h < convex; ++h)
        all[h] = h;
    struct Builder {
        const std::vector<Written>& hulls;
        std::vector<Node>& nodes;
        // Expects at least one hull; an empty set would never stop splitting. The set is taken by
        // value because it gets sorted, and nodes are reached by index because the recursion can
        // move the vector's storage.
        size_t Build(std::vector<uint32_t> set) {
            const size_t at = nodes.size();
            nodes.emplace_back();
            if (set.size() == 1) {
                nodes[at].hull = int32_t(set[0]);
                nodes[at].box = hulls[set[0]].box;
                return at;
            }
            const auto mid = [&](uint32_t h, int k) {
                return 0.5 * (double(hulls[h].box.min[k]) + double(hulls[h].box.max[k]));
            };
            double low[3] = {HUGE_VAL, HUGE_VAL, HUGE_VAL}, high[3] = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
            for (uint32_t h : set)
                for (int k = 0; k < 3; ++k)
                    low[k] = std::min(low[k], mid(h, k)), high[k] = std::max(high[k], mid(h, k));
            // Splits along the axis on which the hulls' centres lie furthest apart; a tie keeps
            // the earlier axis.
            int axis = 0;
            for (int k = 1; k < 3; ++k)
                if (high[k] - low[k] > high[axis] - low[axis]) axis = k;
            // Two hulls stay in their order, as in the game's files.
            if (set.size() > 2)
                std::sort(set.begin(), set.end(), [&](uint32_t a, uint32_t b) {
                    const double ma = mid(a, axis), mb = mid(b, axis);
                    // Equal centres fall back on the hull number, so the same input gives the same
                    // tree.
                    return ma != mb ? ma < mb : a < b;
                });
            // Five hulls split into two and three. The first subtree fills nodes 1 to 3, so the
            // root's second child is node 4, and the tree has nine nodes in all.
            const size_t half = set.size() / 2;
            const size_t first = Build(std::vector<uint32_t>(set.begin(), set.begin() + half));
            const size_t second = Build(std::vector<uint32_t>(set.begin() + half, set.end()));
            nodes[at].second = int32_t(second);
            // Leaves add the box their scales give, other nodes their own.
            for (const size_t child : {first, second})
                nodes[at].box.Add(nodes[child].hull >= 0 && nodes[child].second < 0 ? Sphere(nodes[child].box).Bounds()
                                                                                    : nodes[child].box);
            return at;
        }
    } builder{hulls, nodes};
    builder.Build(all);
    // A single hull's root stays a leaf that points to that hull.
    if (convex > 1) nodes[0].hull = int32_t(convex);

    // Offsets within the section.
    std::vector<size_t> hullAt(hulls.size());
    // 48 bytes cover the values written from the centre to the three zero words. These sizes must
    // follow the writing code below: 16 for a hull's head, a triangle or a vertex, 28 for a node.
    // One hull with 12 triangles and 8 vertices starts at 48, its vertices at 256, the tree at
    // 384, and it ends at 412.
    size_t at = 48;
    for (size_t h = 0; h < hulls.size(); ++h) {
        hullAt[h] = at;
        at += 16 + 16 * hulls[h].triangles.size();
    }
    const size_t verticesAt = at;
    const size_t treeStart = verticesAt + 16 * vertices.size();
    const size_t treeEnd = treeStart + 28 * nodes.size();
    if (treeEnd > kMaxSurface) {
        error = name + ": " + std::to_string(treeEnd) + " bytes of surface, more than the " +
                std::to_string(kMaxSurface) + " the layout can hold";
        return false;
    }

    // The part's values.
    Box own, every;
    for (const Written& w : hulls)
        if (w.type == kHullConvex) {
            every.Add(w.box);
            if (!w.hardpoint) own.Add(w.box);
        }
    // When all hulls belong to hardpoints, their boxes stand in, so the written extents are never
    // infinite.
    if (own.empty()) own = every;
    // Measuring from the middle of the box keeps the numbers small, and so the rounding too, for a
    // part far from its origin.
    Vec ref;
    for (int k = 0; k < 3; ++k)
        ref[k] = 0.5 * (double(every.min[k]) + double(every.max[k]));
    double volume = 0, first[3] = {}, second[3] = {};
    for (const Written& w : hulls) {
        if (w.type != kHullConvex) continue;
        for (const HullTriangle& t : w.triangles) {
            Vec p[3];
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k)
                    p[c][k] = double(vertices[t.vertex[c]].position[k]) - ref[k];
            // Signed volume of the tetrahedron from `ref` to the triangle. Over a closed hull the
            // parts outside cancel, which needs all triangles to turn the same way. Hulls that
            // overlap count twice where they do.
            const double d = (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                              p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                              p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
                             6;
            volume += d;
            for (int k = 0; k < 3; ++k) {
                // The fourth corner lies at `ref`, so it adds nothing to the sums, but it still
                // counts in the division by 4.
                first[k] += d * (p[0][k] + p[1][k] + p[2][k]) / 4;
                second[k] += d / 10 *
                             (p[0][k] * p[0][k] + p[1][k] * p[1][k] + p[2][k] * p[2][k] + p[0][k] * p[1][k] +
                              p[1][k] * p[2][k] + p[2][k] * p[0][k]);
            }
        }
    }
    double span = 0;
    for (int k = 0; k < 3; ++k)
        span = std::max(span, double(every.max[k]) - double(every.min[k]));
    // The limit grows with the cube of the size, so small parts are judged like large ones. Flat
    // parts, and those with negative volume, keep the box's middle as their centre.
    const bool solid = volume > 1e-12 * span * span * span && volume > 0;
    Vec centre = ref;
    double spread[3] = {};
    if (solid)
        for (int k = 0; k < 3; ++k) {
            const double mean = first[k] / volume;
            centre[k] = ref[k] + mean;
            // Rounding can push the difference slightly below zero, hence the clamp.
            spread[k] = std::max(0.0, second[k] / volume - mean * mean);
        }
    float centreF[3];
    for (int k = 0; k < 3; ++k)
        centreF[k] = float(centre[k]);
    double radius = 0, ownRadius = 0;
    for (const Written& w : hulls) {
        if (w.type != kHullConvex) continue;
        for (const HullTriangle& t : w.triangles)
            for (uint16_t v : t.vertex) {
                double d = 0;
                for (int k = 0; k < 3; ++k) {
                    // Measured from the centre as rounded to float, since that is the one the file
                    // holds.
                    const double x = double(vertices[v].position[k]) - double(centreF[k]);
                    d += x * x;
                }
                d = std::sqrt(d);
                radius = std::max(radius, d);
                if (!w.hardpoint) ownRadius = std::max(ownRadius, d);
            }
    }
    if (ownRadius == 0) ownRadius = radius;
    float inertia[3];
    // A part very thin for its radius has no dependable spread, so all axes take half the squared
    // radius.
    if (solid && volume >= 1e-6 * radius * radius * radius) {
        inertia[0] = float(std::sqrt(spread[1] * spread[1] + spread[2] * spread[2]));
        inertia[1] = float(std::sqrt(spread[0] * spread[0] + spread[2] * spread[2]));
        inertia[2] = float(std::sqrt(spread[0] * spread[0] + spread[1] * spread[1]));
    } else {
        inertia[0] = inertia[1] = inertia[2] = float(radius * radius / 2);
    }
    // Own radius 3 in a full radius of 5 gives 150. The small subtraction stops a rounding error
    // just above a whole number from lifting it to the next.
    const uint8_t radiusScale =
        radius > 0 ? uint8_t(std::min(250.0, std::ceil(250 * ownRadius / radius - 1e-9))) : uint8_t(250);
    // The source's ids come first in their order, then those of hardpoint hulls it did not list,
    // without adding an id twice.
    std::vector<uint32_t> listed = source.hardpoints;
    for (const Written& w : hulls)
        if (w.type == kHullConvex && w.hardpoint && std::find(listed.begin(), listed.end(), w.id) == listed.end())
            listed.push_back(w.id);

    out.U32(source.hash);
    // The count must match the tags written below: "exts" and "surf" are always there, "!fxd" and
    // "hpid" depend on the part.
    out.U32(uint32_t(2 + (source.notFixed ? 1 : 0) + (listed.empty() ? 0 : 1)));
    if (source.notFixed) out.Tag("!fxd");
    out.Tag("exts");
    for (float v : own.min)
        out.F32(v);
    for (float v : own.max)
        out.F32(v);
    out.Tag("surf");
    // Counts the bytes after this word up to the end of the tree; the hardpoint list lies outside
    // it.
    out.U32(uint32_t(treeEnd));
    for (float v : centreF)
        out.F32(v);
    for (float v : inertia)
        out.F32(v);
    out.F32(float(radius));
    // Scale 250 with a tree ending at 412 gives 0x19CFA.
    out.U32(uint32_t(radiusScale) | uint32_t(treeEnd) << 8);
    out.U32(uint32_t(treeStart));
    for (int k = 0; k < 3; ++k)
        out.U32(0);
    for (size_t h = 0; h < hulls.size(); ++h) {
        const Written& w = hulls[h];
        // Offsets count from this hull's own head: vertices at 256 and a hull at 48 give 208. A
        // wrap has no id to write and stores the way to the tree in that place.
        out.U32(uint32_t(verticesAt - hullAt[h]));
        out.U32(w.type == kHullWrap ? uint32_t(treeStart - hullAt[h]) : w.id);
        out.U32(uint32_t(w.type) | uint32_t((6 + 3 * w.triangles.size()) / 2) << 8);
        out.U16(uint16_t(w.triangles.size()));
        out.U16(0);
        for (const HullTriangle& t : w.triangles) {
            out.U32(t.header);
            for (int c = 0; c < 3; ++c) {
                out.U16(t.vertex[c]);
                out.U16(t.edge[c]);
            }
        }
    }
    for (const SurfaceVertex& v : vertices) {
        for (float x : v.position)
            out.F32(x);
        out.U32(v.hullId);
    }
    for (size_t n = 0; n < nodes.size(); ++n) {
        const Node& node = nodes[n];
        const int64_t here = int64_t(treeStart + 28 * n);
        out.U32(node.second < 0 ? 0 : uint32_t(int64_t(treeStart + 28 * size_t(node.second)) - here));
        // Hulls lie before the tree, so this offset is negative and is stored in two's complement:
        // from a node at 384 to a hull at 48 it is -336, or 0xFFFFFEB0. Zero means no hull.
        out.U32(node.hull < 0 ? 0 : uint32_t(int64_t(hullAt[size_t(node.hull)]) - here));
        const Sphere sphere(node.box);
        for (float c : sphere.centre)
            out.F32(c);
        out.F32(sphere.radius);
        for (uint8_t a : sphere.scale)
            out.U8(a);
        out.U8(0);
    }
    if (!listed.empty()) {
        out.Tag("hpid");
        out.U32(uint32_t(listed.size()));
        for (uint32_t id : listed)
            out.U32(id);
    }
    return true;
}

} // namespace

// The first part that fails ends the work: the result then carries its error, with no bytes and no
// warnings. No parts at all give just the eight bytes of the head.
SurfaceWriteResult EncodeCollisionHulls(const std::vector<SurfacePartSource>& parts) {
    SurfaceWriteResult result;
    Out out;
    out.Tag("vers");
    out.F32(2.0f);
    for (size_t p = 0; p < parts.size(); ++p) {
        // Kept bytes win over the part's hulls and go in unchecked, so they must be one whole
        // encoded part from its hash on.
        if (!parts[p].kept.empty()) {
            out.bytes.insert(out.bytes.end(), parts[p].kept.begin(), parts[p].kept.end());
            continue;
        }
        if (!EncodePart(parts[p], out, result.warnings, result.error)) {
            result.warnings.clear();
            return result;
        }
    }
    result.bytes = std::move(out.bytes);
    return result;
}

std::vector<SurfacePartSource> SurfaceSources(const SurfaceFile& file) {
    std::vector<SurfacePartSource> parts;
    for (const SurfacePart& part : file.parts) {
        SurfacePartSource source;
        source.hash = part.hash;
        source.notFixed = part.notFixed;
        source.hardpoints = part.hardpoints;
        for (const SurfaceHull& hull : part.hulls) {
            // Wraps are left out because EncodePart makes a new one from the convex hulls.
            if (hull.type != kHullConvex) continue;
            SurfaceHullSource h;
            h.id = hull.id;
            h.hardpoint = std::find(part.hardpoints.begin(), part.hardpoints.end(), hull.id) != part.hardpoints.end();
            std::unordered_map<uint16_t, uint16_t> local;
            bool inside = true;
            // Works on a copy, so the file stays as it was while the corners are renumbered in
            // order of first use. The header and edge words come along unchanged.
            for (HullTriangle tri : hull.triangles) {
                for (uint16_t& v : tri.vertex) {
                    if (v >= part.vertices.size()) {
                        inside = false;
                        break;
                    }
                    auto found = local.find(v);
                    if (found == local.end()) {
                        const float* p = part.vertices[v].position;
                        found = local.emplace(v, uint16_t(h.points.size())).first;
                        h.points.push_back({p[0], p[1], p[2]});
                    }
                    v = found->second;
                }
                if (!inside) break;
                h.triangles.push_back(tri);
            }
            // One corner past the part's vertices drops the whole hull without a message, as a
            // partial hull would have open edges.
            if (inside && !h.triangles.empty()) source.hulls.push_back(std::move(h));
        }
        parts.push_back(std::move(source));
    }
    return parts;
}

// True when the convex hulls of `kept` cover all of the source's, and the rest match `others` or
// carry ids the source does not own. Ids matching neither are appended to `copies`, on success
// only. `matched` is reset on entry and may hold marks after a false result, so use it only after
// true.
bool KeptPartMatches(const SurfacePart& kept, const SurfacePartSource& source,
                     const std::vector<SurfaceHullSource>& others, std::vector<bool>& matched,
                     std::vector<uint32_t>& copies) {
    matched.assign(others.size(), false);
    if (kept.hash != source.hash || kept.notFixed != source.notFixed || !kept.hasSurface) return false;
    double size = 0;
    for (const SurfaceVertex& v : kept.vertices)
        for (float x : v.position)
            size = std::max(size, std::fabs(double(x)));
    // Grows with the largest coordinate: a part reaching to 99 allows a difference of 0.001.
    const double tolerance = 1e-5 * (size + 1);
    // Corners compared at most: a few times what the hulls hold, for sources of many alike hulls.
    size_t triangles = 0;
    for (const SurfaceHull& h : kept.hulls)
        triangles += h.triangles.size();
    // One hull of 12 triangles gets 4192 comparisons. Running out counts as no match, even if all
    // had agreed so far.
    size_t work = 8 * triangles + 4096;
    const auto listed = [&](uint32_t id) {
        return std::find(kept.hardpoints.begin(), kept.hardpoints.end(), id) != kept.hardpoints.end();
    };
    const auto same = [&](const SurfaceHull& k, const SurfaceHullSource& h) {
        // In a part with hash 0, hulls that belong to no hardpoint may differ in id and are
        // matched by shape alone.
        const bool single = source.hash == 0 && !h.hardpoint && !listed(k.id);
        if ((k.id != h.id && !single) || k.triangles.size() != h.triangles.size() || h.triangles.empty())
            return false;
        // Triangles and their corners must come in the same order; the same shape listed
        // differently does not match.
        for (size_t t = 0; t < h.triangles.size(); ++t)
            for (int c = 0; c < 3; ++c) {
                if (work == 0) return false;
                --work;
                const uint16_t a = k.triangles[t].vertex[c], b = h.triangles[t].vertex[c];
                if (a >= kept.vertices.size() || b >= h.points.size()) return false;
                // The test is turned round so that a NaN, which fails any comparison, counts as a
                // difference.
                for (int x = 0; x < 3; ++x)
                    if (!(std::fabs(double(kept.vertices[a].position[x]) - double(h.points[b][size_t(x)])) <=
                          tolerance))
                        return false;
            }
        return true;
    };
    // Takes the first free match and marks it, so two alike hulls in `kept` need two in the list.
    const auto find = [&](const SurfaceHull& k, const std::vector<SurfaceHullSource>& in,
                          std::vector<bool>& used) {
        for (size_t h = 0; h < in.size(); ++h)
            if (!used[h] && same(k, in[h])) {
                used[h] = true;
                return true;
            }
        return false;
    };
    std::vector<bool> used(source.hulls.size(), false);
    std::vector<uint32_t> unmatched;
    for (const SurfaceHull& k : kept.hulls) {
        if (k.type != kHullConvex || find(k, source.hulls, used)) continue;
        if (work == 0) return false;
        const bool own = k.id == source.hash || std::any_of(source.hulls.begin(), source.hulls.end(),
                                                             [&](const SurfaceHullSource& h) { return h.id == k.id; });
        if (own || (source.hash == 0 && !listed(k.id))) return false; // one of the part's own hulls, changed
        if (!find(k, others, matched)) unmatched.push_back(k.id);
    }
    // A source hull still unused is one that `kept` lacks, so the part has changed.
    if (work == 0 || std::find(used.begin(), used.end(), false) != used.end()) return false;
    copies.insert(copies.end(), unmatched.begin(), unmatched.end());
    return true;
}
