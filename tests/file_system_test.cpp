#include "fw/exceptions.h"
#include "fw/file_source.h"
#include "fw/file_write.h"
#include "fw/text_field.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cstdio>

#include <algorithm>

#ifndef _WIN32
#include <unistd.h>
#endif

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

TEST(FileWrite, ReplacingWritesWholeFilesWithShortTemporaryNames) {
    testpaths::ScratchFolder folder;
    // A name near the file system's limit: a temporary name built from it would not fit.
#ifdef _WIN32
    const size_t length =
        std::min<size_t>(240, 259 - (folder / "deep").size() - 1 - 4); // the whole path's limit
#else
    const size_t length = 240; // a name's limit is 255
#endif
    const std::string path = fw::JoinPath(folder / "deep", std::string(length, 'n') + ".png");
    fw::WriteFileReplacing(path, "one", 3);
    fw::WriteFileReplacing(path, "second", 6);
    EXPECT_EQ(testpaths::ReadBytes(path).size(), 6u);
    EXPECT_EQ(fw::ListFolder(folder / "deep").size(), 1u); // no temporary file left
    EXPECT_FALSE(fw::TryWriteFileReplacing(fw::JoinPath(folder / "deep", std::string(300, 'x')), "x", 1));
    EXPECT_EQ(fw::ListFolder(folder / "deep").size(), 1u);
}

TEST(FileWrite, TemporariesOfKilledWritersAreRemovedByTheNextWrite) {
    testpaths::ScratchFolder folder;
    // Left by processes that are gone (no process has a number this high), and a file that only looks alike.
    for (const char* name : {"~fl2147483600.0.tmp", "~fl2147483601.17.tmp", "~flx.0.tmp", "keep.tmp"})
        testpaths::WriteBytes(folder / name, {1});
    EXPECT_TRUE(fw::WriteNewFile(folder / "hull.DDS", "dds", 3));
    std::vector<std::string> names;
    for (const fw::FolderEntry& e : fw::ListFolder(folder.path()))
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"hull.DDS", "keep.tmp", "~flx.0.tmp"}));
}

TEST(Paths, DeviceNamesWindowsReservesAreKnownInAnyCaseAndWithExtensions) {
    struct Case {
        const char* name;
        bool reserved;
    };
    for (const Case& c :
         {Case{"CON", true}, Case{"con.tga", true}, Case{"Nul.dds", true}, Case{"COM1", true},
          Case{"lpt9.x.tga", true}, Case{"aux .tga", true}, Case{"COM0", false}, Case{"console.tga", false},
          Case{"LPT10", false}, Case{"hull_con.tga", false}, Case{"", false}})
        EXPECT_EQ(fw::IsReservedDeviceName(c.name), c.reserved) << c.name;
}

TEST(FileWrite, RemoveTreeRemovesLinksWithoutFollowingThem) {
    testpaths::ScratchFolder keep, gone;
    testpaths::WriteBytes(keep / "kept.txt", {1});
    testpaths::WriteBytes(fw::JoinPath(gone / "a", "b.txt"), {1});
#ifndef _WIN32
    ASSERT_EQ(symlink(keep.path().c_str(), (gone / "link").c_str()), 0);
#endif
    fw::RemoveTree(gone.path());
    EXPECT_FALSE(fw::FileExists(gone.path()));
    EXPECT_TRUE(fw::FileExists(keep / "kept.txt"));
}

#ifndef _WIN32
TEST(Paths, NormalPathTakesOutDotsAndResolvedPathFollowsLinks) {
    const std::string cwd = fw::CurrentFolder();
    const struct {
        const char* path;
        std::string normal;
    } cases[] = {
        {"/a/b/../c", "/a/c"}, {"/a/./b//c/", "/a/b/c"}, {"/../a", "/a"}, {"/a/..", "/"},
        {"x/../y", fw::JoinPath(cwd, "y")}, {".", cwd},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::NormalPath(c.path), c.normal) << c.path;
    testpaths::ScratchFolder scratch;
    fw::CreateFolderTree(scratch / "real/inner");
    ASSERT_EQ(symlink((scratch / "real").c_str(), (scratch / "link").c_str()), 0);
    const std::string real = fw::ResolvedPath(scratch / "real");
    EXPECT_EQ(fw::ResolvedPath(scratch / "link/inner/.."), real);
    EXPECT_EQ(fw::DiskFiles().Resolve(scratch / "link"), real);
    // The text alone where the path does not exist, or for files that are not on the disk.
    EXPECT_EQ(fw::ResolvedPath(scratch / "link/none/.."), fw::NormalPath(scratch / "link"));
    fw::MemoryFileSource memory;
    EXPECT_EQ(memory.Resolve(scratch / "link/inner/.."), fw::NormalPath(scratch / "link"));
}
#endif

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

// The same reads from the file system and from memory: whole files, missing ones, folders.
TEST(FileSource, BothSourcesReadWholeFilesAndTellWhatIsMissing) {
    testpaths::ScratchFolder folder;
    testpaths::WriteBytes(folder / "f", {1, 2, 3, 4, 5});
    fw::CreateFolder(folder / "sub");
    testpaths::WriteBytes(fw::JoinPath(folder / "sub", "g.mat"), {9});
    fw::MemoryFileSource memory;
    memory.Add(folder / "f", std::vector<uint8_t>{1, 2, 3, 4, 5});
    memory.Add(fw::JoinPath(folder / "sub", "g.mat"), std::vector<uint8_t>{9});
    fw::FileSource* sources[] = {&fw::DiskFiles(), &memory};
    for (fw::FileSource* files : sources) {
        SCOPED_TRACE(files == &memory ? "memory" : "disk");
        fw::ByteBuffer bytes;
        ASSERT_EQ(files->Read(folder / "f", bytes).status, fw::ReadStatus::Ok);
        ASSERT_EQ(bytes.size(), 5u);
        EXPECT_EQ(bytes.data()[4], 5);
        EXPECT_EQ(bytes.data()[5], 0); // the NUL past the end
        EXPECT_EQ(files->Read(folder / "f", bytes, 4).status, fw::ReadStatus::TooLarge);
        EXPECT_EQ(files->Read(folder / "missing", bytes).status, fw::ReadStatus::Missing);
        EXPECT_EQ(files->Read(folder / "sub", bytes).status, fw::ReadStatus::NotAFile);
        EXPECT_TRUE(files->IsFolder(folder / "sub"));
        const std::vector<fw::FolderEntry> entries = files->List(folder.path());
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].name, "f");
        EXPECT_FALSE(entries[0].isFolder);
        EXPECT_EQ(entries[1].name, "sub");
        EXPECT_TRUE(entries[1].isFolder);
        char start[8];
        size_t got = 0;
        EXPECT_EQ(files->ReadStart(folder / "f", start, sizeof start, got).status, fw::ReadStatus::Ok);
        EXPECT_EQ(got, 5u);
    }
}

TEST(FileSource, ListingFollowsWindowsUpperCaseOrder) {
    // NTFS compares names upper-cased: 'E' (0x45) sorts before '_' (0x5F), which sorts before 'a'.
    fw::MemoryFileSource memory;
    for (const char* name : {"ast_badlands.mat", "ASTEROIDS/x.mat", "b.txm", "Ast_z.mat"})
        memory.Add(fw::JoinPath("root", name), std::vector<uint8_t>{1});
    std::vector<std::string> names;
    for (const fw::FolderEntry& e : memory.List("root"))
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ASTEROIDS", "ast_badlands.mat", "Ast_z.mat", "b.txm"}));
    EXPECT_TRUE(fw::ListingOrderLess("ASTEROIDS", "ast_badlands.mat"));
    EXPECT_FALSE(fw::ListingOrderLess("ast_badlands.mat", "ASTEROIDS"));
}

// Fixed-size record fields take their text as snprintf("%s") would.
TEST(TextField, CopiesAsSnprintfWouldWrite) {
    const struct {
        std::string text;
        size_t size;
    } cases[] = {
        {"Hp01", 8}, {"exactly7", 8}, {"longer than the field", 8}, {"", 8}, {std::string("a\0b", 3), 8},
        {"x", 1},
    };
    for (const auto& c : cases) {
        char expected[16], got[16];
        std::memset(expected, 'Z', sizeof expected);
        std::memset(got, 'Z', sizeof got);
        std::snprintf(expected, c.size, "%s", c.text.c_str());
        fw::CopyToField(got, c.size, c.text);
        EXPECT_EQ(std::memcmp(expected, got, sizeof got), 0) << c.text << " in " << c.size;
    }
}
