// Pipes and devices where files are expected: given as the model, named like a library beside it, named
// like a model in a folder to convert, and as the settings file. Each is refused or passed over at once,
// without being opened: a pipe without a writer would stall a reader that opens it.
#include "convert/folder_converter.h"
#include "fw/file_source.h"
#include "fw/file_system.h"
#include "fw/profile_store.h"
#include "host/import_sequence.h"
#include "host/model_store.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace utfw;
using namespace fixtures;

namespace {

// Pipes made for a test; should a step block on one, the guard opens it for writing after a while, which
// releases the reader, and the test fails instead of stalling the suite.
class Pipes {
  public:
    ~Pipes() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_guard.joinable()) m_guard.join();
    }
    std::string Make(const std::string& path) {
        fw::CreateFolderTree(fw::ParentFolder(path));
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
        m_paths.push_back(path);
        if (!m_guard.joinable()) m_guard = std::thread([this] { Guard(); });
        return path;
    }
    bool released() const { return m_released; }

  private:
    void Guard() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_done) {
            if (m_wake.wait_for(lock, std::chrono::seconds(20)) == std::cv_status::no_timeout) continue;
            for (const std::string& path : m_paths) {
                // Succeeds only while a reader has the pipe open.
                const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    m_released = true;
                    close(fd);
                }
            }
        }
    }

    std::vector<std::string> m_paths;
    std::thread m_guard;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<bool> m_released{false};
};

bool IsPipe(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

Node ModelUsing(const std::string& material) {
    return Folder("\\",
                  {Folder("VMeshLibrary",
                          {Folder("s.lod0.vms", {Leaf("VMeshData", QuadBlock(NameHashOf(material)))})})});
}

} // namespace

TEST(SpecialFiles, APipeOrDeviceGivenAsTheModelIsRefused) {
    LoadEnv env;
    Pipes pipes;
    for (const std::string& path : {pipes.Make(env.Path("SHIPS/pipe.cmp")), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        CMPDocument d;
        ModelStore store;
        const ImportResult r = RunImport(path, env.options, d, store);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.load.kind, LoadKind::NotAFile);
        EXPECT_EQ(DescribeLoadResult(r.load), "is not a regular file");
    }
    EXPECT_FALSE(pipes.released());
}

// Pipes named like the library beside the model and like a library of its folder are passed over: the
// search goes on to the real library after them.
TEST(SpecialFiles, PipesNamedLikeLibrariesArePassedOver) {
    LoadEnv env;
    Pipes pipes;
    const std::string model = env.WriteFile("SHIPS/ship.3db", ModelUsing("Paint"));
    pipes.Make(env.Path("SHIPS/ship.mat"));
    pipes.Make(env.Path("SHIPS/a.mat"));
    env.WriteFile("SHIPS/b.mat", Folder("\\", {MaterialLibrary({{"Paint", "", "", {1, 0, 0, 1}}})}));
    CMPDocument d;
    ModelStore store;
    const ImportResult r = RunImport(model, env.options, d, store);
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(d.materialsFound, 1);
    EXPECT_TRUE(r.warnings.empty()) << DescribeWarning(r.warnings[0]);
    EXPECT_FALSE(pipes.released());
}

TEST(SpecialFiles, PipesNamedLikeModelsAreNotCollectedForConversion) {
    LoadEnv env;
    Pipes pipes;
    env.WriteFile("SHIPS/a.cmp", ModelUsing("Paint"));
    pipes.Make(env.Path("SHIPS/b.cmp"));
    pipes.Make(env.Path("SHIPS/sub/c.3db"));
    const std::vector<std::string> found = conv::FindModelFiles(env.Path("SHIPS"));
    EXPECT_EQ(found, std::vector<std::string>{env.Path("SHIPS/a.cmp")});
    EXPECT_FALSE(pipes.released());
}

// A pipe as the settings file reads as an empty file and is not replaced by a write.
TEST(SpecialFiles, APipeAsTheSettingsFileReadsAsEmptyAndStays) {
    testpaths::ScratchFolder folder;
    Pipes pipes;
    const std::string path = pipes.Make(folder / "module.ini");
    fw::IniProfileStore ini(path);
    EXPECT_EQ(ini.GetInt("Options", "Search", 7), 7);
    EXPECT_EQ(ini.GetString("Options", "TexturesFolder", "C:\\TEXTURES"), "C:\\TEXTURES");
    EXPECT_FALSE(ini.WriteInt("Options", "Search", 0));
    EXPECT_TRUE(IsPipe(path));
    EXPECT_EQ(fw::ListFolder(folder.path()).size(), 1u); // no temporary file left
    EXPECT_FALSE(fw::IsRegularFile(path));
    EXPECT_FALSE(pipes.released());
}
