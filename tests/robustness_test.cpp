// Regressions of faults the fuzzer found: each test builds a small file or block that provoked one.
#include "model/decoders.h"
#include "tests/support/model_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using fixtures::MeshBlock;
using fixtures::MeshHeader;

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A block of `count` meshes without triangles or vertices whose material ids are first, first + 1, ...
std::vector<uint8_t> ManyMaterialsBlock(uint32_t first, int count) {
    std::vector<MeshHeader> meshes(static_cast<size_t>(count));
    for (int j = 0; j < count; ++j) meshes[size_t(j)].materialId = first + uint32_t(j);
    return MeshBlock(meshes, {}, 0x112, {});
}

} // namespace

// Binding each mesh to its material record searched all records: blocks whose meshes name tens of
// thousands of distinct materials took minutes (quadratic in the meshes).
TEST(Robustness, ManyDistinctMaterialsBindInLinearTime) {
    CMPDocument d;
    const int kPerBlock = 65535;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t b = 0; b < 3; ++b) {
        const std::vector<uint8_t> block = ManyMaterialsBlock(1 + b * 0x10000u, kPerBlock);
        d.meshLibraryIds.Add(MeshBlockEntry{b, 0, 0, 0});
        DecodeMeshData(d, LeafData(block.data(), block.size()));
    }
    EXPECT_LT(SecondsSince(start), 5.0);

    ASSERT_EQ(d.meshes.GetSize(), 3 * kPerBlock);
    ASSERT_EQ(d.materials.GetSize(), 3 * kPerBlock);
    EXPECT_EQ(d.materialsWanted, 3 * kPerBlock);
    for (int m = 0; m < d.meshes.GetSize(); m += 997) {
        const CMPMesh& mesh = d.meshes[m];
        EXPECT_EQ(d.materials[m].nMaterialId, mesh.nMaterialId);
        EXPECT_EQ(mesh.nMaterialIndex, uint16_t(m)); // a 16-bit field
    }

    // The same ids again bind to the records made before and add none.
    const std::vector<uint8_t> again = ManyMaterialsBlock(1, kPerBlock);
    d.meshLibraryIds.Add(MeshBlockEntry{9, 0, 0, 0});
    DecodeMeshData(d, LeafData(again.data(), again.size()));
    EXPECT_EQ(d.materials.GetSize(), 3 * kPerBlock);
    EXPECT_EQ(d.materialsWanted, 3 * kPerBlock);
    EXPECT_EQ(d.meshes[3 * kPerBlock + 1234].nMaterialIndex, 1234);
}

// The binding keeps its rule: the first record of an id wins and a decoded one is marked for transfer.
TEST(Robustness, BindingTakesTheFirstRecordOfAnId) {
    CMPDocument d;
    CMPMaterial named;
    named.nMaterialId = 77;
    named.strName = "hull";
    d.materials.Add(named);
    CMPMaterial second;
    second.nMaterialId = 77;
    second.strName = "other";
    d.materials.Add(second);

    const std::vector<uint8_t> block = MeshBlock({{77, 0, 0, 0}, {78, 0, 0, 0}, {78, 0, 0, 0}}, {}, 0x112, {});
    DecodeMeshData(d, LeafData(block.data(), block.size()));
    ASSERT_EQ(d.meshes.GetSize(), 3);
    EXPECT_EQ(d.meshes[0].nMaterialIndex, 0);
    EXPECT_TRUE(d.materials[0].bTransfer);
    EXPECT_FALSE(d.materials[1].bTransfer);
    ASSERT_EQ(d.materials.GetSize(), 3); // one placeholder for 78, shared by both meshes
    EXPECT_EQ(d.meshes[1].nMaterialIndex, 2);
    EXPECT_EQ(d.meshes[2].nMaterialIndex, 2);
    EXPECT_EQ(d.materials[2].nHostIndex, -1);
    EXPECT_EQ(d.materialsWanted, 1);
}
