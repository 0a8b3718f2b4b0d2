// The library search and linked folders: a link back up the tree is not followed.
#include "fw/file_system.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"
#include "utf/node_path.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace utfw;
using namespace fixtures;

TEST(SearchLinks, ALinkBackUpIsListedAsALinkAndNotSearched) {
    LoadEnv env;
    // A model whose material is in no library, so the search walks every folder up to DATA.
    const std::string model = env.WriteFile(
        "SHIPS/a/ship.3db",
        Folder("\\", {Folder("VMeshLibrary",
                             {Folder("s.lod0-112.vms", {Leaf("VMeshData", QuadBlock(NameHash("Nowhere")))})}),
                      Folder("MultiLevel",
                             {Folder("Level0", {Folder("VMeshPart",
                                                       {Leaf("VMeshRef", MeshRef(NameHash("s.lod0-112.vms"),
                                                                                 0, 4, 0, 6, 0, 1))})})})}));
    const std::string up = env.Path("SHIPS/a/up");
    ASSERT_EQ(symlink(env.Path("SHIPS").c_str(), up.c_str()), 0);
    bool listed = false;
    for (const fw::FolderEntry& e : fw::ListFolder(env.Path("SHIPS/a"))) {
        if (e.name != "up") continue;
        listed = true;
        EXPECT_TRUE(e.isFolder);
        EXPECT_TRUE(e.isLink);
    }
    EXPECT_TRUE(listed);
    CMPDocument d;
    ASSERT_TRUE(env.Load(d, model));
    EXPECT_EQ(d.parts.GetSize(), 1);
    EXPECT_EQ(d.materialsFound, 0);
    // DATA/SHIPS/a, DATA/SHIPS and DATA: each once, and nothing through the link.
    EXPECT_EQ(d.searchStats.foldersSearched, 3);
}
