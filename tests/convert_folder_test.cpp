// Whole folders on worker threads (largest models first, the same files on any number of threads), the
// task pool, the shared library cache, flimport's conversion commands, and the real game files: li_elite's
// hierarchy and every model through the validator and back through Assimp.
#include "convert/folder_converter.h"
#include "convert/library_cache.h"
#include "convert/workers.h"
#include "fw/file_source.h"
#include "fw/file_system.h"
#include "materials/library_index.h"
#include "materials/shared_search.h"
#include "model/model_loading.h"
#include "tests/convert_support.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"

#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <numeric>
#include <set>
#include <thread>
#include <unistd.h>

#include <unistd.h>

using namespace utfw;
using namespace fixtures;

namespace {

// The path comes in as a macro from the build, so the command tests start the program as a process
// of its own and see only its exit status and its output.
const std::string kFlimport = FLIMPORT_PATH;

// A ship of one part with one material, which it finds only in a library of a folder above.
Node ShipUsing(const std::string& name, const std::string& material) {
    ShipFixture ship;
    ship.name = name;
    ship.parts = {{"Root",
                   name + "_part.3db",
                   NameHash(material.c_str()),
                   0,
                   {Folder("Fixed", {Hardpoint("HpMount", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0})})}}};
    return ShipModel(ship);
}

// DATA/SHIPS/shared.mat with the material and its texture; three models below DATA/SHIPS/a that use it
// (a single model among them, which the search also reads as a library), a broken one below
// DATA/SHIPS/b, a hardpoints-only file (a shield: converted to its hardpoint) and a file that holds only
// a texture library (no model: skipped).
struct ShipFolder {
    explicit ShipFolder(LoadEnv& env) {
        env.WriteFile("SHIPS/shared.mat",
                      Folder("\\", {MaterialLibrary({{"Paint", "paint.dds"}}),
                                    TextureLibrary({Texture("paint.dds", "MIPS", DdsImage(4, 4, true))})}));
        env.WriteFile("SHIPS/a/alpha.cmp", ShipUsing("alpha", "Paint"));
        env.WriteFile("SHIPS/a/beta.cmp", ShipUsing("beta", "Paint"));
        ShipFixture single;
        single.name = "gamma";
        single.single = true;
        single.parts = {{"Root", "gamma_part.3db", NameHash("Paint"), 0}};
        env.WriteFile("SHIPS/a/gamma.3db", ShipModel(single));
        testpaths::WriteBytes(env.Path("SHIPS/b/broken.cmp"), {'U', 'T', 'F'});
        env.WriteFile(
            "SHIPS/b/shield.3db",
            Folder("\\",
                   {Folder("Hardpoints",
                           {Folder("Fixed", {Hardpoint("HpX", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0})})})}));
        env.WriteFile("SHIPS/b/textures.3db",
                      Folder("\\", {TextureLibrary({Texture("x.dds", "MIPS", DdsImage(4, 4, true))})}));
        root = fw::ParentFolder(env.Path("SHIPS/x"));
    }
    std::string root;
};

// The path must lie below root, and root must not end in a separator: the extra one skips the
// separator between them. With root "/tmp/o", the path "/tmp/o/a/x.glb" gives "a/x.glb". A path
// equal to root would make substr throw.
std::string Relative(const std::string& path, const std::string& root) {
    return path.substr(root.size() + 1);
}

// Every file below the folder by its relative path, with its bytes.
std::map<std::string, std::vector<unsigned char>> FilesBelow(const std::string& folder,
                                                             const std::string& prefix = std::string()) {
    // The map sorts by relative path, so the results of two runs can be compared directly,
    // whatever order the files were written in. Folders show up only through the files in them; an
    // empty one leaves no entry.
    std::map<std::string, std::vector<unsigned char>> files;
    for (const fw::FolderEntry& e : fw::ListFolder(folder)) {
        const std::string path = fw::JoinPath(folder, e.name), relative = prefix + e.name;
        // Each level passes its own name and a slash down as the prefix, so the keys from
        // different subfolders cannot collide and merge moves every entry across. A file x in a/b
        // gets the key "a/b/x" on every platform.
        if (e.isFolder)
            files.merge(FilesBelow(path, relative + "/"));
        else
            files[relative] = testpaths::ReadBytes(path);
    }
    return files;
}

// The folder converted on each thread count into a folder of its own; the files each run wrote.
std::vector<std::map<std::string, std::vector<unsigned char>>>
ConvertOnThreads(const std::string& folder, conv::Format format, const std::vector<int>& threads) {
    std::vector<std::map<std::string, std::vector<unsigned char>>> runs;
    for (int t : threads) {
        // Each thread count writes to a fresh folder, so no run finds files of the one before. The
        // files are read into memory before the folder object goes out of scope at the end of the
        // pass.
        testpaths::ScratchFolder out;
        conv::ConvertOptions options;
        options.format = format;
        // A new run for each thread count starts with its own library and texture caches; a shared
        // one would let the later runs reuse the work of the first and hide differences.
        conv::ConversionRun run(options);
        conv::ConvertFolder(folder, out.path(), run, t, nullptr);
        runs.push_back(FilesBelow(out.path()));
    }
    return runs;
}

} // namespace

TEST(FolderConversion, ConvertsEachModelIntoTheSameLayoutAndGoesOnAfterFailures) {
    LoadEnv env;
    ShipFolder folder(env);
    testpaths::ScratchFolder out;
    conv::ConversionRun run(conv::ConvertOptions{});
    std::vector<std::string> started;
    size_t finished = 0;
    const conv::FolderSummary s = conv::ConvertFolder(
        folder.root, out.path(), run, 3, [&](const conv::FolderSummary& summary, const conv::FolderEvent& e) {
            if (e.kind == conv::FolderEvent::Started)
                started.push_back(summary.models[e.index]);
            else
                ++finished;
        });
    const std::vector<std::string> expected = {"a/alpha.cmp",  "a/beta.cmp",   "a/gamma.3db",
                                               "b/broken.cmp", "b/shield.3db", "b/textures.3db"};
    EXPECT_EQ(s.models, expected);
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, expected);
    EXPECT_EQ(finished, expected.size());
    EXPECT_EQ(s.converted, 4);
    EXPECT_EQ(s.withoutMaterials, 0);
    EXPECT_EQ(s.notModels, 1);
    EXPECT_EQ(s.failed, 1);
    EXPECT_EQ(s.results[3].status, conv::ModelStatus::Failed);
    EXPECT_NE(s.results[3].message.find("broken.cmp"), std::string::npos);
    // The shield converts to its hardpoint below an empty root; the texture library is no model.
    EXPECT_EQ(s.results[4].status, conv::ModelStatus::Converted) << s.results[4].message;
    EXPECT_EQ(s.results[4].hardpoints, 1);
    EXPECT_EQ(s.results[4].meshes, 0u);
    EXPECT_EQ(s.results[5].status, conv::ModelStatus::NotModel);
    EXPECT_NE(s.results[5].message.find("texture library"), std::string::npos) << s.results[5].message;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Relative(s.outputs[i], out.path()), expected[i].substr(0, expected[i].rfind('.')) + ".glb");
        EXPECT_TRUE(fw::FileExists(s.outputs[i])) << s.outputs[i];
        EXPECT_EQ(s.results[i].materialsFound, 1) << expected[i];
        EXPECT_EQ(s.results[i].textures, 1u) << expected[i];
    }
    EXPECT_FALSE(fw::FileExists(out / "b/broken.glb"));
    // Each library file the searches reach was read once for the whole run: shared.mat, and the three
    // ".3db" files (their names are searched too) that hold no material library. How many requests reach
    // the cache depends on the threads: a model passes over a library that another model has shown to hold
    // none of its materials.
    const conv::LibraryCache::Stats libraries = run.libraries.stats();
    EXPECT_EQ(libraries.reads, 4);
    EXPECT_GE(libraries.requests, libraries.reads);
    EXPECT_EQ(run.textures.imagesDecoded(), 1);
}

// A run's later folder runs convert on the pool of its first (same thread count) or a new one (another):
// each writes what a fresh run writes.
TEST(FolderConversion, ARunsLaterFolderRunsWriteWhatAFreshRunWrites) {
    LoadEnv env;
    ShipFolder folder(env);
    const auto fresh = ConvertOnThreads(folder.root, conv::Format::Glb, {3});
    conv::ConversionRun run(conv::ConvertOptions{});
    for (int threads : {3, 3, 2, 1}) {
        SCOPED_TRACE(threads);
        testpaths::ScratchFolder out;
        const conv::FolderSummary s = conv::ConvertFolder(folder.root, out.path(), run, threads, nullptr);
        EXPECT_EQ(s.converted, 4);
        EXPECT_EQ(FilesBelow(out.path()), fresh[0]);
    }
}

// A model whose data the file does not hold (cut short) fails; the texture library beside it is skipped as
// before. `ready` sees the models found and, refusing, ends the run before any is converted.
TEST(FolderConversion, ADamagedModelFailsAndReadyComesBeforeAnyModel) {
    LoadEnv env;
    ShipFolder folder(env);
    const std::vector<unsigned char> whole = utfw::Write(ShipUsing("cut", "Paint"));
    testpaths::WriteBytes(env.Path("SHIPS/b/cut.cmp"), {whole.begin(), whole.begin() + whole.size() * 2 / 3});
    testpaths::ScratchFolder out;
    conv::ConversionRun run(conv::ConvertOptions{});
    size_t events = 0, seen = 0;
    const auto count = [&](const conv::FolderSummary&, const conv::FolderEvent&) { ++events; };
    const conv::FolderSummary refused =
        conv::ConvertFolder(folder.root, out / "o", run, 2, count, [&](const conv::FolderSummary& s) {
            seen = s.models.size();
            return false;
        });
    EXPECT_EQ(seen, 7u);
    EXPECT_FALSE(refused.started);
    EXPECT_EQ(events, 0u);
    EXPECT_EQ(refused.converted + refused.failed + refused.notModels, 0);
    EXPECT_FALSE(fw::FileExists(out / "o"));

    const conv::FolderSummary s = conv::ConvertFolder(folder.root, out / "o", run, 2, count);
    ASSERT_EQ(s.models.size(), 7u);
    const size_t cut = size_t(std::find(s.models.begin(), s.models.end(), fw::JoinPath("b", "cut.cmp")) -
                              s.models.begin());
    ASSERT_LT(cut, s.models.size());
    EXPECT_EQ(s.results[cut].status, conv::ModelStatus::Failed);
    EXPECT_NE(s.results[cut].message.find("cut.cmp: is damaged, nothing could be read"), std::string::npos)
        << s.results[cut].message;
    EXPECT_EQ(s.failed, 2); // broken.cmp and cut.cmp
    EXPECT_EQ(s.notModels, 1);
    EXPECT_EQ(s.results[6].status, conv::ModelStatus::NotModel) << s.results[6].message;
}

// An output folder inside the input folder is not walked (the models a run left there, or any other), and
// is named once; one beside it is walked as any other.
TEST(FolderConversion, TheOutputFolderInsideTheInputIsLeftOut) {
    testpaths::ScratchFolder root;
    const std::vector<unsigned char> ship = utfw::Write(ShipUsing("ship", "Nowhere"));
    testpaths::WriteBytes(root / "in/ship.cmp", ship);
    testpaths::WriteBytes(root / "in/out/old.cmp", ship);
    testpaths::WriteBytes(root / "in/outer/other.cmp", ship);
    ASSERT_EQ(symlink((root / "in").c_str(), (root / "link").c_str()), 0);
    struct Case {
        std::string input, output, leftOut;
    };
    const Case cases[] = {
        {root / "in", root / "in/out", root / "in/out"},
        {root / "in/", root / "in/./out", fw::JoinPath(root / "in/", "out")},
        {root / "link", root / "in/out", root / "link/out"}, // reached through a link
        {root / "in", root / "in/new/deeper", root / "in/new/deeper"},
        {root / "in", root / "in", ""},
        {root / "in", root / "inside", ""},
        {root / "in/out", root / "in", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(conv::FolderInside(c.input, c.output), c.leftOut) << c.input << " " << c.output;

    conv::ConversionRun run(conv::ConvertOptions{});
    const conv::FolderSummary s = conv::ConvertFolder(root / "in", root / "in/out", run, 2, nullptr);
    EXPECT_EQ(s.outputLeftOut, root / "in/out");
    const std::vector<std::string> models = {fw::JoinPath("outer", "other.cmp"), "ship.cmp"};
    EXPECT_EQ(s.models, models);
    EXPECT_EQ(s.converted, 2);
    EXPECT_FALSE(fw::FileExists(root / "in/out/out/old.glb"));
}

// The walk lists folders on the pool's threads in any order; the models still come in listing order,
// depth first, each with its size.
TEST(FolderConversion, TheWalkOnAPoolFindsWhatTheWalkAloneFinds) {
    testpaths::ScratchFolder root;
    std::vector<std::string> expected;
    std::vector<uint64_t> expectedSizes;
    // Each file written, d.txt included, is one byte larger than the one before. No two models
    // share a size, so a size that ends up beside the wrong path shows.
    size_t size = 1;
    // Folders three deep, files before, between and after them; other files are not models.
    std::function<void(const std::string&, int)> make = [&](const std::string& folder, int depth) {
        // The upper case in "c.3DB" checks that the extension is matched without regard to case.
        // The files hold nothing but the letter x, so the search has to go by name alone.
        const char* names[] = {"a.cmp", "b", "c.3DB", "d.txt", "e", "f.3db"};
        for (const char* name : names) {
            const std::string path = fw::JoinPath(folder, name);
            // A name without a dot is a folder. At depth 3 such names are passed over, which ends
            // the recursion: 1, 2, 4 and 8 folders on the four levels make 15.
            if (std::strchr(name, '.')) {
                testpaths::WriteBytes(path, std::vector<unsigned char>(size, 'x'));
                if (std::strcmp(name, "d.txt") != 0) {
                    expected.push_back(path);
                    expectedSizes.push_back(size);
                }
                ++size;
            } else if (depth < 3) {
                // A failed assertion returns only from this call of the lambda, and the callers go
                // on. The check of the count after make is what stops the test then, since the
                // models of the missing folder are not in the list.
                ASSERT_TRUE(fw::CreateFolderTree(path));
                make(path, depth + 1);
            }
        }
    };
    make(root.path(), 0);
    ASSERT_EQ(expected.size(), 45u); // 15 folders of three models
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        conv::TaskPool pool(threads);
        std::vector<uint64_t> sizes;
        EXPECT_EQ(conv::FindModelFiles(root.path(), &sizes, &pool), expected);
        EXPECT_EQ(sizes, expectedSizes);
    }
    // Without a pool the search has to give the same list and the same sizes.
    std::vector<uint64_t> sizes;
    EXPECT_EQ(conv::FindModelFiles(root.path(), &sizes), expected);
    EXPECT_EQ(sizes, expectedSizes);
}

TEST(FolderConversion, StartsTheLargestModelsFirst) {
    LoadEnv env;
    ShipFolder folder(env);
    std::vector<uint64_t> found;
    const std::vector<std::string> models = conv::FindModelFiles(folder.root, &found);
    // The sizes are asked from the file system again, apart from the search, so that the sizes it
    // reports are checked and not just compared with themselves.
    std::vector<uint64_t> sizes;
    for (const std::string& m : models) {
        fw::FileStatus status;
        ASSERT_TRUE(fw::GetFileStatus(m, status)) << m;
        sizes.push_back(status.size);
    }
    EXPECT_EQ(found, sizes);
    std::vector<size_t> expected(models.size());
    std::iota(expected.begin(), expected.end(), size_t(0));
    // Stable, so that models of equal size keep their listing order: sizes 10, 30, 30 give the
    // order 1, 2, 0. StartOrder has to break ties the same way.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    // If the listing happened to run from largest to smallest, the expected order would be 0, 1, 2
    // and so on, and a converter that ignored sizes would pass as well.
    ASSERT_FALSE(std::is_sorted(expected.begin(), expected.end())); // the fixture's listing is not by size
    EXPECT_EQ(conv::StartOrder(sizes), expected);

    // On one thread the models start in that order.
    testpaths::ScratchFolder out;
    conv::ConversionRun run(conv::ConvertOptions{});
    std::vector<size_t> started;
    conv::ConvertFolder(folder.root, out.path(), run, 1,
                        [&](const conv::FolderSummary&, const conv::FolderEvent& e) {
                            if (e.kind == conv::FolderEvent::Started) started.push_back(e.index);
                        });
    EXPECT_EQ(started, expected);
}

TEST(FolderConversion, FilesDoNotDependOnTheThreads) {
    LoadEnv env;
    ShipFolder folder(env);
    // The two formats differ in what can go wrong: with Gltf the images are files of their own,
    // and alpha and beta in one folder refer to the same one, so two workers can want to write it
    // at once.
    for (conv::Format format : {conv::Format::Glb, conv::Format::Gltf}) {
        const auto runs = ConvertOnThreads(folder.root, format, {1, 4});
        EXPECT_GE(runs[0].size(), 3u) << conv::FormatExtension(format);
        // Each file by name, so that a difference says where it is.
        for (const auto& [name, bytes] : runs[0]) {
            const auto other = runs[1].find(name);
            if (other == runs[1].end())
                ADD_FAILURE() << name << " written on one thread only";
            else if (other->second != bytes)
                ADD_FAILURE() << name << " differs between one thread and four";
        }
        // The loop looks only for files of the first run. A file that only the four threads wrote
        // is caught here, by the count.
        EXPECT_EQ(runs[0].size(), runs[1].size()) << conv::FormatExtension(format);
    }
}

TEST(FolderConversion, OutputNamesKeepModelsOfOneStemApart) {
    // The first two would both become ship.fbx in /out/a on a file system that ignores case, so
    // both keep their old extension in the name. The ship in /in/b has the same stem but its own
    // folder, and other.cmp has no rival, so these two lose theirs.
    const std::vector<std::string> models = {"/in/a/ship.cmp", "/in/a/Ship.3db", "/in/a/other.cmp",
                                             "/in/b/ship.cmp"};
    const std::vector<std::string> outputs = conv::OutputPaths("/in", models, "/out", conv::Format::Fbx);
    const std::vector<std::string> expected = {"/out/a/ship.cmp.fbx", "/out/a/Ship.3db.fbx",
                                               "/out/a/other.fbx", "/out/b/ship.fbx"};
    EXPECT_EQ(outputs, expected);
}

TEST(FolderConversion, WorkersRunEveryItemOnce) {
    for (int threads : {1, 2, 7}) {
        // Atomics can be neither copied nor moved, so the vector is built at its full size and
        // never grows. Its elements start at zero.
        std::vector<std::atomic<int>> counts(50);
        std::set<std::thread::id> ids;
        std::mutex mutex;
        conv::RunOnThreads(counts.size(), threads, [&](size_t i) {
            ++counts[i];
            std::lock_guard<std::mutex> lock(mutex);
            ids.insert(std::this_thread::get_id());
        });
        for (const auto& c : counts)
            EXPECT_EQ(c.load(), 1);
        // Only an upper bound: a quick thread may take all 50 items before another one gets to
        // run, so a test for the exact number would fail now and then.
        EXPECT_LE(ids.size(), size_t(threads));
    }
    // With no items the call must simply return, and the body must not run even once.
    conv::RunOnThreads(0, 4, [](size_t) { ADD_FAILURE() << "no item to run"; });
}

TEST(TaskPool, UrgentTasksFirstEachKindInOrder) {
    // One thread in all: nothing runs before Run, and the order is exact.
    conv::TaskPool pool(1);
    std::vector<std::string> ran;
    // The name is copied into the task, because the argument is gone by the time the pool runs it.
    // The list is held by reference and has to outlive the pool's work.
    auto record = [&](const std::string& name) { return [&ran, name] { ran.push_back(name); }; };
    pool.Submit(conv::TaskPool::Kind::Normal, record("n1"));
    // This task submits two more while it runs. At that point n3 is still waiting: u3 overtakes it
    // because it is urgent, and n4 queues behind it, which gives n2, u3, n3, n4.
    pool.Submit(conv::TaskPool::Kind::Normal, [&] {
        ran.push_back("n2");
        pool.Submit(conv::TaskPool::Kind::Normal, record("n4"));
        pool.Submit(conv::TaskPool::Kind::Urgent, record("u3"));
    });
    pool.Submit(conv::TaskPool::Kind::Normal, record("n3"));
    pool.Submit(conv::TaskPool::Kind::Urgent, record("u1"));
    pool.Submit(conv::TaskPool::Kind::Urgent, record("u2"));
    EXPECT_TRUE(ran.empty());
    pool.Run();
    const std::vector<std::string> expected = {"u1", "u2", "n1", "n2", "u3", "n3", "n4"};
    EXPECT_EQ(ran, expected);
}

TEST(TaskPool, RunsEveryTaskOnceOnItsThreads) {
    for (int threads : {1, 3, 7}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> counts(200);
        std::set<std::thread::id> ids;
        std::mutex mutex;
        conv::TaskPool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        // The counters are atomic and need no lock; the set of thread ids is not, so each insert
        // takes the mutex.
        auto count = [&](size_t i) {
            ++counts[i];
            std::lock_guard<std::mutex> lock(mutex);
            ids.insert(std::this_thread::get_id());
        };
        // Only the first 100 counters get a task here, and each of these tasks submits one for a
        // counter in the second half: task 3 counts 3 and then, through an urgent task, 103; task
        // 4 counts 4 and then, through a normal one, 104. A lost nested task leaves a zero.
        for (size_t i = 0; i < counts.size() / 2; ++i)
            pool.Submit(conv::TaskPool::Kind::Normal, [&, i] {
                count(i);
                // A task's own tasks are done before Run returns too.
                pool.Submit(i % 2 ? conv::TaskPool::Kind::Urgent : conv::TaskPool::Kind::Normal,
                            [&, i] { count(counts.size() / 2 + i); });
            });
        pool.Run();
        for (const auto& c : counts)
            EXPECT_EQ(c.load(), 1);
        EXPECT_LE(ids.size(), size_t(threads));
    }
}

TEST(TaskPool, RunUntilRunsUrgentTasksUntilDone) {
    conv::TaskPool pool(1);
    std::vector<std::string> ran;
    bool done = false;
    pool.Submit(conv::TaskPool::Kind::Normal, [&] { ran.push_back("normal"); });
    pool.Submit(conv::TaskPool::Kind::Urgent, [&] { ran.push_back("first"); });
    pool.Submit(conv::TaskPool::Kind::Urgent, [&] {
        ran.push_back("done");
        done = true;
    });
    pool.Submit(conv::TaskPool::Kind::Urgent, [&] { ran.push_back("after"); });
    // The condition is looked at between tasks, so it stops right after the task that sets done.
    // The normal task stays in the queue although it was submitted first, and so does the urgent
    // one behind.
    pool.RunUntil([&] { return done; });
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "done"}));
    // What RunUntil left is still queued, and Run takes it in the usual order: the urgent task
    // before the normal one.
    pool.Run();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "done", "after", "normal"}));

    // Done through something else than a task: Wake makes the waiter look again.
    std::atomic<bool> flag{false};
    // The flag has to be set before Wake. The other way round, the waiter could look, find it
    // still false and go back to waiting with nobody left to wake it.
    std::thread other([&] {
        flag = true;
        pool.Wake();
    });
    // The queue is empty by now, so only the flag can end the wait. It does not matter which
    // thread is quicker: if the flag is already set, the call has nothing to wait for.
    pool.RunUntil([&] { return flag.load(); });
    // The thread holds references to the flag and the pool, so it must be finished before they go
    // out of scope; destroying a thread that was not joined would also end the program.
    other.join();
    EXPECT_TRUE(flag);
}

// A thread waiting with any task meanwhile runs the next one, urgent first; a task it took so waits with
// urgent tasks only (here for one another thread submits), so the first wait is not held behind others.
TEST(TaskPool, AWaiterRunsOtherTasksButNotWithinOneOfThem) {
    conv::TaskPool pool(1);
    std::vector<std::string> ran;
    std::mutex mutex;
    auto record = [&](const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        ran.push_back(name);
    };
    bool innerDone = false, outerDone = false;
    std::thread late;
    pool.Submit(conv::TaskPool::Kind::Normal, [&] {
        record("n1");
        pool.Submit(conv::TaskPool::Kind::Normal, [&] {
            record("n2");
            innerDone = true;
        });
        late = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pool.Submit(conv::TaskPool::Kind::Urgent, [&] {
                record("u1");
                innerDone = true;
            });
        });
        pool.RunUntil([&] { return innerDone; }, conv::TaskPool::Meanwhile::AnyTask);
        record("n1 done");
        outerDone = true;
    });
    pool.RunUntil([&] { return outerDone; }, conv::TaskPool::Meanwhile::AnyTask);
    late.join();
    EXPECT_EQ(ran, (std::vector<std::string>{"n1", "u1", "n1 done"}));
    pool.Run();
    EXPECT_EQ(ran, (std::vector<std::string>{"n1", "u1", "n1 done", "n2"}));
}

// The error details are dropped: the tests judge by the returned pointer alone, which is null when
// the file cannot be read as a container.
static std::shared_ptr<const LibraryFile> Cached(conv::LibraryCache& cache, const std::string& path) {
    UTFReadError error;
    return cache.Get(fw::DiskFiles(), path, error);
}

TEST(LibraryCache, ReadsAFileOnceUntilItChanges) {
    testpaths::ScratchFolder folder;
    const std::string path = folder / "lib.mat";
    testpaths::WriteBytes(path, utfw::Write(Folder("\\", {MaterialLibrary({{"One"}})})));
    conv::LibraryCache cache;
    auto first = Cached(cache, path);
    auto again = Cached(cache, path);
    ASSERT_TRUE(first && first->nodes);
    // Comparing the pointers shows that both callers hold the same object, and not two equal
    // copies.
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(cache.stats().reads, 1);
    EXPECT_EQ(FindNodeFrom(first->nodes.get(), "One", 1), FindNodeFrom(again->nodes.get(), "One", 1));

    // A new file of another size: read again, with its new content.
    testpaths::WriteBytes(path, utfw::Write(Folder("\\", {MaterialLibrary({{"Two"}, {"Three"}})})));
    auto changed = Cached(cache, path);
    EXPECT_EQ(cache.stats().reads, 2);
    ASSERT_TRUE(changed && changed->nodes);
    EXPECT_GE(FindNodeFrom(changed->nodes.get(), "Three", 1), 0);
    EXPECT_GE(FindNodeFrom(first->nodes.get(), "One", 1), 0); // the old one lives on for its holders

    // Files without a material library keep no data; missing and foreign files give nothing.
    testpaths::WriteBytes(folder / "model.3db", utfw::Write(Folder("\\", {Folder("VMeshLibrary")})));
    testpaths::WriteBytes(folder / "junk.mat", {'j', 'u', 'n', 'k'});
    // Three results must be kept apart: a file with a material library has nodes, a readable file
    // without one gives an object whose nodes are null, and a file that is missing or no container
    // gives a null pointer. Callers therefore have to check both the object and its nodes.
    auto model = Cached(cache, folder / "model.3db");
    ASSERT_TRUE(model);
    EXPECT_FALSE(model->nodes);
    EXPECT_FALSE(Cached(cache, folder / "junk.mat"));
    EXPECT_FALSE(Cached(cache, folder / "missing.mat"));
    // Only the current version of lib.mat counts, with its buffer and its node table. The replaced
    // version is no longer charged to the cache, even though the variable first still keeps it
    // alive, and the other three files add nothing.
    EXPECT_EQ(cache.stats().bytes, changed->buffer->size() + changed->nodes->size() * sizeof(UTFNode));

    // Over its budget the cache drops the files used least recently.
    conv::LibraryCache small(1);
    Cached(small, path);
    EXPECT_EQ(small.stats().entries, 0);
    EXPECT_EQ(small.stats().bytes, 0u);
}

// A ship whose parts use these materials, one part each.
Node ShipUsingAll(const std::string& name, const std::vector<std::string>& materials) {
    ShipFixture ship;
    ship.name = name;
    for (size_t i = 0; i < materials.size(); ++i) {
        const std::string part = i == 0 ? "Root" : "Part" + std::to_string(i);
        ship.parts.push_back({part, name + "_" + part + ".3db", NameHash(materials[i].c_str()), float(i)});
        if (i > 0) ship.constraints.push_back({"Fix", "Root", part});
    }
    return ShipModel(ship);
}

// What a load took from the library search: the materials as filled, the texture images handed over,
// the bytes counted as read, the warnings.
std::string SearchOutcome(const CMPDocument& d, const std::vector<std::string>& images) {
    std::string text = std::to_string(d.materialsFound) + "/" + std::to_string(d.materialsWanted) +
                       (d.allMaterialsFound ? " all" : "") + " read " + std::to_string(d.bookkeeping.inputBytes) +
                       " textures " + std::to_string(d.bookkeeping.textureBytesWritten) + "\n";
    for (const CMPMaterial& m : d.materials) {
        text += std::to_string(m.nMaterialId) + " " + (m.bDecoded ? "decoded " : "") + m.strName + " " +
                m.strType + " " + m.strDiffuseTexture + " " + m.strEmissiveTexture;
        for (float f : m.fDiffuse)
            text += " " + std::to_string(f);
        text += " " + std::to_string(m.fOpacity) + "\n";
    }
    for (const std::string& image : images)
        text += "image " + image + "\n";
    for (const LoadWarning& w : d.warnings)
        text += "warning " + std::to_string(int(w.kind)) + " " + w.subject + " " + w.detail + " " +
                std::to_string(w.id) + "\n";
    return text;
}

// Each model loaded as the converter loads it (preview, then the chosen level), through `cache`.
std::string LoadForSearch(const std::string& model, conv::LibraryCache& cache,
                          const std::shared_ptr<LibraryIndex>& index, const std::string& textures) {
    LoadOptions options;
    options.importMode = kImportModel;
    options.texturesFolder = textures;
    options.writeTextures = false;
    options.acceptPartialModels = true;
    options.libraries = &cache;
    options.libraryIndex = index;
    CMPDocument document;
    std::vector<std::string> images;
    document.onTextureImage = [&](const std::string& path, const uint8_t*, size_t size) {
        images.push_back(path + " " + std::to_string(size));
    };
    PreviewModel(document, model, options);
    LoadChosenLevel(document, 0);
    return SearchOutcome(document, images);
}

// Libraries that hold some wanted materials and none, a file named like a library that is no container,
// one with textures only, a single model read as a library, a material found only at the DATA root, one
// found nowhere; a linked folder that leads back up.
struct SearchTree {
    explicit SearchTree(LoadEnv& env) {
        const auto dds = [] { return TextureLibrary({Texture("paint.dds", "MIPS", DdsImage(4, 4, true))}); };
        env.WriteFile("DATA/SHIPS/ships.mat",
                      Folder("\\", {MaterialLibrary({{"Paint", "paint.dds"}, {"Hull"}}), dds()}));
        env.WriteFile("DATA/SHIPS/other.mat", Folder("\\", {MaterialLibrary({{"Unused"}, {"Spare"}})}));
        env.WriteFile("DATA/SHIPS/plain.txm", Folder("\\", {dds()}));
        testpaths::WriteBytes(env.Path("DATA/SHIPS/junk.mat"), {'j', 'u', 'n', 'k'});
        env.WriteFile("DATA/SHIPS/A/one.cmp", ShipUsingAll("one", {"Paint"}));
        env.WriteFile("DATA/SHIPS/A/two.cmp", ShipUsingAll("two", {"Hull", "Nowhere"}));
        env.WriteFile("DATA/SHIPS/B/b.mat", Folder("\\", {MaterialLibrary({{"Glass"}, {"Paint", "", "glow"}})}));
        env.WriteFile("DATA/SHIPS/B/three.cmp", ShipUsingAll("three", {"Glass", "Paint", "Hull"}));
        ShipFixture single;
        single.name = "four";
        single.single = true;
        single.parts = {{"Root", "four_part.3db", NameHash("Deck"), 0}};
        single.extra = {MaterialLibrary({{"Deck"}, {"Spare"}})};
        env.WriteFile("DATA/SHIPS/C/four.3db", ShipModel(single));
        env.WriteFile("DATA/SHIPS/C/five.cmp", ShipUsingAll("five", {"Spare", "Deck", "Root"}));
        env.WriteFile("DATA/EQUIP/e.mat", Folder("\\", {MaterialLibrary({{"Root"}, {"Far"}})}));
        env.WriteFile("DATA/EQUIP/six.cmp", ShipUsingAll("six", {"Far", "Paint"}));
        if (symlink(env.Path("DATA").c_str(), env.Path("DATA/SHIPS/C/up").c_str()) != 0)
            ADD_FAILURE() << "cannot make a link";
        root = env.Path("DATA");
    }
    std::string root;
};

// A folder run's loads share their search; each must take from it what the same load takes searching alone:
// in turn, with the library index (the index made the same too), and on many threads.
TEST(SharedSearch, LoadsOfARunFindWhatEachFindsAlone) {
    LoadEnv env;
    std::vector<std::string> roots = {SearchTree(env).root};
    if (!testpaths::RealData().empty()) roots.push_back(testpaths::RealData());
    for (const std::string& root : roots) {
        std::vector<std::string> models = conv::FindModelFiles(root);
        ASSERT_GE(models.size(), 6u) << root;
        // Every model twice, so that the second round finds every library known to the run.
        const size_t count = models.size();
        for (size_t i = 0; i < count; ++i)
            models.push_back(models[i]);
        for (const bool indexed : {false, true}) {
            auto aloneIndex = indexed ? std::make_shared<LibraryIndex>() : nullptr;
            auto runIndex = indexed ? std::make_shared<LibraryIndex>() : nullptr;
            for (const auto& i : {aloneIndex, runIndex})
                if (i) i->settleSeconds = 0;
            conv::LibraryCache run;
            auto shared = std::make_shared<SharedSearch>(fw::DiskFiles());
            run.ShareSearch(shared);
            std::vector<std::string> expected;
            for (const std::string& model : models) {
                conv::LibraryCache own; // each model's libraries read anew
                expected.push_back(LoadForSearch(model, own, aloneIndex, env.texturesFolder()));
                const std::string got = LoadForSearch(model, run, runIndex, env.texturesFolder());
                EXPECT_EQ(got, expected.back()) << model << (indexed ? " with the index" : "");
            }
            EXPECT_GT(shared->stats().listings, 0);
            if (indexed) {
                EXPECT_EQ(runIndex->Serialise(), aloneIndex->Serialise()) << root;
            }
            // Four threads over a fresh shared search: each model as alone (without the index, whose
            // entries would depend on the order).
            if (indexed) continue;
            conv::LibraryCache threaded;
            threaded.ShareSearch(std::make_shared<SharedSearch>(fw::DiskFiles()));
            std::vector<std::string> got(models.size());
            std::atomic<size_t> next{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&] {
                    for (size_t i; (i = next++) < models.size();)
                        got[i] = LoadForSearch(models[i], threaded, nullptr, env.texturesFolder());
                });
            for (std::thread& t : threads)
                t.join();
            for (size_t i = 0; i < models.size(); ++i)
                EXPECT_EQ(got[i], expected[i]) << models[i] << " on four threads";
        }
    }
}

// End to end: a folder run on four threads (its walk's listings shared, loads reading ahead for each other)
// writes the files each model writes converted alone.
TEST(SharedSearch, AFolderRunWritesWhatEachModelConvertedAloneWrites) {
    LoadEnv env;
    std::vector<std::string> roots = {SearchTree(env).root};
    if (!testpaths::RealData().empty()) roots.push_back(testpaths::RealData());
    for (const std::string& root : roots) {
        testpaths::ScratchFolder together, apart;
        {
            conv::ConversionRun run{conv::ConvertOptions()};
            conv::ConvertFolder(root, together.path(), run, 4, nullptr);
        }
        const std::vector<std::string> models = conv::FindModelFiles(root);
        const std::vector<std::string> outputs = conv::OutputPaths(root, models, apart.path(), conv::Format::Glb);
        for (size_t i = 0; i < models.size(); ++i) {
            conv::ConversionRun alone{conv::ConvertOptions()};
            conv::ConvertModel(models[i], outputs[i], alone);
        }
        const auto a = FilesBelow(together.path()), b = FilesBelow(apart.path());
        EXPECT_GE(a.size(), 6u) << root;
        EXPECT_TRUE(a == b) << root;
    }
}

TEST(FlimportConversion, CommandsExitStatusesAndOutput) {
    LoadEnv env;
    ShipFolder folder(env);
    testpaths::ScratchFolder out;
    const std::string alpha = env.Path("SHIPS/a/alpha.cmp");
    struct Case {
        std::string arguments;
        int status;
        std::vector<std::string> output;
    };
    const Case cases[] = {
        {alpha + " -o " + (out / "one/alpha.glb"),
         0,
         {"alpha.glb", "nodes:      2 (1 hardpoint)", "materials:  1 (1 texture)", "files:      1"}},
        {alpha + " -o " + (out / "one/alpha.fbx") + " --flat --no-hardpoints --keep-dds",
         0,
         {"nodes:      2 (0 hardpoints)", "paint.dds-", "paint.DDS"}},
        {alpha + " -o " + (out / "x.abc"), 2, {"names no format"}},
        {alpha + " -o " + (out / "x.glb") + " --format obj", 2, {"does not fit"}},
        {alpha + " -o " + (out / "x.glb") + " --dump-json -", 2, {"excludes"}},
        {alpha + " --flat", 2, {"requires"}},
        {folder.root, 2, {"give -o"}},
        {env.Path("SHIPS/b/broken.cmp") + " -o " + (out / "broken.glb"), 1, {"not a UTF container"}},
        {folder.root + " -o " + (out / "all") + " --format gltf -j 2",
         1,
         {"[6/6]", "FAILED", "converted:  4 of 6 models", "skipped:    1", "failed:     1", "on 2 threads"}},
    };
    for (const Case& c : cases) {
        const convtest::ProgramRun r = convtest::Execute(kFlimport + " " + c.arguments + " 2>&1");
        EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.out;
        for (const std::string& text : c.output)
            EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    }
    // -q: the failures only; the output folder checked once, up front; a report of every model.
    const convtest::ProgramRun quiet =
        convtest::Execute(kFlimport + " " + folder.root + " -o " + (out / "q") + " -q --report " +
                          (out / "report.json") + " 2>&1");
    EXPECT_EQ(quiet.status, 1) << quiet.out;
    EXPECT_NE(quiet.out.find("FAILED"), std::string::npos) << quiet.out;
    EXPECT_EQ(quiet.out.find(" ok "), std::string::npos) << quiet.out;
    const std::vector<unsigned char> bytes = testpaths::ReadBytes(out / "report.json");
    const nlohmann::json report = nlohmann::json::parse(std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(report["converted"], 4);
    EXPECT_EQ(report["failed"], 1);
    ASSERT_EQ(report["models"].size(), 6u);
    std::map<std::string, std::string> status;
    for (const nlohmann::json& m : report["models"])
        status[m["model"].get<std::string>()] = m["status"].get<std::string>();
    EXPECT_EQ(status[fw::JoinPath(folder.root, "b/broken.cmp")], "failed");
    EXPECT_EQ(status[fw::JoinPath(folder.root, "a/alpha.cmp")], "converted");
    const convtest::ProgramRun blocked =
        convtest::Execute(kFlimport + " " + folder.root + " -o " + (out / "report.json/x") + " 2>&1");
    EXPECT_EQ(blocked.status, 1) << blocked.out;
    EXPECT_NE(blocked.out.find("cannot create the folder"), std::string::npos) << blocked.out;
    EXPECT_EQ(blocked.out.find("[1/"), std::string::npos) << blocked.out; // no model was tried

    EXPECT_TRUE(fw::FileExists(out / "all/a/beta.gltf"));
    EXPECT_FALSE(convtest::TaggedPngIn(out / "all/a", "paint.dds").empty());
    EXPECT_TRUE(fw::FileExists(out / "one/paint.DDS"));
    // --textures with -o: the images as extracted go there, the PNG files beside the output.
    const convtest::ProgramRun textures =
        convtest::Execute(kFlimport + " " + alpha + " -o " + (out / "t/alpha.gltf") + " --textures " +
                          (out / "extracted") + " 2>&1");
    EXPECT_EQ(textures.status, 0) << textures.out;
    EXPECT_TRUE(fw::FileExists(out / "extracted/paint.DDS")) << textures.out;
    EXPECT_FALSE(convtest::TaggedPngIn(out / "t", "paint.dds").empty()) << textures.out;
    // The summary of a model is the plug-in's import as before.
    const convtest::ProgramRun summary =
        convtest::Execute(kFlimport + " " + alpha + " --textures " + (out / "t") + " 2>&1");
    EXPECT_EQ(summary.status, 0) << summary.out;
    EXPECT_NE(summary.out.find("parts:      1"), std::string::npos) << summary.out;
}

// Names and messages in the game's Windows code page: the report is JSON all the same, each such byte the
// character of the same value.
TEST(FlimportConversion, ReportKeepsNamesThatAreNotUtf8AsTheirCodePoints) {
    testpaths::ScratchFolder folder, out;
    testpaths::WriteBytes(folder / "SHIPS/li_\xe9lite.cmp", utfw::Write(ShipUsing("li_elite", "Nowhere")));
    testpaths::WriteBytes(folder / "SHIPS/b\xfcse.cmp", {'U', 'T', 'F'});
    const convtest::ProgramRun r = convtest::Execute(kFlimport + " " + (folder / "SHIPS") + " -o " +
                                                     (out / "o") + " --report " + (out / "report.json") + " 2>&1");
    EXPECT_EQ(r.status, 1) << r.out; // the broken one fails
    const std::vector<unsigned char> bytes = testpaths::ReadBytes(out / "report.json");
    ASSERT_FALSE(bytes.empty()) << r.out;
    const nlohmann::json report = nlohmann::json::parse(std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(report["models"].size(), 2u);
    std::map<std::string, nlohmann::json> models; // by file name: the paths are joined to the input's
    for (const nlohmann::json& m : report["models"])
        models[fw::FileNamePart(m["model"].get<std::string>())] = m;
    ASSERT_EQ(models.count("li_\xc3\xa9lite.cmp"), 1u) << report.dump();
    ASSERT_EQ(models.count("b\xc3\xbcse.cmp"), 1u) << report.dump();
    EXPECT_EQ(models["li_\xc3\xa9lite.cmp"]["status"], "converted");
    EXPECT_NE(models["li_\xc3\xa9lite.cmp"]["output"].get<std::string>().find("li_\xc3\xa9lite.glb"),
              std::string::npos);
    EXPECT_NE(models["b\xc3\xbcse.cmp"]["message"].get<std::string>().find("b\xc3\xbcse.cmp"), std::string::npos);
    EXPECT_TRUE(fw::FileExists(out / "o/li_\xe9lite.glb"));
}

// Folders the walk cannot enter (a path longer than the system takes, a linked folder) are listed; a run
// that finds no model because of them fails.
TEST(FlimportConversion, FoldersNotWalkedAreToldAndFailARunThatFindsNothing) {
    testpaths::ScratchFolder other;
    testpaths::WriteBytes(other / "SHIPS/ship.cmp", utfw::Write(ShipUsing("ship", "Nowhere")));
    struct Case {
        const char* name;
        std::string setup; // shell commands run in the case's input folder
        int status;
        std::vector<std::string> output;
    };
    // Folders of 200 characters each, nested past 4,096 characters: made by moving a short chain into a
    // new folder over and over, every command with a short relative path.
    const std::string deep = "d=$(printf 'n%.0s' $(seq 200)); mkdir n && cp " + (other / "SHIPS/ship.cmp") +
                             " n/ && for i in $(seq 24); do mkdir t && mv n t/$d && mv t n; done";
    const Case cases[] = {
        {"linked", "ln -s " + (other / "SHIPS") + " SHIPS", 1,
         {"SHIPS: not walked: a linked folder, not followed", "no model (.cmp, .3db) found; 1 folder could not be walked"}},
        {"linked beside a model", "ln -s " + (other / "SHIPS") + " SHIPS && cp " + (other / "SHIPS/ship.cmp") + " .",
         0, {"converted:  1 of 1 model", "not walked: 1"}},
        {"too long", deep, 1, {std::strerror(ENAMETOOLONG), "could not be walked"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testpaths::ScratchFolder in, out;
        const convtest::ProgramRun made = convtest::Execute("cd " + in.path() + " && " + c.setup + " 2>&1");
        ASSERT_EQ(made.status, 0) << made.out;
        const convtest::ProgramRun r = convtest::Execute(kFlimport + " " + in.path() + " -o " + (out / "o") +
                                                         " --report " + (out / "report.json") + " 2>&1");
        const std::string shown = r.out.substr(0, 2000);
        EXPECT_EQ(r.status, c.status) << shown;
        for (const std::string& text : c.output)
            EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << shown;
        const std::vector<unsigned char> bytes = testpaths::ReadBytes(out / "report.json");
        const nlohmann::json report = nlohmann::json::parse(std::string(bytes.begin(), bytes.end()));
        ASSERT_EQ(report["notWalked"].size(), 1u) << report.dump();
        EXPECT_EQ(report["notWalked"][0]["folder"].get<std::string>().rfind(in.path(), 0), 0u);
        convtest::Execute("rm -rf " + in.path() + " " + out.path()); // deeper than their own removal reaches
    }
}

// A full disk (here the file size limit of the process): each model fails with the system's reason and
// leaves no temporary file behind.
TEST(FlimportConversion, AFullDiskLeavesNoTemporaryFiles) {
    LoadEnv env;
    ShipFolder folder(env);
    testpaths::ScratchFolder out;
    const convtest::ProgramRun r = convtest::Execute("sh -c \"trap '' XFSZ; ulimit -f 1; exec " + kFlimport + " " +
                                                     folder.root + " -o " + (out / "o") + "\" 2>&1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(std::strerror(EFBIG)), std::string::npos) << r.out;
    for (const auto& file : FilesBelow(out.path()))
        EXPECT_EQ(fw::FileNamePart(file.first).rfind("~fl", 0), std::string::npos) << file.first;
}

TEST(FlimportConversion, DataFoldersAndTheMaterialsFoundInNoLibrary) {
    // A mod's model outside any DATA folder whose material only the game's library defines.
    LoadEnv env;
    env.WriteFile("SHIPS/game.mat", Folder("\\", {MaterialLibrary({{"Paint"}})}));
    testpaths::ScratchFolder mod;
    testpaths::WriteBytes(mod / "ships/modship.cmp", utfw::Write(ShipUsing("modship", "Paint")));
    testpaths::WriteBytes(mod / "ships/other.cmp", utfw::Write(ShipUsing("other", "Nowhere")));
    // Ten characters and the closing zero fit well within 16. The hash is printed in eight
    // upper-case digits, since the program reports a missing material by its hash: the model does
    // not hold the name in a form that could be shown.
    char paint[16], nowhere[16];
    std::snprintf(paint, sizeof paint, "0x%08X", unsigned(NameHash("Paint")));
    std::snprintf(nowhere, sizeof nowhere, "0x%08X", unsigned(NameHash("Nowhere")));
    testpaths::ScratchFolder out;
    struct Case {
        std::string arguments;
        std::vector<std::string> present, absent;
    };
    // The option names the folder above SHIPS's files as a further place to search. Without it,
    // nothing leads from the mod's folder to game.mat.
    const std::string data = " --data " + fw::ParentFolder(env.Path("SHIPS/x"));
    const Case cases[] = {
        {mod / "ships/modship.cmp" + std::string(" -o ") + (out / "a.glb"),
         {std::string("1 of 1 materials found in no library: ") + paint},
         {}},
        {mod / "ships/modship.cmp" + std::string(" -o ") + (out / "b.glb") + data,
         {"materials:  1"},
         {"found in no library"}},
        {mod.path() + " -o " + (out / "all") + data,
         {"converted:  2 of 2 models (1 without all their materials found)",
          std::string("other.cmp: 1 of 1 materials found in no library: ") + nowhere},
         {"modship.cmp: 1 of 1"}},
    };
    // Every case expects status 0: a material that no library defines is reported, but it does not
    // make the conversion fail. The absent texts check that the report stops once the material is
    // found, and that only other.cmp is named in the folder run.
    for (const Case& c : cases) {
        const convtest::ProgramRun r = convtest::Execute(kFlimport + " " + c.arguments + " 2>&1");
        EXPECT_EQ(r.status, 0) << c.arguments << "\n" << r.out;
        for (const std::string& text : c.present)
            EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
        for (const std::string& text : c.absent)
            EXPECT_EQ(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    }
}

// Real game files.

TEST(RealDataConversion, LiEliteKeepsItsConstraintTree) {
    SKIP_WITHOUT_REALDATA();
    const std::string path = testpaths::RealFile("DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp");
    conv::ConversionRun run(conv::ConvertOptions{});
    conv::Scene scene;
    const conv::ModelResult r = conv::BuildModelScene(path, testpaths::RealData(), run, scene);
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;

    // The constraint records, read straight from the file: every child part below its parent part.
    auto buffer = ReadUTFFile(path);
    auto nodes = BuildNodeTable(buffer.get());
    const int32_t cons = FindNodeFrom(nodes.get(), "Cmpnd\nCons", 1);
    std::set<std::string> kinds;
    int records = 0;
    ForEachChild(nodes.get(), cons, [&](int32_t k) {
        const UTFNode& kind = (*nodes)[size_t(k)];
        const size_t size = std::string(kind.name) == "Fix" ? 176 : 208;
        kinds.insert(kind.name);
        for (size_t at = 0; at + size <= kind.size; at += size, ++records) {
            const std::string parent(reinterpret_cast<const char*>(kind.data + at));
            const std::string child(reinterpret_cast<const char*>(kind.data + at + 64));
            const int node = convtest::FindNode(scene, child);
            ASSERT_GE(node, 0) << child;
            const int above = scene.nodes[size_t(node)].parent;
            ASSERT_GE(above, 0);
            EXPECT_EQ(scene.nodes[size_t(above)].name, parent) << kind.name << " " << child;
            EXPECT_TRUE(scene.nodes[size_t(node)].meshes.size() > 0) << child;
        }
    });
    EXPECT_EQ(kinds, (std::set<std::string>{"Fix", "Rev"}));
    EXPECT_GT(records, 0);
    // Parts and hardpoints as the plug-in's load gives them.
    testpaths::ScratchFolder textures;
    LoadOptions options;
    options.texturesFolder = textures.path();
    CMPDocument d;
    PreviewModel(d, path, options);
    LoadChosenLevel(d, 0);
    EXPECT_EQ(scene.HardpointCount(), d.hardpoints.GetSize());
    // The root part is the scene's root: nothing else but parts, hardpoints and a wireframe of each part.
    EXPECT_EQ(scene.nodes[0].name, "Root");
    EXPECT_EQ(r.wires, d.parts.GetSize());
    EXPECT_EQ(size_t(scene.nodes.size()), size_t(d.parts.GetSize() * 2 + d.hardpoints.GetSize()));
    EXPECT_EQ(r.materialsFound, r.materialsWanted);
    EXPECT_GT(r.textures, 0u);
    // Fewer vertices than corners: the file's indexed vertices stay shared.
    EXPECT_LT(r.vertices, r.triangles * 3);
}

TEST(RealDataConversion, SameFilesOnOneThreadAndOnMany) {
    SKIP_WITHOUT_REALDATA();
    const auto runs = ConvertOnThreads(testpaths::RealData(), conv::Format::Gltf, {1, 6});
    EXPECT_GT(runs[0].size(), 20u);
    // The loop below moves two iterators but checks only the first against its end. With unequal
    // sizes the second could run past its own, so this has to stop the test.
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (auto a = runs[0].begin(), b = runs[1].begin(); a != runs[0].end(); ++a, ++b) {
        EXPECT_EQ(a->first, b->first);
        // Compared as a plain truth value, so that a difference prints the file's name and not its
        // bytes.
        EXPECT_TRUE(a->second == b->second) << a->first;
    }
}

// The library index changes what the converter reads, not what it writes: the real data converts to the same
// files without it, while it is filled, and once it is.
TEST(RealDataConversion, SameFilesWithTheLibraryIndex) {
    SKIP_WITHOUT_REALDATA();
    auto index = std::make_shared<LibraryIndex>();
    index->settleSeconds = 0;
    std::vector<std::map<std::string, std::vector<unsigned char>>> runs;
    for (const bool indexed : {false, true, true}) {
        testpaths::ScratchFolder out;
        conv::ConvertOptions options;
        options.format = conv::Format::Glb;
        if (indexed) options.load.libraryIndex = index;
        conv::ConversionRun run(options);
        conv::ConvertFolder(testpaths::RealData(), out.path(), run, 2, nullptr);
        runs.push_back(FilesBelow(out.path()));
    }
    EXPECT_GT(index->size(), 0u);
    EXPECT_GT(runs[0].size(), 10u);
    EXPECT_TRUE(runs[1] == runs[0]);
    EXPECT_TRUE(runs[2] == runs[0]);
}

TEST(RealDataConversion, WholeFolderPassesTheValidatorAndReadsBack) {
    SKIP_WITHOUT_REALDATA();
    testpaths::ScratchFolder out;
    conv::ConversionRun run(conv::ConvertOptions{});
    const conv::FolderSummary s = conv::ConvertFolder(testpaths::RealData(), out.path(), run, 2, nullptr);
    ASSERT_FALSE(s.models.empty());
    EXPECT_EQ(s.failed, 0);
    EXPECT_EQ(s.converted + s.notModels, int(s.models.size()));
    std::vector<std::string> files;
    for (size_t i = 0; i < s.models.size(); ++i) {
        if (s.results[i].status != conv::ModelStatus::Converted) {
            EXPECT_EQ(s.results[i].status, conv::ModelStatus::NotModel) << s.models[i];
            continue;
        }
        files.push_back(s.outputs[i]);
        const convtest::Readback back = convtest::ReadWithAssimp(s.outputs[i]);
        ASSERT_TRUE(back.ok) << s.outputs[i] << ": " << back.error;
        EXPECT_EQ(back.meshes - back.lineMeshes, s.results[i].meshes) << s.models[i];
        EXPECT_EQ(back.lineMeshes, size_t(s.results[i].wires)) << s.models[i];
        EXPECT_EQ(back.triangles, s.results[i].triangles) << s.models[i];
        EXPECT_EQ(back.nodes, s.results[i].nodes) << s.models[i];
    }
    // li_elite's every level, and its flat layout, too.
    for (bool flat : {false, true}) {
        conv::ConvertOptions o;
        o.allLevels = !flat;
        o.flat = flat;
        conv::ConversionRun other(o);
        const std::string path = out / (flat ? "li_elite_flat.glb" : "li_elite_levels.glb");
        const conv::ModelResult r =
            conv::ConvertModel(testpaths::RealFile("DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp"), path, other);
        ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
        if (!flat) {
            EXPECT_EQ(r.levels, 3);
        }
        files.push_back(path);
    }
    const convtest::Validation validation = convtest::Validate(files);
    SKIP_WITHOUT_VALIDATOR(validation);
    ASSERT_EQ(validation.reports.size(), files.size()) << validation.reason;
    for (const nlohmann::json& report : validation.reports) {
        EXPECT_EQ(report["errors"], 0) << report.dump(1);
        EXPECT_EQ(report["warnings"], 0) << report.dump(1);
    }
}

// Models converted into one folder whose libraries hold different images of one texture name: each output
// refers to its own image; one image that two materials spell in different case is one file.
TEST(ConvertTextures, ModelsInOneFolderKeepTheirOwnImagesAndOneImageIsOneFile) {
    LoadEnv env;
    auto shipWithImage = [&](const std::string& name, int size) {
        env.WriteFile("SHIPS/" + name + "/" + name + ".mat",
                      Folder("\\", {MaterialLibrary({{"Paint", "paint.dds"}, {"Again", "PAINT.DDS"}}),
                                    TextureLibrary({Texture("paint.dds", "MIPS", DdsImage(size, size))})}));
        ShipFixture ship;
        ship.name = name;
        ship.parts = {{"Root", name + "_main.3db", NameHash("Paint"), 0, {}},
                      {"Wing", name + "_wing.3db", NameHash("Again"), 1, {}}};
        ship.constraints = {{"Fix", "Root", "Wing"}};
        return env.WriteFile("SHIPS/" + name + "/" + name + ".cmp", ShipModel(ship));
    };
    const std::string small = shipWithImage("small", 4), large = shipWithImage("large", 8);
    testpaths::ScratchFolder out;
    conv::ConvertOptions options;
    options.format = conv::Format::Gltf;
    conv::ConversionRun run(options);
    std::map<std::string, std::vector<std::string>> uris;
    for (const std::string& model : {small, large}) {
        const std::string stem = fw::FileNamePart(model).substr(0, fw::FileNamePart(model).size() - 4);
        const conv::ModelResult r = conv::ConvertModel(model, out / (stem + ".gltf"), run);
        ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
        ASSERT_EQ(r.textures, 1u) << stem;
        const nlohmann::json gltf = convtest::ReadGltfJson(out / (stem + ".gltf"));
        for (const nlohmann::json& image : gltf["images"])
            uris[stem].push_back(image["uri"].get<std::string>());
    }
    // Both materials of a ship use one image: one file each, named by the texture and its image.
    ASSERT_EQ(uris["small"].size(), 1u);
    ASSERT_EQ(uris["large"].size(), 1u);
    EXPECT_TRUE(convtest::IsTaggedPng(uris["small"][0], "paint.dds")) << uris["small"][0];
    EXPECT_NE(uris["small"][0], uris["large"][0]);
    for (const auto& [stem, size] : std::map<std::string, int>{{"small", 4}, {"large", 8}}) {
        int w = 0, h = 0, n = 0;
        const std::vector<unsigned char> png = testpaths::ReadBytes(out / uris[stem][0]);
        unsigned char* pixels = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, 4);
        ASSERT_NE(pixels, nullptr) << stem;
        stbi_image_free(pixels);
        EXPECT_EQ(w, size) << stem;
    }
}
