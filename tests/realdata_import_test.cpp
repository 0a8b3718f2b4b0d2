/*
 * Imports one real ship and a few unusable files, and compares the decoded document with what
 * reaches the host store. Import wraps RunImport for the ship and returns document, store and
 * result together, so a test can check one against the other. Hardpoint markers share the store's
 * mesh list with the real meshes and are told apart by name through IsMarker. Tests of the ship
 * are skipped without the real data, while the error test still runs the cases it builds in its
 * scratch folder.
 */
#include "fw/file_system.h"
#include "host/transfer.h"
#include "model/decoders.h"
#include "tests/support/test_paths.h"
#include "tools/flimport/import_run.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

const char* const kElite = "DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp";

struct Imported {
    CMPDocument document;
    ModelStore store;
    ImportResult result;
};

// Works on a copy of the options, so the caller's stay as they were. The folder has to outlive the
// checks, since the materials name texture files below it.
std::unique_ptr<Imported> Import(const LoadOptions& base, const testpaths::ScratchFolder& folder) {
    LoadOptions options = base;
    options.texturesFolder = folder / "textures";
    auto out = std::make_unique<Imported>();
    out->result = RunImport(testpaths::RealFile(kElite), options, out->document, out->store);
    return out;
}

// The length test also makes name[1] readable for callers; a lone "!" counts as a mesh.
bool IsMarker(const StoreMesh& m) {
    return m.name.size() > 1 && m.name[0] == '!';
}

} // namespace

TEST(RealImport, EliteIntoTheHostModel) {
    SKIP_WITHOUT_REALDATA();
    testpaths::ScratchFolder folder;
    LoadOptions options;
    // The walk below needs each part's markers directly after its meshes; with this option on they
    // would follow all meshes.
    options.importHPLast = false;
    auto im = Import(options, folder);
    ASSERT_TRUE(im->result.ok()) << im->result.failure;
    const CMPDocument& d = im->document;
    EXPECT_EQ(im->store.materials.size(), 10u);
    int textured = 0;
    for (const StoreMaterial& m : im->store.materials) {
        if (m.diffuseTexture.empty()) continue;
        ++textured;
        EXPECT_TRUE(fw::FileExists(m.diffuseTexture)) << m.diffuseTexture;
        EXPECT_EQ(m.shininess, 1.0f);
    }
    EXPECT_EQ(textured, 9);
    // one host mesh per part mesh, named after its part's file name; each part's markers after its meshes
    size_t expectedMeshes = 0;
    for (const VMeshRef& p : d.parts)
        expectedMeshes += p.nMeshCount;
    size_t meshIndex = 0, markers = 0;
    for (int i = 0; i < d.parts.GetSize(); ++i) {
        const VMeshRef& p = d.parts[i];
        for (uint32_t j = 0; j < p.nMeshCount; ++j, ++meshIndex) {
            ASSERT_LT(meshIndex, im->store.meshes.size());
            const StoreMesh& mesh = im->store.meshes[meshIndex];
            EXPECT_EQ(mesh.name, PartMeshName(p.szFileName));
            EXPECT_GE(mesh.materialIndex, 0) << mesh.name;
            // Triangles share no vertices in the store: 2 triangles come with 6 vertices, not 4.
            EXPECT_EQ(mesh.vertices.size(), 3 * mesh.triangles.size());
            // The group is the part's number counted from 1 and wrapped to a byte: part 0 gets 1,
            // part 254 gets 255 and part 255 gets 0.
            EXPECT_EQ(mesh.triangles[0].smoothingGroup, (i + 1) % 256);
        }
        // Takes every marker up to the next real mesh as belonging to this part. The bound is
        // tested first because the last part's markers run to the end of the list.
        while (meshIndex < im->store.meshes.size() && IsMarker(im->store.meshes[meshIndex])) {
            const StoreMesh& marker = im->store.meshes[meshIndex++];
            ++markers;
            const std::string part = "Part " + PartMeshName(p.szFileName);
            // The comment must end with the part's name. Without this length check the unsigned
            // subtraction below would wrap around for a shorter comment.
            ASSERT_GE(marker.comment.size(), part.size());
            EXPECT_EQ(marker.comment.substr(marker.comment.size() - part.size()), part);
            if (marker.name[1] == '*') {
                EXPECT_EQ(marker.comment.compare(0, 4, "Max "), 0) << marker.comment;
            }
        }
    }
    // Nothing may be left over once all parts are walked, so a surplus mesh or marker at the end
    // fails here.
    EXPECT_EQ(meshIndex, im->store.meshes.size());
    EXPECT_EQ(markers, 37u);
    EXPECT_EQ(meshIndex - markers, expectedMeshes);
}

TEST(RealImport, UnpackMovesConstrainedPartsByTheirParents) {
    SKIP_WITHOUT_REALDATA();
    testpaths::ScratchFolder folder;
    LoadOptions packed;
    packed.unpack = false;
    // Without markers the store holds only part meshes, so one running index addresses the same
    // mesh in both imports.
    packed.importMode = kImportModel;
    LoadOptions unpacked = packed;
    unpacked.unpack = true;
    auto a = Import(packed, folder);
    auto b = Import(unpacked, folder);
    ASSERT_EQ(a->store.meshes.size(), b->store.meshes.size());
    size_t meshIndex = 0;
    int moved = 0;
    for (int i = 0; i < a->document.parts.GetSize(); ++i) {
        float w[16];
        // The matrix is stored by rows, with the translation in elements 3, 7 and 11.
        ComposePartMatrix(b->document, i, w);
        for (uint32_t j = 0; j < a->document.parts[i].nMeshCount; ++j, ++meshIndex) {
            const StoreMesh& pm = a->store.meshes[meshIndex];
            const StoreMesh& um = b->store.meshes[meshIndex];
            for (size_t v = 0; v < pm.vertices.size(); ++v) {
                const float* p = pm.vertices[v].position;
                for (int r = 0; r < 3; ++r) {
                    // For r = 1 this is w[4] * x + w[5] * y + w[6] * z + w[7], the expected y of
                    // the unpacked vertex.
                    float expected =
                        w[r * 4] * p[0] + w[r * 4 + 1] * p[1] + w[r * 4 + 2] * p[2] + w[r * 4 + 3];
                    EXPECT_NEAR(um.vertices[v].position[r], expected, 1e-3f);
                }
            }
            // Counts meshes whose part is really shifted. If no part were, the comparison above
            // would also pass with an unpack that does nothing.
            if (w[3] != 0 || w[7] != 0 || w[11] != 0) ++moved;
        }
    }
    EXPECT_GT(moved, 0);
}

TEST(RealImport, ModeLevelAndHardpointsLastChangeWhatTheyShould) {
    SKIP_WITHOUT_REALDATA();
    testpaths::ScratchFolder folder;
    // Returns the number of real meshes first and of markers second.
    auto count = [](const ModelStore& s) {
        std::pair<size_t, size_t> meshesAndMarkers{0, 0};
        for (const StoreMesh& m : s.meshes)
            (IsMarker(m) ? meshesAndMarkers.second : meshesAndMarkers.first)++;
        return meshesAndMarkers;
    };
    // Left at its defaults, which the checks below expect to import meshes and hardpoints, with
    // the hardpoints last.
    LoadOptions both;
    auto all = Import(both, folder);
    LoadOptions modelOnly;
    modelOnly.importMode = kImportModel;
    LoadOptions hardpointsOnly;
    hardpointsOnly.importMode = kImportHardpoints;
    LoadOptions level2;
    level2.level = 2;
    const auto b = count(all->store);
    const auto m = count(Import(modelOnly, folder)->store);
    const auto h = count(Import(hardpointsOnly, folder)->store);
    auto low = Import(level2, folder);
    EXPECT_EQ(b.second, 37u);
    // Leaving out the hardpoints must not change the number of meshes, nor leaving out the model
    // the number of markers.
    EXPECT_EQ(m, std::make_pair(b.first, size_t(0)));
    EXPECT_EQ(h, std::make_pair(size_t(0), size_t(37)));
    size_t triangles = 0, lowTriangles = 0;
    for (const StoreMesh& mesh : all->store.meshes)
        triangles += IsMarker(mesh) ? 0 : mesh.triangles.size();
    for (const StoreMesh& mesh : low->store.meshes)
        lowTriangles += IsMarker(mesh) ? 0 : mesh.triangles.size();
    // Markers are left out of both sums, so only the geometry of the two levels is compared.
    EXPECT_LT(lowTriangles, triangles);
    // hardpoints last: all markers after all meshes
    bool seenMarker = false;
    for (const StoreMesh& mesh : all->store.meshes) {
        if (IsMarker(mesh)) {
            seenMarker = true;
        } else {
            EXPECT_FALSE(seenMarker) << mesh.name;
        }
    }
}

TEST(RealImport, ErrorsAreReportedByKind) {
    testpaths::ScratchFolder folder;
    testpaths::WriteBytes(folder / "text.cmp", {'h', 'e', 'l', 'l', 'o'});
    // Has the opening bytes of a container but ends after eight, so it counts as damaged, while
    // text.cmp already fails as no container.
    testpaths::WriteBytes(folder / "cut.cmp", {'U', 'T', 'F', ' ', 1, 0, 0, 0});
    struct Case {
        std::string path;
        LoadKind kind;
        ContainerContent content;
    };
    std::vector<Case> cases = {{folder / "missing.cmp", LoadKind::FileMissing, ContainerContent::Unknown},
                               {folder / "text.cmp", LoadKind::NotContainer, ContainerContent::Unknown},
                               {folder / "cut.cmp", LoadKind::Damaged, ContainerContent::Unknown},
                               {folder.path(), LoadKind::NotAFile, ContainerContent::Unknown}};
    // These cases need real files, so they are added only when the data is there; the four above
    // run regardless.
    if (!testpaths::RealData().empty()) {
        cases.push_back({testpaths::RealFile("DATA/SHIPS/LIBERTY/li_playerships.mat"), LoadKind::NotModel,
                         ContainerContent::MaterialLibrary});
        cases.push_back({testpaths::RealFile("DATA/SHIPS/LIBERTY/LI_ELITE/li_elite_shield.3db"),
                         LoadKind::NotModel, ContainerContent::HardpointsOnly});
        cases.push_back({testpaths::RealFile(kElite), LoadKind::LevelMissing, ContainerContent::Unknown});
    }
    for (const Case& c : cases) {
        CMPDocument d;
        ModelStore s;
        LoadOptions options;
        options.texturesFolder = folder / "textures";
        // The ship has levels 0 to 2, so asking for 7 fails on the level although the file itself
        // is readable.
        if (c.kind == LoadKind::LevelMissing) options.level = 7;
        ImportResult r = RunImport(c.path, options, d, s);
        EXPECT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.load.kind, c.kind) << c.path << ": " << r.failure;
        EXPECT_EQ(r.load.content, c.content) << c.path;
        EXPECT_FALSE(r.failure.empty());
        // A failed import must leave the host store untouched, with no partial meshes or
        // materials.
        EXPECT_TRUE(s.meshes.empty());
        EXPECT_TRUE(s.materials.empty()) << c.path;
        if (c.kind == LoadKind::LevelMissing) {
            EXPECT_EQ(r.load.levels, (std::vector<int>{0, 1, 2}));
        }
    }
}
