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

// Binding each mesh to its material record searched all records: a block whose meshes name tens of
// thousands of distinct materials took seconds each time it was decoded (meshes times materials).
TEST(Robustness, ManyDistinctMaterialsBindInLinearTime) {
    CMPDocument d;
    const int kMeshes = 65535;
    const int kPasses = 5;
    const std::vector<uint8_t> block = ManyMaterialsBlock(1, kMeshes);
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < kPasses; ++pass) {
        d.meshLibraryIds.Add(MeshBlockEntry{uint32_t(pass), 0, 0, 0});
        DecodeMeshData(d, LeafData(block.data(), block.size()));
    }
    const double seconds = SecondsSince(start);

    // The first pass made one placeholder per id; the later ones bound to those.
    ASSERT_EQ(d.meshes.GetSize(), kPasses * kMeshes);
    ASSERT_EQ(d.materials.GetSize(), kMeshes);
    EXPECT_EQ(d.materialsWanted, kMeshes);
    for (int m = 0; m < d.meshes.GetSize(); m += 997) {
        const CMPMesh& mesh = d.meshes[m];
        ASSERT_EQ(mesh.nMaterialId, uint32_t(1 + m % kMeshes));
        EXPECT_EQ(mesh.nMaterialIndex, m % kMeshes);
        EXPECT_EQ(d.materials[mesh.nMaterialIndex].nMaterialId, mesh.nMaterialId);
    }
    // A search over all records for each mesh makes about 10^10 comparisons here.
    EXPECT_LT(seconds, 3.0);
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
