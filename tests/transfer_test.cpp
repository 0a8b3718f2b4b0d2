/*
 * Checks how a parsed document becomes meshes and materials in a host model. Tests fill a
 * CMPDocument by hand, pass it with the handle of an in-memory ModelStore to the transfer
 * functions, and then read the store's vectors directly. Tests that expect a mesh to carry a
 * material call TransferMaterials first, because it records each material's host index in the
 * document. The tests go from single materials and parts through hardpoint markers to the whole
 * import, and end with the store's own JSON output and handle operations.
 */
#include "host/import_sequence.h"
#include "host/model_store.h"
#include "host/transfer.h"
#include "model/decoders.h"
#include "model/load_options.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

// A document built by hand: each part one mesh of `triangles` triangles over its own vertices.
struct HandDocument {
    CMPDocument d;

    // With zero parts the document starts empty, so a test can add materials before the parts that
    // refer to them. Hardpoints-last is switched back off, so a part's markers follow its own
    // meshes unless a test asks otherwise.
    explicit HandDocument(int parts = 1, int triangles = 2, uint32_t flags = 0x112) {
        for (int o = 0; o < 5; ++o)
            d.options[o] = true;
        d.options[kOptImportHPLast] = false;
        d.importMode = kImportModelAndHardpoints;
        for (int p = 0; p < parts; ++p)
            AddPart("part" + std::to_string(p) + "_lod0.3db", triangles, flags);
    }

    // The start values must be read before anything is appended, since the array sizes at that
    // moment are where this part's data begins. Corner indices restart at 0 in every part and
    // count from nStartVertex. They are 16-bit, so 21845 triangles is the most a part can have
    // here: 3 * 21845 = 65535 still fits nNumIndices. Returns the index of the new part.
    int AddPart(const std::string& fileName, int triangles, uint32_t flags = 0x112, uint32_t materialId = 0) {
        VMeshRef ref;
        ref.nStartMesh = uint32_t(d.meshes.GetSize());
        // Counted in corner indices, not triangles: after a first part of 2 triangles the next one
        // starts at 6.
        ref.nStartIndex = uint32_t(3 * d.triangles.GetSize());
        ref.nStartVertex = uint32_t(d.vertices.GetSize());
        ref.nMeshCount = 1;
        std::snprintf(ref.szFileName, sizeof ref.szFileName, "%s", fileName.c_str());
        ref.nNameHash = uint32_t(d.parts.GetSize() + 1);
        CMPMesh mesh{};
        mesh.nNumIndices = uint16_t(3 * triangles);
        mesh.nFlags = flags;
        mesh.nMaterialIndex = kNoMaterialIndex;
        mesh.nMaterialId = materialId;
        // Id 0 stands for no material. Any other id is looked up among the materials added so far,
        // so AddMaterial has to run before AddPart; an id that is not found leaves
        // kNoMaterialIndex in place.
        if (materialId) {
            for (int m = 0; m < d.materials.GetSize(); ++m)
                if (d.materials[m].nMaterialId == materialId) mesh.nMaterialIndex = uint16_t(m);
        }
        d.meshes.Add(mesh);
        for (int t = 0; t < triangles; ++t) {
            CMPTriangle tri{{uint16_t(3 * t), uint16_t(3 * t + 1), uint16_t(3 * t + 2)}};
            d.triangles.Add(tri);
            for (int k = 0; k < 3; ++k) {
                CMPVertex v{};
                // The position encodes where a vertex came from: x is the triangle and y the
                // corner, so vertex 4, corner 1 of triangle 1, lies at (1, 1, 0).
                v.fPosition[0] = float(t);
                v.fPosition[1] = float(k);
                v.fUV[0] = 0.5f;
                v.fUV[1] = float(k);
                d.vertices.Add(v);
            }
        }
        return d.parts.Add(ref);
    }

    // An undecoded material is a placeholder: it gets an id but drops the given name and textures.
    // Ids are 0x1000 plus the position in the array, so they are unique and never the 0 that
    // AddPart takes as no material.
    int AddMaterial(const std::string& name, bool decoded, const std::string& diffuse = "",
                    const std::string& emissive = "") {
        CMPMaterial m;
        m.nMaterialId = uint32_t(0x1000 + d.materials.GetSize());
        m.nHostIndex = -1;
        if (decoded) {
            m.strName = name;
            m.bDecoded = m.bTransfer = true;
            m.fShininess = 1;
            m.fOpacity = 0.5f;
            m.fDiffuse[0] = 0.25f;
            m.strDiffuseTexture = diffuse;
            m.strEmissiveTexture = emissive;
        }
        d.materials.Add(m);
        return int(m.nMaterialId);
    }

    // The returned reference points into the document's array. Callers finish with it before they
    // add the next hardpoint, so no test depends on elements staying in place while the array
    // grows.
    HPNode& AddHardpoint(const char* name, int part, bool revolute = false) {
        HPNode hp{};
        std::snprintf(hp.szName, sizeof hp.szName, "%s", name);
        hp.nPart = part;
        SetIdentity(hp.fMatrix);
        hp.bRevolute = revolute;
        if (revolute) {
            hp.nMax = 44;
            hp.nMin = -44;
        }
        int i = d.hardpoints.Add(hp);
        return d.hardpoints[i];
    }
};

std::vector<std::array<float, 3>> Positions(const StoreMesh& mesh) {
    std::vector<std::array<float, 3>> out;
    for (const StoreVertex& v : mesh.vertices)
        out.push_back({v.position[0], v.position[1], v.position[2]});
    return out;
}

// A size mismatch leaves only this helper, not the calling test; it keeps the indexing of
// `expected` below within range.
void ExpectNear(const std::vector<std::array<float, 3>>& actual,
                const std::vector<std::array<float, 3>>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(actual[i][size_t(c)], expected[i][size_t(c)], 1e-6) << i << "," << c;
}

} // namespace

// Materials are matched by name. "Known" already sits at host index 0, so "Hull" and "Glow" are
// appended as 1 and 2, while the undecoded one keeps -1. That makes three host materials from four
// in the document.
TEST(TransferMaterials, OnlyDecodedMaterialsTheHostLacks) {
    HandDocument h(0);
    h.AddMaterial("never", false);
    h.AddMaterial("Hull", true, "/t/hull.DDS");
    h.AddMaterial("Glow", true, "", "/t/glow.DDS");
    h.AddMaterial("Known", true, "/t/x.DDS");
    ModelStore store;
    store.materials.emplace_back();
    store.materials[0].name = "Known";
    store.materials[0].shininess = 7;
    TransferMaterials(h.d, store.handle());
    ASSERT_EQ(store.materials.size(), 3u);
    EXPECT_EQ(h.d.materials[0].nHostIndex, -1);
    EXPECT_EQ(h.d.materials[1].nHostIndex, 1);
    EXPECT_EQ(h.d.materials[2].nHostIndex, 2);
    EXPECT_EQ(h.d.materials[3].nHostIndex, 0);
    EXPECT_EQ(store.materials[0].shininess, 7.0f); // reused unchanged
    const StoreMaterial& hull = store.materials[1];
    EXPECT_EQ(hull.name, "Hull");
    EXPECT_EQ(hull.diffuse[0], 0.25f);
    EXPECT_EQ(hull.shininess, 1.0f);
    EXPECT_EQ(hull.transparency, 0.5f);
    EXPECT_EQ(hull.diffuseTexture, "/t/hull.DDS");
    EXPECT_EQ(hull.alphaTexture, "");
    EXPECT_EQ(store.materials[2].diffuseTexture, ""); // emissive without diffuse reaches no slot
    EXPECT_EQ(store.materials[2].alphaTexture, "");
    TransferMaterials(h.d, store.handle());
    EXPECT_EQ(store.materials.size(), 3u); // a second transfer creates nothing
}

// A mesh name is the file name cut at "_lod", so "_lod.3db" gives an empty name and "plain" stays
// whole. The smoothing group is the part index plus one. The second part's flags lack bit 0x10,
// and its triangles are expected without normals.
TEST(TransferPart, MeshesNamesCornersAndSmoothingGroups) {
    HandDocument h(0);
    const int hull = h.AddMaterial("Hull", true);
    const int never = h.AddMaterial("Never", false);
    h.AddPart("wing_left_lod0.3db", 2, 0x112, uint32_t(hull));
    h.AddPart("_lod.3db", 1, 0x102, uint32_t(never));
    h.AddPart("plain", 0, 0x112);
    ModelStore store;
    TransferMaterials(h.d, store.handle());
    for (int p = 0; p < 3; ++p)
        TransferPart(h.d, p, store.handle());
    ASSERT_EQ(store.meshes.size(), 3u);
    const StoreMesh& wing = store.meshes[0];
    EXPECT_EQ(wing.name, "wing_left");
    EXPECT_EQ(wing.materialIndex, 0);
    ASSERT_EQ(wing.vertices.size(), 6u);
    ASSERT_EQ(wing.triangles.size(), 2u);
    // Corners are not shared between triangles, so the second triangle starts at vertex 3.
    EXPECT_EQ(wing.triangles[1].vertices[0], 3);
    EXPECT_TRUE(wing.triangles[1].hasNormals);
    EXPECT_EQ(wing.triangles[0].smoothingGroup, 1);
    EXPECT_EQ(wing.vertices[4].position[0], 1.0f);
    EXPECT_EQ(wing.vertices[4].position[1], 1.0f);
    EXPECT_EQ(wing.vertices[4].uv[1], 1.0f);
    EXPECT_EQ(store.meshes[1].name, "");
    EXPECT_EQ(store.meshes[1].materialIndex, -1); // a placeholder never decoded
    EXPECT_FALSE(store.meshes[1].triangles[0].hasNormals);
    EXPECT_EQ(store.meshes[1].triangles[0].smoothingGroup, 2);
    // A part without triangles still produces its mesh, only an empty one.
    EXPECT_EQ(store.meshes[2].name, "plain");
    EXPECT_TRUE(store.meshes[2].triangles.empty());
}

TEST(TransferPart, RebasedReferenceSelectsItsTrianglesAndVertices) {
    HandDocument h(0);
    // 9 meshes, 340 triangles, 500 vertices; the part uses meshes 7 and 8 from triangle 310, vertex 410
    h.d.meshes.SetSize(9);
    h.d.triangles.SetSize(340);
    h.d.vertices.SetSize(500);
    // Each vertex carries its own index as x, so a transferred position tells which source vertex
    // was picked.
    for (int v = 0; v < 500; ++v)
        h.d.vertices[v].fPosition[0] = float(v);
    for (int t = 0; t < 340; ++t)
        h.d.triangles[t] = CMPTriangle{{uint16_t(t % 7), 1, 2}};
    h.d.meshes[7].nNumIndices = 60;
    h.d.meshes[7].nStartVertex = 12;
    h.d.meshes[8].nNumIndices = 6;
    VMeshRef ref;
    ref.nStartMesh = 7;
    ref.nStartVertex = 410;
    // 930 corner indices are 310 triangles. Mesh 7 takes 60 / 3 = 20 of them, 310 to 329, so mesh
    // 8 starts at triangle 330.
    ref.nStartIndex = 930;
    ref.nMeshCount = 2;
    std::strcpy(ref.szFileName, "x");
    h.d.parts.Add(ref);
    ModelStore store;
    TransferPart(h.d, 0, store.handle());
    ASSERT_EQ(store.meshes.size(), 2u);
    EXPECT_EQ(store.meshes[0].triangles.size(), 20u);
    // triangle 310 has corner index 310 % 7 = 2: vertex 410 + 12 + 2
    EXPECT_EQ(store.meshes[0].vertices[0].position[0], 424.0f);
    EXPECT_EQ(store.meshes[1].triangles.size(), 2u);
    // Mesh 8 has no vertex offset of its own: 330 % 7 = 1 gives vertex 411.
    EXPECT_EQ(store.meshes[1].vertices[0].position[0], float(410 + 330 % 7));
}

TEST(TransferPart, UnpackMovesVerticesByThePartChain) {
    HandDocument h(2, 1);
    h.d.parts[0].fMatrix[3] = 10; // parent translation
    h.d.parts[1].fMatrix[7] = 5;  // own translation
    // Set only after both parts exist, because the pointer leads into the parts array itself.
    h.d.parts[1].pParent = &h.d.parts[0];
    ModelStore packed, unpacked;
    h.d.options[kOptUnpack] = false;
    TransferPart(h.d, 1, packed.handle());
    h.d.options[kOptUnpack] = true;
    TransferPart(h.d, 1, unpacked.handle());
    ExpectNear(Positions(packed.meshes[0]), {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}});
    // Elements 3 and 7 of the matrix are the x and y translation. The parent's 10 and the part's
    // own 5 add up, so corner (0, 1, 0) lands at (10, 6, 0); with unpacking off it stays where it
    // was.
    ExpectNear(Positions(unpacked.meshes[0]), {{10, 5, 0}, {10, 6, 0}, {10, 7, 0}});
}

// Mode 0 adds the part's mesh only, 2 its markers only, and 1 both; an unknown mode such as 7 acts
// like 1. With hardpoints last, TransferPart leaves the markers out, so mode 2 then adds nothing.
TEST(TransferPart, ImportModesAndSmoothingGroupWrap) {
    struct Case {
        int mode;
        bool hpLast;
        size_t meshes;
    };
    // one part mesh and one hardpoint
    const Case cases[] = {{0, false, 1}, {1, false, 2}, {1, true, 1},
                          {2, false, 1}, {2, true, 0},  {7, false, 2}};
    for (const Case& c : cases) {
        HandDocument h(1);
        h.AddHardpoint("* Hp", 0);
        h.d.importMode = c.mode;
        h.d.options[kOptImportHPLast] = c.hpLast;
        ModelStore store;
        TransferPart(h.d, 0, store.handle());
        EXPECT_EQ(store.meshes.size(), c.meshes) << c.mode << c.hpLast;
    }
    // The group number wraps at 256: part 255 would get 256 and gets 0, part 256 gets 1.
    HandDocument many(257, 1);
    ModelStore store;
    TransferPart(many.d, 255, store.handle());
    TransferPart(many.d, 256, store.handle());
    EXPECT_EQ(store.meshes[0].triangles[0].smoothingGroup, 0);
    EXPECT_EQ(store.meshes[1].triangles[0].smoothingGroup, 1);
}

TEST(TransferPart, TheLargestMeshFitsOneHostMesh) {
    // A mesh's index count is 16-bit, so at most 21845 triangles: 65535 corners, the host's limit.
    HandDocument h(0);
    const int hull = h.AddMaterial("Hull", true);
    h.AddPart("big_lod0.3db", 21845, 0x112, uint32_t(hull));
    ModelStore store;
    TransferMaterials(h.d, store.handle());
    TransferPart(h.d, 0, store.handle());
    ASSERT_EQ(store.meshes.size(), 1u);
    EXPECT_EQ(store.meshes[0].vertices.size(), 65535u);
    // The last corner of the last triangle: 3 * 21844 + 2 = 65534.
    EXPECT_EQ(store.meshes[0].triangles.back().vertices[2], 65534);
    EXPECT_EQ(store.meshes[0].materialIndex, 0);
}

// Meshes are checked as they are reached, so the first is already in the store when the second
// turns out to be missing. A part index past the end and a corner index past the last vertex throw
// the same exception.
TEST(TransferPart, ReferencesOutsideTheArraysEndTheTransfer) {
    HandDocument h(1, 2);
    h.d.parts[0].nMeshCount = 2; // the second mesh does not exist
    ModelStore store;
    EXPECT_THROW(TransferPart(h.d, 0, store.handle()), CInvalidArgException);
    EXPECT_EQ(store.meshes.size(), 1u); // what was added stays
    EXPECT_THROW(TransferPart(h.d, 3, store.handle()), CInvalidArgException);
    HandDocument v(1, 1);
    v.d.triangles[0].nIndex[2] = 60000;
    EXPECT_THROW(TransferPart(v.d, 0, store.handle()), CInvalidArgException);
}

// A marker is one small triangle placed by the hardpoint's matrix and then by its part's. For "!
// HpGun" the offset (1, 2, 3) and the part's x of 100 give (101, 2, 3), around which the corners
// lie. The comment names the part by its file name up to the underscore, so "wing_left.3db"
// becomes "wing", unlike a mesh name, which keeps "wing_left".
TEST(HardpointMarkers, PlacedNamedAndCommented) {
    HandDocument h(2, 1);
    std::strcpy(h.d.parts[1].szFileName, "wing_left.3db");
    h.d.parts[1].fMatrix[3] = 100;
    h.AddHardpoint("!*HpTurret", 1, true);
    HPNode& fixed = h.AddHardpoint("! HpGun", 1);
    fixed.fMatrix[3] = 1;
    fixed.fMatrix[7] = 2;
    fixed.fMatrix[11] = 3;
    HPNode& turned = h.AddHardpoint("! HpBack", 0);
    // A half turn about the y axis: it negates x and z, so the tip, normally at z = -0.25, is
    // expected at +0.25.
    const float back[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1};
    std::memcpy(turned.fMatrix, back, sizeof back);
    std::strcpy(h.d.parts[0].szFileName, "hull");
    ModelStore store;
    AddAllHardpointMarkers(h.d, store.handle());
    ASSERT_EQ(store.meshes.size(), 3u);
    EXPECT_EQ(store.meshes[0].name, "!*HpTurret");
    // The limit lines appear for a revolute hardpoint only; the fixed ones carry just the part
    // line.
    EXPECT_EQ(store.meshes[0].comment, "Max 44\r\nMin -44\r\nPart wing");
    EXPECT_EQ(store.meshes[1].comment, "Part wing");
    EXPECT_EQ(store.meshes[2].comment, "Part hull");
    ExpectNear(Positions(store.meshes[1]), {{101.125f, 2, 3.125f}, {101, 2, 2.75f}, {100.875f, 2, 3.125f}});
    ExpectNear({Positions(store.meshes[2])[1]}, {{0, 0, 0.25f}});
    EXPECT_EQ(store.meshes[1].triangles[0].smoothingGroup, 2);
    EXPECT_TRUE(store.meshes[1].triangles[0].hasNormals);
    EXPECT_EQ(store.meshes[1].materialIndex, -1);

    HandDocument single(1, 1);
    single.AddHardpoint("* Hp", 0);
    ModelStore one;
    AddHardpointMarkers(one.handle(), single.d, 0);
    ASSERT_EQ(one.meshes.size(), 1u);
    EXPECT_EQ(one.meshes[0].comment, ""); // a single model's markers carry no comment
    // In this mode neither marker function may add anything, so the count stays at the one mesh
    // from before.
    single.d.importMode = kImportModel;
    AddHardpointMarkers(one.handle(), single.d, 0);
    AddAllHardpointMarkers(single.d, one.handle());
    EXPECT_EQ(one.meshes.size(), 1u);
}

// By default each part's mesh is followed directly by that part's markers. With hardpoints last,
// all part meshes come first and the markers follow in document order.
TEST(ImportIntoModel, ClearOrderAndHardpointsLast) {
    HandDocument h(2, 1);
    h.AddHardpoint("! A", 0);
    h.AddHardpoint("! B", 1);
    ModelStore store;
    store.meshes.emplace_back();
    store.meshes[0].name = "existing";
    h.d.options[kOptClear] = false;
    ImportIntoModel(h.d, store.handle());
    std::vector<std::string> names;
    for (const StoreMesh& m : store.meshes)
        names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"existing", "part0", "! A", "part1", "! B"}));

    ModelStore last;
    h.d.options[kOptClear] = true;
    h.d.options[kOptImportHPLast] = true;
    // This mesh has no name, so it would show up as an empty first entry if the clear did not
    // remove it.
    last.meshes.emplace_back();
    ImportIntoModel(h.d, last.handle());
    names.clear();
    for (const StoreMesh& m : last.meshes)
        names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"part0", "part1", "! A", "! B"}));
}

TEST(ImportIntoModel, EmptyDocumentAddsNothingAndClearsOnlyWhenAsked) {
    CMPDocument empty;
    ModelStore store;
    store.meshes.emplace_back();
    ImportIntoModel(empty, store.handle()); // "Clear" is off in a new document
    EXPECT_EQ(store.meshes.size(), 1u);
    empty.options[kOptClear] = true;
    ImportIntoModel(empty, store.handle());
    EXPECT_TRUE(store.meshes.empty());
}

// Names are written as UTF-8, so the single byte E9 comes out as C3 A9. Floats get nine
// significant digits, enough to read the same value back. A vertex is one flat list of x, y, z, u,
// v, and the normals flag and smoothing group are written once for the mesh, after its triangles.
TEST(ModelStore, JsonCarriesEveryValueInOrder) {
    ModelStore store;
    store.materials.emplace_back();
    store.materials[0].name = "M\xE9";
    store.materials[0].diffuse[0] = 0.1f;
    store.meshes.emplace_back();
    store.meshes[0].name = "a\"b";
    store.meshes[0].vertices.push_back({{1.5f, -2, 0.1f}, {0.25f, 1}});
    store.meshes[0].triangles.push_back({{0, 0, 0}, {0, 0, 0}, true, 3});
    const std::string json = ModelStoreToJson(store);
    EXPECT_NE(json.find("\"name\":\"M\xC3\xA9\""), std::string::npos);
    EXPECT_NE(json.find("\"diffuse\":[0.100000001,0,0,0]"), std::string::npos);
    EXPECT_NE(json.find("\"name\":\"a\\\"b\",\"comment\":\"\",\"material\":-1"), std::string::npos);
    EXPECT_NE(json.find("\"vertices\":[[1.5,-2,0.100000001,0.25,1]],\"triangles\":[[0,0,0]],\"normals\":true,"
                        "\"smoothing\":3"),
              std::string::npos);
}

TEST(ModelStore, IndicesStayValidBadIndicesGiveNullAndDestroyEmpties) {
    ModelStore store;
    SetHostOperations(ModelStoreOperations());
    msModel* model = store.handle();
    const int first = msModel_AddMesh(model);
    msMesh* mesh = msModel_GetMeshAt(model, first);
    msMesh_SetName(mesh, "first");
    for (int i = 0; i < 100; ++i) msModel_AddMesh(model); // adding more keeps earlier handles valid
    // The pointer itself must not change, not just the contents, so code may hold a mesh while it
    // adds others.
    EXPECT_EQ(msModel_GetMeshAt(model, first), mesh);
    EXPECT_EQ(store.meshes[size_t(first)].name, "first");
    EXPECT_FALSE(store.MeshHasMaterial(first));
    msMesh_SetMaterialIndex(mesh, 0);
    // Any index from 0 up counts as having a material, even though this store holds none.
    EXPECT_TRUE(store.MeshHasMaterial(first));
    // The first mesh and the 100 added after it occupy indices 0 to 100, so 101 is the first bad
    // one.
    EXPECT_EQ(msModel_GetMeshAt(model, 101), nullptr);
    EXPECT_EQ(msModel_GetMeshAt(model, -1), nullptr);
    EXPECT_EQ(msModel_GetMaterialAt(model, 0), nullptr);
    EXPECT_EQ(msMesh_GetVertexAt(mesh, 0), nullptr);
    EXPECT_EQ(msModel_FindMaterialByName(model, "none"), -1);
    msModel_Destroy(model);
    EXPECT_TRUE(store.meshes.empty());
    EXPECT_EQ(msModel_AddMaterial(model), 0); // usable for adding right after
}
