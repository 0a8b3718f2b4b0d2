// The converter over whole folders: models per second on one thread and on every core, beside the time to
// only read the same bytes.
//
//   convert_bench [folder ...] [--repeat N] [--threads N] [--format glb|gltf|obj|fbx|dae]
//
// Without a folder it takes $FL_REALDATA_DIR, else the real game files beside the source tree. Each folder
// is copied into a private folder named DATA below the system's temporary folder, so that the library
// search of each model ends there, as in an installed game, whatever lies above the folder given. A run is
// one ConversionRun (fresh caches) converting every model into a new output folder; the best of the
// repetitions counts. "Reading" is reading every file of the copy (models and libraries) into memory. The
// last line sets the one-thread run beside the same batch without materials (no texture decoded or
// encoded), the two run in turn.
#include "convert/file_write.h"
#include "convert/folder_converter.h"
#include "fw/file_system.h"
#include "fw/heap_tuning.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

void CopyTree(const std::string& from, const std::string& to, std::vector<std::string>& files) {
    fw::CreateFolderTree(to);
    for (const fw::FolderEntry& e : fw::ListFolder(from)) {
        const std::string source = fw::JoinPath(from, e.name), target = fw::JoinPath(to, e.name);
        if (e.isLink) continue;
        if (e.isFolder) {
            CopyTree(source, target, files);
            continue;
        }
        std::ifstream in(source, std::ios::binary);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
        files.push_back(target);
    }
}

// Reads every file whole; returns the bytes read.
size_t ReadAll(const std::vector<std::string>& files) {
    size_t total = 0;
    std::vector<char> buffer;
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary | std::ios::ate);
        const std::streamsize size = in.tellg();
        if (size <= 0) continue;
        buffer.resize(size_t(size));
        in.seekg(0);
        in.read(buffer.data(), size);
        total += size_t(in.gcount());
    }
    return total;
}

struct Timing {
    double seconds = 1e30;
    conv::FolderSummary summary;
};

// One run into a fresh output folder; `best` keeps the fastest.
void ConvertOnce(const std::string& folder, const std::string& scratch, conv::Format format, int threads,
                 bool textures, Timing& best, const std::string& tag = std::string()) {
    const std::string out =
        fw::JoinPath(scratch, "out-" + std::to_string(threads) + (textures ? "" : "-bare") + tag);
    conv::ConvertOptions options;
    options.format = format;
    options.load.extractTextures = textures;
    conv::ConversionRun run(options);
    const auto start = Clock::now();
    conv::FolderSummary summary = conv::ConvertFolder(folder, out, run, threads, nullptr);
    const double seconds = Seconds(start);
    conv::RemoveTree(out);
    if (seconds < best.seconds) {
        best.seconds = seconds;
        best.summary = std::move(summary);
    }
}

// The way back: every model to .glb (every level, hulls) and that .glb to game files (.cmp, .mat, .sur),
// one thread, each pass with a run of its own; the best pass of each.
void WayBack(const std::string& folder, const std::string& scratch, int repeat) {
    const std::vector<std::string> models = conv::FindModelFiles(folder);
    double toGlb = 1e30, back = 1e30;
    int written = 0, failed = 0;
    for (int r = 0; r < repeat; ++r) {
        const std::string out = fw::JoinPath(scratch, "wayback");
        conv::ConvertOptions o;
        o.allLevels = true;
        o.load.hulls = true;
        std::vector<std::string> glbs;
        conv::ConversionRun there(o);
        auto start = Clock::now();
        for (size_t i = 0; i < models.size(); ++i) {
            const std::string glb = fw::JoinPath(out, std::to_string(i) + ".glb");
            if (conv::ConvertModel(models[i], glb, there).status == conv::ModelStatus::Converted)
                glbs.push_back(glb);
        }
        toGlb = std::min(toGlb, Seconds(start));
        o.format = conv::Format::Cmp;
        conv::ConversionRun home(o);
        written = failed = 0;
        start = Clock::now();
        for (const std::string& glb : glbs)
            (conv::ConvertModel(glb, glb.substr(0, glb.size() - 4) + ".cmp", home).status ==
                     conv::ModelStatus::Converted
                 ? written
                 : failed)++;
        back = std::min(back, Seconds(start));
        conv::RemoveTree(out);
    }
    std::printf("  way back: %d models to .glb %.1f ms, the .glb files to .cmp, .mat, .sur %.1f ms (%d failed): "
                "%.2fx\n",
                written + failed, toGlb * 1000, back * 1000, failed, toGlb > 0 ? back / toGlb : 0.0);
}

} // namespace

int main(int argc, char** argv) {
    fw::KeepFreedMemoryForReuse(); // as flimport does
    std::vector<std::string> folders;
    int repeat = 5;
    int threads = 0; // the parallel run's; 0: one per core
    conv::Format format = conv::Format::Glb;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--threads" && i + 1 < argc) {
            threads = std::atoi(argv[++i]);
        } else if (a == "--format" && i + 1 < argc) {
            if (!conv::FormatFromName(argv[++i], format)) {
                std::fprintf(stderr, "convert_bench: unknown format %s\n", argv[i]);
                return 2;
            }
        } else {
            folders.push_back(a);
        }
    }
    if (folders.empty()) {
        const char* env = std::getenv("FL_REALDATA_DIR");
        folders.push_back(env && *env ? env : FL_BENCH_DEFAULT_DIR);
    }
    if (threads <= 0) threads = std::max(1, int(std::thread::hardware_concurrency()));
    const int cores = threads;
    std::printf("%-40s %7s %9s %10s %12s %12s %8s %8s\n", "folder", "models", "MiB", "read ms", "1 thread/s",
                (std::to_string(cores) + " threads/s").c_str(), "x read", "x read");
    for (const std::string& folder : folders) {
        if (!fw::FolderExists(folder)) {
            std::fprintf(stderr, "convert_bench: %s is not a folder\n", folder.c_str());
            return 1;
        }
        conv::TemporaryFolder scratch("convert-bench-");
        const std::string copy = fw::JoinPath(scratch.path(), "DATA");
        std::vector<std::string> files;
        CopyTree(folder, copy, files);
        ReadAll(files); // warm the page cache like the runs below find it
        double read = 1e30;
        size_t bytes = 0;
        for (int r = 0; r < repeat; ++r) {
            const auto start = Clock::now();
            bytes = ReadAll(files);
            read = std::min(read, Seconds(start));
        }
        // The one-thread batch with and without materials and textures (what the texture work adds) in
        // turn, so that both meet the machine's drift alike.
        Timing one, bare, all;
        for (int r = 0; r < repeat; ++r) {
            ConvertOnce(copy, scratch.path(), format, 1, true, one);
            ConvertOnce(copy, scratch.path(), format, 1, false, bare);
        }
        for (int r = 0; r < repeat; ++r)
            ConvertOnce(copy, scratch.path(), format, cores, true, all);
        const double models = double(one.summary.models.size());
        std::printf("%-40s %7.0f %9.2f %10.2f %12.1f %12.1f %8.1f %8.1f\n", folder.c_str(), models,
                    double(bytes) / (1024.0 * 1024.0), read * 1000, models / one.seconds,
                    models / all.seconds, one.seconds / read, all.seconds / read);
        std::printf("  converted %d, skipped %d, failed %d; one thread %.1f ms, %d threads %.1f ms\n",
                    one.summary.converted, one.summary.notModels, one.summary.failed, one.seconds * 1000,
                    cores, all.seconds * 1000);
        std::printf("  one thread without textures %.1f ms: with them %.2fx\n", bare.seconds * 1000,
                    bare.seconds > 0 ? one.seconds / bare.seconds : 0.0);
        // The machine's own limit: as many independent one-thread runs at once as the parallel run has
        // threads, each with its own caches; how much each slows beside its time alone.
        std::vector<Timing> apart(static_cast<size_t>(cores));
        for (int r = 0; r < repeat; ++r) {
            std::vector<std::thread> runs;
            for (int t = 0; t < cores; ++t)
                runs.emplace_back([&, t] {
                    ConvertOnce(copy, scratch.path(), format, 1, true, apart[size_t(t)], "-" + std::to_string(t));
                });
            for (std::thread& t : runs)
                t.join();
        }
        double slowest = 0, sum = 0;
        for (const Timing& t : apart) {
            slowest = std::max(slowest, t.seconds);
            sum += t.seconds;
        }
        const double slowdown = sum / double(cores) / one.seconds;
        std::printf("  %d threads %.2fx faster than one; %d independent one-thread runs at once: each %.2fx "
                    "(slowest %.2fx) its time alone, a limit of %.2fx\n",
                    cores, one.seconds / all.seconds, cores, slowdown, slowest / one.seconds,
                    double(cores) / slowdown);
        WayBack(copy, scratch.path(), repeat);
    }
    return 0;
}
