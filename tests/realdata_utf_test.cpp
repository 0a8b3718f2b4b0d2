/*
 * Builds the node table of each real container file and checks that its links stay inside the
 * table, then checks the name hash of one mesh node against a known id.
 */
#include "tests/support/test_paths.h"
#include "utf/node_path.h"

#include <gtest/gtest.h>

TEST(RealData, EveryFileLoadsWithLinksInsideItsTable) {
    SKIP_WITHOUT_REALDATA();
    const std::vector<std::string> files = testpaths::AllRealContainers();
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        auto buffer = ReadUTFFile(path);
        ASSERT_NE(buffer, nullptr) << path;
        auto nodes = BuildNodeTable(buffer.get());
        ASSERT_GT(nodes->size(), 1u) << path;
        for (const UTFNode& n : *nodes) {
            EXPECT_FALSE(n.absent) << path;
            // The cast turns a negative link into a huge number, so it fails the same check.
            EXPECT_LT(size_t(n.parent), nodes->size()) << path;
            EXPECT_LT(size_t(n.next), nodes->size()) << path;
            if (!n.isLeaf) {
                EXPECT_LT(size_t(n.child), nodes->size()) << path;
            }
        }
    }
}

TEST(RealData, MeshNodeOfTheEliteHashesToItsStoredId) {
    SKIP_WITHOUT_REALDATA();
    auto buffer = ReadUTFFile(testpaths::RealFile("DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp"));
    ASSERT_NE(buffer, nullptr);
    auto nodes = BuildNodeTable(buffer.get());
    int32_t mesh = FindNodeFrom(nodes.get(), "li_elite.lod0-112.vms", 1);
    // A search that finds nothing gives -1, which must not reach the subscript below.
    ASSERT_GE(mesh, 0);
    EXPECT_EQ(NameHash((*nodes)[size_t(mesh)].name), 0xE188C9BBu);
}
