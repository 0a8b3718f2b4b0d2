#include "fw/exceptions.h"
#include "fw/file_system.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

TEST(FileSystem, ListingSortsWithoutRegardToCaseAndMarksFolders) {
    testpaths::ScratchFolder folder;
    testpaths::WriteBytes(folder / "beta.mat", {1});
    testpaths::WriteBytes(folder / "Alpha.txm", {1});
    fw::CreateFolder(folder / "Gamma");
    std::vector<fw::FolderEntry> entries = fw::ListFolder(folder.path());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "Alpha.txm");
    EXPECT_EQ(entries[1].name, "beta.mat");
    EXPECT_EQ(entries[2].name, "Gamma");
    EXPECT_TRUE(entries[2].isFolder);
    EXPECT_FALSE(entries[0].isFolder);
    EXPECT_TRUE(fw::ListFolder(folder / "missing").empty());
}

TEST(FileSystem, NewFileIsNeverOverwrittenAndLeavesNoTemporaryFile) {
    testpaths::ScratchFolder folder;
    const std::string path = folder / "a.DDS";
    const char first[] = "first", second[] = "second!";
    EXPECT_TRUE(fw::WriteNewFile(path, first, 5));
    EXPECT_FALSE(fw::WriteNewFile(path, second, 7));
    EXPECT_EQ(testpaths::ReadBytes(path).size(), 5u);
    EXPECT_EQ(fw::ListFolder(folder.path()).size(), 1u);
    EXPECT_THROW(fw::WriteNewFile(fw::JoinPath(folder / "no", "x.TGA"), first, 5), CFileException);
}

TEST(FileSystem, FolderTreeIsCreatedLevelByLevel) {
    testpaths::ScratchFolder folder;
    const std::string deep = fw::JoinPath(folder / "one", "two");
    EXPECT_TRUE(fw::CreateFolderTree(deep));
    EXPECT_TRUE(fw::FolderExists(deep));
}

TEST(FileSystem, PathPartsUseEverySeparatorOfStoredNames) {
    EXPECT_EQ(fw::FileNamePart("..\\..\\evil\\Hull01.tga"), "Hull01.tga");
    EXPECT_EQ(fw::FileNamePart("C:hull.tga"), "hull.tga");
    EXPECT_EQ(fw::FileNamePart("a/b/c.dds"), "c.dds");
    EXPECT_EQ(fw::FileNamePart("plain"), "plain");
    EXPECT_EQ(fw::JoinPath("", "x"), "x");
}

TEST(FileSystem, ExclusiveReadSeesTheWholeFile) {
    testpaths::ScratchFolder folder;
    testpaths::WriteBytes(folder / "f", {1, 2, 3, 4, 5});
    fw::ExclusiveFile file;
    ASSERT_TRUE(file.Open(folder / "f"));
    EXPECT_EQ(file.Length(), 5u);
    unsigned char b[8];
    EXPECT_EQ(file.Read(b, 8), 5u);
    EXPECT_FALSE(fw::ExclusiveFile().Open(folder / "missing"));
    EXPECT_FALSE(fw::ExclusiveFile().Open(folder.path())); // a folder is not a file
}
