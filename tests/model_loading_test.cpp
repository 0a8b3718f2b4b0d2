/*
 * Exercises loading a model file into a document: whether the file is accepted as a model, which
 * level of detail is loaded, and what state is left when something is absent. Node trees are built
 * in memory, written out through LoadEnv and loaded from the resulting path, after which the tests
 * inspect the document. A document keeps its file and options between calls, so LoadChosenLevel
 * can switch levels without a path, and a new file needs a new or cleared document.
 */
#include "model/decoders.h"
#include "model/load_options.h"
#include "model/model_loading.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"
#include "utf/node_path.h"

#include <gtest/gtest.h>

using namespace utfw;
using namespace fixtures;

namespace {

// The tests count on its two parts and two levels. The first vertex has y = 0 in level 0 and y =
// 100 in level 1, which shows the level that was loaded.
ShipFixture TwoPartShip() {
    ShipFixture s;
    s.levels = 2;
    s.parts = {{"Root", "ship_main.3db", 0, 0, {}}, {"Wing", "ship_wing.3db", 0, 5, {}}};
    return s;
}

// The folder name matters more than the content: the level is found by it, and its NameHash
// becomes the block's id. The content adds one mesh per block, which the mesh counts below rely
// on.
Node MeshNode(const std::string& name) {
    return Folder(name, {Leaf("VMeshData", QuadBlock(0))});
}

} // namespace

TEST(PreviewModel, TheFirstFolderBelowTheRootMustBeTheMeshLibrary) {
    LoadEnv env;
    // `model`: the plug-in's test; `partial`: with acceptPartialModels (the converter), which takes the mesh
    // library wherever it stands and hardpoints without meshes.
    struct Case {
        const char* what;
        Node root;
        bool model, partial;
        int meshes; // with acceptPartialModels
    };
    const Node hardpoints =
        Folder("Hardpoints",
               {Folder("Fixed", {Folder("HpX", {Leaf("Position", Bytes().Floats({0, 0, 0}).bytes)})})});
    // Leaves are passed over when looking for the first folder, but an empty folder counts as one.
    // A leaf named VMeshLibrary is no library, and with partial models accepted a tree still needs
    // a mesh library or hardpoints.
    const Case cases[] = {
        {"small letters", Folder("\\", {Folder("vmeshlibrary", {MeshNode("a.lod0.vms")})}), true, true, 1},
        {"leaf before it",
         Folder("\\", {TextLeaf("Exporter Version", "x"), Folder("VMeshLibrary", {MeshNode("a.lod0.vms")})}),
         true, true, 1},
        {"other folder first",
         Folder("\\",
                {Folder("Cmpnd", {TextLeaf("x", "y")}), Folder("VMeshLibrary", {MeshNode("a.lod0.vms")})}),
         false, true, 1},
        {"empty folder first",
         Folder("\\", {Folder("Cmpnd"), Folder("VMeshLibrary", {MeshNode("a.lod0.vms")})}), false, true, 1},
        {"hardpoints first", Folder("\\", {hardpoints, Folder("VMeshLibrary", {MeshNode("a.lod0.vms")})}),
         false, true, 1},
        {"hardpoints only", Folder("\\", {hardpoints}), false, true, 0},
        {"other folder only", Folder("\\", {Folder("Cmpnd")}), false, false, 0},
        {"root only", Folder("\\"), false, false, 0},
        {"only leaves", Folder("\\", {TextLeaf("VMeshLibrary", "x")}), false, false, 0},
    };
    for (const Case& c : cases) {
        // The row's position in the table gives each case its own file, m_0.3db, m_1.3db and so
        // on.
        std::string path = env.WriteFile(std::string("m_") + std::to_string(&c - cases) + ".3db", c.root);
        for (bool partial : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (partial ? ", partial models accepted" : ""));
            LoadOptions options = env.options;
            options.acceptPartialModels = partial;
            // Has to be new for each run, because PreviewModel leaves a document that already
            // holds a file as it is.
            CMPDocument d;
            const bool model = partial ? c.partial : c.model;
            EXPECT_EQ(PreviewModel(d, path, options), model);
            EXPECT_NE(d.nodes, nullptr); // the file stays loaded either way
            EXPECT_EQ(d.meshes.GetSize(), model ? c.meshes : 0);
            EXPECT_EQ(d.optionKeys.empty(), !model);
            if (!model) {
                EXPECT_EQ(d.result.kind, LoadKind::NotModel);
            }
        }
    }
    // Unlike a file that is not a model, one that cannot be read leaves no path behind.
    CMPDocument d;
    EXPECT_FALSE(PreviewModel(d, env.Path("missing.cmp"), env.options));
    EXPECT_TRUE(d.modelPath.empty());
}

TEST(PreviewModel, CopiesTheOptionsAndDoesNothingWhenAFileIsLoaded) {
    LoadEnv env;
    env.options.clear = false;
    env.options.importMode = kImportHardpoints;
    std::string path = env.WriteFile("ship.cmp", ShipModel(TwoPartShip()));
    CMPDocument d;
    ASSERT_TRUE(PreviewModel(d, path, env.options));
    EXPECT_TRUE(d.options[kOptExtractTextures]);
    EXPECT_FALSE(d.options[kOptClear]);
    EXPECT_TRUE(d.options[kOptImportHPLast]); // the preview's default is on
    // Compared as a plain number, so renumbering the import modes would show up here.
    EXPECT_EQ(d.importMode, 2);
    ASSERT_EQ(d.optionKeys.size(), 5u);
    EXPECT_EQ(d.optionKeys[4], "ImportHPLast");
    // The path does not exist, yet the call succeeds, because the document already has a file. The
    // mode changed just above must not reach the document either.
    env.options.importMode = kImportModel;
    EXPECT_TRUE(PreviewModel(d, env.Path("missing.cmp"), env.options));
    EXPECT_EQ(d.importMode, 2);
    EXPECT_EQ(d.modelPath, path);
}

TEST(LoadLevelMeshes, EachLevelLoadsOnlyItsOwnBlocks) {
    LoadEnv env;
    std::string path = env.WriteFile("ship.cmp", ShipModel(TwoPartShip()));
    CMPDocument d;
    ASSERT_TRUE(PreviewModel(d, path, env.options));
    ASSERT_EQ(d.meshLibraryIds.GetSize(), 1);
    EXPECT_EQ(d.meshLibraryIds[0].nId, NameHash("data.ship.lod0-112.vms"));
    EXPECT_EQ(d.vertices[0].fPosition[1], 0.0f);
    // The new level replaces the old one: there is still one library entry, not two, and the parts
    // stay at 2 instead of doubling.
    LoadChosenLevel(d, 1);
    ASSERT_EQ(d.meshLibraryIds.GetSize(), 1);
    EXPECT_EQ(d.meshLibraryIds[0].nId, NameHash("data.ship.lod1-112.vms"));
    EXPECT_EQ(d.vertices[0].fPosition[1], 100.0f);
    EXPECT_EQ(d.parts.GetSize(), 2);
}

TEST(LoadLevelMeshes, FallbackFragmentMissingLevelAndFolderBlocks) {
    LoadEnv env;
    // These names have no "lod", so level 1 has to be found by the bare number, in "box.1.vms".
    Node fallback = Folder("\\", {Folder("VMeshLibrary", {MeshNode("box.0.vms"), MeshNode("box.1.vms")})});
    // The middle node matches level 0, but its first child is a folder where the block's data leaf
    // should be.
    Node folderBlock = Folder(
        "\\", {Folder("VMeshLibrary", {MeshNode("b.lod0.a.vms"), Folder("b.lod0.b.vms", {Folder("sub")}),
                                       MeshNode("b.lod0.c.vms")}),
               MaterialLibrary({{"m"}})});
    CMPDocument d;
    EXPECT_TRUE(env.Load(d, env.WriteFile("fallback.3db", fallback), 1));
    EXPECT_EQ(d.meshLibraryIds.GetSize(), 1);
    EXPECT_EQ(d.meshLibraryIds[0].nId, NameHash("box.1.vms"));

    // Choosing a level without a node still drops the entries of the level before it, which leaves
    // LoadLevelMeshes nothing to load.
    LoadChosenLevel(d, 4); // no node for the level
    EXPECT_EQ(d.meshLibraryIds.GetSize(), 0);
    EXPECT_FALSE(LoadLevelMeshes(d, d.nodes.get()));

    CMPDocument e;
    env.Load(e, env.WriteFile("folder.3db", folderBlock));
    // Called directly, LoadLevelMeshes adds to what Load left. Each pass enters nodes a and b and
    // stops at b, so two passes give 4 entries but only 2 meshes, and c is never reached.
    EXPECT_FALSE(LoadLevelMeshes(e, e.nodes.get()));
    EXPECT_EQ(e.meshes.GetSize(), 2);         // the block before the folder, from both loads
    EXPECT_EQ(e.meshLibraryIds.GetSize(), 4); // entries of the two nodes reached in each load
    EXPECT_FALSE(e.allMaterialsFound);        // materials were not loaded
}

TEST(LoadChosenLevel, AMeshLibraryNoPartRefersTo) {
    // A single part whose mesh library holds a wireframe's block only, named after the part (as the model
    // writer names it): the plug-in finds no level; with partial models accepted the part comes without
    // meshes, with the hardpoint that follows the block (not searched from the block "Root" names). A part
    // that refers to a mesh keeps the level missing either way.
    LoadEnv env;
    const Node hardpoints = Folder("Hardpoints", {Folder("Fixed", {Hardpoint("HpA", {1, 0, 0, 0, 1, 0, 0, 0, 1},
                                                                            {1, 2, 3})})});
    const Node wireOnly =
        Folder("\\", {Folder("VMeshLibrary", {MeshNode("x.Root.wire.vms")}), hardpoints});
    const Node referring = Folder(
        "\\", {Folder("VMeshLibrary", {MeshNode("x.lod0-112.vms")}), hardpoints,
                Folder("VMeshPart", {Leaf("VMeshRef", MeshRef(NameHash("x.lod0-112.vms"), 0, 4, 0, 6, 0, 1))})});
    struct Case {
        const char* what;
        Node root;
        int level;
        bool partial;
        LoadKind kind;
        int parts, hardpoints;
    };
    // The level asked for makes no difference to the wireframe-only file. For the referring part,
    // level 2 stays missing in both modes, but accepting partial models still brings in the part
    // and its hardpoint.
    const Case cases[] = {
        {"wire only", wireOnly, 0, false, LoadKind::LevelMissing, 0, 0},
        {"wire only", wireOnly, 0, true, LoadKind::Loaded, 1, 1},
        {"wire only, level 2", wireOnly, 2, true, LoadKind::Loaded, 1, 1},
        {"a part refers to a mesh, level 2", referring, 2, false, LoadKind::LevelMissing, 0, 0},
        {"a part refers to a mesh, level 2", referring, 2, true, LoadKind::LevelMissing, 1, 1},
        {"a part refers to a mesh", referring, 0, true, LoadKind::Loaded, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.partial ? ", partial models accepted" : ""));
        env.options.acceptPartialModels = c.partial;
        CMPDocument d;
        // Load returns true even when the level is missing, so the outcome has to be read from
        // result.kind.
        EXPECT_TRUE(env.Load(d, env.WriteFile(std::string("m_") + std::to_string(&c - cases) + ".3db", c.root),
                             c.level));
        EXPECT_EQ(d.result.kind, c.kind);
        EXPECT_EQ(d.parts.GetSize(), c.parts);
        ASSERT_EQ(d.hardpoints.GetSize(), c.hardpoints);
        if (c.hardpoints) {
            // The rotation is the identity and the position is 1, 2, 3, so a 1 at index 3 is the
            // position's x, placed after the first row of the rotation.
            EXPECT_EQ(d.hardpoints[0].fMatrix[3], 1.0f);
        }
    }
}

TEST(LoadChosenLevel, DoesNothingWithoutAFileAndAfterClear) {
    LoadEnv env;
    CMPDocument d;
    LoadChosenLevel(d, 0);
    EXPECT_EQ(d.parts.GetSize(), 0);
    ASSERT_TRUE(env.Load(d, env.WriteFile("ship.cmp", ShipModel(TwoPartShip()))));
    EXPECT_EQ(d.parts.GetSize(), 2);
    d.ClearDocument();
    EXPECT_EQ(d.nodes, nullptr);
    EXPECT_EQ(d.fileData, nullptr);
    EXPECT_EQ(d.materials.GetSize(), 0);
    // With the node table gone the call returns without recording the level, so levelOfDetail
    // stays 0 although 1 was asked for.
    LoadChosenLevel(d, 1);
    EXPECT_EQ(d.meshes.GetSize(), 0);
    EXPECT_EQ(d.levelOfDetail, 0);
}

TEST(FindLevelNodes, ListsLevelsUpToTheFirstMissingOne) {
    LoadEnv env;
    // Level 1 is left out on purpose: the listing stops there, and the existing lod2 node must not
    // appear.
    Node gap =
        Folder("\\", {TextLeaf("Exporter Version", "1"),
                      Folder("VMeshLibrary", {MeshNode("s.lod0-112.vms"), MeshNode("s.lod2-112.vms")})});
    CMPDocument d;
    env.Load(d, env.WriteFile("ship.cmp", ShipModel(TwoPartShip())));
    EXPECT_EQ(FindLevelNodes(d),
              (std::vector<std::string>{"data.ship.lod0-112.vms", "data.ship.lod1-112.vms"}));
    CMPDocument e;
    env.Load(e, env.WriteFile("gap.3db", gap));
    EXPECT_EQ(FindLevelNodes(e), (std::vector<std::string>{"s.lod0-112.vms"}));
    // Any vertex format after the level, as in the game's solar_plant.3db.
    const std::vector<std::string> formats = {"p.lod0-212.vms", "p.lod1-212.vms", "p.lod2-112.vms"};
    std::vector<Node> meshNodes;
    for (const std::string& name : formats)
        meshNodes.push_back(MeshNode(name));
    CMPDocument f;
    env.Load(f, env.WriteFile("plant.3db", Folder("\\", {Folder("VMeshLibrary", meshNodes)})));
    EXPECT_EQ(FindLevelNodes(f), formats);
    struct Case {
        const char* entry;
        int level;
    };
    // A single digit after ".lod" is read, so "lod12" gives 1. With no digit there, or no ".lod"
    // at all, the level is 0.
    for (Case c : {Case{"x.lod12-112.vms", 1}, Case{"x.lod3-112", 3}, Case{"", 0}, Case{"x.lodz", 0},
                   Case{"x.lod", 0}})
        EXPECT_EQ(LevelFromEntry(c.entry), c.level) << c.entry;
}
