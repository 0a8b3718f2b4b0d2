/*
 * Builds small model trees in memory, writes them to scratch files, loads them through LoadEnv and
 * checks the parts, constraints and hardpoints the decoders put into a CMPDocument. A typical test
 * fills a ShipFixture, turns it into nodes with ShipModel, sometimes edits that tree to make an
 * odd input, and only then writes and loads it. Expected values follow from the numbers put into
 * the tree, so a change to a fixture call usually needs its expectations recomputed. The
 * ComposePartMatrices test skips the loader and fills d.parts by hand, with the one-part
 * ComposePartMatrix as its reference.
 */
#include "fw/work_counter.h"
#include "model/decoders.h"
#include "model/model_loading.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"
#include "utf/node_path.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using namespace utfw;
using namespace fixtures;

namespace {

// Sets nothing but the parts; a test that needs a single model or constraints assigns s.single or
// s.constraints afterwards, before ShipModel turns the fixture into nodes.
ShipFixture Ship(std::vector<ShipPart> parts) {
    ShipFixture s;
    s.parts = std::move(parts);
    return s;
}

// Matrices are stored row by row with the shift in the fourth column, hence elements 3, 7 and 11
// and not 12 to 14.
std::array<float, 3> Translation(const float m[16]) {
    return {m[3], m[7], m[11]};
}

} // namespace

TEST(DecodeParts, SingleModelIsOneRootPart) {
    LoadEnv env;
    // Object and file name are left empty, yet the decoded part must still be called "Root" and
    // carry that name's hash, so that code looking for the root finds one in a single model too.
    ShipFixture s = Ship({{"", "", 0, 0, {}}});
    s.single = true;
    CMPDocument d;
    ASSERT_TRUE(env.Load(d, env.WriteFile("box.3db", ShipModel(s))));
    ASSERT_EQ(d.parts.GetSize(), 1);
    EXPECT_STREQ(d.parts[0].szFileName, "Root");
    EXPECT_EQ(d.parts[0].nNameHash, NameHash("Root"));
    EXPECT_EQ(d.parts[0].nMeshCount, 1u);
}

// An object name starting with "root" in any case goes to the front, any other to the end. Traced
// by file name: [engine], [main, engine], [main, engine, noname], then [other, main, engine,
// noname].
TEST(DecodeParts, RootPartsComeFirstAndOtherNamesAreAppended) {
    LoadEnv env;
    // The fixture writes the first part under "Root"; object names decide the order.
    ShipFixture s = Ship({{"Engine", "s_engine.3db", 0, 0, {}},
                          {"ROOTish", "s_main.3db", 0, 1, {}},
                          {"", "s_noname.3db", 0, 2, {}},
                          {"root", "s_other.3db", 0, 3, {}}});
    CMPDocument d;
    env.Load(d, env.WriteFile("s.cmp", ShipModel(s)));
    ASSERT_EQ(d.parts.GetSize(), 4);
    EXPECT_STREQ(d.parts[0].szFileName, "s_other.3db"); // the root read last is first
    EXPECT_STREQ(d.parts[1].szFileName, "s_main.3db");
    EXPECT_STREQ(d.parts[2].szFileName, "s_engine.3db");
    EXPECT_STREQ(d.parts[3].szFileName, "s_noname.3db");
    // A part with an empty object name is kept and has hash 0, so 0 can stand for a nameless part.
    EXPECT_EQ(d.parts[3].nNameHash, 0u);
}

TEST(DecodeParts, EditorsCapitalisedEntryNamesAreRead) {
    LoadEnv env;
    ShipFixture s = Ship({{"Root", "s_main.3db", 0, 0, {}}});
    Node root = ShipModel(s);
    // A reference into the tree, not a copy: the renames below have to reach the root that is
    // written. They rely on the fixture putting the object name first and the file name second.
    Node& part = *root.Child("Cmpnd")->Child("Root");
    part.children[0].name = "Object Name";
    part.children[1].name = "FILE NAME";
    CMPDocument d;
    env.Load(d, env.WriteFile("s.cmp", root));
    ASSERT_EQ(d.parts.GetSize(), 1);
    EXPECT_EQ(d.parts[0].nNameHash, NameHash("Root"));
}

// Start positions in a reference count from the beginning of its own block, while the document
// joins the blocks, so the sizes of the earlier blocks are added. Mesh 5 + 2 = 7, vertex 400 + 10
// = 410, index 300 * 3 + 30 = 930.
TEST(DecodeParts, ReferencesAreRebasedPerPartWithoutTouchingTheFile) {
    // Two blocks; the first with 5 meshes, 300 triangles and 400 vertices.
    std::vector<MeshHeader> meshes(5, MeshHeader{0, 0, 0, 3});
    std::vector<std::array<uint16_t, 3>> triangles(300, {0, 1, 2});
    std::vector<Vertex> vertices(400);
    std::vector<uint8_t> first = MeshBlock(meshes, triangles, 0x002, vertices);
    // The second block has 3 meshes, so the reference's start mesh 2 is its last one. Its size
    // differs from the first block's, and adding the wrong block's mesh count would show.
    std::vector<uint8_t> second = MeshBlock(std::vector<MeshHeader>(3), triangles, 0x002, vertices);
    std::vector<uint8_t> ref = MeshRef(NameHash("b.lod0.two"), 10, 4, 30, 6, 2, 1);
    // Both parts name "shared.3db" and so read the same reference bytes. If rebasing wrote into
    // those bytes, the second part would be shifted twice, to mesh 12, vertex 810 and index 1830.
    Node root = Folder(
        "\\",
        {Folder("VMeshLibrary", {Folder("b.lod0.one", {Leaf("VMeshData", first)}),
                                 Folder("b.lod0.two", {Leaf("VMeshData", second)})}),
         Folder("Cmpnd",
                {Folder("Root", {TextLeaf("Object name", "Root"), TextLeaf("File name", "shared.3db")}),
                 Folder("Part_B", {TextLeaf("Object name", "B"), TextLeaf("File name", "shared.3db")})}),
         Folder("shared.3db", {Folder("VMeshPart", {Leaf("VMeshRef", ref)})})});
    LoadEnv env;
    CMPDocument d;
    env.Load(d, env.WriteFile("b.cmp", root));
    ASSERT_EQ(d.parts.GetSize(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(d.parts[i].nStartMesh, 7u);
        EXPECT_EQ(d.parts[i].nStartVertex, 410u);
        EXPECT_EQ(d.parts[i].nStartIndex, 930u);
        EXPECT_EQ(d.parts[i].nMeshCount, 1u);
    }
    // the file's bytes are as stored
    EXPECT_EQ(d.parts[0].pRefData[8], 10);
    // Bytes 8 and 12 begin the stored start vertex and start index. Rebased values would show
    // here, as the low bytes of 410 and 930 are 154 and 162.
    EXPECT_EQ(d.parts[0].pRefData[12], 30);
}

// The stored start and the block size each fit 16 bits, but their sum does not: 40000 + 30000 =
// 70000, which would wrap to 4464 in a uint16_t.
TEST(DecodeParts, StartPositionsPast65535DoNotWrap) {
    std::vector<Vertex> many(40000);
    // One block serves for both library entries; they differ by name alone, and the reference
    // picks the second by the hash of its name.
    std::vector<uint8_t> block = MeshBlock({{0, 0, 0, 3}}, {{0, 1, 2}}, 0x002, many);
    std::vector<uint8_t> ref = MeshRef(NameHash("c.lod0.2"), 30000, 3, 0, 3, 0, 1);
    Node root = Folder("\\", {Folder("VMeshLibrary", {Folder("c.lod0.1", {Leaf("VMeshData", block)}),
                                                      Folder("c.lod0.2", {Leaf("VMeshData", block)})}),
                              Folder("VMeshPart", {Leaf("VMeshRef", ref)})});
    LoadEnv env;
    CMPDocument d;
    env.Load(d, env.WriteFile("c.3db", root));
    ASSERT_EQ(d.parts.GetSize(), 1);
    EXPECT_EQ(d.parts[0].nStartVertex, 70000u);
}

TEST(DecodeParts, AnEmptyLevelFolderBeforeTheRealOneIsPassedOver) {
    // A damage model of the game: an empty "MultiLevel\Level0" in a folder before the part's real one.
    LoadEnv env;
    ShipFixture s = Ship({{"", "", 0, 0, {}}});
    s.single = true;
    Node root = ShipModel(s);
    // The empty folder goes in right after the first child, to be met before the real level.
    // Appended at the end it would come too late to test anything.
    root.children.insert(root.children.begin() + 1,
                         Folder("engine01.3db", {Folder("MultiLevel", {Folder("Level0")})}));
    CMPDocument d;
    ASSERT_TRUE(env.Load(d, env.WriteFile("dmg.3db", root)));
    ASSERT_EQ(d.parts.GetSize(), 1);
    EXPECT_EQ(d.parts[0].nMeshCount, 1u);
}

TEST(DecodeParts, PartsWithoutFileNodeOrDecodedBlockAreSkipped) {
    LoadEnv env;
    ShipFixture s = Ship({{"Root", "s_main.3db", 0, 0, {}}, {"Gone", "s_gone.3db", 0, 1, {}}});
    // The part list still names "s_gone.3db" after its node is erased. Such a part must be left
    // out whole, not kept as an entry without meshes.
    Node root = ShipModel(s);
    // remove the second part's file node
    root.children.erase(std::remove_if(root.children.begin(), root.children.end(),
                                       [](const Node& n) { return n.name == "s_gone.3db"; }),
                        root.children.end());
    CMPDocument d;
    env.Load(d, env.WriteFile("s.cmp", root));
    ASSERT_EQ(d.parts.GetSize(), 1);
    EXPECT_STREQ(d.parts[0].szFileName, "s_main.3db");
}

// Two sub-models whose names hold one another: a part's file name takes the node of that name (in any
// case) wherever it stands, and the first node holding the name only where no node has it.
TEST(DecodeParts, AFileNameTakesTheNodeOfThatNameBeforeOneThatHoldsIt) {
    struct Case {
        const char* what;
        std::vector<std::string> folders; // the sub-model folders in file order
        std::string snowFileName;         // what the snow part's "File name" says
        int snowFolder;                   // the folder whose mesh and hardpoint the snow part takes
    };
    // "dirty_snow.3db" contains "snow.3db", so a search by substring alone would take folder 0 in
    // the first and third case. In the last case no node is called "snow", and the first one
    // containing it, folder 0, is right.
    const Case cases[] = {
        {"the longer name first", {"dirty_snow.3db", "snow.3db"}, "snow.3db", 1},
        {"the shorter name first", {"snow.3db", "dirty_snow.3db"}, "snow.3db", 0},
        {"another case", {"dirty_snow.3db", "snow.3db"}, "SNOW.3db", 1},
        {"no node of the name", {"dirty_snow.3db", "snow.3db"}, "snow", 0},
    };
    const std::array<float, 9> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ShipPart> parts;
        for (size_t k = 0; k < c.folders.size(); ++k) {
            const std::string hardpoint = "Hp" + std::to_string(k);
            // The hardpoint's digit is its folder's index, which lets the checks below tell from a
            // loaded hardpoint which folder it came from.
            parts.push_back({k == 0 ? "Root" : "Other", c.folders[k], 0, float(10 * k),
                             {Folder("Fixed", {Hardpoint(hardpoint, identity, {0, 0, 0})})}});
        }
        Node root = ShipModel(Ship(parts));
        const int snowPart = c.folders[0] == "snow.3db" ? 0 : 1;
        Node& entry = *root.Child("Cmpnd")->Child(snowPart == 0 ? "Root" : "Part_Other");
        // The file name is replaced after the tree is built, so the sub-model folders keep their
        // names and only the part's entry changes. Taking the data from TextLeaf keeps the text
        // encoded as the fixture does it.
        entry.Child("File name")->data = TextLeaf("File name", c.snowFileName).data;
        LoadEnv env;
        CMPDocument d;
        ASSERT_TRUE(env.Load(d, env.WriteFile("s.cmp", root)));
        ASSERT_EQ(d.parts.GetSize(), 2);
        // The parts keep the fixture's order (its root part is first); part k's folder is k but the snow part's.
        int folderOf[2] = {0, 1};
        // In the last case this gives {0, 0}: both parts share folder 0, its hardpoint goes to
        // part 0, and folder 1's is not loaded, leaving one hardpoint in place of two.
        folderOf[snowPart] = c.snowFolder;
        EXPECT_STREQ(d.parts[snowPart].szFileName, c.snowFileName.c_str());
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(d.parts[k].nStartMesh, uint32_t(folderOf[k])) << k;
        // A folder's hardpoint belongs to the first part of that folder; a folder of no part gives none.
        ASSERT_EQ(d.hardpoints.GetSize(), folderOf[0] == folderOf[1] ? 1 : 2);
        for (const HPNode& h : d.hardpoints) {
            // Loaded names carry a two-character prefix, as in "! Hp0", so the digit stands at
            // index 4.
            const int folder = h.szName[4] - '0';
            EXPECT_EQ(h.nPart, folderOf[0] == folder ? 0 : 1) << h.szName;
        }
    }
}

// A mesh reference nested deeper than the search follows imported nothing without a word: a warning says
// why the part has no meshes. One within reach loads.
TEST(DecodeParts, AMeshReferenceNestedTooDeepIsToldOf) {
    // The failing depth is derived from kMaxFindDepth and stays out of reach if that limit is
    // raised; the depth of 8 has to remain below it.
    const struct {
        int depth; // folders between the level's folder and "VMeshPart"
        bool found;
    } cases[] = {{8, true}, {kMaxFindDepth + 20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        Node part = Folder("VMeshPart", {Leaf("VMeshRef", MeshRef(NameHash("d.lod0-112.vms"), 0, 4, 0, 6, 0, 1))});
        // Wraps from the inside out: each round makes the tree so far the only child of a new
        // folder, adding one level.
        for (int k = 0; k < c.depth; ++k)
            part = Folder("f" + std::to_string(k), {part});
        const Node root = Folder("\\", {Folder("VMeshLibrary", {Folder("d.lod0-112.vms",
                                                                        {Leaf("VMeshData", QuadBlock(0))})}),
                                         Folder("MultiLevel", {Folder("Level0", {part})})});
        LoadEnv env;
        // The case out of reach has a part without meshes and must still load, or there would be
        // no document whose warnings can be read.
        env.options.acceptPartialModels = true;
        CMPDocument d;
        ASSERT_TRUE(env.Load(d, env.WriteFile("d.3db", root)));
        ASSERT_EQ(d.parts.GetSize(), 1);
        EXPECT_EQ(d.parts[0].nMeshCount, c.found ? 1u : 0u);
        bool told = false;
        for (const LoadWarning& w : d.warnings)
            told = told || DescribeWarning(w).find("nest deeper than") != std::string::npos;
        // Checked both ways: the warning has to be absent when the reference was found.
        EXPECT_EQ(told, !c.found);
    }
}

TEST(DecodeConstraints, ChildrenGetTheirTransformsAndParents) {
    LoadEnv env;
    ShipFixture s = Ship({{"Root", "s_main.3db", 0, 0, {}},
                          {"Mid", "s_mid.3db", 0, 1, {}},
                          {"Tip", "s_tip.3db", 0, 2, {}},
                          {"Loose", "s_loose.3db", 0, 3, {}}});
    // Each entry gives kind, parent, child, shift and, if present, rotation. The first names a
    // child that no part has and must change nothing; its shift of 9 would stand out if it landed
    // on a part.
    s.constraints = {{"Fix", "Root", "Nobody", {9, 9, 9}},
                     {"Fix", "Root", "Mid", {1, 0, 0}},
                     {"Rev", "mid", "TIP", {0, 2, 0}, {0, -1, 0, 1, 0, 0, 0, 0, 1}},
                     {"Sphere", "Root", "Loose", {0, 0, 3}, {0, 0, 1, 0, 1, 0, -1, 0, 0}}};
    CMPDocument d;
    env.Load(d, env.WriteFile("s.cmp", ShipModel(s)));
    ASSERT_EQ(d.parts.GetSize(), 4);
    const VMeshRef& root = d.parts[0];
    const VMeshRef& mid = d.parts[1];
    const VMeshRef& tip = d.parts[2];
    const VMeshRef& loose = d.parts[3];
    EXPECT_EQ(root.pParent, nullptr);
    EXPECT_EQ(mid.pParent, &d.parts[0]);
    EXPECT_EQ(tip.pParent, &d.parts[1]); // names match without regard to case
    EXPECT_EQ(loose.pParent, &d.parts[0]);
    EXPECT_EQ(Translation(mid.fMatrix), (std::array<float, 3>{1, 0, 0}));
    // The nine rotation values fill the first three columns row by row: value 1 goes to element 1,
    // value 3 to element 4, value 6 to element 8.
    EXPECT_EQ(tip.fMatrix[1], -1.0f);
    EXPECT_EQ(tip.fMatrix[4], 1.0f);
    // Sphere records are 212 bytes with the rotation at 152
    EXPECT_EQ(loose.fMatrix[2], 1.0f);
    EXPECT_EQ(loose.fMatrix[8], -1.0f);
    EXPECT_EQ(Translation(loose.fMatrix), (std::array<float, 3>{0, 0, 3}));

    // fMatrix is relative to the parent; ComposePartMatrix multiplies up the chain. Mid is not
    // turned, so the shifts of Tip and Mid simply add: (0, 2, 0) + (1, 0, 0) = (1, 2, 0). Tip's
    // own rotation does not move its origin.
    float w[16];
    ComposePartMatrix(d, 2, w);
    EXPECT_EQ(Translation(w), (std::array<float, 3>{1, 2, 0}));
    ComposePartMatrix(d, 0, w);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(w[i], (i % 5 == 0) ? 1.0f : 0.0f);
    // Index 4 is one past the last of the four parts; it must throw before anything is read from
    // the array.
    EXPECT_THROW(ComposePartMatrix(d, 4, w), CInvalidArgException);
}

TEST(DecodeConstraints, ChainOfTranslationsAddsUpAndLoopsEnd) {
    LoadEnv env;
    ShipFixture s =
        Ship({{"Root", "s_a.3db", 0, 0, {}}, {"B", "s_b.3db", 0, 0, {}}, {"C", "s_c.3db", 0, 0, {}}});
    // "X" is no part, yet Root still takes the shift of that record: it supplies the 1 in (1, 10,
    // 100).
    s.constraints = {
        {"Fix", "Root", "B", {0, 10, 0}}, {"Fix", "B", "C", {0, 0, 100}}, {"Fix", "X", "Root", {1, 0, 0}}};
    CMPDocument d;
    env.Load(d, env.WriteFile("s.cmp", ShipModel(s)));
    float w[16];
    ComposePartMatrix(d, 2, w);
    EXPECT_EQ(Translation(w), (std::array<float, 3>{1, 10, 100}));
    // a cycle of parents: Root -> C -> B -> Root
    d.parts[0].pParent = &d.parts[2];
    // With a cycle there is no right matrix to compare with. What counts is that the walk ends and
    // the result is finite.
    ComposePartMatrix(d, 2, w);
    EXPECT_TRUE(std::isfinite(w[3]));
    // a parent of the same name hash ends the walk after it
    d.parts[0].pParent = &d.parts[0];
    // Root is applied once and then, being its own parent, stops the walk. A second round would
    // give x = 2.
    ComposePartMatrix(d, 1, w);
    EXPECT_EQ(Translation(w), (std::array<float, 3>{1, 10, 0}));
}

// The transfer and the converter take every part's transform from ComposePartMatrices: it must give each
// part exactly what ComposePartMatrix gives (the host receives the same floats), in work linear in the
// parts, whatever the parent links.
TEST(ComposePartMatrices, EachPartAsComposePartMatrixInLinearWork) {
    struct Case {
        const char* what;
        int parts;
        std::function<int(int)> parent; // of each part, -1 for none
        std::function<uint32_t(int)> hash;
    };
    // Starting from 1 gives every part a hash of its own, none of them 0, so equal hashes cannot
    // end a walk early unless a part is its own parent.
    const auto distinct = [](int i) { return uint32_t(i + 1); };
    // In the tree, (0 - 1) / 3 truncates to 0, making part 0 its own parent. In the first loop
    // part 0 hangs under 39, and part 119 enters it through 79 and 39. The second loop runs 10,
    // 89, 88 and so on down to 10. In the last case hashes change at parts 20, 40 and 60, so most
    // parts share their parent's hash.
    const Case cases[] = {
        {"a chain longer than the walk multiplies step by step", 200, [](int i) { return i - 1; }, distinct},
        {"a tree", 300, [](int i) { return (i - 1) / 3; }, distinct},
        {"a loop of 40 with tails into it", 120, [](int i) { return i < 40 ? (i + 39) % 40 : i - 40; },
         distinct},
        {"a loop through the last parts", 90, [](int i) { return i == 10 ? 89 : i - 1; }, distinct},
        {"own parents", 50, [](int i) { return i % 7 == 0 ? i : i - 1; }, distinct},
        {"parents named as their parent", 80, [](int i) { return i - 1; },
         [](int i) { return uint32_t(i / 20); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMPDocument d;
        for (int i = 0; i < c.parts; ++i) {
            VMeshRef ref;
            ref.nNameHash = c.hash(i);
            // A turn about an axis of its own and a shift: products of them round differently by order.
            const float a = 0.1f + 0.013f * float(i), ca = std::cos(a), sa = std::sin(a);
            // The upper 3x3 is a pure rotation (0.8 and 0.6 satisfy 0.64 + 0.36 = 1), so long
            // chains of products neither blow up nor shrink to zero, and the finite check below
            // stays meaningful.
            const float m[16] = {
                ca,         -sa,        0,    0.3f * float(i % 5), sa * 0.8f, ca * 0.8f, 0.6f, 1.7f,
                -sa * 0.6f, -ca * 0.6f, 0.8f, -0.1f * float(i),    0,         0,         0,    1};
            std::memcpy(ref.fMatrix, m, sizeof m);
            d.parts.Add(ref);
        }
        // Parents are linked in a second pass because pParent is the address of an element: a
        // parent may have a higher index than its child, and adding parts could move elements
        // whose address was already taken.
        for (int i = 0; i < c.parts; ++i) {
            const int parent = c.parent(i);
            d.parts[i].pParent = parent >= 0 ? &d.parts[parent] : nullptr;
        }
        // The counter adds up across calls, so it is cleared right before the call measured and
        // read before the one-part calls below add their own work.
        fw::ResetWork();
        const std::vector<std::array<float, 16>> all = ComposePartMatrices(d);
        // Walking each part of the 200-part chain to its root separately would take 0 + 1 + ... +
        // 199 = 19900 multiplications, well over the 8000 allowed here.
        EXPECT_LE(fw::WorkDone(fw::Work::MatricesMultiplied), uint64_t(40 * c.parts));
        ASSERT_EQ(all.size(), size_t(c.parts));
        for (int i = 0; i < c.parts; ++i) {
            float one[16];
            ComposePartMatrix(d, i, one);
            // Compares bits, not values within a tolerance: even a different order of multiplying,
            // equal in exact arithmetic, would fail.
            EXPECT_EQ(std::memcmp(one, all[size_t(i)].data(), sizeof one), 0) << "part " << i;
            for (float f : one)
                ASSERT_TRUE(std::isfinite(f)) << "part " << i;
        }
    }
}

TEST(DecodeConstraints, RootFileNamePrefixZeroesTheOriginAndUnknownKindsKeepTheSize) {
    LoadEnv env;
    ShipFixture s = Ship({{"Root", "s_main.3db", 0, 0, {}},
                          {"S_MAIN.3DB_turret", "s_t.3db", 0, 0, {}},
                          {"Arm", "s_arm.3db", 0, 0, {}}});
    // The child's name begins with the root's file name, case aside. Its shift of (5, 5, 5) must
    // come out as zero while its rotation is kept.
    s.constraints = {{"Rev", "Root", "S_MAIN.3DB_turret", {5, 5, 5}, {0, 1, 0, 1, 0, 0, 0, 0, 1}}};
    Node root = ShipModel(s);
    // a kind of another name after "Rev" is read with 208-byte records
    root.Child("Cmpnd")->Child("Cons")->Add(
        Leaf("Custom", ConstraintRecord("Root", "Arm", {0, 7, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 208, 152)));
    CMPDocument d;
    env.Load(d, env.WriteFile("s.cmp", root));
    ASSERT_EQ(d.parts.GetSize(), 3);
    EXPECT_EQ(Translation(d.parts[1].fMatrix), (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(d.parts[1].fMatrix[1], 1.0f);
    // The right shift shows that the record was split at the right size; another size would read
    // names and floats from the wrong offsets.
    EXPECT_EQ(Translation(d.parts[2].fMatrix), (std::array<float, 3>{0, 7, 0}));
}

TEST(DecodeHardpoints, NamesFramesAndLimits) {
    const float pi = 3.14159265f;
    std::array<float, 9> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    LoadEnv env;
    // Has an orientation but no position leaf; the missing shift must read as zero with the
    // rotation still applied.
    Node noPosition =
        Folder("HpNoPos", {Leaf("Orientation", Bytes().Floats({0, 1, 0, 1, 0, 0, 0, 0, 1}).bytes)});
    ShipFixture s =
        Ship({{"Root", "s_main.3db", 0, 0, {}},
              {"Gun",
               "s_gun.3db",
               0,
               0,
               {Folder("Fixed", {Hardpoint("HpGun1", identity, {1, 2, 3}), noPosition}),
                Folder("REVOLUTE", {Hardpoint("HpTurret", identity, {0, 0, 0}, true, pi / 4, -pi / 4),
                                    Hardpoint("HpHalf", identity, {0, 0, 0}, true, pi / 2, 0)}),
                Folder("Empty")}}});
    CMPDocument d;
    env.Load(d, env.WriteFile("s.cmp", ShipModel(s)));
    // Hardpoints come in file order: HpGun1, HpNoPos, HpTurret, HpHalf. The upper-case "REVOLUTE"
    // folder is recognised and the empty folder adds none.
    ASSERT_EQ(d.hardpoints.GetSize(), 4);
    const HPNode& gun = d.hardpoints[0];
    // The prefix encodes the kind: "! " is a fixed and "!*" a revolute hardpoint of a compound
    // model; a single model's fixed ones get "* ".
    EXPECT_STREQ(gun.szName, "! HpGun1");
    EXPECT_EQ(gun.nPart, 1);
    EXPECT_FALSE(gun.bRevolute);
    EXPECT_EQ(gun.nMax, 0);
    const float expected[16] = {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(gun.fMatrix[i], expected[i]) << i;
    const HPNode& noPos = d.hardpoints[1];
    EXPECT_EQ(noPos.fMatrix[1], 1.0f);
    EXPECT_EQ(noPos.fMatrix[3], 0.0f);
    EXPECT_EQ(noPos.fMatrix[15], 1.0f);
    EXPECT_STREQ(d.hardpoints[2].szName, "!*HpTurret");
    EXPECT_TRUE(d.hardpoints[2].bRevolute);
    // The limits in degrees are whole numbers and may lie one below the angle: a quarter of pi
    // gives 44, half of pi 89. Code that needs the exact limit has to use the radians fields.
    EXPECT_EQ(d.hardpoints[2].nMax, 44);
    EXPECT_EQ(d.hardpoints[2].nMin, -44);
    EXPECT_EQ(d.hardpoints[3].nMax, 89);
    // The file's values as well: radians and the axis leaf.
    EXPECT_EQ(d.hardpoints[2].fMaxRadians, pi / 4);
    EXPECT_EQ(d.hardpoints[2].fMinRadians, -pi / 4);
    EXPECT_EQ(d.hardpoints[3].fMaxRadians, pi / 2);
    EXPECT_EQ(std::vector<float>(d.hardpoints[2].fAxis, d.hardpoints[2].fAxis + 3),
              (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(std::vector<float>(gun.fAxis, gun.fAxis + 3), (std::vector<float>{0, 0, 0})); // fixed: none
}

TEST(DecodeHardpoints, RevoluteAxisAsStoredOrUpWithoutTheLeaf) {
    const std::array<float, 9> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Node tilted = Hardpoint("HpTilted", identity, {0, 0, 0}, true, 1, -1);
    // Overwrites the fixture's axis with a slanted unit vector, so that a decoder that always
    // returned the default (0, 1, 0) would fail.
    tilted.Child("Axis")->data = Bytes().Floats({0.6f, 0, 0.8f}).bytes;
    // Built by hand since it must have limits but no "Axis" leaf; the axis then falls back to (0,
    // 1, 0) and the limits are still read.
    Node noAxis = Folder("HpNoAxis", {utfw::FloatsLeaf("Max", {0.5f}), utfw::FloatsLeaf("Min", {-0.5f})});
    LoadEnv env;
    CMPDocument d;
    env.Load(d, env.WriteFile(
                    "s.cmp",
                    ShipModel(Ship({{"Root", "s_main.3db", 0, 0, {Folder("Revolute", {tilted, noAxis})}}}))));
    ASSERT_EQ(d.hardpoints.GetSize(), 2);
    EXPECT_EQ(std::vector<float>(d.hardpoints[0].fAxis, d.hardpoints[0].fAxis + 3),
              (std::vector<float>{0.6f, 0, 0.8f}));
    EXPECT_EQ(std::vector<float>(d.hardpoints[1].fAxis, d.hardpoints[1].fAxis + 3),
              (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(d.hardpoints[1].fMaxRadians, 0.5f);
    EXPECT_EQ(d.hardpoints[1].fMinRadians, -0.5f);
}

TEST(DecodeHardpoints, SingleModelPrefixAndLongNames) {
    LoadEnv env;
    std::array<float, 9> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ShipFixture s = Ship(
        {{"",
          "",
          0,
          0,
          {Folder("Fixed", {Hardpoint(std::string(40, 'h'), identity, {0, 0, 0}), Folder("HpLeafless")})}}});
    s.single = true;
    CMPDocument d;
    env.Load(d, env.WriteFile("s.3db", ShipModel(s)));
    ASSERT_EQ(d.hardpoints.GetSize(), 2);
    // The display name is cut to 31 characters: the two of the prefix and 29 of the 40 letters.
    EXPECT_EQ(std::string(d.hardpoints[0].szName), "* " + std::string(29, 'h'));
    ASSERT_EQ(d.hardpointNodes.size(), 2u); // the node keeps the whole name
    // hardpointNodes runs parallel to hardpoints and holds indices into the document's nodes, so
    // the full name is found through it when the display name was cut.
    EXPECT_EQ(std::string((*d.nodes)[size_t(d.hardpointNodes[0])].name), std::string(40, 'h'));
    EXPECT_STREQ(d.hardpoints[1].szName, "* HpLeafless");
    EXPECT_EQ(d.hardpoints[1].fMatrix[0], 1.0f); // identity for what is missing
}
