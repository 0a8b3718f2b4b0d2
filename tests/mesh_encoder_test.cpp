/*
 * Checks that mesh blocks and mesh references survive encoding and decoding unchanged. Synthetic
 * blocks are built for a chosen vertex format, encoded, decoded into a document and turned back
 * into encoder content for comparison, while blocks that break a limit must give no bytes and an
 * error text. The last test goes the other way on real models, from file bytes to records and back
 * to the same bytes, and compares references computed from the decoded blocks with the stored
 * ones.
 */
#include "model/decoders.h"
#include "model/mesh_encoder.h"
#include "tests/support/test_paths.h"
#include "utf/node_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// Vertices with every field the format stores set, the others zero (as the decoder leaves them).
std::vector<CMPVertex> Vertices(size_t n, uint16_t flags) {
    // Bits 8 to 11 count the texture coordinate pairs, so 0x212 gives 2. A third pair, as in
    // 0x312, gets no values here.
    const int pairs = (flags >> 8) & 0xF;
    std::vector<CMPVertex> v(n);
    for (size_t i = 0; i < n; ++i) {
        CMPVertex& x = v[i];
        // Clears padding as well as fields, because Difference compares whole vertices with
        // memcmp.
        std::memset(static_cast<void*>(&x), 0, sizeof x);
        const float f = float(i);
        if (flags & kMeshPosition) x.fPosition[0] = f, x.fPosition[1] = -f * 0.5f, x.fPosition[2] = 1e-3f * f;
        if (flags & kMeshNormal) x.fNormal[0] = 0.6f, x.fNormal[1] = 0, x.fNormal[2] = -0.8f;
        if (flags & kMeshDiffuse) x.nColor = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
        if (pairs >= 1) x.fUV[0] = f / 7, x.fUV[1] = 1 - f / 9;
        if (pairs >= 2) x.fUV2[0] = -f, x.fUV2[1] = f * 3;
    }
    return v;
}

// `meshes` meshes sharing out `vertices` vertices, each a fan of triangles over (the first 100 of) its own
// range.
MeshBlockContent Block(uint16_t flags, size_t meshes, size_t vertices) {
    MeshBlockContent b;
    b.flags = flags;
    b.vertices = Vertices(vertices, flags);
    // The last mesh takes the remainder of this division: 40 vertices over 3 meshes give 13, 13
    // and 14.
    const size_t each = meshes ? vertices / meshes : 0;
    for (size_t m = 0; m < meshes; ++m) {
        MeshBlockMesh mesh;
        mesh.materialId = m % 2 ? 0 : 0x1B4B96E1u + uint32_t(m);
        mesh.startVertex = uint16_t(m * each);
        const size_t count = m + 1 == meshes ? vertices - m * each : each;
        // Inclusive, and counted from 0 in each mesh whatever its startVertex: 10 vertices give 9.
        // The vertex count expected of MeshRefFor below rests on this.
        mesh.endVertex = uint16_t(count ? count - 1 : 0);
        // A fan over n vertices has n - 2 triangles, so 10 vertices give 8 triangles and 24
        // indices. Without the cap, one mesh of 65536 vertices would need 196602 indices, more
        // than the 16-bit indexCount holds.
        for (size_t k = 1; k + 1 < count && k < 100; ++k) {
            b.triangles.push_back({{0, uint16_t(k), uint16_t(k + 1)}});
            mesh.indexCount = uint16_t(mesh.indexCount + 3);
        }
        b.meshes.push_back(mesh);
    }
    return b;
}

// The library entry goes in before the decode, as in the real-data test. Its id is arbitrary,
// since ContentOf does not read it.
void Decode(CMPDocument& d, const std::vector<uint8_t>& bytes) {
    d.meshLibraryIds.Add(MeshBlockEntry{1, 0, 0, 0});
    DecodeMeshData(d, LeafData(bytes.data(), bytes.size()));
}

// The content a decoded block holds, in the encoder's terms.
MeshBlockContent ContentOf(const CMPDocument& d) {
    MeshBlockContent b;
    // Flags are kept per decoded mesh, so a block without meshes yields 0. The document must hold
    // a single block, because the loops below take everything in it.
    b.flags = d.meshes.GetSize() > 0 ? uint16_t(d.meshes[0].nFlags) : 0;
    for (int m = 0; m < d.meshes.GetSize(); ++m)
        b.meshes.push_back({d.meshes[m].nMaterialId, d.meshes[m].nStartVertex, d.meshes[m].nEndVertex,
                            d.meshes[m].nNumIndices});
    for (int t = 0; t < d.triangles.GetSize(); ++t)
        b.triangles.push_back(d.triangles[t]);
    for (int v = 0; v < d.vertices.GetSize(); ++v)
        b.vertices.push_back(d.vertices[v]);
    return b;
}

// Names the first mismatch, or returns an empty string for none. Sizes are compared before
// elements so that the loops can index both sides. With memcmp floats must match to the bit:
// vertex 0 has -0.0 in y, which differs from 0.0.
std::string Difference(const MeshBlockContent& a, const MeshBlockContent& b) {
    if (a.meshes.size() != b.meshes.size()) return "mesh count";
    for (size_t m = 0; m < a.meshes.size(); ++m)
        if (a.meshes[m].materialId != b.meshes[m].materialId ||
            a.meshes[m].startVertex != b.meshes[m].startVertex ||
            a.meshes[m].endVertex != b.meshes[m].endVertex ||
            a.meshes[m].indexCount != b.meshes[m].indexCount)
            return "mesh " + std::to_string(m);
    if (a.triangles.size() != b.triangles.size()) return "triangle count";
    for (size_t t = 0; t < a.triangles.size(); ++t)
        if (std::memcmp(&a.triangles[t], &b.triangles[t], sizeof a.triangles[t]) != 0)
            return "triangle " + std::to_string(t);
    if (a.vertices.size() != b.vertices.size()) return "vertex count";
    for (size_t v = 0; v < a.vertices.size(); ++v)
        if (std::memcmp(&a.vertices[v], &b.vertices[v], sizeof a.vertices[v]) != 0)
            return "vertex " + std::to_string(v);
    return "";
}

// The leaves named `name` of a real model, with the name hash of each one's parent folder.
std::vector<std::pair<uint32_t, LeafData>> Leaves(const UTFNodeTable& nodes, const char* name) {
    // For a VMeshData leaf the parent's name hash is the block id that references store as
    // meshLibraryId.
    std::vector<std::pair<uint32_t, LeafData>> found;
    for (const UTFNode& n : nodes)
        if (n.isLeaf && std::strcmp(n.name, name) == 0 && n.data)
            found.push_back({NameHash(nodes[size_t(n.parent)].name), LeafData(n)});
    return found;
}

} // namespace

TEST(EncodeMeshData, DecodesToWhatWasEncoded) {
    struct Case {
        uint16_t flags;
        int vertexSize;
    };
    // Sizes add up by part: 0x002 takes 12 bytes, 0x010 another 12, 0x040 another 4 and each
    // texture pair 8, so 0x152 is 12 + 12 + 4 + 8 = 36.
    const Case formats[] = {{0x002, 12}, {0x012, 24}, {0x102, 20}, {0x112, 32}, {0x142, 24},
                            {0x152, 36}, {0x212, 40}, {0x252, 44}, {0x042, 16}, {0x010, 12}};
    struct Size {
        size_t meshes, vertices;
    };
    const Size sizes[] = {{0, 0}, {1, 3}, {3, 40}, {7, 65535}};
    for (const Case& c : formats) {
        for (const Size& s : sizes) {
            const std::string what = "flags " + std::to_string(c.flags) + ", " + std::to_string(s.meshes) +
                                     " meshes, " + std::to_string(s.vertices) + " vertices";
            const MeshBlockContent block = Block(c.flags, s.meshes, s.vertices);
            std::string error;
            const std::vector<uint8_t> bytes = EncodeMeshData(block, &error);
            ASSERT_EQ(error, "") << what;
            // A 16-byte header, 12 bytes a mesh, 6 a triangle, then the vertices: one mesh of 3
            // vertices in format 0x112 takes 16 + 12 + 6 + 96 = 130.
            EXPECT_EQ(bytes.size(),
                      16 + 12 * s.meshes + 6 * block.triangles.size() + size_t(c.vertexSize) * s.vertices)
                << what;
            EXPECT_EQ(VertexSize(c.flags), c.vertexSize) << what;
            // ContentOf does not carry this little-endian field of the mesh record, so the round
            // trip below could not notice a wrong value.
            for (size_t m = 0; m < s.meshes; ++m)
                EXPECT_EQ(bytes[16 + 12 * m + 10] | bytes[16 + 12 * m + 11] << 8, 0xCC) << what;
            CMPDocument d;
            Decode(d, bytes);
            MeshBlockContent back = ContentOf(d);
            if (s.meshes == 0) back.flags = c.flags; // nothing records the flags
            EXPECT_EQ(Difference(block, back), "") << what;
        }
    }
}

TEST(EncodeMeshData, RefusesWhatTheFormatCannotHold) {
    struct Case {
        const char* what;
        MeshBlockContent block;
    };
    Case cases[] = {
        {"three texture sets", Block(0x312, 1, 3)},
        {"a flag not encoded", Block(0x116, 1, 3)},
        {"65536 vertices", Block(0x002, 1, 65536)},
        {"index count not the triangles'", Block(0x112, 2, 10)},
        {"index count not three a triangle", Block(0x112, 1, 4)},
        {"corner outside the vertices", Block(0x112, 1, 4)},
    };
    // Two meshes of 5 vertices have 18 indices in all, and this claims 21. The subscripts 3 to 5
    // are rows of the table above, so a row inserted before them would shift these edits.
    cases[3].block.meshes[1].indexCount = uint16_t(cases[3].block.meshes[1].indexCount + 3);
    cases[4].block.meshes[0].indexCount = 5;
    // Four vertices allow corners 0 to 3, so 4 is the first one out of range.
    cases[5].block.triangles[1].nIndex[2] = 4;
    for (const Case& c : cases) {
        std::string error;
        // Empty bytes are a clear sign of refusal, as even a block without meshes encodes to 16.
        EXPECT_TRUE(EncodeMeshData(c.block, &error).empty()) << c.what;
        EXPECT_NE(error, "") << c.what;
    }
}

TEST(EncodeMeshRef, ReferenceHoldsThePartsVerticesAndReadsBack) {
    MeshBlockContent block = Block(0x112, 4, 40);
    MeshRefRecord ref;
    ASSERT_TRUE(MeshRefFor(block, 0xE188C9BBu, 1, 2, 10, ref));
    // Each mesh has 24 indices, so meshes 1 and 2 start at index 24 and use 48.
    EXPECT_EQ(ref.startIndex, block.meshes[0].indexCount);
    EXPECT_EQ(ref.indexCount, block.meshes[1].indexCount + block.meshes[2].indexCount);
    EXPECT_EQ(ref.vertexCount, 10u); // the meshes' vertex ranges reach vertex 9 of the part
    for (size_t v = 10; v < 20; ++v) {
        const float* p = block.vertices[v].fPosition;
        double d = 0;
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_LE(p[axis], ref.boundsMax[axis]);
            EXPECT_GE(p[axis], ref.boundsMin[axis]);
            d += std::pow(double(p[axis]) - ref.center[axis], 2);
        }
        // There is no tolerance: the float radius must not round below the distance computed in
        // double.
        EXPECT_LE(std::sqrt(d), double(ref.radius)) << v;
    }
    EXPECT_EQ(ref.boundsMax[0], 19.0f);
    EXPECT_EQ(ref.boundsMin[0], 10.0f);

    const std::vector<uint8_t> bytes = EncodeMeshRef(ref);
    ASSERT_EQ(bytes.size(), kMeshRefSize);
    MeshRefRecord back;
    ASSERT_TRUE(DecodeMeshRef(LeafData(bytes.data(), bytes.size()), back));
    EXPECT_EQ(std::memcmp(&back, &ref, sizeof ref), 0);
    EXPECT_FALSE(DecodeMeshRef(LeafData(bytes.data(), 59), back));

    // Meshes 3 and 4 are asked of a block that ends at mesh 3. In the second call vertex 9 of the
    // part lands on 35 + 9 = 44, past the last vertex, 39.
    EXPECT_FALSE(MeshRefFor(block, 1, 3, 2, 0, ref));  // meshes past the block's
    EXPECT_FALSE(MeshRefFor(block, 1, 0, 1, 35, ref)); // vertices past the block's
}

TEST(RealData, MeshBlocksAndReferencesEncodeToTheFilesBytes) {
    SKIP_WITHOUT_REALDATA();
    size_t blocks = 0, refs = 0;
    for (const std::string& path : testpaths::AllRealFiles(testpaths::RealFileKind::Model)) {
        auto buffer = ReadUTFFile(path);
        ASSERT_NE(buffer, nullptr) << path;
        auto nodes = BuildNodeTable(buffer.get());
        std::vector<std::pair<uint32_t, MeshBlockContent>> decoded;
        for (const auto& [id, leaf] : Leaves(*nodes, "VMeshData")) {
            CMPDocument d;
            d.meshLibraryIds.Add(MeshBlockEntry{id, 0, 0, 0});
            // The result is the number of bytes used. It must cover the whole leaf, or the
            // comparison with the re-encoded bytes could not hold.
            ASSERT_EQ(DecodeMeshData(d, leaf), leaf.size()) << path;
            const MeshBlockContent content = ContentOf(d);
            std::string error;
            const std::vector<uint8_t> bytes = EncodeMeshData(content, &error);
            ASSERT_EQ(error, "") << path;
            EXPECT_EQ(bytes, std::vector<uint8_t>(leaf.data(), leaf.data() + leaf.size())) << path;
            decoded.push_back({id, content});
            ++blocks;
        }
        for (const auto& [parent, leaf] : Leaves(*nodes, "VMeshRef")) {
            MeshRefRecord ref;
            ASSERT_TRUE(DecodeMeshRef(leaf, ref)) << path;
            EXPECT_EQ(EncodeMeshRef(ref), std::vector<uint8_t>(leaf.data(), leaf.data() + leaf.size()))
                << path;
            // The fields the block gives are the file's; the box and sphere are the game's own (levels of
            // detail share one), so only their holding the part's vertices is checked.
            for (const auto& [id, block] : decoded) {
                // A reference whose block is not in this file is passed over, and does not count
                // in refs.
                if (id != ref.meshLibraryId) continue;
                MeshRefRecord ours;
                ASSERT_TRUE(MeshRefFor(block, id, ref.startMesh, ref.meshCount, ref.startVertex, ours))
                    << path;
                EXPECT_EQ(ours.vertexCount, ref.vertexCount) << path;
                EXPECT_EQ(ours.startIndex, ref.startIndex) << path;
                EXPECT_EQ(ours.indexCount, ref.indexCount) << path;
                for (size_t v = ref.startVertex; v < size_t(ref.startVertex) + ref.vertexCount; ++v)
                    for (int axis = 0; axis < 3; ++axis) {
                        EXPECT_LE(block.vertices[v].fPosition[axis], ours.boundsMax[axis]) << path;
                        EXPECT_GE(block.vertices[v].fPosition[axis], ours.boundsMin[axis]) << path;
                    }
                ++refs;
            }
        }
    }
    // Without these counts the test would pass on a data set where nothing was compared.
    EXPECT_GT(blocks, 0u);
    EXPECT_GT(refs, 0u);
}
