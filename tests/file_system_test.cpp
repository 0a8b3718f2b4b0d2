/*
 * Runs the file and path functions against real scratch folders and checks both their results and
 * what they leave on disk. Many write tests follow one pattern: prepare a folder, write or
 * replace, then read the bytes back and list the folder, so that a leftover temporary file shows
 * up as an extra name. Failures are provoked with real system conditions such as process limits,
 * pipes, devices and links, partly in forked children. The reading tests put the disk and the
 * in-memory source through the same calls, and the rest compare path, name and text conversions
 * with tables of expected values.
 */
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
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Keeps the order of the listing, so comparing the result with a literal vector checks the sorting
// as well as the set of names.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const fw::FolderEntry& e : fw::ListFolder(folder))
        names.push_back(e.name);
    return names;
}

} // namespace
#endif

// Plain byte order would put "Gamma" before "beta.mat", since capitals come first in ASCII. The
// expected order also shows that folders are sorted among the files and not grouped.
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
    // This form of ListFolder gives an empty list for a missing folder; the form with a reason
    // argument tells the two apart.
    EXPECT_TRUE(fw::ListFolder(folder / "missing").empty());
}

TEST(FileSystem, NewFileIsNeverOverwrittenAndLeavesNoTemporaryFile) {
    testpaths::ScratchFolder folder;
    const std::string path = folder / "a.DDS";
    // The texts differ in length, so a size of 5 after the second call proves that the first
    // content survived.
    const char first[] = "first", second[] = "second!";
    EXPECT_TRUE(fw::WriteNewFile(path, first, 5));
    EXPECT_FALSE(fw::WriteNewFile(path, second, 7));
    EXPECT_EQ(testpaths::ReadBytes(path).size(), 5u);
    EXPECT_EQ(fw::ListFolder(folder.path()).size(), 1u);
    // A name already taken by a file gives false, while a parent folder that does not exist
    // throws. Callers have to handle both.
    EXPECT_THROW(fw::WriteNewFile(fw::JoinPath(folder / "no", "x.TGA"), first, 5), CFileException);
}

TEST(FileWrite, ReplacingWritesWholeFilesWithShortTemporaryNames) {
    testpaths::ScratchFolder folder;
    // A name near the file system's limit: a temporary name built from it would not fit.
#ifdef _WIN32
    const size_t length =
        std::min<size_t>(240, 259 - (folder / "deep").size() - 1 - 4); // the whole path's limit
#else
    // With ".png" the name has 244 bytes, which leaves 11 for anything a temporary name might
    // append to it.
    const size_t length = 240; // a name's limit is 255
#endif
    // The folder "deep" is not made beforehand, so the first write has to create it.
    const std::string path = fw::JoinPath(folder / "deep", std::string(length, 'n') + ".png");
    fw::WriteFileReplacing(path, "one", 3);
    fw::WriteFileReplacing(path, "second", 6);
    EXPECT_EQ(testpaths::ReadBytes(path).size(), 6u);
    EXPECT_EQ(fw::ListFolder(folder / "deep").size(), 1u); // no temporary file left
    // A name of 300 characters cannot be created. The failed attempt must not leave its temporary
    // file beside the good one, which the next listing checks.
    EXPECT_FALSE(fw::TryWriteFileReplacing(fw::JoinPath(folder / "deep", std::string(300, 'x')), "x", 1));
    EXPECT_EQ(fw::ListFolder(folder / "deep").size(), 1u);
}

#ifdef __linux__
namespace {
// Listing the folder may itself hold a descriptor that gets counted, so the number is useful only
// for comparing two calls made the same way.
size_t OpenDescriptors() {
    return fw::ListFolder("/proc/self/fd").size();
}
} // namespace
#endif

// With the replaced files let go of later, every replacement still leaves the new bytes under the name,
// more replacements than may wait at once, and none of the replaced files stays open after the scope.
TEST(FileWrite, ReplacedFilesReleasedLaterLeaveTheNewFilesAndNothingOpen) {
    testpaths::ScratchFolder folder;
#ifdef __linux__
    const size_t before = OpenDescriptors();
#endif
    // 300 writes in all; the first round creates the ten files, so 290 of them replace an earlier
    // one.
    constexpr int kFiles = 10, kRounds = 30;
    const auto name = [&](int file) { return fw::JoinPath(folder.path(), "f" + std::to_string(file)); };
    {
        // The objects work through their lifetime alone: replacements made while they exist may
        // release the old files later. They are destroyed in reverse order, so the nested one ends
        // while the first is still active.
        const fw::ReplacedFilesReleasedLater later;
        const fw::ReplacedFilesReleasedLater nested; // a second user shares the first's threads
        for (int round = 0; round < kRounds; ++round) {
            for (int file = 0; file < kFiles; ++file) {
                const std::string text = std::to_string(round) + "/" + std::to_string(file);
                // Odd files are replaced by a direct write and even ones by moving a staged file
                // over them, so both ways of replacing run under the delayed release.
                if (file % 2) {
                    ASSERT_TRUE(fw::TryWriteFileReplacing(name(file), text.data(), text.size()));
                } else {
                    // The staged name is the same every time. Each move has to take it away, or
                    // the final count would be 11 and not 10.
                    const std::string staged = fw::JoinPath(folder.path(), "staged");
                    ASSERT_TRUE(fw::TryWriteFileReplacing(staged, text.data(), text.size()));
                    ASSERT_TRUE(fw::MoveReplacing(staged, name(file)));
                }
                // Read back at once, while old files may still be waiting for release: the new
                // content, such as "12/4", must be visible without waiting for them.
                const std::vector<uint8_t> read = testpaths::ReadBytes(name(file));
                EXPECT_EQ(std::string(read.begin(), read.end()), text);
            }
        }
    }
    EXPECT_EQ(fw::ListFolder(folder.path()).size(), size_t(kFiles)); // no temporary file left
#ifdef __linux__
    // Compared directly after the scope closes, so the end of the scope has to wait until every
    // pending file is closed.
    EXPECT_EQ(OpenDescriptors(), before);
#endif
}

// A write that fails part way (a full disk; here a file size limit of the process) leaves no temporary file
// and the earlier file as it was, and tells the system's reason.
TEST(FileWrite, FailedWritesLeaveNoTemporaryAndTheEarlierFile) {
#ifdef _WIN32
    GTEST_SKIP() << "no per-process file size limit on Windows to make a write fail part way";
#else
    testpaths::ScratchFolder folder;
    testpaths::WriteBytes(folder / "kept.glb", {'o', 'l', 'd'});
    const std::vector<char> big(64 * 1024, 'x');
    // The first piece fits below the limit of 8192 bytes set in the child; the second crosses it
    // after 7192 of its bytes. The failure thus comes when part of the data has already been
    // written.
    const fw::ByteRange pieces[] = {{big.data(), 1000}, {big.data(), big.size()}};
    struct Case {
        const char* name;
        // Returns true when the write failed in the expected way, so a write that succeeds counts
        // as a failed case.
        bool (*write)(const std::string& path, const std::vector<char>& big, const fw::ByteRange* pieces);
    };
    const Case cases[] = {
        {"kept.glb", // replacing a file: one block
         [](const std::string& path, const std::vector<char>& b, const fw::ByteRange*) {
             // The && makes the call finish and fill in the reason before the reason is compared.
             std::string reason;
             const fw::ByteRange whole{b.data(), b.size()};
             return !fw::TryWriteFileReplacing(path, &whole, 1, reason) && reason == std::strerror(EFBIG);
         }},
        {"new.glb", // a new file of several pieces, the throwing form
         [](const std::string& path, const std::vector<char>&, const fw::ByteRange* p) {
             try {
                 fw::WriteFileReplacing(path, p, 2);
             } catch (const CFileException& e) {
                 // Searches for the system's text within the message, since the exception may say
                 // more than that, for example the path.
                 return std::string(e.what()).find(std::strerror(EFBIG)) != std::string::npos;
             }
             return false;
         }},
        {"new.DDS", // a texture that must be new
         [](const std::string& path, const std::vector<char>& b, const fw::ByteRange*) {
             try {
                 fw::WriteNewFile(path, b.data(), b.size());
             } catch (const CFileException&) {
                 return true;
             }
             return false;
         }},
    };
    for (const Case& c : cases) {
        // The size limit holds for a whole process, and a lowered hard limit cannot normally be
        // raised again. A child takes it on, so the test process and the later cases keep writing
        // freely.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
            const rlimit limit{8192, 8192};
            setrlimit(RLIMIT_FSIZE, &limit);
            // _exit ends the child without running destructors or the rest of the test program. A
            // normal return would let the child's copy of the scratch folder object clean up the
            // folder that the parent still checks.
            _exit(c.write(folder / c.name, big, pieces) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The exit status is meaningful only when the child ended by itself, so WIFEXITED is
        // tested first. A child killed by a signal fails here as well.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": not failed as it should";
        // Checked after each case, so a leftover temporary file is reported with the case that
        // made it.
        EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"kept.glb"}) << c.name;
        EXPECT_EQ(testpaths::ReadBytes(folder / "kept.glb"), (std::vector<unsigned char>{'o', 'l', 'd'}));
    }
#endif
}

// Devices, pipes and folders are never replaced: the writers refuse them, the stream writer writes to a
// device or pipe in place and fails with the system's reason. Links are written through to their files.
TEST(FileWrite, DevicesArePassedOverOrStreamedAndLinksFollowed) {
#ifdef _WIN32
    GTEST_SKIP() << "device nodes, pipes and symbolic links: POSIX only";
#else
    testpaths::ScratchFolder folder;
    // Opening a pipe for writing normally blocks until somebody reads it. Nobody does here, so a
    // writer that opened it in the ordinary way would hang the test.
    ASSERT_EQ(mkfifo((folder / "pipe.png").c_str(), 0666), 0);
    fw::CreateFolder(folder / "sub.glb");
    // Not every POSIX system has this device, so its case is added only where it exists.
    const bool haveFull = fw::FileExists("/dev/full");
    struct Case {
        std::string path;
        bool stream;        // TryWriteFileOrStream, else TryWriteFileReplacing
        bool ok;            // written
        const char* reason; // part of the reason of a failure
    };
    std::vector<Case> cases = {
        {"/dev/null", true, true, ""},
        {"/dev/null", false, false, "not a regular file"},
        {folder / "pipe.png", true, false, "a pipe that nobody reads"},
        {folder / "pipe.png", false, false, "not a regular file"},
        {folder / "sub.glb", true, false, "is a folder"},
        {folder / "sub.glb", false, false, "is a folder"},
    };
    if (haveFull) cases.push_back({"/dev/full", true, false, std::strerror(ENOSPC)});
    for (const Case& c : cases) {
        // A replacement by renaming would put another inode under the name, and one made by a
        // regular file would change the type bits in the mode. Both values are therefore kept for
        // comparison after the write.
        struct stat before {};
        ASSERT_EQ(stat(c.path.c_str(), &before), 0) << c.path;
        const fw::ByteRange text{"text", 4};
        std::string reason;
        const bool ok = c.stream ? fw::TryWriteFileOrStream(c.path, &text, 1, reason)
                                 : fw::TryWriteFileReplacing(c.path, &text, 1, reason);
        EXPECT_EQ(ok, c.ok) << c.path << " " << c.stream << ": " << reason;
        if (!c.ok) {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.path << ": " << reason;
        }
        struct stat after {};
        ASSERT_EQ(stat(c.path.c_str(), &after), 0) << c.path;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.path << " replaced";
        EXPECT_EQ(after.st_mode, before.st_mode) << c.path;
    }
    // Unlike an existing regular file, for which WriteNewFile returns false, a pipe under the name
    // makes it throw.
    EXPECT_THROW(fw::WriteNewFile(folder / "pipe.png", "png", 3), CFileException);
    EXPECT_EQ(Names(folder.path()), (std::vector<std::string>{"pipe.png", "sub.glb"})) << "a temporary left";

    // Links: to a file (replaced, the link kept), to one not there yet, a chain of them, relative and
    // absolute.
    fw::CreateFolder(folder / "real");
    testpaths::WriteBytes(fw::JoinPath(folder / "real", "a.glb"), {'o', 'l', 'd'});
    // A relative target is resolved from the folder that holds the link, not from the working
    // folder. The writer has to do the same to find "real/a.glb".
    ASSERT_EQ(symlink("real/a.glb", (folder / "a.glb").c_str()), 0);
    // The target does not exist yet, so writing through this link has to create "real/b.glb" and
    // leave the link in place.
    ASSERT_EQ(symlink("real/b.glb", (folder / "b.glb").c_str()), 0);
    // Two steps lead to the file: chain.glb to a.glb by an absolute path, then to real/a.glb by a
    // relative one. The last write of the loop thus replaces the content written through a.glb.
    ASSERT_EQ(symlink((folder / "a.glb").c_str(), (folder / "chain.glb").c_str()), 0);
    for (const char* name : {"a.glb", "b.glb", "chain.glb"}) {
        const std::string content = std::string("new ") + name;
        fw::WriteFileReplacing(folder / name, content.data(), content.size());
        struct stat link {};
        // lstat looks at the link itself; stat would follow it and report a regular file in either
        // case.
        ASSERT_EQ(lstat((folder / name).c_str(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode)) << name << " replaced by a file";
        const std::vector<unsigned char> bytes = testpaths::ReadBytes(folder / name);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
    }
    // Exactly the two targets remain, so no temporary file was left in the folder the links lead
    // to.
    EXPECT_EQ(Names(folder / "real"), (std::vector<std::string>{"a.glb", "b.glb"}));
#endif
}

TEST(FileSystem, ListingTellsWhyAFolderCannotBeListed) {
    testpaths::ScratchFolder folder;
    testpaths::WriteBytes(folder / "file", {1});
    struct Case {
        std::string path;
        bool listed;
    };
    // The listable folder holds just "file", hence the one entry expected below. A failure must
    // give a reason and no entries, and a success must leave the reason empty.
    const Case cases[] = {
        {folder.path(), true},
        {folder / "missing", false},
        {folder / "file", false},
        {fw::JoinPath(folder.path(), std::string(300, 'n')), false}, // a name longer than any file system's
    };
    for (const Case& c : cases) {
        std::vector<fw::FolderEntry> entries;
        std::string reason;
        EXPECT_EQ(fw::ListFolder(c.path, entries, reason), c.listed) << c.path.size();
        EXPECT_EQ(reason.empty(), c.listed) << reason;
        EXPECT_EQ(entries.size(), c.listed ? 1u : 0u);
    }
}

TEST(FileWrite, TemporariesOfKilledWritersAreRemovedByTheNextWrite) {
    testpaths::ScratchFolder folder;
    // Left by processes that are gone (no process has a number this high), and a file that only looks alike.
    for (const char* name : {"~fl2147483600.0.tmp", "~fl2147483601.17.tmp", "~flx.0.tmp", "keep.tmp"})
        testpaths::WriteBytes(folder / name, {1});
    // The cleanup is a side effect of writing into the same folder; no separate call asks for it.
    EXPECT_TRUE(fw::WriteNewFile(folder / "hull.DDS", "dds", 3));
    std::vector<std::string> names;
    for (const fw::FolderEntry& e : fw::ListFolder(folder.path()))
        names.push_back(e.name);
    // "~flx.0.tmp" stays because it has no process number after the prefix. It comes last because
    // '~' sorts after the letters.
    EXPECT_EQ(names, (std::vector<std::string>{"hull.DDS", "keep.tmp", "~flx.0.tmp"}));
}

TEST(Paths, DeviceNamesWindowsReservesAreKnownInAnyCaseAndWithExtensions) {
    // The part before the first dot decides, without trailing spaces: "lpt9.x.tga" and "aux .tga"
    // are reserved. It must match as a whole, so "hull_con.tga" and "console.tga" are free, as are
    // COM0 and LPT10, whose numbers are not reserved.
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
    // If the removal followed this link it would empty the other scratch folder, and kept.txt
    // would be gone at the end.
    ASSERT_EQ(symlink(keep.path().c_str(), (gone / "link").c_str()), 0);
#endif
    fw::RemoveTree(gone.path());
    EXPECT_FALSE(fw::FileExists(gone.path()));
    EXPECT_TRUE(fw::FileExists(keep / "kept.txt"));
}

#ifndef _WIN32
TEST(Paths, NormalPathTakesOutDotsAndResolvedPathFollowsLinks) {
    const std::string cwd = fw::CurrentFolder();
    // Dots are worked out on the text alone: ".." at the root stays at the root, doubled and
    // trailing slashes vanish, and relative paths start from the current folder.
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
    // The expected value is resolved as well, since the scratch folder may itself be reached
    // through a link on some systems.
    const std::string real = fw::ResolvedPath(scratch / "real");
    // The link is followed before ".." is applied, so inner's parent is "real". NormalPath would
    // give "link" for the same text.
    EXPECT_EQ(fw::ResolvedPath(scratch / "link/inner/.."), real);
    EXPECT_EQ(fw::DiskFiles().Resolve(scratch / "link"), real);
    // The text alone where the path does not exist, or for files that are not on the disk.
    EXPECT_EQ(fw::ResolvedPath(scratch / "link/none/.."), fw::NormalPath(scratch / "link"));
    // The memory source knows nothing of the link on the disk, so the same path that resolved to
    // "real" above only loses its dots here.
    fw::MemoryFileSource memory;
    EXPECT_EQ(memory.Resolve(scratch / "link/inner/.."), fw::NormalPath(scratch / "link"));
}
#endif

TEST(FileSystem, FolderTreeIsCreatedLevelByLevel) {
    testpaths::ScratchFolder folder;
    // Neither "one" nor "two" exists, so the call has to make the parent before the child.
    const std::string deep = fw::JoinPath(folder / "one", "two");
    EXPECT_TRUE(fw::CreateFolderTree(deep));
    EXPECT_TRUE(fw::FolderExists(deep));
}

TEST(FileSystem, PathPartsUseEverySeparatorOfStoredNames) {
    // Backslash, slash and the drive colon all end the folder part on every platform, not just on
    // Windows. Leading ".." parts are dropped with the rest of the folder.
    EXPECT_EQ(fw::FileNamePart("..\\..\\evil\\Hull01.tga"), "Hull01.tga");
    EXPECT_EQ(fw::FileNamePart("C:hull.tga"), "hull.tga");
    EXPECT_EQ(fw::FileNamePart("a/b/c.dds"), "c.dds");
    EXPECT_EQ(fw::FileNamePart("plain"), "plain");
    // An empty folder adds no separator; "/x" would turn a relative name into an absolute one.
    EXPECT_EQ(fw::JoinPath("", "x"), "x");
}

// The same reads from the file system and from memory: whole files, missing ones, folders.
TEST(FileSource, BothSourcesReadWholeFilesAndTellWhatIsMissing) {
    testpaths::ScratchFolder folder;
    testpaths::WriteBytes(folder / "f", {1, 2, 3, 4, 5});
    fw::CreateFolder(folder / "sub");
    testpaths::WriteBytes(fw::JoinPath(folder / "sub", "g.mat"), {9});
    // Folders are not added to the memory source: "sub" exists there because a stored name runs
    // through it.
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
        // The optional limit is one byte below the file's size. The read is refused as a whole,
        // not cut to 4 bytes.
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
        // Asking for more than the file holds is no error: 8 bytes are requested, 5 arrive, and
        // got tells how many are valid.
        EXPECT_EQ(files->ReadStart(folder / "f", start, sizeof start, got).status, fw::ReadStatus::Ok);
        EXPECT_EQ(got, 5u);
    }
}

// Files above the size read whole at once are read in two steps (their start first): every byte arrives.
TEST(FileSource, LargeFilesAreReadWhole) {
    testpaths::ScratchFolder folder;
    std::vector<unsigned char> bytes(3u << 20);
    // i * 7 alone repeats every 256 bytes, so a block put in the wrong place could go unnoticed.
    // Adding i >> 16 shifts the pattern every 64 KiB: byte 0 is 0, byte 65536 is 1.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + (i >> 16));
    testpaths::WriteBytes(folder / "big.mat", bytes);
    fw::ByteBuffer read;
    ASSERT_EQ(fw::DiskFiles().Read(folder / "big.mat", read).status, fw::ReadStatus::Ok);
    ASSERT_EQ(read.size(), bytes.size());
    EXPECT_EQ(std::memcmp(read.data(), bytes.data(), bytes.size()), 0);
    bool matched = false;
    // Only the first 4 bytes are compared, but on a match the buffer must receive the whole file,
    // not just its start.
    ASSERT_EQ(fw::DiskFiles().ReadIfStartMatches(folder / "big.mat", bytes.data(), 4, read, matched).status,
              fw::ReadStatus::Ok);
    EXPECT_TRUE(matched);
    EXPECT_EQ(std::memcmp(read.data(), bytes.data(), bytes.size()), 0);
}

TEST(FileSource, ListingFollowsWindowsUpperCaseOrder) {
    // NTFS compares names upper-cased: 'E' (0x45) sorts before '_' (0x5F), which sorts before 'a'.
    fw::MemoryFileSource memory;
    // Added out of order, and ASTEROIDS appears only as the folder of a file, so the listing has
    // to derive the folder and sort it among the file names.
    for (const char* name : {"ast_badlands.mat", "ASTEROIDS/x.mat", "b.txm", "Ast_z.mat"})
        memory.Add(fw::JoinPath("root", name), std::vector<uint8_t>{1});
    std::vector<std::string> names;
    for (const fw::FolderEntry& e : memory.List("root"))
        names.push_back(e.name);
    // "ASTEROIDS" and "AST_BADLANDS" first differ at the fourth character, where 'E' is below '_'.
    // Comparing in lower case would reverse them, as 'e' (0x65) is above '_'.
    EXPECT_EQ(names, (std::vector<std::string>{"ASTEROIDS", "ast_badlands.mat", "Ast_z.mat", "b.txm"}));
    EXPECT_TRUE(fw::ListingOrderLess("ASTEROIDS", "ast_badlands.mat"));
    EXPECT_FALSE(fw::ListingOrderLess("ast_badlands.mat", "ASTEROIDS"));
}

// Fixed-size record fields take their text as snprintf("%s") would.
TEST(TextField, CopiesAsSnprintfWouldWrite) {
    // A field of 8 holds 7 characters and the NUL, so "exactly7" loses its last one; a field of 1
    // holds the NUL alone. The text with a NUL inside is built with its length, and the copy has
    // to stop at that NUL.
    const struct {
        std::string text;
        size_t size;
    } cases[] = {
        {"Hp01", 8}, {"exactly7", 8}, {"longer than the field", 8}, {"", 8}, {std::string("a\0b", 3), 8},
        {"x", 1},
    };
    for (const auto& c : cases) {
        char expected[16], got[16];
        // Both buffers start with the same filler and are compared over all 16 bytes. This also
        // catches writes past the field and any padding after the NUL, which snprintf does not
        // add.
        std::memset(expected, 'Z', sizeof expected);
        std::memset(got, 'Z', sizeof got);
        std::snprintf(expected, c.size, "%s", c.text.c_str());
        fw::CopyToField(got, c.size, c.text);
        EXPECT_EQ(std::memcmp(expected, got, sizeof got), 0) << c.text << " in " << c.size;
    }
}

#ifdef _WIN32
#include "fw/wide_text.h"

TEST(WideText, Utf8AndUtf16ConvertBothWays) {
    // Each pair is checked in both directions, so neither conversion may lose or alter anything.
    // The number of units differs between the forms: three UTF-8 bytes can be one UTF-16 unit, and
    // four become two.
    const struct {
        const char* utf8;
        std::wstring utf16;
    } cases[] = {
        {"", L""},
        {"li_elite.cmp", L"li_elite.cmp"},
        {"\xD0\x9A\xD0\xBE\xD1\x80\xD0\xB0\xD0\xB1\xD0\xBB\xD0\xB8", L"\x041A\x043E\x0440\x0430\x0431\x043B\x0438"},
        {"\xE6\x97\xA5\xE6\x9C\xAC", L"\x65E5\x672C"},
        {"\xF0\x9F\x9A\x80", L"\xD83D\xDE80"}, // beyond the first plane: a surrogate pair
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fw::Widen(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(fw::Narrow(c.utf16), c.utf8) << c.utf8;
    }
    // Bytes that are no UTF-8 are the code page's: each one character, none lost.
    EXPECT_EQ(fw::Widen("ship\xE9").size(), 5u);
}
#endif

// Names beyond any one code page: made, listed, read, resolved and removed under the same UTF-8 names.
TEST(FileSystem, NamesOutsideTheCodePageSurviveEveryCall) {
    testpaths::ScratchFolder scratch;
    const std::string russian = "\xD0\x9A\xD0\xBE\xD1\x80\xD0\xB0\xD0\xB1\xD0\xBB\xD0\xB8"; // Корабли
    const std::string japanese = "\xE6\x97\xA5\xE6\x9C\xAC";                                    // 日本
    // Two levels with different scripts, so that no single legacy code page could hold the whole
    // path.
    const std::string folder = fw::JoinPath(fw::JoinPath(scratch.path(), russian), japanese);
    ASSERT_TRUE(fw::CreateFolderTree(folder));
    EXPECT_TRUE(fw::FolderExists(folder));
    const std::string file = fw::JoinPath(folder, japanese + ".cmp");
    const char bytes[] = "UTF ";
    fw::WriteFileReplacing(file, bytes, 4);

    std::vector<fw::FolderEntry> entries = fw::ListFolder(fw::JoinPath(scratch.path(), russian));
    ASSERT_EQ(entries.size(), 1u);
    // The name has to come back as the same UTF-8 bytes that created it, not merely as one that
    // looks alike.
    EXPECT_EQ(entries[0].name, japanese);
    EXPECT_TRUE(entries[0].isFolder);
    entries = fw::ListFolder(folder);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, japanese + ".cmp");

    fw::FileStatus status;
    ASSERT_TRUE(fw::GetFileStatus(file, status));
    EXPECT_TRUE(status.isFile);
    EXPECT_EQ(status.size, 4u);
    fw::ByteBuffer read;
    ASSERT_EQ(fw::DiskFiles().Read(file, read).status, fw::ReadStatus::Ok);
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(std::memcmp(read.data(), bytes, 4), 0);
    // Only the part with the special name is searched for, as the text before it depends on where
    // the scratch folder lies.
    EXPECT_NE(fw::AbsolutePath(file).find(russian), std::string::npos);
    EXPECT_NE(fw::ResolvedPath(file).find(japanese + ".cmp"), std::string::npos);

    const std::string moved = fw::JoinPath(folder, russian + ".3db");
    // The target name mixes a script in its own right with the Japanese folder, so source and
    // target are both converted; afterwards only the new name may exist.
    ASSERT_TRUE(fw::MoveReplacing(file, moved));
    EXPECT_FALSE(fw::FileExists(file));
    EXPECT_TRUE(fw::IsRegularFile(moved));

    // Removal starts at the outer folder, so it has to list and delete the names below it as well.
    fw::RemoveTree(fw::JoinPath(scratch.path(), russian));
    EXPECT_FALSE(fw::FileExists(fw::JoinPath(scratch.path(), russian)));
}
