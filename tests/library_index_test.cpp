#include "fw/file_system.h"
#include "materials/library_index.h"
#include "materials/materials.h"
#include "model/model_loading.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"
#include "utf/node_path.h"

#include <cstring>
#include <gtest/gtest.h>

using namespace utfw;
using namespace fixtures;

namespace {

Node ModelUsing(const std::vector<std::string>& materials) {
    std::vector<MeshHeader> meshes;
    for (const std::string& m : materials)
        meshes.push_back({NameHash(m.c_str()), 0, 2, 3});
    std::vector<Vertex> v(3);
    return Folder(
        "\\", {Folder("VMeshLibrary",
                      {Folder("m.lod0.vms", {Leaf("VMeshData", MeshBlock(meshes, {{0, 1, 2}}, 0x112, v))})})});
}

// What a load made of its materials, field by field.
std::string Describe(const CMPDocument& d) {
    std::string text;
    for (const CMPMaterial& m : d.materials) {
        text += m.strName + "|" + m.strType + "|" + m.strDiffuseTexture + "|" + m.strEmissiveTexture + "|" +
                std::to_string(m.bDecoded);
        for (float c : m.fDiffuse)
            text += " " + std::to_string(c);
        text += "\n";
    }
    return text + "found " + std::to_string(d.materialsFound) + " of " + std::to_string(d.materialsWanted);
}

LibraryIndex::Stamp StampOfFile(const std::string& path) {
    fw::FileStatus status;
    EXPECT_TRUE(fw::GetFileStatus(path, status)) << path;
    return LibraryIndex::StampOf(status);
}

} // namespace

TEST(LibraryIndex, KeepsItsEntriesThroughItsFileAndPassesOverWhatIsNoEntry) {
    LibraryIndex index;
    index.Record("/game/DATA/a.mat", {10, 20, 30}, {0x1B4B96E1u, 7});
    index.Record("/game/DATA/with space.mat", {0, -1, 0}, {});
    index.Record("bad\nkey", {1, 1, 1}, {1}); // would break the format: not kept
    const std::string text = index.Serialise();

    LibraryIndex copy;
    copy.Parse(text.data(), text.size());
    std::vector<uint32_t> ids;
    ASSERT_TRUE(copy.Find("/game/DATA/a.mat", {10, 20, 30}, ids));
    EXPECT_EQ(ids, (std::vector<uint32_t>{0x1B4B96E1u, 7}));
    EXPECT_FALSE(copy.Find("/game/DATA/a.mat", {10, 20, 31}, ids)); // another state of the file
    EXPECT_TRUE(copy.Find("/game/DATA/with space.mat", {0, -1, 0}, ids));
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(copy.size(), 2u);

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
    for (const auto& c : cases) {
        LibraryIndex parsed;
        parsed.Parse(c.text.data(), c.text.size());
        EXPECT_EQ(parsed.size(), c.entries) << c.what;
    }
}

TEST(LibraryIndex, TheFileIsWrittenWhenChangedAndAnUnreadableOneIsAnEmptyIndex) {
    testpaths::ScratchFolder scratch;
    const std::string file = fw::JoinPath(fw::JoinPath(scratch.path(), "cache"), "library-index");
    {
        LibraryIndex index(file); // no file yet
        EXPECT_EQ(index.size(), 0u);
        index.Record("k", {1, 2, 3}, {5});
        EXPECT_TRUE(index.SaveIfChanged());
    }
    LibraryIndex again(file);
    std::vector<uint32_t> ids;
    EXPECT_TRUE(again.Find("k", {1, 2, 3}, ids));
    testpaths::WriteBytes(file, std::vector<uint8_t>{'U', 'T', 'F', ' ', 0, 1});
    EXPECT_EQ(LibraryIndex(file).size(), 0u);
}

TEST(LibraryIndex, SearchPassesOverUnchangedFilesWithoutWantedMaterialsAndFindsTheSame) {
    LoadEnv env;
    // DATA/SHIPS/X/ship.3db uses A and B; X/other.mat holds only Z, SHIPS/shared.mat holds A and B.
    const std::string other = env.WriteFile("SHIPS/X/other.mat", Folder("\\", {MaterialLibrary({{"Z"}})}));
    env.WriteFile("SHIPS/shared.mat", Folder("\\", {MaterialLibrary({{"A", "a.tga"}, {"B"}})}));
    const std::string model = env.WriteFile("SHIPS/X/ship.3db", ModelUsing({"A", "B"}));

    CMPDocument plain;
    env.Load(plain, model);

    auto index = std::make_shared<LibraryIndex>();
    index->settleSeconds = 0; // the fixtures were written just now
    env.options.libraryIndex = index;
    CMPDocument first;
    env.Load(first, model); // reads both files and indexes them
    EXPECT_EQ(Describe(first), Describe(plain));
    EXPECT_EQ(index->size(), 2u);

    CMPDocument second;
    ASSERT_TRUE(PreviewModel(second, model, env.options));
    EXPECT_EQ(second.searchStats.filesPassedOver, 1); // other.mat: unchanged, nothing wanted in it
    EXPECT_EQ(second.searchStats.filesRead, 1);
    LoadChosenLevel(second, 0);
    EXPECT_EQ(Describe(second), Describe(plain));

    // Once other.mat holds a wanted material it is read again, and what it holds is found.
    env.WriteFile("SHIPS/X/other.mat", Folder("\\", {MaterialLibrary({{"Z"}, {"A", "other.tga"}})}));
    std::vector<uint32_t> ids;
    EXPECT_FALSE(index->Find(SearchKey(other), StampOfFile(other), ids));
    CMPDocument changed;
    ASSERT_TRUE(PreviewModel(changed, model, env.options));
    EXPECT_EQ(changed.searchStats.filesPassedOver, 0);
    EXPECT_EQ(changed.searchStats.filesRead, 2);
    env.options.libraryIndex = nullptr;
    CMPDocument plainChanged;
    env.Load(plainChanged, model);
    LoadChosenLevel(changed, 0);
    EXPECT_EQ(Describe(changed), Describe(plainChanged));
}

TEST(LibraryIndex, FilesJustWrittenAreNotIndexed) {
    LibraryIndex index;
    EXPECT_FALSE(index.Settled(1000, 1001));
    EXPECT_FALSE(index.Settled(2000, 1000)); // stamped in the future
    EXPECT_TRUE(index.Settled(1000, 1002));

    LoadEnv env;
    env.WriteFile("SHIPS/X/other.mat", Folder("\\", {MaterialLibrary({{"Z"}})}));
    const std::string model = env.WriteFile("SHIPS/X/ship.3db", ModelUsing({"A"}));
    auto shared = std::make_shared<LibraryIndex>();
    shared->settleSeconds = 3600;
    env.options.libraryIndex = shared;
    CMPDocument d;
    env.Load(d, model);
    EXPECT_EQ(shared->size(), 0u);
}
