// Mesh data block:
//   0  8      not read
//   8  u16    mesh count M
//   10 u16    index count I (three per triangle)
//   12 u16    vertex format flags F (Direct3D FVF: 0x002 position, 0x010 normal, 0x040 diffuse colour,
//             bits 8-11 the number of texture coordinate pairs)
//   14 u16    vertex count V
//   16 12*M   mesh headers: material id u32, start vertex u16, end vertex u16, index count u16, u16 unused
//   ..  6*T   T = I/3 triangles of three u16 indices
//   ..  S*V   vertices
#include "fw/work_counter.h"
#include "model/decoders.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

constexpr uint32_t kPosition = 0x002;
constexpr uint32_t kNormal = 0x010;
constexpr uint32_t kDiffuse = 0x040;

int TexturePairs(uint32_t flags) {
    return int((flags >> 8) & 0xF);
}

// As "%03X" writes it.
std::string Hex(uint32_t value) {
    std::string text;
    for (int shift = 28; shift >= 0; shift -= 4)
        if ((value >> shift) != 0 || shift <= 8) text += "0123456789ABCDEF"[(value >> shift) & 0xF];
    return text;
}

// Binds meshes to material records by id: the first record of the id, or a new placeholder. The index of
// first records keeps the binding linear in the meshes of a block however many materials there are.
class MaterialBinder {
  public:
    explicit MaterialBinder(CMPDocument& document) : m_document(document) {
        fw::CountWork(fw::Work::RecordsVisited, uint64_t(document.materials.GetSize()));
        for (int m = 0; m < document.materials.GetSize(); ++m)
            m_first.emplace(document.materials[m].nMaterialId, m);
    }

    uint16_t Bind(uint32_t materialId) {
        fw::CountWork(fw::Work::RecordsVisited);
        auto found = m_first.find(materialId);
        if (found != m_first.end()) {
            CMPMaterial& material = m_document.materials[found->second];
            if (!material.strName.empty()) material.bTransfer = true;
            return uint16_t(found->second);
        }
        CMPMaterial placeholder;
        placeholder.nHostIndex = -1;
        placeholder.nMaterialId = materialId;
        int index = m_document.materials.Add(placeholder);
        ++m_document.materialsWanted;
        m_first.emplace(materialId, index);
        return uint16_t(index);
    }

  private:
    CMPDocument& m_document;
    std::unordered_map<uint32_t, int> m_first;
};

// Little-endian floats from bytes known to lie inside the data.
inline void ReadFloats(const uint8_t* from, float* into, int count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    std::memcpy(into, from, size_t(count) * 4);
#else
    for (int k = 0; k < count; ++k, from += 4) {
        const uint32_t bits =
            uint32_t(from[0]) | uint32_t(from[1]) << 8 | uint32_t(from[2]) << 16 | uint32_t(from[3]) << 24;
        std::memcpy(into + k, &bits, 4);
    }
#endif
}

enum class Coordinates { None, First, Both };

// One loop per vertex layout, so that the format's tests are made once per block and each field goes
// straight into its place: what the format does not store is set to zero.
template <bool kHasPosition, bool kHasNormal, bool kHasDiffuse, Coordinates kCoordinates>
void CopyVertices(const uint8_t* from, size_t stride, CMPVertex* into, uint32_t count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Position, normal and texture coordinates without a colour are stored as the record begins: one copy
    // of the leading bytes a vertex.
    if constexpr (kHasPosition && kHasNormal && !kHasDiffuse && kCoordinates != Coordinates::None) {
        static_assert(offsetof(CMPVertex, fNormal) == 12 && offsetof(CMPVertex, fUV) == 24 &&
                          offsetof(CMPVertex, fUV2) == 32 && offsetof(CMPVertex, nColor) == 40,
                      "a vertex record begins as the file stores a vertex");
        constexpr size_t kStored = kCoordinates == Coordinates::Both ? 40 : 32;
        for (uint32_t v = 0; v < count; ++v, from += stride) {
            CMPVertex& vertex = into[v];
            std::memcpy(static_cast<void*>(&vertex), from, kStored);
            if (kCoordinates != Coordinates::Both) vertex.fUV2[0] = vertex.fUV2[1] = 0;
            vertex.nColor = 0;
        }
        return;
    }
#endif
    for (uint32_t v = 0; v < count; ++v, from += stride) {
        CMPVertex& vertex = into[v];
        const uint8_t* p = from;
        if (kHasPosition) {
            ReadFloats(p, vertex.fPosition, 3);
            p += 12;
        } else {
            vertex.fPosition[0] = vertex.fPosition[1] = vertex.fPosition[2] = 0;
        }
        if (kHasNormal) {
            ReadFloats(p, vertex.fNormal, 3);
            p += 12;
        } else {
            vertex.fNormal[0] = vertex.fNormal[1] = vertex.fNormal[2] = 0;
        }
        if (kHasDiffuse) {
            vertex.nColor =
                uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            p += 4;
        } else {
            vertex.nColor = 0;
        }
        if (kCoordinates != Coordinates::None) {
            ReadFloats(p, vertex.fUV, 2);
        } else {
            vertex.fUV[0] = vertex.fUV[1] = 0;
        }
        if (kCoordinates == Coordinates::Both) {
            ReadFloats(p + 8, vertex.fUV2, 2);
        } else {
            vertex.fUV2[0] = vertex.fUV2[1] = 0;
        }
    }
}

using VertexCopy = void (*)(const uint8_t*, size_t, CMPVertex*, uint32_t);

template <bool kHasPosition, bool kHasNormal, bool kHasDiffuse>
VertexCopy VertexCopyFor(Coordinates coordinates) {
    switch (coordinates) {
    case Coordinates::None:
        return CopyVertices<kHasPosition, kHasNormal, kHasDiffuse, Coordinates::None>;
    case Coordinates::First:
        return CopyVertices<kHasPosition, kHasNormal, kHasDiffuse, Coordinates::First>;
    case Coordinates::Both:
        break;
    }
    return CopyVertices<kHasPosition, kHasNormal, kHasDiffuse, Coordinates::Both>;
}

VertexCopy VertexCopyFor(uint32_t flags) {
    const int pairs = TexturePairs(flags);
    // The second pair is read only when the format stores an even number of pairs.
    const Coordinates coordinates = pairs == 0                     ? Coordinates::None
                                    : pairs >= 2 && pairs % 2 == 0 ? Coordinates::Both
                                                                   : Coordinates::First;
    switch (flags & (kPosition | kNormal | kDiffuse)) {
    case 0:
        return VertexCopyFor<false, false, false>(coordinates);
    case kPosition:
        return VertexCopyFor<true, false, false>(coordinates);
    case kNormal:
        return VertexCopyFor<false, true, false>(coordinates);
    case kDiffuse:
        return VertexCopyFor<false, false, true>(coordinates);
    case kPosition | kNormal:
        return VertexCopyFor<true, true, false>(coordinates);
    case kPosition | kDiffuse:
        return VertexCopyFor<true, false, true>(coordinates);
    case kNormal | kDiffuse:
        return VertexCopyFor<false, true, true>(coordinates);
    default:
        break;
    }
    return VertexCopyFor<true, true, true>(coordinates);
}

void CopyTriangles(const uint8_t* from, CMPTriangle* into, uint32_t count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    static_assert(sizeof(CMPTriangle) == 6, "a triangle record is its three stored indices");
    std::memcpy(static_cast<void*>(into), from, 6 * size_t(count));
#else
    for (uint32_t t = 0; t < count; ++t, from += 6)
        for (int k = 0; k < 3; ++k)
            into[t].nIndex[k] = uint16_t(from[2 * k] | from[2 * k + 1] << 8);
#endif
}

} // namespace

int VertexSize(uint32_t flags) {
    int pairs = TexturePairs(flags);
    if (pairs > 8) return -1;
    int size = 0;
    if (flags & kPosition) size += 12;
    if (flags & kNormal) size += 12;
    if (flags & kDiffuse) size += 4;
    return size + 8 * pairs;
}

size_t DecodeMeshData(CMPDocument& document, const LeafData& block) {
    uint32_t meshCount = block.U16(8);
    uint32_t triangleCount = block.U16(10) / 3u;
    const uint32_t flags = block.U16(12);
    uint32_t vertexCount = block.U16(14);
    const int vertexSize = VertexSize(flags);

    document.meshStart = document.meshes.GetSize();
    document.triangleStart = document.triangles.GetSize();
    document.vertexStart = document.vertices.GetSize();
    if (document.meshLibraryIds.GetSize() > 0) {
        MeshBlockEntry& entry = document.meshLibraryIds[document.meshLibraryIds.GetSize() - 1];
        entry.nMeshStart = document.meshStart;
        entry.nTriangleStart = document.triangleStart;
        entry.nVertexStart = document.vertexStart;
    }

    // Cut the counts to what the leaf holds.
    size_t available = block.size() > 16 ? block.size() - 16 : 0;
    if (block.size() < 16 || vertexSize < 0) meshCount = triangleCount = vertexCount = 0;
    bool whole = true;
    auto fitCount = [&](uint32_t& count, size_t each) {
        if (!whole) {
            count = 0;
            return;
        }
        if (each == 0) return;
        if (available / each < count) {
            count = uint32_t(available / each);
            whole = false;
            return;
        }
        available -= count * each;
    };
    fitCount(meshCount, 12);
    fitCount(triangleCount, 6);
    // A format that stores nothing per vertex holds no vertex, however many the header declares: read
    // as declared, a few header bytes would stand for 65535 vertices.
    if (vertexSize == 0 && vertexCount > 0) {
        document.Warn(WarningKind::DataCutShort, document.modelPath,
                      "a mesh data block of a vertex format that stores nothing (flags 0x" + Hex(flags) +
                          ") declares " + std::to_string(vertexCount) + " vertices; none is read");
        vertexCount = 0;
    }
    fitCount(vertexCount, size_t(vertexSize > 0 ? vertexSize : 0));

    document.meshCount = document.meshStart + int32_t(meshCount);
    document.triangleCount = document.triangleStart + int32_t(triangleCount);
    document.vertexCount = document.vertexStart + int32_t(vertexCount);
    document.meshes.SetSize(document.meshCount, 5);
    // Triangles and vertices are written whole below, each once.
    document.triangles.SetSizeForOverwrite(document.triangleCount, 10);
    document.vertices.SetSizeForOverwrite(document.vertexCount, 50);

    size_t at = 16;
    MaterialBinder binder(document);
    for (uint32_t j = 0; j < meshCount; ++j, at += 12) {
        CMPMesh& mesh = document.meshes[document.meshStart + int32_t(j)];
        mesh.nMaterialId = block.U32(at);
        mesh.nStartVertex = block.U16(at + 4);
        mesh.nEndVertex = block.U16(at + 6);
        mesh.nNumIndices = block.U16(at + 8);
        mesh.nMaterialIndex = kNoMaterialIndex;
        mesh.nFlags = flags;
        if (mesh.nMaterialId != 0) {
            uint16_t index = binder.Bind(mesh.nMaterialId);
            document.meshes[document.meshStart + int32_t(j)].nMaterialIndex = index;
        }
    }
    // Triangles follow all M stored headers, whatever was cut. The counts were cut to what the leaf holds,
    // so the triangles and vertices read lie inside it: they are copied without a check per value.
    at = 16 + 12 * size_t(block.U16(8));
    CMPTriangle* triangles = document.triangles.GetData() + document.triangleStart;
    if (triangleCount > 0 && block.Has(at, 6 * size_t(triangleCount))) {
        CopyTriangles(block.data() + at, triangles, triangleCount);
    } else if (triangleCount > 0) {
        std::memset(static_cast<void*>(triangles), 0, sizeof(CMPTriangle) * triangleCount);
    }

    at = 16 + 12 * size_t(block.U16(8)) + 6 * size_t(block.U16(10) / 3u);
    CMPVertex* vertices = document.vertices.GetData() + document.vertexStart;
    if (vertexCount > 0 && block.Has(at, size_t(vertexCount) * size_t(vertexSize))) {
        VertexCopyFor(flags)(block.data() + at, size_t(vertexSize), vertices, vertexCount);
    } else if (vertexCount > 0) {
        std::memset(static_cast<void*>(vertices), 0, sizeof(CMPVertex) * vertexCount);
    }
    const size_t read = 16 + 12 * size_t(meshCount) + 6 * size_t(triangleCount) +
                        size_t(vertexCount) * size_t(vertexSize > 0 ? vertexSize : 0);
    return read < block.size() ? read : block.size();
}
