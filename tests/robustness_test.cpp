// Regressions of faults the fuzzer found: each test builds a small file or block that provoked one.
#include "materials/materials.h"
#include "model/decoders.h"
#include "model/model_loading.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"
#include "utf/node_path.h"
#include "utf/utf_file.h"

#include <gtest/gtest.h>

#include "fw/work_counter.h"

#include <cstring>
#include <string>
#include <vector>

using fixtures::MeshBlock;
using fixtures::MeshHeader;
using fixtures::QuadBlock;
using utfw::Folder;
using utfw::Leaf;

namespace {

// A block of `count` meshes without triangles or vertices whose material ids are first, first + 1, ...
std::vector<uint8_t> ManyMaterialsBlock(uint32_t first, int count) {
    std::vector<MeshHeader> meshes(static_cast<size_t>(count));
    for (int j = 0; j < count; ++j)
        meshes[size_t(j)].materialId = first + uint32_t(j);
    return MeshBlock(meshes, {}, 0x112, {});
}

// Record index of the first node named `name` in the file's bytes.
int32_t RecordOf(const std::vector<uint8_t>& bytes, const char* name) {
    auto buffer = UTFBufferFromBytes(bytes.data(), bytes.size());
    auto nodes = BuildNodeTable(buffer.get());
    for (size_t i = 0; i < nodes->size(); ++i)
        if (std::strcmp((*nodes)[i].name, name) == 0) return int32_t(i);
    return -1;
}

// Points the sibling link of record `from` at record `to`.
void LinkSibling(std::vector<uint8_t>& bytes, int32_t from, int32_t to) {
    const uint32_t nodeBlock =
        uint32_t(bytes[8]) | uint32_t(bytes[9]) << 8 | uint32_t(bytes[10]) << 16 | uint32_t(bytes[11]) << 24;
    const uint32_t offset = uint32_t(to) * 44;
    for (int k = 0; k < 4; ++k)
        bytes[nodeBlock + uint32_t(from) * 44 + uint32_t(k)] = uint8_t(offset >> (8 * k));
}

} // namespace

// A mesh node whose sibling link leads back to its own folder (a one-byte change of big_bertha.cmp) made
// the mesh loop find the same nodes again and again: every block was decoded once per node of the file,
// with the arrays copied at each step (45 s under the sanitizers for a 377 KB file).
TEST(Robustness, AMeshChainThatLoopsDecodesEachMeshNodeOnce) {
    LoadEnv env;
    const utfw::Node model =
        Folder("\\", {Folder("VMeshLibrary", {Folder("a.lod0.vms", {Leaf("VMeshData", QuadBlock(0))}),
                                              Folder("b.lod0.vms", {Leaf("VMeshData", QuadBlock(0, 5))})})});
    const std::vector<uint8_t> whole = utfw::Write(model);
    const int32_t library = RecordOf(whole, "VMeshLibrary"), a = RecordOf(whole, "a.lod0.vms"),
                  b = RecordOf(whole, "b.lod0.vms");
    ASSERT_GT(library, 0);
    ASSERT_GT(a, library);
    ASSERT_GT(b, a);

    struct Case {
        const char* what;
        int32_t from, to;
    };
    const Case cases[] = {
        {"last mesh node back to the folder", b, library},
        {"last mesh node back to the first", b, a},
        {"last mesh node to itself", b, b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = whole;
        LinkSibling(bytes, c.from, c.to);
        const std::string path = env.Path("loop.3db");
        testpaths::WriteBytes(path, bytes);
        CMPDocument d;
        EXPECT_TRUE(env.Load(d, path, 0));
        // Both blocks, each once: two entries, two meshes of four vertices each.
        ASSERT_EQ(d.meshLibraryIds.GetSize(), 2);
        EXPECT_EQ(d.meshLibraryIds[0].nId, NameHash("a.lod0.vms"));
        EXPECT_EQ(d.meshLibraryIds[1].nId, NameHash("b.lod0.vms"));
        EXPECT_EQ(d.meshes.GetSize(), 2);
        EXPECT_EQ(d.vertices.GetSize(), 8);
        EXPECT_EQ(d.meshLibraryIds[1].nVertexStart, 4);
    }
}

// Binding each mesh to its material record searched all records: a block whose meshes name tens of
// thousands of distinct materials took seconds each time it was decoded (meshes times materials).
TEST(Robustness, ManyDistinctMaterialsBindInLinearTime) {
    CMPDocument d;
    const int kMeshes = 65535;
    const int kPasses = 5;
    const std::vector<uint8_t> block = ManyMaterialsBlock(1, kMeshes);
    fw::ResetWork();
    for (int pass = 0; pass < kPasses; ++pass) {
        d.meshLibraryIds.Add(MeshBlockEntry{uint32_t(pass), 0, 0, 0});
        DecodeMeshData(d, LeafData(block.data(), block.size()));
    }
    const uint64_t records = fw::WorkDone(fw::Work::RecordsVisited);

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
    // Each pass looks at every record once and binds each mesh once; a search over all records for each
    // mesh would look at about 10^10.
    EXPECT_LE(records, uint64_t(2 * kPasses) * kMeshes) << records;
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

    const std::vector<uint8_t> block =
        MeshBlock({{77, 0, 0, 0}, {78, 0, 0, 0}, {78, 0, 0, 0}}, {}, 0x112, {});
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

// Filling placeholders from a library searched every material record for every library entry: a library
// of tens of thousands of entries against as many wanted materials took seconds per decoding, and a load
// decodes the model's own library at the preview and again at each level.
TEST(Robustness, LargeLibrariesFillMaterialsInLinearTime) {
    const int kWanted = 65535, kEntries = 8000, kDecodings = 5;
    std::vector<MeshHeader> meshes(static_cast<size_t>(kWanted));
    std::vector<fixtures::MaterialSpec> specs;
    for (int i = 0; i < kWanted; ++i) {
        const std::string name = "mat" + std::to_string(i);
        meshes[size_t(i)].materialId = NameHash(name.c_str());
        if (i < kEntries) specs.push_back({name, "", "", {0.5f, 0.25f, 0.125f, 1}, {}, {}, {}, -1});
    }
    // An entry that nothing wants and one that repeats a name already filled.
    specs.push_back({"unwanted", "", "", {}, {}, {}, {}, -1});
    specs.push_back({"mat7", "", "", {0.9f, 0.9f, 0.9f, 1}, {}, {}, {}, -1});
    const std::vector<uint8_t> file = utfw::Write(Folder("\\", {fixtures::MaterialLibrary(specs)}));
    auto buffer = UTFBufferFromBytes(file.data(), file.size());
    auto nodes = BuildNodeTable(buffer.get());

    CMPDocument d;
    const std::vector<uint8_t> block = MeshBlock(meshes, {}, 0x112, {});
    DecodeMeshData(d, LeafData(block.data(), block.size()));
    ASSERT_EQ(d.materials.GetSize(), kWanted);

    fw::ResetWork();
    for (int k = 0; k < kDecodings; ++k)
        DecodeMaterials(d, nodes.get());
    const uint64_t records = fw::WorkDone(fw::Work::RecordsVisited);

    EXPECT_EQ(d.materialsFound, kEntries);
    EXPECT_FALSE(d.allMaterialsFound);
    for (int i = 0; i < kWanted; i += 331) {
        const CMPMaterial& m = d.materials[i];
        SCOPED_TRACE(i);
        if (i < kEntries) {
            EXPECT_TRUE(m.bDecoded);
            EXPECT_EQ(m.strName, "mat" + std::to_string(i));
            EXPECT_FLOAT_EQ(m.fDiffuse[1], 0.25f);
        } else {
            EXPECT_FALSE(m.bDecoded);
            EXPECT_TRUE(m.strName.empty());
        }
    }
    EXPECT_FLOAT_EQ(d.materials[7].fDiffuse[0], 0.5f); // the first entry of a name fills it
    // Each decoding looks at every record and every entry once; each entry going through every record would
    // make about 2.6 * 10^9 steps here.
    EXPECT_LE(records, uint64_t(kDecodings) * (kWanted + kEntries + 2)) << records;
}

// A sibling chain that loops (the last child of a folder linked back to its first) made each search that
// found nothing walk the loop until its budget of four times the table's nodes ran out, comparing the
// names at every lap: with long names, seconds per search. Searches now walk each node once per point of
// the path, and still find what lies inside the loop.
TEST(Robustness, SearchesThroughALoopingChainWalkItOnce) {
    std::vector<utfw::Node> many;
    for (int i = 0; i < 5000; ++i)
        many.push_back(utfw::TextLeaf("n" + std::to_string(i), "v"));
    const std::string longName(250, 'x');
    const utfw::Node root = Folder(
        "\\", {Folder("Many", many),
               Folder("Loop", {utfw::TextLeaf(longName + "1", "a"), utfw::TextLeaf(longName + "2", "b"),
                               Folder("Inner", {utfw::TextLeaf("target", "c")})})});
    std::vector<uint8_t> bytes = utfw::Write(root);
    const int32_t first = RecordOf(bytes, (longName + "1").c_str()), inner = RecordOf(bytes, "Inner");
    ASSERT_GT(first, 0);
    ASSERT_GT(inner, first);
    LinkSibling(bytes, inner, first);
    auto buffer = UTFBufferFromBytes(bytes.data(), bytes.size());
    auto nodes = BuildNodeTable(buffer.get());

    fw::ResetWork();
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(FindNodeFrom(nodes.get(), "missing", first), -1);
    const uint64_t visits = fw::WorkDone(fw::Work::NodesVisited);
    EXPECT_EQ(FindNodeFrom(nodes.get(), "Inner\ntarget", first), RecordOf(bytes, "target"));
    EXPECT_EQ(FindNodeFrom(nodes.get(), "2", first), first + 1);
    EXPECT_EQ(FindNodeFrom(nodes.get(), "Loop\ntarget", 0), RecordOf(bytes, "target"));
    EXPECT_EQ(FindNodeFrom(nodes.get(), "n4999", 0), RecordOf(bytes, "n4999"));
    // Each search visits each node of the loop about once (after a short first walk); walking the loop
    // until the budget runs out took four times the table's nodes per search.
    EXPECT_LE(visits, 20u * (64 + 2 * 4)) << visits;
}

namespace {

// A document holding the file, with one part named `fileName`.
void LoadTable(CMPDocument& d, const std::vector<uint8_t>& bytes, const char* fileName) {
    d.fileData = UTFBufferFromBytes(bytes.data(), bytes.size());
    d.nodes = BuildNodeTable(d.fileData.get());
    d.nodeCount = int32_t(d.nodes->size());
    VMeshRef part;
    std::snprintf(part.szFileName, sizeof part.szFileName, "%s", fileName);
    d.parts.Add(part);
}

} // namespace

// Each hardpoint was added to an array that grows by 50 elements at a time, copying it whole: a file with
// tens of thousands of hardpoints spent seconds copying (a mutated node block of the fuzzer's).
TEST(Robustness, ManyHardpointsAreAddedInLinearTime) {
    const int kHardpoints = 10000, kDecodings = 10;
    std::vector<utfw::Node> fixed;
    for (int i = 0; i < kHardpoints; ++i)
        fixed.push_back(Folder("hp" + std::to_string(i)));
    const std::vector<uint8_t> bytes =
        utfw::Write(Folder("\\", {Folder("part.3db", {Folder("Hardpoints", {Folder("Fixed", fixed)})})}));
    CMPDocument d;
    LoadTable(d, bytes, "part.3db");

    fw::ResetWork();
    for (int k = 0; k < kDecodings; ++k)
        DecodeHardpoints(d);
    const uint64_t moved = fw::WorkDone(fw::Work::ElementsMoved);

    ASSERT_EQ(d.hardpoints.GetSize(), kDecodings * kHardpoints);
    for (int i = 0; i < d.hardpoints.GetSize(); i += 2999) {
        const HPNode& h = d.hardpoints[i];
        EXPECT_STREQ(h.szName, ("* hp" + std::to_string(i % kHardpoints)).c_str());
        EXPECT_EQ(h.nPart, 0);
        EXPECT_EQ(h.fMatrix[0], 1.0f);
        EXPECT_EQ(h.fMatrix[3], 0.0f);
    }
    // Growing by 50 at a time would move about 10^9 elements here.
    EXPECT_LE(moved, uint64_t(8) * kDecodings * kHardpoints) << moved;
}

// A kind of hardpoint linked to itself and a hardpoint chain linked back to its first gave each hardpoint
// once per node of the file, for each of as many kinds: the walk of a folder's children ended only after
// as many steps as the table has nodes. Each child is now visited once.
TEST(Robustness, HardpointChainsThatLoopGiveEachHardpointOnce) {
    const utfw::Node root = Folder(
        "\\",
        {Folder("part.3db",
                {Folder("Hardpoints",
                        {Folder("Fixed",
                                {fixtures::Hardpoint("HpA", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 2, 3}),
                                 fixtures::Hardpoint("HpB", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {4, 5, 6}),
                                 fixtures::Hardpoint("HpC", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {7, 8, 9})})})})});
    std::vector<uint8_t> bytes = utfw::Write(root);
    const int32_t fixed = RecordOf(bytes, "Fixed"), a = RecordOf(bytes, "HpA"), b = RecordOf(bytes, "HpB"),
                  c = RecordOf(bytes, "HpC");
    ASSERT_GT(fixed, 0);
    ASSERT_GT(c, b);

    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, int32_t>> links;
    };
    const Case cases[] = {
        {"last hardpoint back to the first", {{c, a}}},
        {"last hardpoint back to the second", {{c, b}}},
        {"second hardpoint to itself", {{b, b}}},
        {"kind to itself and last hardpoint back to the first", {{fixed, fixed}, {c, a}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<uint8_t> looped = bytes;
        for (const auto& link : k.links)
            LinkSibling(looped, link.first, link.second);
        CMPDocument d;
        LoadTable(d, looped, "part.3db");
        DecodeHardpoints(d);
        const bool toItself = k.links.size() == 1 && k.links[0].first == b;
        ASSERT_EQ(d.hardpoints.GetSize(), toItself ? 2 : 3);
        EXPECT_STREQ(d.hardpoints[0].szName, "* HpA");
        EXPECT_STREQ(d.hardpoints[1].szName, "* HpB");
        if (!toItself) {
            EXPECT_STREQ(d.hardpoints[2].szName, "* HpC");
            EXPECT_EQ(d.hardpoints[2].fMatrix[11], 9.0f);
        }
    }
}
