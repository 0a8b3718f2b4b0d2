/*
 * Turns the bytes of a surface file into part records and rewrites the byte offsets in its node
 * tree as indices. DecodeCollisionHulls checks signature and version, then moves one Cursor
 * through the file; DecodePart follows each part's section tags and hands a surface to
 * DecodeSurface. There the hulls come first, because the vertices' start is found from them and
 * the nodes are matched against them. One Report and one Budget serve the whole run, for warnings
 * and for the size of the records. Damage within a surface leaves later sections readable; a break
 * in the chain of sections ends the reading.
 */
#include "model/collision_hulls.h"

#include "utf/leaf_data.h"

#include <algorithm>

namespace {

// Puts the first character in the lowest byte, so the constant equals a little-endian read of the
// tag: "vers" gives 0x73726576. The array of 5 counts the terminating null, so only four-character
// literals compile.
constexpr uint32_t Tag(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

constexpr uint32_t kSignature = Tag("vers");
constexpr uint32_t kNotFixedTag = Tag("!fxd");
constexpr uint32_t kExtentsTag = Tag("exts");
constexpr uint32_t kSurfaceTag = Tag("surf");
constexpr uint32_t kHardpointsTag = Tag("hpid");

// Strides and header sizes in bytes as stored, not sizeof of the records, which differ. A node's
// 28 are two offsets (8), centre (12), radius (4), scales (3) and one reserved byte.
constexpr size_t kSurfaceHeaderSize = 48;
constexpr size_t kHullHeaderSize = 16;
constexpr size_t kTriangleSize = 16;
constexpr size_t kVertexSize = 16;
constexpr size_t kNodeSize = 28;

// Writes all eight digits, leading zeros included: 0x1F becomes "0x0000001F".
std::string Hex(uint32_t value) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4)
        text += kDigits[(value >> shift) & 0xF];
    return text;
}

std::string Num(size_t value) {
    return std::to_string(static_cast<unsigned long long>(value));
}

// A tag as text when it is printable, else as a number.
std::string TagText(uint32_t tag) {
    std::string text;
    for (int k = 0; k < 4; ++k) {
        const char c = char(tag >> (8 * k));
        // One unprintable byte turns the whole tag into a number. Bytes from 0x80 up land here
        // whether char is signed (negative, below 0x20) or not (above 0x7E).
        if (c < 0x20 || c > 0x7E) return Hex(tag);
        text += c;
    }
    return "\"" + text + "\"";
}

// Writes straight into the caller's result, which has to outlive it.
class Report {
  public:
    explicit Report(SurfaceReadResult& result) : m_result(result) {}
    // Something could not be read as laid out.
    void Damage(const std::string& text) {
        m_result.kind = SurfaceReadKind::Damaged;
        // Counted even when the warning's text is dropped for lack of room, so comparing damages()
        // before and after a step tells whether that step found damage.
        ++m_damages;
        Note(text);
    }
    // Read, but out of the ordinary.
    void Note(const std::string& text) {
        // Stops one line short of the limit to leave room for the line Finish adds. Of 70
        // warnings, 63 are kept and the last line says "and 7 more warnings".
        if (m_result.warnings.size() + 1 < kMaxSurfaceWarnings)
            m_result.warnings.push_back(text);
        else
            ++m_more;
    }
    // To be called once, after the last warning: a second call would add the closing line again.
    void Finish() {
        if (m_more > 0) m_result.warnings.push_back("and " + Num(m_more) + " more warnings");
    }

    size_t damages() const { return m_damages; }

  private:
    SurfaceReadResult& m_result;
    size_t m_more = 0;
    size_t m_damages = 0;
};

// What the records of parts and hulls may take beyond the bytes they are read from: parts of 8 bytes and
// hulls of 16 take many times that as records. Their records together stay within twice the file's size
// (and a floor for small files); the data they hold (triangles, vertices, nodes) takes what it is read from.
// A hull counts as kHullCharge bytes, for the mesh of its own a reader makes of it: hulls of a triangle or
// two cannot make a file of hundreds of thousands of meshes. The game's hulls take 550 to 800 bytes each.
constexpr size_t kHullCharge = 512;

class Budget {
  public:
    // Computed in 64 bits so that doubling the size cannot overflow where size_t has 32. A file of
    // 1000 bytes gets 2000 + 65536 = 67536, enough for 131 hull charges before the parts take
    // their share.
    explicit Budget(size_t fileSize) : m_left(2 * uint64_t(fileSize) + (uint64_t(1) << 16)) {}
    bool Take(size_t bytes) {
        // Compared before subtracting, as the unsigned remainder would wrap. A refused request
        // takes nothing.
        if (bytes > m_left) return false;
        m_left -= bytes;
        return true;
    }

  private:
    uint64_t m_left;
};

// Sequential reads; a read that the remaining bytes cannot hold fails and leaves the position as it is.
class Cursor {
  public:
    Cursor(const uint8_t* data, size_t size) : m_view(data, size) {}
    // Cannot wrap: each advance is checked against left() first, so m_at stays at or below the
    // size.
    size_t left() const { return m_view.size() - m_at; }
    size_t at() const { return m_at; }
    const uint8_t* here() const { return m_view.data() + m_at; }
    bool U32(uint32_t& value) {
        if (left() < 4) return false;
        value = m_view.U32(m_at);
        m_at += 4;
        return true;
    }
    bool Floats(float* into, size_t count) {
        // Divides the remainder rather than multiplying count, which could overflow for a large
        // count.
        if (left() / 4 < count) return false;
        m_view.Floats(m_at, into, count);
        m_at += 4 * count;
        return true;
    }
    bool Skip(size_t count) {
        if (left() < count) return false;
        m_at += count;
        return true;
    }

  private:
    LeafData m_view;
    size_t m_at = 0;
};

// The hulls from the end of the header on, each followed directly by the next, up to `limit`. Returns where
// the vertices begin: just past the hull whose vertex offset points there, or where the reading stopped.
size_t DecodeHulls(const LeafData& s, size_t limit, SurfacePart& part, const std::string& name,
                   Report& report, Budget& budget) {
    // Runs parallel to part.hulls: each hull's stored vertex offset, relative to that hull. The
    // records have no field for it, and it is needed again after the loop.
    std::vector<uint32_t> toVertices;
    size_t at = kSurfaceHeaderSize;
    for (;;) {
        // The first test guards the unsigned subtraction: a small tree end in the header can bring
        // the limit below 48, where the hulls start.
        if (at > limit || limit - at < kHullHeaderSize) {
            report.Damage(name + ": the hulls run on to " + Num(limit) + " without a last hull");
            break;
        }
        // Charged before the hull is read, so a refused hull allocates nothing.
        if (!budget.Take(kHullCharge)) {
            report.Damage(name + ": hull " + Num(part.hulls.size()) +
                          " and the further ones are passed over: the hulls would take more than twice the "
                          "file's size as records");
            // The vertices where the last hull read places them.
            if (!part.hulls.empty()) {
                const uint64_t vertices = uint64_t(part.hulls.back().offset) + toVertices.back();
                // Accepted only between the end of the last hull read and the limit; otherwise the
                // position stays where reading stopped.
                if (vertices >= at && vertices <= limit) at = size_t(vertices);
            }
            break;
        }
        SurfaceHull hull;
        hull.offset = uint32_t(at);
        const uint32_t vertexOffset = s.U32(at);
        hull.id = s.U32(at + 4);
        // Type in the low byte, count in the 24 bits above: 0x00000C04 is type 4 with count 12,
        // which fits 6 triangles.
        const uint32_t word = s.U32(at + 8);
        hull.type = uint8_t(word);
        hull.count = word >> 8;
        const size_t declared = s.U16(at + 12);
        hull.reserved = s.U16(at + 14);
        // Whole triangles between this header and the limit. The stored count is cut to this
        // before the resize, and the subtraction holds because the loop's first test left room for
        // the header.
        const size_t room = (limit - at - kHullHeaderSize) / kTriangleSize;
        const size_t count = std::min(declared, room);
        hull.triangles.resize(count);
        for (size_t t = 0; t < count; ++t) {
            const size_t f = at + kHullHeaderSize + t * kTriangleSize;
            HullTriangle& triangle = hull.triangles[t];
            triangle.header = s.U32(f);
            // Corners are pairs of u16, 4 bytes apart: vertices at +4, +8 and +12, edges at +6,
            // +10 and +14.
            for (size_t c = 0; c < 3; ++c) {
                triangle.vertex[c] = s.U16(f + 4 + 4 * c);
                triangle.edge[c] = s.U16(f + 6 + 4 * c);
            }
        }
        const std::string which = name + ": hull " + Num(part.hulls.size());
        if (hull.type != kHullConvex && hull.type != kHullWrap)
            report.Note(which + " has type " + Num(hull.type) + ", neither convex (4) nor wrap (5)");
        // 3 + 1.5 per triangle, doubled to stay in whole numbers: 4 triangles need a count of 9,
        // as 18 = 6 + 12. An odd number of triangles cannot match and is noted whatever the count.
        if (2 * size_t(hull.count) != 6 + 3 * declared)
            report.Note(which + " counts " + Num(hull.count) + " for " + Num(declared) + " triangles");
        part.hulls.push_back(std::move(hull));
        toVertices.push_back(vertexOffset);
        at += kHullHeaderSize + count * kTriangleSize;
        if (count < declared) {
            report.Damage(which + " declares " + Num(declared) + " triangles; the bytes hold " + Num(count));
            break;
        }
        // The hull ends exactly where its vertices begin, so no other hull fits between. With 12
        // triangles that is an offset of 16 + 192 = 208.
        if (vertexOffset == kHullHeaderSize + declared * kTriangleSize) break; // the last hull
    }
    // All hulls of a part share one vertex block, so each hull's position plus its offset must
    // give the same place. Two hulls of 12 triangles at 48 and 256 store 416 and 208, both meaning
    // 464. Summed in 64 bits so that large stored offsets do not wrap.
    for (size_t h = 0; h < part.hulls.size(); ++h) {
        if (uint64_t(part.hulls[h].offset) + toVertices[h] != at)
            report.Damage(name + ": hull " + Num(h) + " places the vertices at " +
                          Num(size_t(uint64_t(part.hulls[h].offset) + toVertices[h])) + ", not at " +
                          Num(at));
    }
    return at;
}

void DecodeVertices(const LeafData& s, size_t from, size_t to, SurfacePart& part, const std::string& name,
                    Report& report) {
    // Needs from <= to, which the caller ensures. Bytes short of a whole vertex are left out: 100
    // bytes give 6 vertices and a damage report for the odd 4.
    const size_t count = (to - from) / kVertexSize;
    if ((to - from) % kVertexSize != 0)
        report.Damage(name + ": the vertices take " + Num(to - from) + " bytes, not whole vertices");
    part.vertices.resize(count);
    for (size_t v = 0; v < count; ++v) {
        const size_t at = from + v * kVertexSize;
        s.Floats(at, part.vertices[v].position, 3);
        part.vertices[v].hullId = s.U32(at + 12);
    }
    // Possible only now that the vertex count is known. Triangles with such corners stay in the
    // record with their stored indices, so a caller has to heed the damage before indexing with
    // them.
    for (size_t h = 0; h < part.hulls.size(); ++h) {
        size_t outside = 0;
        for (const HullTriangle& triangle : part.hulls[h].triangles)
            if (triangle.vertex[0] >= count || triangle.vertex[1] >= count || triangle.vertex[2] >= count)
                ++outside;
        if (outside > 0)
            report.Damage(name + ": hull " + Num(h) + " has " + Num(outside) +
                          " triangles with corners past the part's " + Num(count) + " vertices");
    }
}

void DecodeNodes(const LeafData& s, size_t from, size_t to, SurfacePart& part, const std::string& name,
                 Report& report) {
    const size_t count = (to - from) / kNodeSize;
    if ((to - from) % kNodeSize != 0)
        report.Damage(name + ": the node tree takes " + Num(to - from) + " bytes, not whole nodes");
    part.nodes.resize(count);
    // Bad links are counted and reported once per kind, so that a broken tree does not use up the
    // warning lines. The nodes themselves are kept, with -1 for the link.
    size_t badChild = 0, badHull = 0;
    for (size_t n = 0; n < count; ++n) {
        const size_t at = from + n * kNodeSize;
        SurfaceNode& node = part.nodes[n];
        // Offsets are signed and relative to the node itself; widening to 64 bits keeps the sum
        // with the position from overflowing.
        const int64_t second = int32_t(s.U32(at));
        const int64_t hull = int32_t(s.U32(at + 4));
        if (second != 0) {
            const int64_t target = int64_t(at) + second;
            const int64_t first = int64_t(from), end = int64_t(from + count * kNodeSize);
            // The target must be the start of a whole node in this tree. Node 1 sits at from + 28;
            // a stored 56 leads to from + 84, which is index 3. A negative offset to an earlier
            // node is accepted too.
            if (target >= first && target < end && (target - first) % int64_t(kNodeSize) == 0)
                node.second = int32_t((target - first) / int64_t(kNodeSize));
            else
                ++badChild;
        }
        if (hull != 0) {
            const int64_t target = int64_t(at) + hull;
            // The binary search relies on hulls sorted by offset, which DecodeHulls guarantees by
            // appending them at growing positions. It finds the first hull at or after the target,
            // hence the test for an exact match below.
            auto found = std::lower_bound(
                part.hulls.begin(), part.hulls.end(), target,
                [](const SurfaceHull& h, int64_t offset) { return int64_t(h.offset) < offset; });
            if (found != part.hulls.end() && int64_t(found->offset) == target)
                node.hull = int32_t(found - part.hulls.begin());
            else
                ++badHull;
        }
        s.Floats(at + 8, node.center, 3);
        node.radius = s.F32(at + 20);
        for (size_t k = 0; k < 3; ++k)
            node.scale[k] = s.data()[at + 24 + k];
        node.reserved = s.data()[at + 27];
    }
    if (badChild > 0) report.Damage(name + ": " + Num(badChild) + " nodes link to a child outside the tree");
    if (badHull > 0) report.Damage(name + ": " + Num(badHull) + " nodes link to no hull");
}

// One "surf" section: `s` holds the bytes after its size field that lie inside the file.
void DecodeSurface(const LeafData& s, SurfacePart& part, const std::string& name, Report& report,
                   Budget& budget) {
    // A surface too short for its header leaves hasSurface set, with no hulls, vertices or nodes.
    if (!s.Has(0, kSurfaceHeaderSize)) {
        report.Damage(name + ": the surface ends inside its header");
        return;
    }
    s.Floats(0, part.center, 3);
    s.Floats(12, part.inertia, 3);
    part.radius = s.F32(24);
    const uint32_t word = s.U32(28);
    part.radiusScale = uint8_t(word);
    // The upper 24 bits: 0x000320FA holds scale 0xFA and a tree end of 0x320 = 800.
    size_t treeEnd = word >> 8;
    size_t treeStart = s.U32(32);
    for (size_t k = 0; k < 3; ++k)
        part.reserved[k] = s.U32(36 + 4 * k);

    // The end is settled before the start, because the start is then checked against the corrected
    // end.
    if (treeEnd > s.size()) {
        report.Damage(name + ": the node tree ends at " + Num(treeEnd) + ", past the surface's " +
                      Num(s.size()) + " bytes");
        treeEnd = s.size();
    } else if (treeEnd < s.size()) {
        report.Note(name + ": " + Num(s.size() - treeEnd) + " bytes after the node tree");
    }
    if (treeStart < kSurfaceHeaderSize || treeStart > treeEnd) {
        report.Damage(name + ": the node tree starts at " + Num(treeStart) + ", outside " +
                      Num(kSurfaceHeaderSize) + " to " + Num(treeEnd));
        // Leaves the tree empty and lets the hulls and vertices extend to the end of the surface.
        treeStart = treeEnd;
    }
    const size_t vertices = DecodeHulls(s, treeStart, part, name, report, budget);
    // DecodeHulls can return 48 with a tree start below that; the minimum then makes the vertex
    // range empty instead of negative.
    DecodeVertices(s, std::min(vertices, treeStart), treeStart, part, name, report);
    DecodeNodes(s, treeStart, treeEnd, part, name, report);
}

// The sections of one part; false when the rest of the file cannot be followed.
bool DecodePart(Cursor& in, uint32_t sections, SurfacePart& part, Report& report, Budget& budget) {
    const std::string name = "part " + Hex(part.hash);
    // The stored section count needs no cap: each pass consumes at least a 4-byte tag, so an
    // inflated count runs into the end of the file.
    for (uint32_t k = 0; k < sections; ++k) {
        uint32_t tag = 0;
        if (!in.U32(tag)) {
            report.Damage(name + ": the file ends after " + Num(k) + " of its " + Num(sections) +
                          " sections");
            return false;
        }
        // True the first time a kind appears in the part. The first section wins; a repeat is only
        // noted, not counted as damage, but its bytes must still be consumed to reach the next
        // tag.
        const auto once = [&](bool& seen, SurfaceSection kind) {
            if (seen) {
                report.Note(name + ": a second " + TagText(tag) + " section is passed over");
                return false;
            }
            seen = true;
            part.sections.push_back(kind);
            return true;
        };
        if (tag == kNotFixedTag) {
            once(part.notFixed, SurfaceSection::NotFixed);
        } else if (tag == kExtentsTag) {
            float box[6] = {};
            // Read into a local box before the check for a repeat, so a second "exts" moves the
            // cursor on without overwriting the first.
            if (!in.Floats(box, 6)) {
                report.Damage(name + ": the file ends inside the extents");
                return false;
            }
            if (once(part.hasExtents, SurfaceSection::Extents)) {
                std::copy(box, box + 3, part.extentsMin);
                std::copy(box + 3, box + 6, part.extentsMax);
            }
        } else if (tag == kHardpointsTag) {
            uint32_t declared = 0;
            if (!in.U32(declared)) {
                report.Damage(name + ": the file ends inside the hardpoint list");
                return false;
            }
            // Cut to the hashes the file can still hold before the resize; the reads in the loop
            // below therefore cannot fail.
            const size_t count = std::min(size_t(declared), in.left() / 4);
            const bool keep = once(part.hasHardpoints, SurfaceSection::Hardpoints);
            if (keep) part.hardpoints.resize(count);
            for (size_t h = 0; h < count; ++h) {
                uint32_t hash = 0;
                in.U32(hash);
                if (keep) part.hardpoints[h] = hash;
            }
            if (count < declared) {
                report.Damage(name + ": " + Num(declared) + " hardpoints declared; the file holds " +
                              Num(count));
                return false;
            }
        } else if (tag == kSurfaceTag) {
            uint32_t declared = 0;
            if (!in.U32(declared)) {
                report.Damage(name + ": the file ends before the surface's size");
                return false;
            }
            const size_t size = std::min(size_t(declared), in.left());
            if (once(part.hasSurface, SurfaceSection::Surface))
                DecodeSurface(LeafData(in.here(), size), part, name, report, budget);
            // Advances by the section's size, not by what DecodeSurface used, so the next tag is
            // found even when the surface is damaged or a repeat.
            in.Skip(size);
            if (size < declared) {
                report.Damage(name + ": the surface declares " + Num(declared) + " bytes; the file holds " +
                              Num(size));
                return false;
            }
        } else {
            // Nothing gives the length of an unknown section, so neither the next section nor the
            // next part can be located.
            report.Damage(name + ": unknown section " + TagText(tag) +
                          "; the rest of the file is passed over");
            return false;
        }
    }
    return true;
}

} // namespace

SurfaceReadResult DecodeCollisionHulls(const uint8_t* bytes, size_t size, SurfaceFile& file) {
    file = SurfaceFile();
    SurfaceReadResult result;
    Report report(result);
    Cursor in(bytes, size);
    uint32_t signature = 0;
    // A wrong or missing signature returns without warnings and with the file record empty.
    if (!in.U32(signature) || signature != kSignature) {
        result.kind = SurfaceReadKind::NotSurface;
        return result;
    }
    if (!in.Floats(&file.version, 1)) {
        report.Damage("the file ends inside its header");
        report.Finish();
        return result;
    }
    // Only noted: decoding goes on with the same layout whatever the version.
    if (file.version != 2.0f) report.Note("version " + std::to_string(file.version) + ", not 2.0");
    Budget budget(size);
    while (in.left() > 0) {
        // A part needs 8 bytes for hash and section count, so 1 to 7 left over cannot begin one.
        // Past this test the two reads below cannot fail.
        if (in.left() < 8) {
            report.Damage(Num(in.left()) + " bytes after the last part");
            break;
        }
        // Parts draw on the same budget as their hulls, so many hulls in early parts leave less
        // for later ones.
        if (!budget.Take(sizeof(SurfacePart))) {
            report.Damage("part " + Num(file.parts.size()) + " and the further ones (" + Num(in.left()) +
                          " bytes) are passed over: the parts would take more than twice the file's size as "
                          "records");
            break;
        }
        SurfacePart part;
        uint32_t sections = 0;
        const size_t start = in.at();
        // The result's kind would not do here: once an earlier part was damaged it stays Damaged,
        // while the counter shows whether this part added anything.
        const size_t damages = report.damages();
        in.U32(part.hash);
        in.U32(sections);
        const bool more = DecodePart(in, sections, part, report, budget);
        // The cursor now stands just past the part, so the copy runs from its hash to its last
        // section, repeated sections included.
        if (more && report.damages() == damages) part.bytes.assign(bytes + start, bytes + in.at());
        // Kept even when reading stopped inside it, so the sections decoded up to there reach the
        // caller.
        file.parts.push_back(std::move(part));
        if (!more) break;
    }
    report.Finish();
    return result;
}

const char* SurfaceReadKindName(SurfaceReadKind kind) {
    switch (kind) {
    case SurfaceReadKind::Ok:
        return "ok";
    case SurfaceReadKind::NotSurface:
        return "not a surface file";
    case SurfaceReadKind::Damaged:
        return "damaged";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new one is not handled.
    return "unknown";
}
