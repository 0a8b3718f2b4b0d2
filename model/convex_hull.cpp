/*
 * Builds the convex hull of a point set by growing a closed triangle mesh one outlying point at a
 * time. BuildConvexHull rejects unusable input, merges duplicates, derives one tolerance and picks
 * four points that span a volume. Quickhull makes a tetrahedron of them and hands the other points
 * to faces they lie above. While a live face still owns points, its farthest one replaces the
 * faces it sees with a fan of new faces around their border. Corners are positions in the merged
 * point list until the end, when they are mapped back to input indices.
 */
#include "model/convex_hull.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

using Vec = std::array<double, 3>;

Vec Sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec Cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double Length(const Vec& a) { return std::sqrt(Dot(a, a)); }

constexpr uint32_t kNone = UINT32_MAX;

struct Face {
    uint32_t v[3] = {};
    uint32_t next[3] = {kNone, kNone, kNone}; // the face across edge k (v[k] to v[k+1])
    Vec normal = {};                          // unit, outward
    double offset = 0;                        // normal . p for p on the plane
    std::vector<uint32_t> outside;            // points above this face, each assigned to one face
    // Rounds count from 1, so the 0 of a fresh or reused slot reads as not yet visited.
    uint32_t mark = 0;                        // the round in which the face was found visible
    bool alive = false;
};

// Keeps a reference to the points, so they must outlive the object. Run goes once and before
// Triangles, because it adds to whatever faces are already there.
class Quickhull {
  public:
    Quickhull(const std::vector<Vec>& points, double tolerance) : m_p(points), m_eps(tolerance) {}

    double Distance(const Face& f, uint32_t p) const { return Dot(f.normal, m_p[p]) - f.offset; }

    // A face a, b, c in a free slot.
    uint32_t NewFace(uint32_t a, uint32_t b, uint32_t c) {
        uint32_t id;
        // Growing m_faces can move its elements, so a Face reference taken before this call must
        // not be used after it; indices stay valid.
        if (!m_free.empty()) {
            id = m_free.back();
            m_free.pop_back();
        } else {
            id = uint32_t(m_faces.size());
            m_faces.emplace_back();
        }
        Face& f = m_faces[id];
        f = Face();
        f.v[0] = a, f.v[1] = b, f.v[2] = c;
        const Vec n = Cross(Sub(m_p[b], m_p[a]), Sub(m_p[c], m_p[a]));
        const double length = Length(n);
        // A face without area keeps a zero normal and offset, so Distance is 0 for any point: it
        // takes no points and is not seen by an eye.
        if (length > 0) f.normal = {n[0] / length, n[1] / length, n[2] / length};
        f.offset = Dot(f.normal, m_p[a]);
        f.alive = true;
        return id;
    }

    // Gives `p` to the first face of `faces` it lies above; false when above none.
    bool Assign(uint32_t p, const std::vector<uint32_t>& faces) {
        for (uint32_t f : faces) {
            // The first match is enough: a point needs only one owner to stay in play, and it is
            // handed on when that owner is removed.
            if (Distance(m_faces[f], p) > m_eps) {
                m_faces[f].outside.push_back(p);
                return true;
            }
        }
        return false;
    }

    bool Run(const uint32_t (&simplex)[4], std::string& error) {
        uint32_t a = simplex[0], b = simplex[1], c = simplex[2];
        const uint32_t d = simplex[3];
        {
            const Vec n = Cross(Sub(m_p[b], m_p[a]), Sub(m_p[c], m_p[a]));
            // The fourth point must lie below the first face for its normal to point outward. With
            // a, b, c at (0,0,0), (1,0,0), (0,1,0) and d at (0,0,1), n is (0,0,1) and the product
            // 1, so b and c swap and the normal becomes (0,0,-1).
            if (Dot(n, Sub(m_p[d], m_p[a])) > 0) std::swap(b, c);
        }
        // The three side faces run along the edges of a, b, c in reverse (b to a in the second
        // face), which keeps them outward too and lets LinkAll pair the edges.
        std::vector<uint32_t> faces = {NewFace(a, b, c), NewFace(a, d, b), NewFace(b, d, c), NewFace(c, d, a)};
        LinkAll(faces);
        for (uint32_t p = 0; p < m_p.size(); ++p) {
            if (p == a || p == b || p == c || p == d) continue;
            Assign(p, faces);
        }
        std::vector<uint32_t> pending(faces.rbegin(), faces.rend());
        std::vector<uint32_t> visible, created;
        struct Edge {
            uint32_t from, to, across;
        };
        std::vector<Edge> horizon;
        std::vector<std::pair<uint32_t, uint32_t>> stack; // face, next edge to look at
        uint32_t round = 0;
        while (!pending.empty()) {
            const uint32_t start = pending.back();
            pending.pop_back();
            // Ids are not taken out of pending when their face is removed, and the first four are
            // queued even without points, so both cases are passed over here.
            if (!m_faces[start].alive || m_faces[start].outside.empty()) continue;
            // The eye: the point farthest above the face (the first of equals).
            uint32_t eye = kNone;
            double far = -1;
            for (uint32_t p : m_faces[start].outside) {
                const double dist = Distance(m_faces[start], p);
                if (dist > far) far = dist, eye = p;
            }
            // The faces the eye sees, reached across edges from the first, and the edges around them.
            ++round;
            visible.clear();
            horizon.clear();
            m_faces[start].mark = round;
            visible.push_back(start);
            stack.assign(1, {start, 0});
            while (!stack.empty()) {
                // These references point into the stack, and the push below may move it. The edge
                // counter is therefore advanced first, so that the walk resumes at the next edge,
                // and neither reference is used after the push.
                auto& [f, k] = stack.back();
                if (k == 3) {
                    stack.pop_back();
                    continue;
                }
                const uint32_t edge = k++;
                const uint32_t across = m_faces[f].next[edge];
                Face& other = m_faces[across];
                // Only visible faces are marked. An unseen neighbour can be met again across
                // another edge and then adds a second horizon entry, as it should.
                if (other.mark == round) continue;
                if (Distance(other, eye) > m_eps) {
                    other.mark = round;
                    visible.push_back(across);
                    stack.push_back({across, 0});
                } else {
                    // The edge keeps the direction it had in the visible face, so the new face
                    // built on it winds outward as well.
                    horizon.push_back({m_faces[f].v[edge], m_faces[f].v[(edge + 1) % 3], across});
                }
            }
            // The horizon must be one loop through distinct corners.
            std::unordered_map<uint32_t, uint32_t> from;
            from.reserve(horizon.size() * 2);
            for (uint32_t h = 0; h < horizon.size(); ++h)
                if (!from.emplace(horizon[h].from, h).second) {
                    error = "numerical trouble: the horizon of a point crosses itself";
                    return false;
                }
            // The new faces are made before the visible ones are freed; otherwise NewFace could
            // reuse a slot whose outside points are still to be handed on.
            created.clear();
            for (const Edge& e : horizon)
                created.push_back(NewFace(e.from, e.to, eye));
            for (uint32_t h = 0; h < horizon.size(); ++h) {
                Face& f = m_faces[created[h]];
                const auto after = from.find(horizon[h].to);
                if (after == from.end()) {
                    error = "numerical trouble: the horizon of a point is not closed";
                    return false;
                }
                // Edge 0 lies on the horizon, edge 1 runs to the eye and edge 2 back from it. For
                // horizon edges 5 to 7 and 7 to 9 with eye 2, faces (5,7,2) and (7,9,2) share the
                // edge 7-2: edge 1 of the first, edge 2 of the second.
                f.next[0] = horizon[h].across;
                f.next[1] = created[after->second];
                m_faces[created[after->second]].next[2] = created[h];
                Face& across = m_faces[horizon[h].across];
                // The surviving face holds the horizon edge reversed; its link there still names a
                // visible face and is turned to the new one.
                for (uint32_t k = 0; k < 3; ++k)
                    if (across.v[k] == horizon[h].to && across.v[(k + 1) % 3] == horizon[h].from)
                        across.next[k] = created[h];
            }
            for (uint32_t f : visible) {
                // Points of removed faces are tried against the new faces only. One that lies
                // above none of them is dropped and not looked at again.
                for (uint32_t p : m_faces[f].outside)
                    if (p != eye) Assign(p, created);
                m_faces[f].alive = false;
                m_faces[f].outside = std::vector<uint32_t>();
                m_free.push_back(f);
            }
            // Pushed in reverse so that the first created face is taken next.
            for (auto it = created.rbegin(); it != created.rend(); ++it)
                if (!m_faces[*it].outside.empty()) pending.push_back(*it);
        }
        // Every edge meets its reverse once.
        for (const Face& f : m_faces) {
            if (!f.alive) continue;
            for (uint32_t k = 0; k < 3; ++k) {
                const Face& other = m_faces[f.next[k]];
                bool back = other.alive;
                if (back) {
                    back = false;
                    for (uint32_t j = 0; j < 3; ++j)
                        back = back || (other.v[j] == f.v[(k + 1) % 3] && other.v[(j + 1) % 3] == f.v[k]);
                }
                if (!back) {
                    error = "numerical trouble: the hull is not closed";
                    return false;
                }
            }
        }
        return true;
    }

    std::vector<std::array<uint32_t, 3>> Triangles() const {
        std::vector<std::array<uint32_t, 3>> out;
        for (const Face& f : m_faces)
            if (f.alive) out.push_back({f.v[0], f.v[1], f.v[2]});
        return out;
    }

  private:
    // Links the faces of `faces` that share an edge.
    void LinkAll(const std::vector<uint32_t>& faces) {
        for (uint32_t f : faces)
            for (uint32_t k = 0; k < 3; ++k)
                for (uint32_t g : faces)
                    for (uint32_t j = 0; j < 3; ++j)
                        if (m_faces[g].v[j] == m_faces[f].v[(k + 1) % 3] &&
                            m_faces[g].v[(j + 1) % 3] == m_faces[f].v[k])
                            m_faces[f].next[k] = g;
    }

    const std::vector<Vec>& m_p;
    const double m_eps;
    std::vector<Face> m_faces;
    std::vector<uint32_t> m_free;
};

ConvexHullResult Fail(const std::string& why) {
    ConvexHullResult result;
    result.error = why;
    return result;
}

} // namespace

ConvexHullResult BuildConvexHull(const double* xyz, size_t count) {
    // The limit keeps 3 * k + 2 in the lambda below within 32 bits: the largest k allowed,
    // 1073741821, gives 3221225465.
    if (count >= UINT32_MAX / 4) return Fail("too many points");
    for (size_t k = 0; k < 3 * count; ++k)
        if (!std::isfinite(xyz[k])) return Fail("point " + std::to_string(k / 3) + " is not finite");
    // Distinct points, each standing for the first input point at its place.
    std::vector<uint32_t> order(count);
    for (uint32_t k = 0; k < count; ++k)
        order[k] = k;
    const auto at = [xyz](uint32_t k) { return Vec{xyz[3 * k], xyz[3 * k + 1], xyz[3 * k + 2]}; };
    // Equal points end up side by side with the lowest input index first, so the pass below keeps
    // that one: if inputs 0 and 2 coincide, 0 stays.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const Vec pa = at(a), pb = at(b);
        return pa != pb ? pa < pb : a < b;
    });
    std::vector<uint32_t> original;
    for (size_t k = 0; k < count; ++k)
        if (k == 0 || at(order[k]) != at(order[k - 1])) original.push_back(order[k]);
    std::sort(original.begin(), original.end()); // input order
    std::vector<Vec> points;
    points.reserve(original.size());
    for (uint32_t k : original)
        points.push_back(at(k));
    if (points.size() < 3) return Fail("fewer than three distinct points");

    // The tolerance: a small part of the size of the set.
    Vec low = points[0], high = points[0];
    for (const Vec& p : points)
        for (int k = 0; k < 3; ++k)
            low[k] = std::min(low[k], p[k]), high[k] = std::max(high[k], p[k]);
    double size = 0;
    for (int k = 0; k < 3; ++k)
        size = std::max({size, std::fabs(low[k]), std::fabs(high[k])});
    // The size is the largest absolute coordinate, not the extent, since rounding error grows with
    // the coordinates themselves: 100 gives about 1e-8. The added term keeps the tolerance above
    // zero for tiny sets.
    const double eps = 1e-10 * size + 1e-300;

    // The first simplex: the farthest pair of the extreme points, the point farthest from their line, the
    // point farthest from their plane.
    uint32_t extreme[6] = {};
    for (uint32_t p = 0; p < points.size(); ++p)
        for (int k = 0; k < 3; ++k) {
            if (points[p][k] < points[extreme[2 * k]][k]) extreme[2 * k] = p;
            if (points[p][k] > points[extreme[2 * k + 1]][k]) extreme[2 * k + 1] = p;
        }
    uint32_t s[4] = {};
    double best = -1;
    for (uint32_t i = 0; i < 6; ++i)
        for (uint32_t j = i + 1; j < 6; ++j) {
            const double d = Length(Sub(points[extreme[i]], points[extreme[j]]));
            if (d > best) best = d, s[0] = extreme[i], s[1] = extreme[j];
        }
    // Distinct points can still all sit within the tolerance of each other. Past this check the
    // line has a length above zero, which the division below needs.
    if (best <= eps) return Fail("fewer than three distinct points");
    const Vec line = Sub(points[s[1]], points[s[0]]);
    best = -1;
    for (uint32_t p = 0; p < points.size(); ++p) {
        // Parallelogram area over base: for a line (4,0,0) and an offset (1,3,0) the cross product
        // has length 12, and 12 / 4 = 3.
        const double d = Length(Cross(line, Sub(points[p], points[s[0]]))) / Length(line);
        if (d > best) best = d, s[2] = p;
    }
    if (best <= eps) return Fail("the points lie on one line");
    Vec normal = Cross(line, Sub(points[s[2]], points[s[0]]));
    const double length = Length(normal);
    normal = {normal[0] / length, normal[1] / length, normal[2] / length};
    best = -1;
    for (uint32_t p = 0; p < points.size(); ++p) {
        // Either side of the plane will do, as Run turns the first face according to where the
        // fourth point lies.
        const double d = std::fabs(Dot(normal, Sub(points[p], points[s[0]])));
        if (d > best) best = d, s[3] = p;
    }
    ConvexHullResult result;
    if (best <= eps) {
        if (points.size() > 3) return Fail("the points lie on one plane");
        result.kind = ConvexHullKind::TwoSided;
        result.triangles = {{original[0], original[1], original[2]}, {original[0], original[2], original[1]}};
        return result;
    }
    Quickhull hull(points, eps);
    // On failure the kind is still Failed and Run has filled in the error.
    if (!hull.Run(s, result.error)) return result;
    result.kind = ConvexHullKind::Solid;
    result.triangles = hull.Triangles();
    // Hull corners count merged points: if inputs 0 and 1 coincide, corner 1 is input 2.
    for (auto& t : result.triangles)
        for (uint32_t& v : t)
            v = original[v];
    return result;
}

ConvexHullResult BuildConvexHull(const std::vector<std::array<double, 3>>& points) {
    // An empty vector has no first element to point at; the null pointer is not read, because a
    // count of 0 fails first.
    return BuildConvexHull(points.empty() ? nullptr : points[0].data(), points.size());
}
