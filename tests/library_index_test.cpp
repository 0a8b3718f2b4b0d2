#include "fw/file_system.h"
#include "fw/file_write.h"
#include "materials/library_index.h"
#include "materials/materials.h"
#include "model/model_loading.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"
#include "utf/node_path.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using namespace utfw;
using namespace fixtures;

namespace {

// The model names its materials only by the hashes in its mesh headers and carries no library, so
// each material has to come from the files around it. All the meshes share one triangle.
Node ModelUsing(const std::vector<std::string>& materials) {
    std::vector<MeshHeader> meshes;
    for (const std::string& m : materials)
        meshes.push_back({NameHash(m.c_str()), 0, 2, 3});
    std::vector<Vertex> v(3);
    return Folder(
        "\\",
        {Folder("VMeshLibrary",
                {Folder("m.lod0.vms", {Leaf("VMeshData", MeshBlock(meshes, {{0, 1, 2}}, 0x112, v))})})});
}

// What a load made of its materials, field by field.
std::string Describe(const CMPDocument& d) {
    std::string text;
    for (const CMPMaterial& m : d.materials) {
        text += m.strName + "|" + m.strType + "|" + m.strDiffuseTexture + "|" + m.strEmissiveTexture + "|" +
                std::to_string(m.bDecoded);
        // std::to_string prints six decimals, so two colours that differ by less than that can
        // compare as equal here.
        for (float c : m.fDiffuse)
            text += " " + std::to_string(c);
        text += "\n";
    }
    // The counts are part of the text so that two loads also differ when one of them found fewer
    // materials.
    return text + "found " + std::to_string(d.materialsFound) + " of " + std::to_string(d.materialsWanted);
}

// Takes the stamp from the file as it is now, to ask the index for its present state. EXPECT is
// used because the ASSERT macros cannot stand in a function that returns a value.
LibraryIndex::Stamp StampOfFile(const std::string& path) {
    fw::FileStatus status;
    EXPECT_TRUE(fw::GetFileStatus(path, status)) << path;
    return LibraryIndex::StampOf(status);
}

} // namespace

namespace {

// Contents with ids alone: hasRecords stays false, which means that the materials themselves are
// not kept, not that the file has none.
LibraryIndex::Contents Ids(std::vector<uint32_t> ids) {
    LibraryIndex::Contents contents;
    contents.ids = std::move(ids);
    return contents;
}

} // namespace

TEST(LibraryIndex, KeepsItsEntriesThroughItsFileAndPassesOverWhatIsNoEntry) {
    LibraryIndex index;
    index.Record("/game/DATA/a.mat", {10, 20, 30}, Ids({0x1B4B96E1u, 7}));
    index.Record("/game/DATA/with space.mat", {0, -1, 0}, Ids({}));
    index.Record("bad\nkey", {1, 1, 1}, Ids({1})); // would break the format: not kept
    LibraryIndex::Contents withMaterials = Ids({0x1B4B96E1u});
    withMaterials.hasRecords = true;
    MaterialRecord r;
    r.id = 0x1B4B96E1u;
    // The space and the percent sign matter to the text form itself: spaces separate the fields of
    // a record and the percent sign starts an escape.
    r.name = "metal 03%";
    r.type = "DcDt";
    // Values that a careless number format would lose: the sign of a zero, a fraction with no
    // exact binary form, and the smallest float above zero.
    r.diffuse[0] = -0.0f;
    r.diffuse[1] = 0.1f;
    r.opacity = std::numeric_limits<float>::denorm_min();
    r.diffuseName = "";
    // The tab in the first name and the empty second name must both survive. If the empty one were
    // dropped, the list would come back shorter.
    r.emissiveNames = {"glow\tname", ""};
    r.emissiveFiles = {"glow_name.DDS", ""};
    withMaterials.records = {r, MaterialRecord()};
    index.Record("/game/DATA/b.mat", {5, 6, 7}, withMaterials);
    const std::string text = index.Serialise();

    LibraryIndex copy;
    copy.Parse(text.data(), text.size());
    LibraryIndex::Contents found;
    ASSERT_TRUE(copy.Find("/game/DATA/a.mat", {10, 20, 30}, found));
    EXPECT_EQ(found.ids, (std::vector<uint32_t>{0x1B4B96E1u, 7}));
    EXPECT_FALSE(found.hasRecords);
    // The path alone is not enough: one differing number in the stamp, 31 for 30, makes the entry
    // count as absent.
    EXPECT_FALSE(copy.Find("/game/DATA/a.mat", {10, 20, 31}, found)); // another state of the file
    EXPECT_TRUE(copy.Find("/game/DATA/with space.mat", {0, -1, 0}, found));
    EXPECT_TRUE(found.ids.empty());
    ASSERT_TRUE(copy.Find("/game/DATA/b.mat", {5, 6, 7}, found));
    ASSERT_TRUE(found.hasRecords);
    ASSERT_EQ(found.records.size(), 2u);
    const MaterialRecord& back = found.records[0];
    EXPECT_EQ(back.name, r.name);
    EXPECT_EQ(back.type, r.type);
    // A plain comparison would accept 0.0f for -0.0f, so the sign bit is looked at directly.
    EXPECT_TRUE(std::signbit(back.diffuse[0]));
    EXPECT_EQ(back.diffuse[1], 0.1f);
    EXPECT_EQ(back.opacity, r.opacity);
    EXPECT_EQ(back.emissiveNames, r.emissiveNames);
    EXPECT_EQ(back.emissiveFiles, r.emissiveFiles);
    // Four calls of Record, but the key with the line break was refused.
    EXPECT_EQ(copy.size(), 3u);
    EXPECT_EQ(copy.Serialise(), text);

    // An entry line is the stamp's three numbers, the count of ids, the ids in hexadecimal, a tab
    // and the key. `1 2 3 1 0000000a`, tab, `k` is thus file k with stamp {1, 2, 3} and the single
    // id 10.
    const std::string header = "FLImport library index 1\n";
    const struct {
        const char* what;
        std::string text;
        size_t entries;
    } cases[] = {
        {"another format", "FLImport library index 2\n1 2 3 0\tk\n", 0},
        {"no header", "1 2 3 0\tk\n", 0},
        {"empty", "", 0},
        {"good line", header + "1 2 3 1 0000000a\tk\n", 1},
        {"no key", header + "1 2 3 1 0000000a\n", 0},
        {"fewer ids than counted", header + "1 2 3 2 0000000a\tk\n", 0},
        {"a huge count", header + "1 2 3 99999999999 0a\tk\n", 0},
        {"not numbers", header + "x 2 3 0\tk\n", 0},
        {"cut in the middle", header + "1 2 3 1 0000", 0},
        {"bad line between good ones", header + "1 2 3 0\ta\n##\n1 2 3 0\tb", 2},
    };
    // A bad line costs only itself: in the last case the entries a and b on either side of ## are
    // kept, b even without a line end.
    for (const auto& c : cases) {
        LibraryIndex parsed;
        parsed.Parse(c.text.data(), c.text.size());
        EXPECT_EQ(parsed.size(), c.entries) << c.what;
    }

    // A list of materials that is cut or damaged keeps none; the entry's ids stay.
    const std::string entry = header + "1 2 3 1 0000000a\tk\n";
    // One record line: the id, then the name and the type, each led by = so that an empty string
    // is still a field, then 17 floats as the hexadecimal of their bits (3f800000 is 1.0), and the
    // texture names.
    const std::string good =
        "R 0000000a =a = 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
        "00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000 "
        "3f800000 = = 0\n";
    // The number after M is the count of R lines that must follow. The case that is a float short
    // cuts the line before 3f800000 and so leaves 16 of the 17 floats.
    const struct {
        const char* what;
        std::string list;
        bool kept;
    } lists[] = {
        {"whole", "M 1\n" + good, true},
        {"fewer than declared", "M 2\n" + good, false},
        {"a float short", "M 1\n" + good.substr(0, good.find("3f800000")) + "= = 0\n", false},
        {"bad escape", "M 1\nR 0000000a =%G1" + good.substr(good.find(" = 0000")), false},
        {"two lists", "M 1\n" + good + "M 1\n" + good, false},
        {"a huge count", "M 99999999999\n" + good, false},
    };
    // The same good entry stands before every list, so Find has to succeed each time and only
    // hasRecords and the records may differ.
    for (const auto& c : lists) {
        LibraryIndex parsed;
        const std::string text = entry + c.list;
        parsed.Parse(text.data(), text.size());
        LibraryIndex::Contents contents;
        ASSERT_TRUE(parsed.Find("k", {1, 2, 3}, contents)) << c.what;
        EXPECT_EQ(contents.hasRecords, c.kept) << c.what;
        EXPECT_EQ(contents.records.size(), c.kept ? 1u : 0u) << c.what;
    }
}

TEST(LibraryIndex, TheFileIsWrittenWhenChangedAndAnUnreadableOneIsAnEmptyIndex) {
    testpaths::ScratchFolder scratch;
    const std::string file = fw::JoinPath(fw::JoinPath(scratch.path(), "cache"), "library-index");
    {
        // The constructor reads the file, and one that does not exist yet gives an empty index,
        // not an error.
        LibraryIndex index(file); // no file yet
        EXPECT_EQ(index.size(), 0u);
        index.Record("k", {1, 2, 3}, Ids({5}));
        EXPECT_TRUE(index.SaveIfChanged());
    }
    LibraryIndex again(file);
    LibraryIndex::Contents found;
    EXPECT_TRUE(again.Find("k", {1, 2, 3}, found));
    // These bytes do not start with the index's header line, so nothing of the file is taken and
    // the index starts empty again.
    testpaths::WriteBytes(file, std::vector<uint8_t>{'U', 'T', 'F', ' ', 0, 1});
    EXPECT_EQ(LibraryIndex(file).size(), 0u);
}

// A save drops what fell out of use and is gone, after pruneAfterSaves saves without a use; what a run
// uses stays without its path being looked at, and what still exists stays.
TEST(LibraryIndex, SavesDropEntriesOutOfUseWhosePathsAreGone) {
    testpaths::ScratchFolder scratch;
    const std::string file = fw::JoinPath(scratch.path(), "library-index");
    const auto at = [&](const char* name) { return fw::JoinPath(scratch.path(), name); };
    ASSERT_TRUE(fw::CreateFolderTree(at("gone")));
    ASSERT_TRUE(fw::CreateFolderTree(at("kept")));
    testpaths::WriteBytes(fw::JoinPath(at("gone"), "a.mat"), std::vector<uint8_t>{1});
    testpaths::WriteBytes(fw::JoinPath(at("kept"), "b.mat"), std::vector<uint8_t>{1});
    struct Case {
        std::string key;
        bool listing;
        bool inUse;        // looked up by every run
        size_t keptSaves; // the runs after the first it stays through
    };
    constexpr size_t kSaves = 5, kAfter = 2;
    // Used by the first run, the deleted folder's entries go at the kAfter-th save without a use.
    const std::vector<Case> cases = {
        {at("gone"), true, false, kAfter - 1},
        {fw::JoinPath(at("gone"), "a.mat"), false, false, kAfter - 1},
        {at("kept"), true, false, kSaves},
        {fw::JoinPath(at("kept"), "b.mat"), false, false, kSaves},
        {at("missing but in use"), false, true, kSaves},
        {at("missing folder in use"), true, true, kSaves},
    };
    const LibraryIndex::Stamp stamp{1, 2, 3};
    {
        LibraryIndex first(file);
        for (const Case& c : cases) {
            if (c.listing)
                first.RecordListing(c.key, stamp, {{"a.mat", false, false}});
            else
                first.Record(c.key, stamp, Ids({7}));
        }
        EXPECT_TRUE(first.SaveIfChanged());
    }
    fw::RemoveTree(at("gone"));
    ASSERT_FALSE(fw::FolderExists(at("gone")));
    for (size_t save = 1; save <= kSaves; ++save) {
        {
            LibraryIndex run(file);
            run.pruneAfterSaves = kAfter;
            EXPECT_EQ(run.saves(), save);
            LibraryIndex::Contents contents;
            std::vector<fw::FolderEntry> entries;
            for (const Case& c : cases) {
                if (c.inUse) {
                    EXPECT_TRUE(c.listing ? run.FindListing(c.key, stamp, entries) : run.Find(c.key, stamp, contents));
                }
            }
            run.Record(at(("new " + std::to_string(save)).c_str()), stamp, Ids({1})); // a change to save
            EXPECT_TRUE(run.SaveIfChanged());
        }
        const LibraryIndex saved(file); // looked up here without a save
        for (const Case& c : cases) {
            LibraryIndex::Contents contents;
            std::vector<fw::FolderEntry> entries;
            const bool found =
                c.listing ? saved.FindListing(c.key, stamp, entries) : saved.Find(c.key, stamp, contents);
            EXPECT_EQ(found, save <= c.keptSaves) << c.key << " after run " << save;
        }
    }
    // A run's own new entry for a path that never existed goes the same way.
    EXPECT_FALSE(LibraryIndex(file).Find(at("new 1"), stamp).get());
    EXPECT_TRUE(LibraryIndex(file).Find(at("new 5"), stamp).get());
    // The text of version 1 (no use counts) still reads.
    const std::string version1 = "FLImport library index 1\n1 2 3 1 00000005\tk\n";
    LibraryIndex old;
    old.Parse(version1.data(), version1.size());
    LibraryIndex::Contents contents;
    ASSERT_TRUE(old.Find("k", stamp, contents));
    EXPECT_EQ(contents.ids, std::vector<uint32_t>{5});
}

TEST(LibraryIndex, SearchPassesOverUnchangedFilesWithoutWantedMaterialsAndFindsTheSame) {
    LoadEnv env;
    // DATA/SHIPS/X/ship.3db uses A and B; X/other.mat holds only Z, SHIPS/shared.mat holds A and B.
    const std::string other = env.WriteFile("SHIPS/X/other.mat", Folder("\\", {MaterialLibrary({{"Z"}})}));
    const std::string shared =
        env.WriteFile("SHIPS/shared.mat", Folder("\\", {MaterialLibrary({{"A", "a.tga"}, {"B"}})}));
    testpaths::MakeOld(other);
    testpaths::MakeOld(shared);
    const std::string model = env.WriteFile("SHIPS/X/ship.3db", ModelUsing({"A", "B"}));

    CMPDocument plain;
    env.Load(plain, model);

    auto index = std::make_shared<LibraryIndex>();
    env.options.libraryIndex = index;
    CMPDocument first;
    env.Load(first, model); // reads both files and indexes them
    EXPECT_EQ(Describe(first), Describe(plain));
    EXPECT_EQ(index->size(), 2u);

    CMPDocument second;
    ASSERT_TRUE(PreviewModel(second, model, env.options));
    EXPECT_EQ(second.bookkeeping.searchStats.filesPassedOver,
              1); // other.mat: unchanged, nothing wanted in it
    EXPECT_EQ(second.bookkeeping.searchStats.filesFromIndex,
              1); // shared.mat: its materials kept in the index
    EXPECT_EQ(second.bookkeeping.searchStats.filesRead, 0);
    LoadChosenLevel(second, 0);
    EXPECT_EQ(Describe(second), Describe(plain));

    // Once other.mat holds a wanted material it is read again, and what it holds is found.
    env.WriteFile("SHIPS/X/other.mat", Folder("\\", {MaterialLibrary({{"Z"}, {"A", "other.tga"}})}));
    LibraryIndex::Contents found;
    EXPECT_FALSE(index->Find(SearchKey(other), StampOfFile(other), found));
    CMPDocument changed;
    ASSERT_TRUE(PreviewModel(changed, model, env.options));
    EXPECT_EQ(changed.bookkeeping.searchStats.filesPassedOver, 0);
    EXPECT_EQ(changed.bookkeeping.searchStats.filesRead,
              1); // other.mat, which now holds A; B still from the index
    EXPECT_EQ(changed.bookkeeping.searchStats.filesFromIndex, 1);
    env.options.libraryIndex = nullptr;
    CMPDocument plainChanged;
    env.Load(plainChanged, model);
    LoadChosenLevel(changed, 0);
    EXPECT_EQ(Describe(changed), Describe(plainChanged));
}

// A material found within a search is no longer wanted by the rest of it: a later file that holds only that
// material is passed over.
TEST(LibraryIndex, MaterialsFoundEarlierInTheSearchAreNoLongerWanted) {
    LoadEnv env;
    // DATA/SHIPS/X/ship.3db uses A and B; X/a.mat and X/b.mat hold A, SHIPS/shared.mat B.
    env.WriteFile("SHIPS/X/a.mat", Folder("\\", {MaterialLibrary({{"A"}})}));
    env.WriteFile("SHIPS/X/b.mat", Folder("\\", {MaterialLibrary({{"A"}})}));
    env.WriteFile("SHIPS/shared.mat", Folder("\\", {MaterialLibrary({{"B"}})}));
    const std::string model = env.WriteFile("SHIPS/X/ship.3db", ModelUsing({"A", "B"}));
    CMPDocument plain;
    env.Load(plain, model);

    auto index = std::make_shared<LibraryIndex>();
    index->settleSeconds = 0;
    env.options.libraryIndex = index;
    CMPDocument first;
    env.Load(first, model); // reads the three files and indexes them
    EXPECT_EQ(index->size(), 3u);
    CMPDocument second;
    ASSERT_TRUE(PreviewModel(second, model, env.options));
    EXPECT_EQ(second.bookkeeping.searchStats.filesFromIndex, 2); // a.mat: A, shared.mat: B
    EXPECT_EQ(second.bookkeeping.searchStats.filesPassedOver, 1); // b.mat: A found already
    EXPECT_EQ(second.bookkeeping.searchStats.filesRead, 0);
    LoadChosenLevel(second, 0);
    EXPECT_EQ(Describe(second), Describe(plain));
}

TEST(LibraryIndex, FilesJustWrittenAreNotIndexed) {
    LibraryIndex index;
    // An age of one second is too young and an age of two is enough. A file that is written twice
    // in quick succession could keep its stamp, and an entry made in between would then look
    // current.
    EXPECT_FALSE(index.Settled(1000, 1001));
    EXPECT_FALSE(index.Settled(2000, 1000)); // stamped in the future
    EXPECT_TRUE(index.Settled(1000, 1002));

    LoadEnv env;
    env.WriteFile("SHIPS/X/other.mat", Folder("\\", {MaterialLibrary({{"Z"}})}));
    const std::string model = env.WriteFile("SHIPS/X/ship.3db", ModelUsing({"A"}));
    auto shared = std::make_shared<LibraryIndex>();
    // An hour is far longer than the test runs, so the file stays too young however slow the
    // machine is.
    shared->settleSeconds = 3600;
    env.options.libraryIndex = shared;
    CMPDocument d;
    env.Load(d, model);
    EXPECT_EQ(shared->size(), 0u);
}

// Materials come from the index only while their texture files are in place (or none is to be written);
// otherwise the file is read and the textures written as without the index.
TEST(LibraryIndex, MaterialsFromTheIndexWhileTheirTextureFilesAreInPlace) {
    LoadEnv env;
    testpaths::MakeOld(
        env.WriteFile("SHIPS/lib.mat",
                      Folder("\\", {MaterialLibrary({{"A", "a.dds"}, {"B", "b.tga", "a.dds"}}),
                                    TextureLibrary({Texture("a.dds", "MIPS", DdsImage(4, 4)),
                                                    Texture("b.tga", "MIP0", TargaImage(2, 2, 24, 0))})})));
    const std::string model = env.WriteFile("SHIPS/X/ship.3db", ModelUsing({"A", "B"}));
    CMPDocument plain;
    env.Load(plain, model);
    const std::string a = fw::JoinPath(env.texturesFolder(), "a.DDS");
    ASSERT_TRUE(fw::FileExists(a));
    std::remove(a.c_str());

    auto index = std::make_shared<LibraryIndex>();
    env.options.libraryIndex = index;
    const struct {
        const char* what;
        bool removeA;
        bool writeTextures;
        int fromIndex;
    } steps[] = {
        {"filling the index (a.DDS written again)", false, true, 0},
        {"both files in place", false, true, 1},
        {"a.DDS gone: read and written again", true, true, 0},
        {"a.DDS gone, nothing to be written", true, false, 1},
    };
    for (const auto& step : steps) {
        if (step.removeA) std::remove(a.c_str());
        env.options.writeTextures = step.writeTextures;
        CMPDocument d;
        ASSERT_TRUE(PreviewModel(d, model, env.options)) << step.what;
        EXPECT_EQ(d.bookkeeping.searchStats.filesFromIndex, step.fromIndex) << step.what;
        EXPECT_EQ(d.bookkeeping.searchStats.filesRead, 1 - step.fromIndex) << step.what;
        LoadChosenLevel(d, 0);
        EXPECT_EQ(Describe(d), Describe(plain)) << step.what;
        EXPECT_EQ(fw::FileExists(a), step.writeTextures) << step.what;
    }
}

// The index keeps the folders' listings too: with a warm index an unchanged tree is searched without a
// listing, and after each kind of change the search with the index finds what the search without it finds.
TEST(LibraryIndex, ListingsFollowLibrariesAddedRemovedAndRewritten) {
    // Each library's materials of a type of their own, to tell which library a load took them from.
    static const auto Kind = [](const char* name, const char* type) {
        MaterialEntry m;
        m.name = name;
        m.type = type;
        return m;
    };
    struct Case {
        const char* what;
        std::function<void(LoadEnv&)> change;
    };
    // Replacing the file of that name (std::rename does not replace on Windows).
    const auto rename = [](const std::string& from, const std::string& to) {
        ASSERT_TRUE(fw::MoveReplacing(from, to)) << from;
    };
    const std::vector<Case> cases = {
        {"a library added before the one that held A",
         [](LoadEnv& env) { env.WriteFile("SHIPS/X/first.mat", Folder("\\", {MaterialLibrary({Kind("A", "T1")})})); }},
        {"a library added in a new folder",
         [](LoadEnv& env) { env.WriteFile("SHIPS/X/sub/s.mat", Folder("\\", {MaterialLibrary({Kind("A", "T2")})})); }},
        {"the library that held A and B removed",
         [](LoadEnv& env) { ASSERT_EQ(std::remove(env.Path("SHIPS/shared.mat").c_str()), 0); }},
        {"a library rewritten in place, its size and folder kept",
         [](LoadEnv& env) {
             const std::string folder = env.Path("SHIPS/X");
             const LibraryIndex::Stamp before = StampOfFile(folder);
             env.WriteFile("SHIPS/X/other.mat", Folder("\\", {MaterialLibrary({Kind("A", "T3")})})); // was Z
             EXPECT_TRUE(StampOfFile(folder) == before) << "the folder changed: the case tests nothing";
         }},
        {"a library replaced by another file of its name",
         [&](LoadEnv& env) {
             env.WriteFile("SHIPS/X/new.tmp", Folder("\\", {MaterialLibrary({Kind("Z", "T3"), Kind("B", "T4")})}));
             rename(env.Path("SHIPS/X/new.tmp"), env.Path("SHIPS/X/other.mat"));
         }},
    };
    for (const Case& c : cases) {
        LoadEnv env;
        // DATA/SHIPS/X/ship.3db uses A and B; X/other.mat holds Z, SHIPS/shared.mat A and B, DATA/top.mat B.
        env.WriteFile("SHIPS/X/other.mat", Folder("\\", {MaterialLibrary({Kind("Z", "T3")})}));
        env.WriteFile("SHIPS/shared.mat", Folder("\\", {MaterialLibrary({Kind("A", "T5"), Kind("B", "T6")})}));
        env.WriteFile("top.mat", Folder("\\", {MaterialLibrary({Kind("B", "T7")})}));
        const std::string model = env.WriteFile("SHIPS/X/ship.3db", ModelUsing({"A", "B"}));
        auto index = std::make_shared<LibraryIndex>();
        index->settleSeconds = 0;
        const auto load = [&](const std::shared_ptr<LibraryIndex>& with, CMPDocument& d) {
            env.options.libraryIndex = with;
            d.ClearDocument();
            EXPECT_TRUE(PreviewModel(d, model, env.options)) << c.what;
            LoadChosenLevel(d, 0);
        };
        CMPDocument before, warm;
        load(nullptr, before);
        load(index, warm); // fills the index
        load(index, warm);
        EXPECT_EQ(warm.bookkeeping.searchStats.foldersListed, 0) << c.what;
        EXPECT_GT(index->listings(), 0u) << c.what;
        EXPECT_EQ(Describe(warm), Describe(before)) << c.what;

        c.change(env);
        CMPDocument plain, indexed;
        load(nullptr, plain);
        load(index, indexed);
        EXPECT_NE(Describe(plain), Describe(before)) << c.what << ": the change changes nothing";
        EXPECT_EQ(Describe(indexed), Describe(plain)) << c.what;
        // and once more, from what the index learnt of the change
        load(index, indexed);
        EXPECT_EQ(Describe(indexed), Describe(plain)) << c.what;
    }
}

TEST(LibraryIndex, ListingsThroughItsFile) {
    LibraryIndex index;
    const std::vector<fw::FolderEntry> entries = {{"a.mat", false, false}, {"with space", true, false},
                                                  {"up", true, true}, {"%odd\tname", false, true}};
    index.RecordListing("/game/DATA/SHIPS", {4096, 10, 20}, entries);
    index.RecordListing("/game/DATA/AAA", {4096, 1, 2}, {});
    const std::string text = index.Serialise();
    LibraryIndex copy;
    copy.Parse(text.data(), text.size());
    std::vector<fw::FolderEntry> found;
    ASSERT_TRUE(copy.FindListing("/game/DATA/SHIPS", {4096, 10, 20}, found));
    ASSERT_EQ(found.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(found[i].name, entries[i].name);
        EXPECT_EQ(found[i].isFolder, entries[i].isFolder) << entries[i].name;
        EXPECT_EQ(found[i].isLink, entries[i].isLink) << entries[i].name;
    }
    EXPECT_FALSE(copy.FindListing("/game/DATA/SHIPS", {4096, 11, 20}, found)); // the folder changed since
    EXPECT_TRUE(copy.FindListing("/game/DATA/AAA", {4096, 1, 2}, found));
    EXPECT_TRUE(found.empty());
    // A listing cut short, or with a damaged entry line, is no listing.
    const size_t cut = text.find("E 0 =a.mat");
    ASSERT_NE(cut, std::string::npos);
    for (const std::string& damaged : {text.substr(0, text.rfind("E ")), text.substr(0, cut) + "E 7 =a.mat" +
                                                                             text.substr(text.find('\n', cut))}) {
        LibraryIndex broken;
        broken.Parse(damaged.data(), damaged.size());
        EXPECT_FALSE(broken.FindListing("/game/DATA/SHIPS", {4096, 10, 20}, found)) << damaged;
        EXPECT_TRUE(broken.FindListing("/game/DATA/AAA", {4096, 1, 2}, found)) << damaged;
    }
}
