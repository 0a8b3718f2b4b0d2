// The library search and linked folders: a link back up the tree is not followed.
#include "fw/file_system.h"
#include "fw/work_counter.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"
#include "utf/node_path.h"

#include <gtest/gtest.h>

#include <climits>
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
    EXPECT_EQ(d.bookkeeping.searchStats.foldersSearched, 3);
}

namespace {

// A one-quad model whose material "Hull" lies in no library but DATA/SHIPS/lib.mat.
Node HullShip() {
    return Folder("\\", {Folder("VMeshLibrary", {Folder("s.lod0-112.vms",
                                                         {Leaf("VMeshData", QuadBlock(NameHash("Hull")))})}),
                          Folder("MultiLevel",
                                 {Folder("Level0", {Folder("VMeshPart", {Leaf("VMeshRef",
                                                                              MeshRef(NameHash("s.lod0-112.vms"),
                                                                                      0, 4, 0, 6, 0, 1))})})})});
}

struct SearchCount {
    int found = 0, searched = 0, listed = 0, read = 0;
    uint64_t bytes = 0;
    bool operator==(const SearchCount& o) const {
        return found == o.found && searched == o.searched && listed == o.listed && read == o.read &&
               bytes == o.bytes;
    }
};

SearchCount Search(LoadEnv& env, const std::string& path) {
    CMPDocument d;
    fw::ResetWork();
    EXPECT_TRUE(env.Load(d, path)) << path;
    return {d.materialsFound, d.bookkeeping.searchStats.foldersSearched,
            d.bookkeeping.searchStats.foldersListed, d.bookkeeping.searchStats.filesRead,
            fw::WorkDone(fw::Work::BytesRead)};
}

// The working folder for the life of the object.
class InFolder {
  public:
    explicit InFolder(const std::string& folder) {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here)) m_before = here;
        m_ok = chdir(folder.c_str()) == 0;
    }
    ~InFolder() {
        if (!m_before.empty()) {
            EXPECT_EQ(chdir(m_before.c_str()), 0);
        }
    }
    bool ok() const { return m_ok; }

  private:
    std::string m_before;
    bool m_ok = false;
};

} // namespace

// However the model's path is typed (relative to the working folder, through a link, with ".."), the
// search walks up the folders the model lies in: it finds what the path the file system gives finds, with
// the same folders listed and bytes read. The link stands for one to "/": it leads above the DATA folder.
TEST(SearchLinks, ThePathAsTypedSearchesAsTheResolvedPath) {
    LoadEnv env;
    testpaths::WriteBytes(env.Path("SHIPS/lib.mat"),
                          utfw::Write(Folder("\\", {MaterialLibrary({{"Hull"}})})));
    const std::string inData = env.WriteFile("SHIPS/a/ship.3db", HullShip());
    const std::string outside = env.scratch / "outside" + "/deep/ship.3db";
    testpaths::WriteBytes(outside, utfw::Write(HullShip()));
    ASSERT_EQ(symlink(env.scratch.path().c_str(), env.Path("top").c_str()), 0);
    struct Case {
        const char* what;
        std::string folder; // the working folder
        std::string typed;  // the path as typed
        std::string real;   // the path the file system gives
        int found;
    };
    const Case cases[] = {
        {"the file name alone", env.Path("SHIPS/a"), "ship.3db", inData, 1},
        {"from the working folder", env.Path("SHIPS/a"), "./ship.3db", inData, 1},
        {"up and down again", env.Path("SHIPS/a"), "../a/ship.3db", inData, 1},
        {"a link in DATA to a folder above it", env.scratch.path(), env.Path("top/outside/deep/ship.3db"),
         outside, 0},
        {"\"..\" out of DATA", env.scratch.path(), env.Path("SHIPS/../../outside/deep/ship.3db"), outside, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SearchCount real = Search(env, c.real);
        EXPECT_EQ(real.found, c.found);
        InFolder in(c.folder);
        ASSERT_TRUE(in.ok());
        const SearchCount typed = Search(env, c.typed);
        EXPECT_TRUE(typed == real) << "typed: " << typed.found << " found, " << typed.searched
                                   << " folders searched, " << typed.listed << " listed, " << typed.read
                                   << " files read, " << typed.bytes << " bytes; resolved: " << real.found
                                   << ", " << real.searched << ", " << real.listed << ", " << real.read
                                   << ", " << real.bytes;
    }
}
