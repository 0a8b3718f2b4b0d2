// Reading never locks other readers out: loads of the same files at once give identical results, and only a
// writer that holds a file is reported, as holding it.
#include "fw/file_system.h"
#include "host/import_sequence.h"
#include "host/model_store.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"
#include "utf/node_path.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

using namespace utfw;
using namespace fixtures;

namespace {

// A two-part ship whose material lives in the library beside it, with a texture.
std::string WriteShipWithLibrary(LoadEnv& env) {
    ShipFixture ship;
    ship.parts = {{"Root", "ship_main.3db", NameHashOf("Hull"), 0, {}},
                  {"Wing", "ship_wing.3db", NameHashOf("Hull"), 1, {}}};
    ship.constraints = {{"Fix", "Root", "Wing"}};
    env.WriteFile("ships/ship.mat",
                  Folder("\\", {MaterialLibrary({{"Hull", "hull.tga", "", {1, 0, 0, 1}}}),
                                TextureLibrary({Texture("hull.tga", "MIP0", TargaImage(4, 4, 24, 0))})}));
    return env.WriteFile("ships/ship.cmp", ShipModel(ship));
}

std::string ImportJson(const std::string& path, const LoadOptions& options) {
    CMPDocument document;
    ModelStore store;
    const ImportResult result = RunImport(path, options, document, store.handle());
    return (result.ok() ? "ok " : "failed ") + std::to_string(result.warnings.size()) + " " +
           ModelStoreToJson(store);
}

} // namespace

TEST(SharedReads, ImportsOfTheSameFilesAtOnceGiveIdenticalResults) {
    LoadEnv env;
    const std::string path = WriteShipWithLibrary(env);
    const HostModelOperations previous = HostOperations();
    SetHostOperations(ModelStoreOperations());
    const std::string alone = ImportJson(path, env.options);
    ASSERT_EQ(alone.compare(0, 5, "ok 0 "), 0) << alone;
    ASSERT_NE(alone.find("hull.TGA"), std::string::npos) << alone;

    std::vector<std::string> results(12);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] { results[t] = ImportJson(path, env.options); });
    for (std::thread& t : threads)
        t.join();
    SetHostOperations(previous);
    for (const std::string& r : results)
        EXPECT_EQ(r, alone);
}

TEST(SharedReads, AModelInMemoryLoadsLikeTheSameFileOnDisk) {
    LoadEnv env;
    const std::string path = WriteShipWithLibrary(env);
    fw::MemoryFileSource memory;
    for (const char* name : {"ships/ship.cmp", "ships/ship.mat"})
        memory.Add(env.Path(name), testpaths::ReadBytes(env.Path(name)));
    LoadOptions fromMemory = env.options;
    fromMemory.files = &memory;
    const HostModelOperations previous = HostOperations();
    SetHostOperations(ModelStoreOperations());
    const std::string disk = ImportJson(path, env.options), inMemory = ImportJson(path, fromMemory);
    SetHostOperations(previous);
    EXPECT_EQ(inMemory, disk);
    EXPECT_EQ(memory.reads(), 2u); // the model and the library beside it, each read once
}

#ifndef _WIN32
// A writer holding the file exclusively (an advisory lock, as an editor saving it would take).
class HeldFile {
  public:
    explicit HeldFile(const std::string& path) : m_fd(open(path.c_str(), O_RDWR)) {
        if (m_fd >= 0 && flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~HeldFile() {
        if (m_fd >= 0) close(m_fd);
    }
    bool held() const { return m_fd >= 0; }

  private:
    int m_fd;
};

TEST(SharedReads, AFileHeldByAWriterIsReportedAsHeld) {
    LoadEnv env;
    const std::string path = WriteShipWithLibrary(env);
    {
        HeldFile model(path);
        ASSERT_TRUE(model.held());
        CMPDocument d;
        ModelStore s;
        const ImportResult r = RunImport(path, env.options, d, s);
        EXPECT_EQ(r.load.kind, LoadKind::Held);
        EXPECT_NE(DescribeImportFailure(path, r).find("held by another program"), std::string::npos);
    }
    HeldFile library(env.Path("ships/ship.mat"));
    ASSERT_TRUE(library.held());
    CMPDocument d;
    ModelStore s;
    const ImportResult r = RunImport(path, env.options, d, s);
    EXPECT_TRUE(r.ok()) << r.failure;
    ASSERT_EQ(r.warnings.size(), 2u);
    EXPECT_EQ(r.warnings[0].kind, WarningKind::LibraryUnreadable);
    EXPECT_EQ(r.warnings[0].subject, env.Path("ships/ship.mat"));
    EXPECT_EQ(r.warnings[0].detail, "held by another program");
    EXPECT_EQ(r.warnings[1].kind, WarningKind::MaterialNotFound);
    EXPECT_EQ(r.warnings[1].id, NameHashOf("Hull"));
}
#endif

// The preview and the final load of one import share what the search read: with a material found nowhere
// every library is read once and every folder listed once, however often the search runs.
TEST(SharedReads, OneImportReadsEachLibraryAndListsEachFolderOnce) {
    LoadEnv env;
    fw::MemoryFileSource memory;
    ShipFixture ship;
    ship.parts = {{"Root", "ship_main.3db", NameHashOf("Missing"), 0, {}},
                  {"Wing", "ship_wing.3db", NameHashOf("Hull"), 1, {}}};
    ship.constraints = {{"Fix", "Root", "Wing"}};
    const std::string model = env.Path("SHIPS/A/ship.cmp");
    memory.Add(model, utfw::Write(ShipModel(ship)));
    const std::vector<std::string> libraries = {"SHIPS/A/other.mat", "SHIPS/hulls.mat", "SHIPS/B/x.txm",
                                                "SHIPS/B/C/deep.mat"};
    for (const std::string& l : libraries)
        memory.Add(env.Path(l),
                   utfw::Write(Folder("\\", {MaterialLibrary({{"Hull", "", "", {1, 0, 0, 1}}})})));
    LoadOptions options = env.options;
    options.files = &memory;
    CMPDocument d;
    ModelStore s;
    const ImportResult r = RunImport(model, options, d, s);
    ASSERT_TRUE(r.ok()) << r.failure;
    EXPECT_EQ(d.materialsFound, 1);
    EXPECT_EQ(d.materialsWanted, 2);
    EXPECT_EQ(memory.reads(), 1 + libraries.size());
    // DATA, SHIPS, A, B, C: each listed once over both loads
    EXPECT_EQ(d.importListings.size(), 5u);
    EXPECT_EQ(d.bookkeeping.searchStats.filesFromSource, 0); // the final load read nothing new
}
