// Regressions of faults the fuzzer found: each test builds a small file or block that provoked one.
#include "fw/file_source.h"
#include "fw/file_system.h"
#include "host/import_sequence.h"
#include "host/model_store.h"
#include "materials/materials.h"
#include "model/decoders.h"
#include "model/model_loading.h"
#include "tests/support/hostile_files.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"
#include "utf/node_path.h"
#include "utf/utf_file.h"

#include <gtest/gtest.h>

#include <map>

#include "fw/work_counter.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using fixtures::MeshBlock;
using fixtures::MeshHeader;
using fixtures::QuadBlock;
using utfw::Folder;
using utfw::Leaf;
using utfw::Node;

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
    std::vector<fixtures::MaterialEntry> entries;
    for (int i = 0; i < kWanted; ++i) {
        const std::string name = "mat" + std::to_string(i);
        meshes[size_t(i)].materialId = NameHash(name.c_str());
        if (i < kEntries) entries.push_back({name, "", "", {0.5f, 0.25f, 0.125f, 1}, {}, {}, {}, -1});
    }
    // An entry that nothing wants and one that repeats a name already filled.
    entries.push_back({"unwanted", "", "", {}, {}, {}, {}, -1});
    entries.push_back({"mat7", "", "", {0.9f, 0.9f, 0.9f, 1}, {}, {}, {}, -1});
    const std::vector<uint8_t> file = utfw::Write(Folder("\\", {fixtures::MaterialLibrary(entries)}));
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

// Crafted files that ask for far more than they hold (tests/support/hostile_files.h): each load stays
// within a small multiple of the file's bytes in memory and work, or is refused as damaged.

namespace {

struct CraftedImport {
    CMPDocument document;
    ModelStore store;
    ImportResult result;
    size_t fileBytes = 0;
    uint64_t allocated = 0, moved = 0, written = 0, read = 0;
    bool Warned(WarningKind kind, const std::string& text = std::string()) const {
        for (const LoadWarning& w : result.warnings)
            if (w.kind == kind && DescribeWarning(w).find(text) != std::string::npos) return true;
        return false;
    }
};

// Imports the bytes as `name` below the scratch folder's DATA folder, read from memory.
void ImportCrafted(LoadEnv& env, const std::string& name, const std::vector<uint8_t>& bytes,
                   CraftedImport& out) {
    fw::MemoryFileSource memory;
    memory.Add(env.Path(name), bytes);
    LoadOptions options = env.options;
    options.files = &memory;
    out.fileBytes = bytes.size();
    fw::ResetWork();
    out.result = RunImport(env.Path(name), options, out.document, out.store);
    out.allocated = fw::WorkDone(fw::Work::BytesAllocated);
    out.moved = fw::WorkDone(fw::Work::ElementsMoved);
    out.written = fw::WorkDone(fw::Work::BytesWritten);
    out.read = fw::WorkDone(fw::Work::BytesRead);
    out.document.loadOptions.files = nullptr;
}

} // namespace

// Many mesh nodes sharing one block, and vertex formats that store nothing: 300 nodes sharing a block of
// 65535 vertices without data decoded 300 * 65535 vertices (865 MB) from 35 KB, copying the arrays at each
// block. A shared block is decoded once, a format that stores nothing holds no vertex, and the transfer
// is the same as with a copy of the block for each node.
TEST(Robustness, SharedMeshBlocksAndEmptyVertexFormatsCostWhatTheFileHolds) {
    using hostile::BlockSharing;
    struct Case {
        const char* what;
        int nodes;
        uint16_t flags, vertices;
        BlockSharing sharing;
        int decodedVertices;
    };
    const Case cases[] = {
        {"a format storing nothing, one leaf for all nodes", 300, 0x000, 65535, BlockSharing::SameLeaf, 0},
        {"a format storing nothing, the same bytes for all", 300, 0x000, 65535, BlockSharing::SameData, 0},
        {"a format storing nothing, a copy for each node", 300, 0x000, 65535, BlockSharing::None, 0},
        {"positions, one leaf for all nodes", 100, 0x002, 2000, BlockSharing::SameLeaf, 2000},
        {"positions and normals, the same bytes for all", 100, 0x012, 2000, BlockSharing::SameData, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadEnv env;
        CraftedImport r;
        ImportCrafted(env, "shared.3db",
                      hostile::SharedBlockModel(c.nodes, c.flags, c.vertices, c.sharing, 4), r);
        ASSERT_TRUE(r.result.ok()) << r.result.failure;
        const CMPDocument& d = r.document;
        ASSERT_EQ(d.meshLibraryIds.GetSize(), c.nodes);
        const bool shared = c.sharing != BlockSharing::None;
        EXPECT_EQ(d.vertices.GetSize(), shared ? c.decodedVertices : c.nodes * c.decodedVertices);
        EXPECT_EQ(d.meshes.GetSize(), shared ? 4 : 4 * c.nodes);
        if (shared) {
            for (const MeshBlockEntry& e : d.meshLibraryIds)
                EXPECT_TRUE(e.nMeshStart == 0 && e.nTriangleStart == 0 && e.nVertexStart == 0);
        }
        EXPECT_EQ(r.Warned(WarningKind::DataCutShort, "stores nothing"), c.flags == 0);
        ASSERT_EQ(d.parts.GetSize(), 1);
        // A vertex record is at most 11 times the bytes it is read from (4-byte colours); the arrays grow
        // by half at least.
        EXPECT_LE(r.allocated, 40 * r.fileBytes) << r.allocated << " bytes for a file of " << r.fileBytes;
        EXPECT_LE(r.moved, 4 * r.fileBytes);

        if (shared && c.vertices > 0 && c.flags != 0) {
            LoadEnv copyEnv;
            CraftedImport copies;
            ImportCrafted(copyEnv, "shared.3db",
                          hostile::SharedBlockModel(c.nodes, c.flags, c.vertices, BlockSharing::None, 4),
                          copies);
            ASSERT_TRUE(copies.result.ok()) << copies.result.failure;
            EXPECT_EQ(ModelStoreToJson(r.store), ModelStoreToJson(copies.store));
            EXPECT_EQ(r.store.meshes.size(), 4u);
        }
    }
}

// Leaves that point into the same bytes at different lengths are different blocks, each read whole: 300 of
// them over one block of 20000 positions asked for 300 times the file. What the blocks read in all may not
// exceed the file: such a file is damaged, and nothing of it is imported.
TEST(Robustness, OverlappingMeshBlocksThatAskForMoreThanTheFileAreDamaged) {
    LoadEnv env;
    CraftedImport r;
    ImportCrafted(env, "overlap.3db",
                  hostile::SharedBlockModel(300, 0x002, 20000, hostile::BlockSharing::Overlapping), r);
    EXPECT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.load.kind, LoadKind::Damaged);
    EXPECT_NE(DescribeLoadResult(r.result.load).find("asks for more than it holds"), std::string::npos)
        << DescribeLoadResult(r.result.load);
    EXPECT_TRUE(r.store.meshes.empty());
    EXPECT_LE(r.allocated, 40 * r.fileBytes) << r.allocated;
}

// A mesh reference made a part for every mesh node of its id: 300 parts naming one id of 300 same-named
// nodes gave 90000 parts. A reference names one block, the first of its id. Parts whose object names
// begin with "Root" were each inserted at the front, moving all others: they are collected and placed once.
TEST(Robustness, OneMeshReferenceMakesOnePartAndRootPartsArePlacedOnce) {
    struct Case {
        const char* what;
        int meshNodes, parts;
        const char* prefix;
    };
    const Case cases[] = {
        {"300 same-named mesh nodes, 300 parts", 300, 300, "Part"},
        {"one mesh node, 3000 root parts", 1, 3000, "Root"},
        {"40 same-named mesh nodes, 40 root parts", 40, 40, "root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadEnv env;
        CraftedImport r;
        ImportCrafted(env, "same.cmp", hostile::SameNamedMeshNodesModel(c.meshNodes, c.parts, c.prefix), r);
        ASSERT_TRUE(r.result.ok()) << r.result.failure;
        const CMPDocument& d = r.document;
        ASSERT_EQ(d.parts.GetSize(), c.parts);
        const bool roots = std::string(c.prefix) != "Part";
        for (int k = 0; k < c.parts; k += 7) {
            // Root parts: the one read last comes first.
            const int read = roots ? c.parts - 1 - k : k;
            EXPECT_EQ(std::string(d.parts[k].szObjectName), c.prefix + std::to_string(read));
            EXPECT_EQ(d.parts[k].nStartVertex, 0u); // the first block of the id
            EXPECT_EQ(d.parts[k].nStartMesh, 0u);
        }
        EXPECT_EQ(r.Warned(WarningKind::UsedOnce, "parts use the earlier block"), c.meshNodes > 1);
        EXPECT_EQ(r.store.meshes.size(), size_t(c.parts));
        // Inserting 3000 root parts at the front one by one moved 4.5 million of them.
        EXPECT_LE(r.moved, uint64_t(16 * (c.parts + 4 * c.meshNodes))) << r.moved;
    }
}

// Compound parts that all name one sub-model each brought all of its meshes: 848 KB became 3.76 GB and
// 43.7 million triangles for the host. The parts' meshes are bounded by a small multiple of the file's
// size; past it the further parts load no meshes, with a warning. Parts within it keep theirs.
TEST(Robustness, PartsNamingOneSubModelBringItsMeshesWithinABoundOfTheFile) {
    struct Case {
        const char* what;
        int parts, meshes, triangles;
        bool cut;
    };
    const Case cases[] = {
        {"300 parts, one mesh of 2000 triangles", 300, 1, 2000, true},
        {"300 parts, 200 meshes of 50 triangles", 300, 200, 50, true},
        {"3 parts, one mesh of 2 triangles", 3, 1, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadEnv env;
        CraftedImport r;
        ImportCrafted(env, "one.cmp", hostile::OneSubModelPartsModel(c.parts, c.meshes, c.triangles), r);
        ASSERT_TRUE(r.result.ok()) << r.result.failure;
        ASSERT_EQ(r.document.parts.GetSize(), c.parts);
        size_t triangles = 0, withMeshes = 0;
        for (const StoreMesh& m : r.store.meshes)
            triangles += m.triangles.size();
        for (const VMeshRef& part : r.document.parts)
            withMeshes += part.nMeshCount > 0;
        EXPECT_EQ(r.Warned(WarningKind::DataCutShort, "parts' meshes would come to more than"), c.cut);
        EXPECT_EQ(withMeshes < size_t(c.parts), c.cut);
        EXPECT_GE(withMeshes, 1u);
        EXPECT_EQ(triangles, withMeshes * size_t(c.meshes * c.triangles));
        // Six bytes of the file per triangle: the triangles transferred stay within a few times the file.
        EXPECT_LE(6 * triangles, 4 * r.fileBytes) << triangles;
        EXPECT_LE(r.allocated, 200 * r.fileBytes) << r.allocated;
    }
}

// Parts that reach the same hardpoints each recorded all of them: 200 parts naming one file node, linked
// to one kind folder, or searching the whole file for the first Hardpoints folder gave 40000 hardpoints
// of 200. A hardpoint is recorded once, for the first part that reaches it.
TEST(Robustness, HardpointsReachedByManyPartsAreRecordedOnce) {
    using hostile::HardpointSharing;
    const HardpointSharing cases[] = {HardpointSharing::SameFileNode, HardpointSharing::LinkedKinds,
                                      HardpointSharing::NotFound};
    const int kParts = 200, kHardpoints = 200;
    for (HardpointSharing sharing : cases) {
        SCOPED_TRACE(int(sharing));
        LoadEnv env;
        CraftedImport r;
        ImportCrafted(env, "hp.cmp", hostile::SharedHardpointsModel(kParts, kHardpoints, sharing), r);
        ASSERT_TRUE(r.result.ok()) << r.result.failure;
        const CMPDocument& d = r.document;
        ASSERT_EQ(d.parts.GetSize(), kParts);
        ASSERT_EQ(d.hardpoints.GetSize(), kHardpoints);
        for (int j = 0; j < kHardpoints; j += 13) {
            char name[32];
            std::snprintf(name, sizeof name, "! Hp%05d", j);
            EXPECT_STREQ(d.hardpoints[j].szName, name);
            EXPECT_EQ(d.hardpoints[j].nPart, 0);
            EXPECT_EQ(d.hardpoints[j].fMatrix[3], float(j));
        }
        EXPECT_TRUE(r.Warned(WarningKind::UsedOnce, "recorded once"));
        EXPECT_LE(r.moved, uint64_t(8 * (kParts + kHardpoints))) << r.moved;
    }
}

// Texture folders whose images are the same bytes were each written: 1000 textures sharing a 900 KB image
// wrote 900 MB from a file of 1.2 MB. What a load writes is bounded by twice what it read; past that no
// texture is written and a warning says so. Textures of their own are all written.
TEST(Robustness, TextureFilesOfOneSharedImageAreBoundedByWhatTheLoadRead) {
    struct Case {
        bool shared;
        int textures;
        size_t imageBytes;
    };
    const Case cases[] = {{true, 300, 64 * 1024}, {false, 30, 4 * 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shared ? "shared" : "own images");
        LoadEnv env;
        CraftedImport r;
        ImportCrafted(env, "tex.3db", hostile::SharedTextureModel(c.textures, c.imageBytes, c.shared), r);
        const CMPDocument& d = r.document;
        ASSERT_EQ(d.materials.GetSize(), c.textures);
        uint64_t onDisk = 0;
        for (const fw::FolderEntry& e : fw::ListFolder(env.texturesFolder())) {
            fw::FileStatus status;
            ASSERT_TRUE(fw::GetFileStatus(fw::JoinPath(env.texturesFolder(), e.name), status));
            onDisk += status.size;
        }
        EXPECT_EQ(onDisk, r.written);
        EXPECT_EQ(d.bookkeeping.textureBytesWritten, r.written);
        EXPECT_LE(r.written, 2 * r.fileBytes);
        EXPECT_EQ(d.bookkeeping.inputBytes, r.fileBytes);
        int withTexture = 0;
        for (const CMPMaterial& m : d.materials)
            withTexture += m.strDiffuseTexture.empty() ? 0 : 1;
        EXPECT_FALSE(d.materials[0].strDiffuseTexture.empty());
        if (c.shared) {
            EXPECT_GT(withTexture, 0);
            EXPECT_LE(uint64_t(withTexture), 2 * r.fileBytes / c.imageBytes);
            EXPECT_EQ(uint64_t(d.bookkeeping.texturesWritten), uint64_t(withTexture));
            EXPECT_TRUE(r.Warned(WarningKind::TexturesNotWritten, "2 times the"));
        } else {
            EXPECT_EQ(withTexture, c.textures);
            EXPECT_EQ(d.bookkeeping.texturesWritten, c.textures);
            EXPECT_FALSE(r.Warned(WarningKind::TexturesNotWritten));
        }
    }
}

// A reader that takes the images through onTextureImage and writes no texture file (the converter) is held
// to the same bound: a path's image counts once, and past the bound no image is handed on.
TEST(Robustness, ImagesHandedOnInsteadOfWrittenAreBoundedTheSameWay) {
    const struct {
        bool shared;
        int textures;
        size_t imageBytes;
    } cases[] = {{true, 300, 64 * 1024}, {false, 30, 4 * 1024}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shared ? "shared" : "own images");
        LoadEnv env;
        env.options.writeTextures = false;
        CraftedImport r;
        std::map<std::string, size_t> handed;
        r.document.onTextureImage = [&](const std::string& path, const uint8_t*, size_t size) {
            handed[path] = size;
        };
        ImportCrafted(env, "tex.3db", hostile::SharedTextureModel(c.textures, c.imageBytes, c.shared), r);
        uint64_t bytes = 0;
        for (const auto& h : handed)
            bytes += h.second;
        EXPECT_EQ(r.written, 0u);
        EXPECT_TRUE(fw::ListFolder(env.texturesFolder()).empty());
        EXPECT_LE(bytes, 2 * r.fileBytes);
        EXPECT_EQ(r.document.bookkeeping.textureBytesWritten, bytes);
        if (c.shared) {
            EXPECT_GT(handed.size(), 0u);
            EXPECT_TRUE(r.Warned(WarningKind::TexturesNotWritten, "2 times the"));
        } else {
            EXPECT_EQ(handed.size(), size_t(c.textures));
            EXPECT_FALSE(r.Warned(WarningKind::TexturesNotWritten));
        }
    }
}

// A library file's size was taken as given: a sparse file of 4 GiB that starts with the signature was read
// whole by every import that searched its folder. Library files above the limit are passed over unread,
// with a warning, and the search goes on to the next file.
TEST(Robustness, LibraryFilesAboveTheLimitArePassedOverUnread) {
    LoadEnv env;
    const std::string model = env.WriteFile(
        "SHIPS/ship.3db",
        Folder("\\", {Folder("VMeshLibrary",
                             {Folder("s.lod0.vms", {Leaf("VMeshData", QuadBlock(NameHash("Paint")))})})}));
    const std::string huge = env.Path("SHIPS/huge.mat");
    testpaths::WriteBytes(huge, {'U', 'T', 'F', ' '});
    std::filesystem::resize_file(huge, kMaxLibraryBytes + 1);
    env.WriteFile(
        "SHIPS/paint.mat",
        Folder("\\", {fixtures::MaterialLibrary({{"Paint", "", "", {1, 0, 0, 1}, {}, {}, {}, -1}})}));
    CMPDocument d;
    ModelStore store;
    fw::ResetWork();
    const ImportResult r = RunImport(model, env.options, d, store);
    const uint64_t read = fw::WorkDone(fw::Work::BytesRead);
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(d.materialsFound, 1); // from paint.mat, listed after huge.mat
    ASSERT_FALSE(r.warnings.empty());
    EXPECT_EQ(r.warnings[0].kind, WarningKind::LibraryUnreadable);
    EXPECT_EQ(r.warnings[0].subject, huge);
    EXPECT_NE(r.warnings[0].detail.find("too large"), std::string::npos) << r.warnings[0].detail;
    EXPECT_LE(read, uint64_t(64 * 1024)) << read;
}

// A model outside any DATA folder that misses a material searched every folder up to the home folder or
// the root. Outside DATA the search ends after the model's folder and its parent, and says so; inside, it
// goes up to the DATA folder.
TEST(Robustness, OutsideDataTheSearchEndsAtTheModelsFolderAndItsParent) {
    struct Case {
        std::vector<std::string> model, library;
        bool found;
        int folders;
        std::vector<std::string> stoppedAt; // empty: no warning
    };
    const Case cases[] = {
        {{"a", "b", "c", "ship.3db"}, {"a", "lib.mat"}, false, 2, {"a", "b"}},
        {{"a", "b", "c", "ship.3db"}, {"a", "b", "lib.mat"}, true, 2, {}},
        {{"a", "b", "c", "ship.3db"}, {"a", "b", "c", "lib.mat"}, true, 1, {}},
        {{"DATA", "b", "c", "ship.3db"}, {"DATA", "lib.mat"}, true, 3, {}},
        {{"Data", "b", "c", "d", "ship.3db"}, {"other.mat"}, false, 4, {}},
    };
    testpaths::ScratchFolder scratch;
    auto path = [&](const std::vector<std::string>& parts) {
        std::string p = scratch.path();
        for (const std::string& part : parts)
            p = fw::JoinPath(p, part);
        return p;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(path(c.model));
        fw::MemoryFileSource memory;
        const Node model =
            Folder("\\", {Folder("VMeshLibrary",
                                 {Folder("s.lod0.vms", {Leaf("VMeshData", QuadBlock(NameHash("Paint")))})})});
        memory.Add(path(c.model), utfw::Write(model));
        memory.Add(path(c.library),
                   utfw::Write(Folder("\\", {fixtures::MaterialLibrary(
                                                {{"Paint", "", "", {1, 0, 0, 1}, {}, {}, {}, -1}})})));
        LoadOptions options;
        options.files = &memory;
        options.texturesFolder = scratch / "textures";
        CMPDocument d;
        ModelStore store;
        const ImportResult r = RunImport(path(c.model), options, d, store);
        ASSERT_TRUE(r.ok()) << r.failure;
        EXPECT_EQ(d.materialsFound, c.found ? 1 : 0);
        EXPECT_EQ(d.importListings.size(), size_t(c.folders)); // each folder listed once per import
        bool stopped = false;
        for (const LoadWarning& w : r.warnings)
            if (w.kind == WarningKind::SearchStopped) {
                stopped = true;
                EXPECT_EQ(w.subject, path(c.stoppedAt));
                EXPECT_NE(w.detail.find("outside any DATA folder"), std::string::npos) << w.detail;
            }
        EXPECT_EQ(stopped, !c.stoppedAt.empty());
    }
}

// Each part's transform walked its chain of parents, and each part's markers looked at every hardpoint:
// a chain of 40,000 parts took a minute to import, with two hardpoints a part eight minutes, four times as
// long for each doubling. Matrix products and hardpoints looked at are now linear in the parts and
// hardpoints, whether the markers come after their parts or last.
TEST(Robustness, LongPartChainsAndTheirHardpointsImportInLinearWork) {
    struct Case {
        const char* what;
        int hardpointsPerPart;
        bool hardpointsLast;
    };
    const Case cases[] = {
        {"a chain of parts", 0, false},
        {"a chain whose parts have hardpoints, each part's after its meshes", 2, false},
        {"a chain whose parts have hardpoints, all last", 2, true},
    };
    for (const int parts : {2000, 4000}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(parts) + " parts");
            LoadEnv env;
            const std::string path = env.WriteFile(
                "SHIPS/chain.cmp", fixtures::ShipModel(fixtures::ChainShip(parts, c.hardpointsPerPart)));
            env.options.importHPLast = c.hardpointsLast;
            CMPDocument d;
            ModelStore store;
            fw::ResetWork();
            const ImportResult result = RunImport(path, env.options, d, store);
            const uint64_t work =
                fw::WorkDone(fw::Work::MatricesMultiplied) + fw::WorkDone(fw::Work::HardpointsVisited);
            ASSERT_TRUE(result.ok()) << DescribeImportFailure(path, result);
            const int hardpoints = parts * c.hardpointsPerPart;
            ASSERT_EQ(store.meshes.size(), size_t(parts + hardpoints));
            EXPECT_LE(work, uint64_t(48) * uint64_t(parts + hardpoints)) << work;
            // The chain's last part and its last marker where the part's own walk of its chain puts them.
            float w[16], frame[16];
            ComposePartMatrix(d, parts - 1, w);
            const StoreMesh& last =
                store.meshes[c.hardpointsLast ? size_t(parts - 1)
                                              : store.meshes.size() - 1 - size_t(c.hardpointsPerPart)];
            ASSERT_FALSE(last.vertices.empty());
            EXPECT_EQ(last.name, "chain");
            // (The first corner of its quad is the part's origin.)
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(last.vertices[0].position[k], w[k * 4 + 3]);
            if (hardpoints == 0) continue;
            const StoreMesh& marker = store.meshes.back();
            const HPNode& hardpoint = d.hardpoints[d.hardpoints.GetSize() - 1];
            ASSERT_EQ(hardpoint.nPart, parts - 1);
            EXPECT_EQ(marker.name, hardpoint.szName);
            MultiplyMatrix(w, hardpoint.fMatrix, frame);
            // The marker's second corner: 0.25 along -z of the hardpoint's frame.
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(marker.vertices[1].position[k], frame[k * 4 + 3] - 0.25f * frame[k * 4 + 2],
                            1e-4f);
        }
    }
}
