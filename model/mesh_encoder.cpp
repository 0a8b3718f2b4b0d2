/*
 * Turns mesh geometry into the bytes of a mesh data block, and computes, writes and reads the
 * reference with which a part picks its share of such a block. EncodeMeshData checks the whole
 * content before it writes the first byte, so a refusal never leaves half a block. MeshRefFor
 * works on the same unencoded content and derives index and vertex ranges and bounds; its result
 * goes through EncodeMeshRef, and DecodeMeshRef reads that layout back. The two must change
 * together, since their field offsets are kept by hand.
 */
#include "model/mesh_encoder.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t kMeshType = 1;
constexpr uint32_t kSurfaceType = 4;
constexpr uint16_t kMeshHeaderPadding = 0xCC;
// The counts are stored in 16 bits, so anything larger would be cut off when written.
constexpr size_t kLimit = 0xFFFF;

// Appends values low byte first by shifting, so the output does not depend on the byte order of
// the machine; 0x0112 becomes 12 01.
class Out {
  public:
    void U16(uint16_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    }
    void U32(uint32_t v) {
        U16(uint16_t(v));
        U16(uint16_t(v >> 16));
    }
    void Floats(const float* values, int count) {
        for (int k = 0; k < count; ++k) {
            uint32_t bits;
            // Copies the float's bit pattern instead of converting its value, and without breaking
            // the aliasing rules.
            std::memcpy(&bits, &values[k], 4);
            U32(bits);
        }
    }
    std::vector<uint8_t> bytes;
};

// Writes at least three digits and the fourth only when it is not zero: 0x12 gives "012", 0x1112
// gives "1112". Bits above the lowest 16 do not get digits of their own.
std::string Hex(uint32_t value) {
    std::string text;
    for (int shift = 12; shift >= 0; shift -= 4)
        if ((value >> shift) != 0 || shift <= 8) text += "0123456789ABCDEF"[(value >> shift) & 0xF];
    return text;
}

// The empty vector is the sign of failure; the reason is dropped when the caller passed no string.
std::vector<uint8_t> Fail(std::string* error, const std::string& reason) {
    if (error) *error = reason;
    return {};
}

} // namespace

// The shift binds tighter than the |, so only the pair count moves to bits 8-11: a normal and one
// pair give 0x002 | 0x010 | 0x100 = 0x112. The position flag is always set.
uint16_t MeshFormat(bool normal, bool diffuse, int texturePairs) {
    return uint16_t(kMeshPosition | (normal ? kMeshNormal : 0) | (diffuse ? kMeshDiffuse : 0) |
                    (texturePairs & 0xF) << kMeshCoordinateShift);
}

std::vector<uint8_t> EncodeMeshData(const MeshBlockContent& block, std::string* error) {
    const uint16_t flags = block.flags;
    const int pairs = (flags >> kMeshCoordinateShift) & 0xF;
    // The mask 0xF00 lets any pair count through the first test, so the second one has to limit
    // it: 0x312 has only known bits but is refused for its three pairs.
    if ((flags & ~uint16_t(kMeshPosition | kMeshNormal | kMeshDiffuse | 0xF00)) != 0 || pairs > 2)
        return Fail(error, "vertex format flags 0x" + Hex(flags) + " are not encoded");
    // 21845 triangles are the most that fit, as they make exactly 65535 indices.
    if (block.meshes.size() > kLimit || block.triangles.size() * 3 > kLimit || block.vertices.size() > kLimit)
        return Fail(error, "a mesh data block holds at most 65535 meshes, indices and vertices");
    size_t indices = 0;
    for (const MeshBlockMesh& m : block.meshes) {
        // Without this, the division by three below would drop the odd indices and the running
        // triangle number would drift from the mesh it belongs to.
        if (m.indexCount % 3 != 0) return Fail(error, "a mesh's index count is not three a triangle");
        indices += m.indexCount;
    }
    if (indices != block.triangles.size() * 3)
        return Fail(error, "the meshes' index counts are not the triangles'");
    // Runs on across the meshes, because the triangles form one list in mesh order. The equal
    // totals checked above keep it inside that list.
    size_t triangle = 0;
    for (const MeshBlockMesh& m : block.meshes)
        for (size_t t = 0; t < m.indexCount / 3u; ++t, ++triangle)
            for (uint16_t corner : block.triangles[triangle].nIndex)
                if (size_t(m.startVertex) + corner >= block.vertices.size())
                    return Fail(error, "a triangle's corner lies outside the block's vertices");

    Out out;
    out.U32(kMeshType);
    out.U32(kSurfaceType);
    out.U16(uint16_t(block.meshes.size()));
    out.U16(uint16_t(indices));
    out.U16(flags);
    out.U16(uint16_t(block.vertices.size()));
    for (const MeshBlockMesh& m : block.meshes) {
        out.U32(m.materialId);
        out.U16(m.startVertex);
        out.U16(m.endVertex);
        out.U16(m.indexCount);
        out.U16(kMeshHeaderPadding);
    }
    for (const CMPTriangle& t : block.triangles)
        for (uint16_t corner : t.nIndex)
            out.U16(corner);
    // The fields follow the order that Direct3D prescribes for a flexible vertex format, whatever
    // the order of the flags. A vertex of format 0x112 takes 12 + 12 + 8 = 32 bytes.
    for (const CMPVertex& v : block.vertices) {
        if (flags & kMeshPosition) out.Floats(v.fPosition, 3);
        if (flags & kMeshNormal) out.Floats(v.fNormal, 3);
        if (flags & kMeshDiffuse) out.U32(v.nColor);
        if (pairs >= 1) out.Floats(v.fUV, 2);
        if (pairs >= 2) out.Floats(v.fUV2, 2);
    }
    return out.bytes;
}

std::vector<uint8_t> EncodeMeshRef(const MeshRefRecord& ref) {
    Out out;
    out.U32(kMeshRefSize);
    out.U32(ref.meshLibraryId);
    for (uint16_t v :
         {ref.startVertex, ref.vertexCount, ref.startIndex, ref.indexCount, ref.startMesh, ref.meshCount})
        out.U16(v);
    // The box is stored axis by axis with the maximum first, not as two corner points, so the two
    // arrays are interleaved here.
    for (int axis = 0; axis < 3; ++axis) {
        out.Floats(&ref.boundsMax[axis], 1);
        out.Floats(&ref.boundsMin[axis], 1);
    }
    out.Floats(ref.center, 3);
    out.Floats(&ref.radius, 1);
    return out.bytes;
}

bool DecodeMeshRef(const LeafData& leaf, MeshRefRecord& ref) {
    // One length check covers the fixed offsets read below, the last being the radius at 56 to 59.
    // The size stored at offset 0 is not read.
    if (!leaf.Has(0, kMeshRefSize)) return false;
    ref.meshLibraryId = leaf.U32(4);
    ref.startVertex = leaf.U16(8);
    ref.vertexCount = leaf.U16(10);
    ref.startIndex = leaf.U16(12);
    ref.indexCount = leaf.U16(14);
    ref.startMesh = leaf.U16(16);
    ref.meshCount = leaf.U16(18);
    for (int axis = 0; axis < 3; ++axis) {
        ref.boundsMax[axis] = leaf.F32(20 + 8 * size_t(axis));
        ref.boundsMin[axis] = leaf.F32(24 + 8 * size_t(axis));
    }
    leaf.Floats(44, ref.center, 3);
    ref.radius = leaf.F32(56);
    return true;
}

bool MeshRefFor(const MeshBlockContent& block, uint32_t meshLibraryId, uint16_t startMesh, uint16_t meshCount,
                uint16_t startVertex, MeshRefRecord& ref) {
    // Added as size_t, so a start near 65535 cannot wrap round and pass.
    if (size_t(startMesh) + meshCount > block.meshes.size()) return false;
    size_t startIndex = 0, indexCount = 0, vertexCount = 0;
    // The indices of the meshes before the first one are where this reference's indices begin:
    // with 6 each, startMesh 2 gives 12.
    for (size_t m = 0; m < startMesh; ++m)
        startIndex += block.meshes[m].indexCount;
    for (size_t m = startMesh; m < size_t(startMesh) + meshCount; ++m) {
        const MeshBlockMesh& mesh = block.meshes[m];
        indexCount += mesh.indexCount;
        // endVertex is inclusive and counted from the reference's start vertex, so the highest one
        // plus 1 is the count: 3 gives 4. An endVertex of 65535 gives 65536 and is refused below.
        if (size_t(mesh.endVertex) + 1 > vertexCount) vertexCount = size_t(mesh.endVertex) + 1;
    }
    if (startIndex > kLimit || indexCount > kLimit || vertexCount > kLimit ||
        size_t(startVertex) + vertexCount > block.vertices.size())
        return false;
    // Filled apart from ref, which is assigned only at the end and so keeps its content on
    // failure. With no meshes the box, centre and radius stay zero.
    MeshRefRecord r;
    r.meshLibraryId = meshLibraryId;
    r.startVertex = startVertex;
    r.vertexCount = uint16_t(vertexCount);
    r.startIndex = uint16_t(startIndex);
    r.indexCount = uint16_t(indexCount);
    r.startMesh = startMesh;
    r.meshCount = meshCount;
    const CMPVertex* first = block.vertices.data() + startVertex;
    for (size_t v = 0; v < vertexCount; ++v)
        for (int axis = 0; axis < 3; ++axis) {
            const float p = first[v].fPosition[axis];
            // The first vertex sets both bounds; starting from the zeros in r would stretch the
            // box to the origin.
            if (v == 0 || p > r.boundsMax[axis]) r.boundsMax[axis] = p;
            if (v == 0 || p < r.boundsMin[axis]) r.boundsMin[axis] = p;
        }
    for (int axis = 0; axis < 3; ++axis)
        r.center[axis] = (r.boundsMax[axis] + r.boundsMin[axis]) / 2;
    // The largest distance, rounded up so that every vertex lies inside the float radius.
    double radius = 0;
    for (size_t v = 0; v < vertexCount; ++v) {
        double d = 0;
        for (int axis = 0; axis < 3; ++axis) {
            const double e = double(first[v].fPosition[axis]) - double(r.center[axis]);
            d += e * e;
        }
        // Squared distances are compared, which saves a root for each vertex; the root is taken
        // once below.
        if (d > radius) radius = d;
    }
    r.radius = float(std::sqrt(radius));
    // Conversion to float rounds to the nearest value, which may be the one below. One step up
    // then puts the farthest vertex back inside.
    if (double(r.radius) < std::sqrt(radius)) r.radius = std::nextafter(r.radius, INFINITY);
    ref = r;
    return true;
}
