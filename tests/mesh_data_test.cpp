/*
 * Builds mesh data blocks in memory and checks what DecodeMeshData appends to the document. A
 * block is a 16-byte header, then mesh headers of 12 bytes, triangles of 6 bytes and the vertices,
 * whose size follows from the format flags. Each block needs its entry in meshLibraryIds first,
 * and the decoder notes there where the block's meshes, triangles and vertices start in the shared
 * lists. Several blocks can thus follow each other in one document, as the tests with two Decode
 * calls show.
 */
#include "model/decoders.h"
#include "tests/support/model_fixtures.h"

#include <gtest/gtest.h>

using fixtures::MeshBlock;
using fixtures::Vertex;

namespace {

// Adds the entry with zero starts before decoding, because the decoder fills in the starts of the
// entry just added. Tests that decode two blocks pass an id of their own for the second.
void Decode(CMPDocument& d, const std::vector<uint8_t>& block, uint32_t id = 1) {
    d.meshLibraryIds.Add(MeshBlockEntry{id, 0, 0, 0});
    DecodeMeshData(d, LeafData(block.data(), block.size()));
}

// Each component gets a value of its own, so one read from a wrong offset shows. Vertex 2 has the
// position 2, 12, 22 and the uv 2.5, 0.25.
std::vector<Vertex> Vertices(int n) {
    std::vector<Vertex> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        v[size_t(i)].position[0] = float(i);
        v[size_t(i)].position[1] = float(10 + i);
        v[size_t(i)].position[2] = float(20 + i);
        v[size_t(i)].uv[0] = 0.5f + float(i);
        v[size_t(i)].uv[1] = 0.25f;
        v[size_t(i)].uv2[0] = 7;
        v[size_t(i)].uv2[1] = 8;
        v[size_t(i)].color = 0xAABBCCDD;
    }
    return v;
}

} // namespace

TEST(DecodeMeshData, VertexFormatsKeepTheirComponents) {
    struct Case {
        uint16_t flags;
        int size;
        bool position, normal, uv, uv2, color;
    };
    // The size is the sum of the parts: 0x002 position 12, 0x010 normal 12, 0x040 colour 4, and 8
    // for each texture coordinate pair counted by the third hex digit. 0x152 gives 12 + 12 + 4 + 8
    // = 36. 0x302 has three pairs, 12 + 24 = 36, but its second pair is not kept.
    const Case cases[] = {
        {0x112, 32, true, true, true, false, false},   {0x152, 36, true, true, true, false, true},
        {0x212, 40, true, true, true, true, false},    {0x302, 36, true, false, true, false, false},
        {0x412, 56, true, true, true, true, false},    {0x010, 12, false, true, false, false, false},
        {0x002, 12, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VertexSize(c.flags), c.size) << std::hex << c.flags;
        CMPDocument d;
        Decode(d, MeshBlock({{0, 0, 2, 3}}, {{0, 1, 2}}, c.flags, Vertices(3)));
        ASSERT_EQ(d.vertices.GetSize(), 3) << std::hex << c.flags;
        // The last vertex is checked because a wrong stride would show there; components that the
        // format lacks must be 0.
        const CMPVertex& v = d.vertices[2];
        EXPECT_EQ(v.fPosition[1], c.position ? 12.0f : 0.0f) << std::hex << c.flags;
        EXPECT_EQ(v.fNormal[2], c.normal ? 1.0f : 0.0f) << std::hex << c.flags;
        EXPECT_EQ(v.fUV[0], c.uv ? 2.5f : 0.0f) << std::hex << c.flags;
        EXPECT_EQ(v.fUV2[1], c.uv2 ? 8.0f : 0.0f) << std::hex << c.flags;
        EXPECT_EQ(v.nColor, c.color ? 0xAABBCCDDu : 0u) << std::hex << c.flags;
        EXPECT_EQ(d.meshes[0].nFlags, c.flags);
    }
    // By the same count this format has nine coordinate pairs, which is not supported: -1 instead
    // of a size.
    EXPECT_EQ(VertexSize(0x902), -1);
}

TEST(DecodeMeshData, CountsAndLeftoverIndices) {
    CMPDocument d;
    // M = 0: triangles and vertices still appended
    Decode(d, MeshBlock({}, {{0, 1, 2}}, 0x112, Vertices(3)));
    EXPECT_EQ(d.meshes.GetSize(), 0);
    EXPECT_EQ(d.triangles.GetSize(), 1);
    EXPECT_EQ(d.vertices.GetSize(), 3);

    // I = 4: one triangle, the vertex data right after it (the stored index count says 4)
    CMPDocument e;
    std::vector<uint8_t> block = MeshBlock({{0, 0, 1, 3}}, {{0, 1, 2}}, 0x002, Vertices(2));
    // Byte 10 is the low byte of the index count. 4 / 3 gives one triangle, and the vertices are
    // read right after its 6 bytes.
    block[10] = 4;
    // shift the vertices by nothing: the leftover index is not stored, so only the count changes
    Decode(e, block);
    EXPECT_EQ(e.triangles.GetSize(), 1);
    // Would differ if the decoder had skipped two bytes for the leftover index.
    EXPECT_EQ(e.vertices[1].fPosition[0], 1.0f);
}

TEST(DecodeMeshData, OneMaterialIdGivesOnePlaceholder) {
    CMPDocument d;
    // Material id 0 means no material, so the third mesh gets no placeholder and no index.
    Decode(d,
           MeshBlock({{0x1234, 0, 2, 3}, {0x1234, 0, 2, 3}, {0, 0, 2, 3}}, {{0, 1, 2}}, 0x112, Vertices(3)));
    // The second block uses 0x1234 again and shares the first block's placeholder; only 0x99 adds
    // a new one.
    Decode(d, MeshBlock({{0x1234, 0, 2, 3}, {0x99, 0, 2, 3}}, {{0, 1, 2}}, 0x112, Vertices(3)), 2);
    ASSERT_EQ(d.materials.GetSize(), 2);
    EXPECT_EQ(d.materialsWanted, 2);
    EXPECT_EQ(d.meshes[0].nMaterialIndex, 0);
    EXPECT_EQ(d.meshes[1].nMaterialIndex, 0);
    EXPECT_EQ(d.meshes[2].nMaterialIndex, kNoMaterialIndex);
    EXPECT_EQ(d.meshes[3].nMaterialIndex, 0);
    EXPECT_EQ(d.meshes[4].nMaterialIndex, 1);
    EXPECT_EQ(d.materials[0].nHostIndex, -1);
    EXPECT_FALSE(d.materials[0].bTransfer);
    EXPECT_FALSE(d.materials[0].bDecoded);
}

TEST(DecodeMeshData, SecondBlockStartsWhereTheFirstEnds) {
    CMPDocument d;
    Decode(d, MeshBlock({{0, 0, 2, 3}, {0, 0, 2, 3}}, {{0, 1, 2}, {2, 1, 0}}, 0x112, Vertices(3)), 7);
    Decode(d, MeshBlock({{0, 0, 3, 3}}, {{3, 2, 1}}, 0x112, Vertices(4)), 8);
    ASSERT_EQ(d.meshLibraryIds.GetSize(), 2);
    const MeshBlockEntry& second = d.meshLibraryIds[1];
    EXPECT_EQ(second.nId, 8u);
    EXPECT_EQ(second.nMeshStart, 2);
    EXPECT_EQ(second.nTriangleStart, 2);
    // The first block has three vertices, so index 3 in this block means vertex 3 + 3 = 6 of the
    // document, which is checked below.
    EXPECT_EQ(second.nVertexStart, 3);
    EXPECT_EQ(d.meshCount, 3);
    EXPECT_EQ(d.triangleCount, 3);
    EXPECT_EQ(d.vertexCount, 7);
    EXPECT_EQ(d.triangles[2].nIndex[0], 3); // stored as is, block-relative
    EXPECT_EQ(d.vertices[6].fPosition[0], 3.0f);
}

TEST(DecodeMeshData, ShortBlocksAreCutToWhatTheyHold) {
    // 16 + 12 + 2 * 6 = 40 bytes before the vertices, then 4 * 32, together 168.
    const std::vector<uint8_t> whole = MeshBlock({{0, 0, 3, 6}}, {{0, 1, 2}, {0, 2, 3}}, 0x112, Vertices(4));
    struct Case {
        size_t length;
        int meshes, triangles, vertices;
    };
    // Only complete elements count: 27 bytes are one short of a mesh header, 34 hold one triangle,
    // and 40 + 127 hold three vertices and a piece of the fourth.
    const Case cases[] = {{0, 0, 0, 0},        {15, 0, 0, 0},          {16, 0, 0, 0}, {27, 0, 0, 0},
                          {28, 1, 0, 0},       {34, 1, 1, 0},          {40, 1, 2, 0}, {40 + 32, 1, 2, 1},
                          {40 + 127, 1, 2, 3}, {whole.size(), 1, 2, 4}};
    for (const Case& c : cases) {
        CMPDocument d;
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(c.length));
        Decode(d, cut);
        EXPECT_EQ(d.meshes.GetSize(), c.meshes) << c.length;
        EXPECT_EQ(d.triangles.GetSize(), c.triangles) << c.length;
        EXPECT_EQ(d.vertices.GetSize(), c.vertices) << c.length;
    }
}
