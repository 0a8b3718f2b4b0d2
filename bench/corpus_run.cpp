/*
 * Times model loading in three modes, each comparing the work with a cheaper baseline and keeping
 * the fastest of several rounds. One mode loads every model below a folder beside only reading the
 * same files. The other two import single models with the library search indexed, unindexed and
 * off, in place or inside a scratch tree filled with copied libraries. Those two route the
 * import's file access through a counting wrapper over the disk, so the printed times stand beside
 * the number of files read and folders listed. Usage errors go to stderr and return 2.
 */
#include "bench/corpus_run.h"

#include "fw/file_source.h"
#include "fw/file_write.h"
#include "host/import_sequence.h"
#include "host/model_store.h"
#include "materials/library_index.h"
#include "model/model_loading.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool IsModel(const std::string& name) {
    const std::string lower = fw::LowerAscii(name);
    // The length test comes first because size() - 4 is unsigned and would wrap for a name shorter
    // than four characters. The name is already in lower case, so "SHIP.CMP" matches as well.
    auto ends = [&](const char* ext) {
        return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ext) == 0;
    };
    return ends(".cmp") || ends(".3db");
}

void CollectModels(const std::string& folder, std::vector<std::string>& out, int depth = 0) {
    // Bounds the recursion: the folder given is depth 0 and nothing below depth 64 is listed.
    if (depth > 64) return;
    for (const fw::FolderEntry& e : fw::ListFolder(folder)) {
        const std::string path = fw::JoinPath(folder, e.name);
        // A linked folder meets neither condition and is passed over, so a link back to a parent
        // cannot make the walk loop or collect a model twice. Plain files are taken by extension
        // alone.
        if (e.isFolder && !e.isLink)
            CollectModels(path, out, depth + 1);
        else if (!e.isFolder && IsModel(e.name))
            out.push_back(path);
    }
}

// The file system, counting what is read.
class CountingFiles : public fw::FileSource {
  public:
    fw::ReadError Read(const std::string& path, fw::ByteBuffer& out, uint64_t maxBytes) override {
        fw::ReadError e = fw::DiskFiles().Read(path, out, maxBytes);
        // Only a read that succeeds counts, with the size actually delivered; a failed attempt
        // leaves both counters alone.
        if (e.status == fw::ReadStatus::Ok) {
            ++files;
            bytes += out.size();
        }
        return e;
    }
    std::vector<fw::FolderEntry> List(const std::string& folder) override {
        ++listings;
        return fw::DiskFiles().List(folder);
    }
    bool Status(const std::string& path, fw::FileStatus& status) override {
        ++statuses;
        return fw::DiskFiles().Status(path, status);
    }
    std::string Resolve(const std::string& path) override { return fw::DiskFiles().Resolve(path); }
    // Passed through uncounted: a look at the first bytes of a file does not appear in the number
    // of files read.
    fw::ReadError ReadStart(const std::string& path, void* into, size_t count, size_t& got) override {
        return fw::DiskFiles().ReadStart(path, into, count, got);
    }
    fw::ReadError ReadIfStartMatches(const std::string& path, const void* start, size_t length,
                                     fw::ByteBuffer& out, bool& matched, uint64_t maxBytes) override {
        fw::ReadError e = fw::DiskFiles().ReadIfStartMatches(path, start, length, out, matched, maxBytes);
        // An Ok status alone is not enough here: a file whose start differs from the one wanted
        // gives matched == false and counts neither as a file nor in bytes.
        if (e.status == fw::ReadStatus::Ok && matched) {
            ++files;
            bytes += out.size();
        }
        return e;
    }
    // Plain fields without a lock, so one object must not be used from two threads at once.
    // Callers reset them between rounds or take a fresh object, and copying the object copies the
    // totals.
    int files = 0, listings = 0, statuses = 0;
    uint64_t bytes = 0;
};

bool CopyFile(const std::string& from, const std::string& to) {
    fw::ByteBuffer bytes;
    // The && keeps a failed read from writing anything, so no empty target appears for an
    // unreadable source. The whole file is held in memory in between.
    return fw::DiskFiles().Read(from, bytes).status == fw::ReadStatus::Ok &&
           fw::TryWriteFileReplacing(to, bytes.data(), bytes.size());
}

// Every file below the folder whose name a library search reads (".mat", ".txm", ".3db").
void CollectLibraries(const std::string& folder, std::vector<std::string>& out, int depth = 0) {
    if (depth > 64) return;
    for (const fw::FolderEntry& e : fw::ListFolder(folder)) {
        const std::string path = fw::JoinPath(folder, e.name);
        const std::string lower = fw::LowerAscii(e.name);
        // The extension may stand anywhere in the name, not just at its end: "hull.mat.bak" is
        // collected too. Linked folders are skipped as in CollectModels.
        if (e.isFolder && !e.isLink)
            CollectLibraries(path, out, depth + 1);
        else if (!e.isFolder && (lower.find(".mat") != std::string::npos ||
                                 lower.find(".txm") != std::string::npos || lower.find(".3db") != std::string::npos))
            out.push_back(path);
    }
}

} // namespace

// Arguments start at index 2, since argv[1] is the mode's own switch. A round count that atoi
// reads as 0 or less is raised to 1, so the best times below always come from a real measurement.
int RunCorpus(int argc, char** argv) {
    std::string folder;
    bool search = true;
    int rounds = 5;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-search") == 0)
            search = false;
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            folder = argv[i];
    }
    if (folder.empty() || !fw::FolderExists(folder)) {
        std::fprintf(stderr, "usage: flbench --corpus DIR [--no-search] [--rounds N]\n");
        return 2;
    }
    std::vector<std::string> models;
    CollectModels(fw::AbsolutePath(folder), models);
    if (models.empty()) {
        std::fprintf(stderr, "flbench: no .cmp or .3db file below %s\n", folder.c_str());
        return 2;
    }
    // Texture files are the load's output, not its reading: their paths are made, the files not written.
    LoadOptions options;
    options.search = search;
    options.writeTextures = false;

    uint64_t bytes = 0;
    auto readAll = [&] {
        // Reset on each pass, as the lambda runs once per round: otherwise five rounds over 10 MB
        // would report 50 MB. The part count in loadAll is reset for the same reason.
        bytes = 0;
        for (const std::string& path : models) {
            fw::ByteBuffer buffer;
            if (fw::DiskFiles().Read(path, buffer).status == fw::ReadStatus::Ok) bytes += buffer.size();
        }
    };
    size_t parts = 0;
    auto loadAll = [&] {
        parts = 0;
        for (const std::string& path : models) {
            // A new document for each model, so nothing carries over from the one before; building
            // and destroying it falls inside the measured time.
            CMPDocument document;
            PreviewModel(document, path, options);
            LoadChosenLevel(document, 0);
            parts += size_t(document.parts.GetSize());
        }
    };
    // An untimed pass first, so that the first timed round does not pay for bringing the files in
    // from disk.
    loadAll();
    double readBest = 1e300, loadBest = 1e300;
    // Reading and loading alternate within a round, so a slow spell of the machine touches both
    // sides of the ratio. The minimum drops rounds disturbed by other work.
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        readAll();
        readBest = std::min(readBest, MillisecondsSince(start));
        start = Clock::now();
        loadAll();
        loadBest = std::min(loadBest, MillisecondsSince(start));
    }
    // The result line goes to stdout and the details to stderr, so the figures can be piped on
    // their own. A load of 300 ms beside a read of 60 ms prints ratio 5.00.
    std::printf("corpus: %zu models, load %.1f ms, read %.1f ms, ratio %.2f\n", models.size(), loadBest,
                readBest, readBest > 0 ? loadBest / readBest : 0.0);
    std::fprintf(stderr, "  %.1f MB, %zu parts at level 0, best of %d rounds, library search %s\n",
                 double(bytes) / 1e6, parts, rounds, search ? "on" : "off");
    return 0;
}

// A failed import is reported on stderr but does not stop the run or change the return value,
// which is 0 once a file was given.
int RunImports(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: flbench --import FILE...\n");
        return 2;
    }
    fw::TemporaryFolder textures("flbench-textures-");
    // Installed before the first RunImport, which is handed the handle of a ModelStore as its
    // target.
    SetHostOperations(ModelStoreOperations());
    for (int i = 2; i < argc; ++i) {
        // The search with the library index (built by the first round, used by the later ones), without it,
        // and no search.
        enum Mode { Indexed, Searching, NoSearch };
        for (Mode mode : {Indexed, Searching, NoSearch}) {
            CountingFiles files;
            LoadOptions options;
            options.search = mode != NoSearch;
            options.texturesFolder = textures.path();
            options.files = &files;
            // Made anew for each file, so nothing indexed for one file helps the next; the five
            // rounds of this mode share it.
            if (mode == Indexed) options.libraryIndex = std::make_shared<LibraryIndex>();
            double best = 1e300;
            int filesRead = 0, listings = 0;
            uint64_t bytesRead = 0;
            for (int round = 0; round < 5; ++round) {
                files.files = files.listings = 0;
                files.bytes = 0;
                CMPDocument document;
                ModelStore store;
                // The clock starts after the document and store are built and is read before they
                // are destroyed, so only the import itself is timed.
                const auto start = Clock::now();
                const ImportResult r = RunImport(argv[i], options, document, store.handle());
                best = std::min(best, MillisecondsSince(start));
                if (!r.ok()) std::fprintf(stderr, "flbench: %s\n", DescribeImportFailure(argv[i], r).c_str());
                // Overwritten each round: the printed counts are those of the fifth round, while
                // the time is the best of all five. With the index they therefore show a round
                // that found it already filled.
                filesRead = files.files;
                listings = files.listings;
                bytesRead = files.bytes;
            }
            const char* name = mode == Indexed ? "on, index" : mode == Searching ? "on" : "off";
            std::printf("import %s: search %s, %.2f ms, %d files read (%.1f MB), %d folders listed\n",
                        argv[i], name, best, filesRead, double(bytesRead) / 1e6, listings);
        }
    }
    return 0;
}

int RunGameTree(int argc, char** argv) {
    std::string source;
    int rounds = 7, folders = 50, perFolder = 8;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--folders") == 0 && i + 1 < argc)
            folders = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--libraries") == 0 && i + 1 < argc)
            perFolder = std::max(1, std::atoi(argv[++i]));
        else
            source = argv[i];
    }
    const std::string data = fw::JoinPath(source, "DATA");
    const std::string station = fw::JoinPath(data, "SOLAR/DOCKABLE/station_small_a_lod.cmp");
    std::vector<std::string> libraries;
    CollectLibraries(data, libraries);
    // An empty library list must stop here, because the copy loop takes next modulo its size.
    if (source.empty() || libraries.empty() || !fw::FileExists(station)) {
        std::fprintf(stderr, "usage: flbench --game-tree REALDATA [--folders N] [--libraries N] [--rounds N]\n"
                             "  (REALDATA: a folder with DATA/SOLAR/DOCKABLE/station_small_a_lod.cmp and "
                             "libraries below DATA)\n");
        return 2;
    }
    // The game's shape: folders of libraries below DATA, each holding copies of the real ones under names of
    // their own, and the station (whose materials none of them holds: its search walks the whole tree).
    fw::TemporaryFolder scratch("flbench-tree-");
    const std::string root = fw::JoinPath(scratch.path(), "DATA");
    const char* groups[] = {"SHIPS", "SOLAR", "EQUIPMENT", "BASES", "FX", "CHARACTERS", "INTERFACE"};
    size_t next = 0;
    // `next` runs on across folders, so the copies cycle through all libraries. With 30 libraries
    // and 8 per folder, folder 3 holds numbers 24 to 29 and then 0 and 1. Folder 9 lands in
    // groups[9 % 7], "EQUIPMENT/G9". The defaults make 50 * 8 = 400 copies.
    for (int f = 0; f < folders; ++f) {
        const std::string folder = fw::JoinPath(fw::JoinPath(root, groups[f % 7]), "G" + std::to_string(f));
        fw::CreateFolderTree(folder);
        for (int l = 0; l < perFolder; ++l, ++next) {
            const std::string& from = libraries[next % libraries.size()];
            const std::string name = fw::FileNamePart(from);
            // The number in front keeps names apart within a folder when the cycle repeats a
            // library or two sources share a name. The original name stays at the end, so
            // CollectLibraries still recognises the copy.
            if (!CopyFile(from, fw::JoinPath(folder, std::to_string(l) + "_" + name))) {
                std::fprintf(stderr, "flbench: cannot copy %s\n", from.c_str());
                return 1;
            }
        }
    }
    const std::string model = fw::JoinPath(root, "SOLAR/DOCKABLE/station_small_a_lod.cmp");
    // The loop above makes only the G folders, so the station's own folder has to be created
    // before the copy.
    fw::CreateFolderTree(fw::ParentFolder(model));
    if (!CopyFile(station, model)) return 1;
    std::vector<std::string> copies;
    CollectLibraries(root, copies);
    std::printf("game tree: %zu library files in %d folders below %s\n", copies.size(), folders, root.c_str());

    fw::TemporaryFolder textures("flbench-textures-");
    SetHostOperations(ModelStoreOperations());
    enum Mode { Indexed, Searching, NoSearch };
    // Indexed by Mode, like best and counts below: the order must follow the enum.
    const char* names[] = {"search, warm index", "search, no index", "no search"};
    // One index for all rounds, captured by the lambda, so every indexed import after the first
    // starts with what earlier ones stored.
    auto index = std::make_shared<LibraryIndex>();
    index->settleSeconds = 0; // the copies were written a moment ago
    double best[3] = {1e300, 1e300, 1e300};
    CountingFiles counts[3];
    auto importOnce = [&](Mode mode) {
        CountingFiles files;
        LoadOptions options;
        options.search = mode != NoSearch;
        options.texturesFolder = textures.path();
        options.files = &files;
        if (mode == Indexed) options.libraryIndex = index;
        CMPDocument document;
        ModelStore store;
        const auto start = Clock::now();
        const ImportResult r = RunImport(model, options, document, store.handle());
        const double ms = MillisecondsSince(start);
        if (!r.ok()) std::fprintf(stderr, "flbench: %s\n", DescribeImportFailure(model, r).c_str());
        best[mode] = std::min(best[mode], ms);
        // Replaces the earlier counts instead of adding to them, so the table shows one import,
        // the last of each mode.
        counts[mode] = files;
    };
    for (Mode mode : {Indexed, Searching, NoSearch})
        importOnce(mode); // the index filled, the textures written, the page cache warm
    // The three modes take turns within each round, so drift in the machine's speed spreads over
    // all of them and the ratios stay comparable.
    for (int r = 0; r < rounds; ++r)
        for (Mode mode : {Indexed, Searching, NoSearch})
            importOnce(mode);
    for (Mode mode : {Indexed, Searching, NoSearch})
        std::printf("  %-20s %8.3f ms  %4d files read, %3d folders listed, %4d status calls\n", names[mode],
                    best[mode], counts[mode].files, counts[mode].listings, counts[mode].statuses);
    // Both ratios divide by the import without search: 12 ms against 10 ms prints 1.20x, the
    // search's cost being the part above 1.
    std::printf("  import with the search and a warm index: %.2fx the import without the search "
                "(without the index %.2fx); best of %d rounds, in turn\n",
                best[Indexed] / best[NoSearch], best[Searching] / best[NoSearch], rounds);
    return 0;
}
