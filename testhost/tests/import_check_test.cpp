// The import sequence refuses, before the host model is touched, a document whose transfer could not
// run to its end; and the texts that name what failed.
#include "fw/exceptions.h"
#include "host/import_sequence.h"
#include "host/model_store.h"
#include "plugin/command_failure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace {

// One part of one mesh of one triangle over three vertices, with one hardpoint.
struct SmallDocument {
    CMPDocument d;
    SmallDocument() {
        // Turns on "Clear" and "ImportHPLast" among the rest; the transfer test below relies on
        // both.
        for (bool& option : d.options)
            option = true;
        d.importMode = kImportModelAndHardpoints;
        VMeshRef part;
        part.nMeshCount = 1;
        std::snprintf(part.szFileName, sizeof part.szFileName, "hull_lod0.3db");
        d.parts.Add(part);
        CMPMesh mesh{};
        mesh.nNumIndices = 3;
        // With no material bound, the check has none to look up and a transfer creates none.
        mesh.nMaterialIndex = kNoMaterialIndex;
        d.meshes.Add(mesh);
        // The corners use vertices 0 to 2, all that exist, so 3 is the first index out of range.
        d.triangles.Add(CMPTriangle{{0, 1, 2}});
        for (int k = 0; k < 3; ++k)
            d.vertices.Add(CMPVertex{});
        HPNode hardpoint{};
        std::snprintf(hardpoint.szName, sizeof hardpoint.szName, "! HpMount");
        SetIdentity(hardpoint.fMatrix);
        d.hardpoints.Add(hardpoint);
    }
};

// A scene being worked on.
void Seed(ModelStore& store) {
    // Gives the same content on each call, so two seeded stores can be compared as JSON.
    store.materials.emplace_back();
    store.materials.back().name = "kept";
    store.meshes.emplace_back();
    store.meshes.back().name = "kept";
}

// Each case spoils one field of a valid document and gives the start of the expected refusal. The
// messages count meshes from 1 within their part but give a hardpoint's part as its index from 0,
// so nPart 1 is already outside a document of one part.
TEST(CheckTransfer, NamesWhatLiesOutsideTheDocumentsArraysForWhatTheModeTransfers) {
    const struct {
        const char* what;
        std::function<void(CMPDocument&)> damage;
        const char* failure; // empty: the transfer can run
    } cases[] = {
        {"whole", [](CMPDocument&) {}, ""},
        {"mesh record", [](CMPDocument& d) { d.parts[0].nStartMesh = 7; },
         "part \"hull_lod0.3db\": mesh 1 of 1 is not in the mesh data read from the file"},
        {"second mesh record", [](CMPDocument& d) { d.parts[0].nMeshCount = 2; },
         "part \"hull_lod0.3db\": mesh 2 of 2 is not in the mesh data read from the file"},
        {"triangles", [](CMPDocument& d) { d.parts[0].nStartIndex = 300; },
         "part \"hull_lod0.3db\": mesh 1 of 1 refers to triangles or vertices that are not in the mesh data "
         "read from the file"},
        {"corner vertex", [](CMPDocument& d) { d.triangles[0].nIndex[2] = 3; },
         "part \"hull_lod0.3db\": mesh 1 of 1 refers to triangles or vertices that are not in the mesh data "
         "read from the file"},
        {"material", [](CMPDocument& d) { d.meshes[0].nMaterialId = 0x1234; },
         "part \"hull_lod0.3db\": mesh 1 of 1 is bound to a material that the document does not hold"},
        {"hardpoint's part", [](CMPDocument& d) { d.hardpoints[0].nPart = 1; },
         "hardpoint \"! HpMount\" belongs to part 1, but the document holds 1 parts"},
        {"meshes not transferred in mode 2",
         [](CMPDocument& d) {
             // The same nStartMesh of 7 is refused above; here it passes because this mode
             // transfers no meshes.
             d.importMode = kImportHardpoints;
             d.parts[0].nStartMesh = 7;
         },
         ""},
        {"markers not made in mode 0",
         [](CMPDocument& d) {
             // Part -1 can't exist, but without markers to make, nothing looks it up.
             d.importMode = kImportModel;
             d.hardpoints[0].nPart = -1;
         },
         ""},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so damage from one never reaches the next.
        SmallDocument small;
        c.damage(small.d);
        const std::string failure = CheckTransfer(small.d);
        // Handled apart because every string starts with an empty one: the prefix test below would
        // accept any refusal.
        if (!*c.failure) {
            EXPECT_EQ(failure, "") << c.what;
            continue;
        }
        // Searching backwards from position 0 can match only at the very start, so this tests a
        // prefix and leaves the rest of the message free.
        EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << c.what << ": " << failure;
        // Every refusal but the material's points at the file.
        if (std::string(c.what) != "material") {
            EXPECT_NE(failure.find("the file may be damaged or cut short"), std::string::npos) << c.what;
        }
    }
}

TEST(ImportIntoModel, ADocumentThatFailsTheCheckLeavesTheModelAsItWas) {
    // Must precede the transfers, whose model calls then act on the ModelStore behind the handle.
    SetHostOperations(ModelStoreOperations());
    SmallDocument small;
    small.d.parts[0].nStartIndex = 300;
    ModelStore store;
    Seed(store);
    // An untouched twin of the seeded store, to compare with after the refusal.
    ModelStore before;
    Seed(before);
    try {
        // The seeded scene shows the order of events: had "Clear" run before the check, "kept"
        // would be gone.
        ImportIntoModel(small.d, store.handle()); // "Clear" is on
        ADD_FAILURE() << "no exception";
    } catch (const CInvalidArgException& e) {
        EXPECT_EQ(std::string(e.what()), CheckTransfer(small.d));
    }
    EXPECT_EQ(ModelStoreToJson(store), ModelStoreToJson(before));

    // The whole document is transferred; "Clear" empties the scene first.
    SmallDocument whole;
    // Uses the store that still holds "kept", so the two meshes counted next also prove that the
    // scene was emptied.
    ImportIntoModel(whole.d, store.handle());
    ASSERT_EQ(store.meshes.size(), 2u);
    // The part's file name "hull_lod0.3db" loses its level suffix and extension on the way to a
    // mesh name.
    EXPECT_EQ(store.meshes[0].name, "hull");
    // The marker follows the part's mesh, as "ImportHPLast" puts markers after the last part.
    EXPECT_EQ(store.meshes[1].name, "! HpMount");
    EXPECT_TRUE(store.materials.empty());
}

TEST(ImportFailure, NamesTheModelFileAndWhatFailed) {
    const ImportFailure failure("C:\\ships\\li_elite.cmp", "the file is not a UTF container file");
    // The reason comes first and the file last, after a blank line; path() and reason() return the
    // two pieces without the added wording.
    EXPECT_STREQ(failure.what(), "The import of the model failed:\nthe file is not a UTF container file\n\n"
                                 "Model file: C:\\ships\\li_elite.cmp");
    EXPECT_EQ(failure.path(), "C:\\ships\\li_elite.cmp");
    EXPECT_EQ(failure.reason(), "the file is not a UTF container file");
    // An empty path drops the whole "Model file" paragraph, blank line included.
    EXPECT_STREQ(ImportFailure("", "no model file was chosen").what(),
                 "The import of the model failed:\nno model file was chosen");
}

TEST(ImportFailure, ALoadThatLeftNothingSaysWhatTheFileIs) {
    LoadResult missing;
    missing.kind = LoadKind::FileMissing;
    EXPECT_EQ(DescribeLoadFailure(missing), "the file does not exist");
    LoadResult library;
    library.kind = LoadKind::NotModel;
    // For a container that isn't a model, the content kind supplies the words after the colon.
    library.content = ContainerContent::MaterialLibrary;
    EXPECT_EQ(DescribeLoadFailure(library), "the file is not a model: it is a material library");
    LoadResult level;
    level.kind = LoadKind::LevelMissing;
    // The reason carries the requested level as text; the levels that exist are listed from the
    // vector, so {0, 1} reads "0, 1".
    level.reason = "4";
    level.levels = {0, 1};
    EXPECT_EQ(DescribeLoadFailure(level), "the file has no level 4 (levels: 0, 1)");
}

} // namespace
