// Load time of every model file (.cmp, .3db) below a folder, beside the time to only read its bytes.
//
//   flbench [folder] [--benchmark_...]
//   flbench --corpus DIR [--no-search] [--rounds N]   every model loaded on one thread beside reading its
//   bytes flbench --import FILE...                          each file's import, library search on and off
//   flbench --game-tree REALDATA                        one import inside a DATA tree of the game's shape
//
// The folder defaults to $FL_REALDATA_DIR, else the real game files beside the source tree. Its files are
// copied into a private folder named DATA below the system's temporary folder, so the library search of a
// load ends there, as it ends at the DATA folder of an installed game, whatever lies above the folder given.
// One load is ClearDocument, PreviewModel and LoadChosenLevel(0) with every option on. Textures go to a
// private folder too; they are written by a first untimed load and then found in place (a texture file is
// never overwritten), so the timings are those of the steady state of repeated imports.
#include "bench/corpus_run.h"
#include "fw/file_system.h"
#include "fw/file_write.h"
#include "fw/heap_tuning.h"
#include "model/model_loading.h"
#include "utf/utf_file.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

struct ModelFile {
    std::string relative; // below the folder given
    std::string path;     // of the copy
    uint64_t size = 0;
};

bool IsModel(const std::string& name) {
    const std::string lower = fw::LowerAscii(name);
    auto ends = [&](const char* ext) {
        return lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ext) == 0;
    };
    return ends(".cmp") || ends(".3db");
}

bool CopyFile(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return bool(in) && bool(out);
}

// Copies the tree below `from` into `to`; collects the model files.
void CopyTree(const std::string& from, const std::string& to, const std::string& relative,
              std::vector<ModelFile>& models) {
    fw::CreateFolderTree(to);
    for (const fw::FolderEntry& e : fw::ListFolder(from)) {
        const std::string source = fw::JoinPath(from, e.name), target = fw::JoinPath(to, e.name);
        const std::string rel = relative.empty() ? e.name : relative + "/" + e.name;
        if (e.isFolder) {
            CopyTree(source, target, rel, models);
        } else if (CopyFile(source, target) && IsModel(e.name)) {
            fw::FileStatus status;
            fw::GetFileStatus(target, status);
            models.push_back({rel, target, status.size});
        }
    }
}

struct LoadCounts {
    int nodes = 0, meshes = 0, parts = 0, materialsFound = 0, libraryFiles = 0;
};

// The library files are counted for the preview, which decodes the materials; the second load finds
// them decoded already and searches only for what is still missing.
LoadOptions g_options; // every option on; textures to the private folder

LoadCounts LoadOnce(CMPDocument& document, const std::string& path) {
    document.ClearDocument();
    PreviewModel(document, path, g_options);
    const int libraryFiles = document.bookkeeping.searchStats.filesRead;
    LoadChosenLevel(document, 0);
    return {document.nodeCount, document.meshes.GetSize(), document.parts.GetSize(), document.materialsFound,
            libraryFiles};
}

void BM_Load(benchmark::State& state, const ModelFile& file) {
    CMPDocument document;
    const LoadCounts counts = LoadOnce(document, file.path); // writes the textures
    for (auto _ : state) {
        LoadOnce(document, file.path);
        benchmark::DoNotOptimize(document.meshes.GetData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size));
    state.counters["KB"] = double(file.size) / 1024.0;
    state.counters["nodes"] = counts.nodes;
    state.counters["meshes"] = counts.meshes;
    state.counters["parts"] = counts.parts;
    state.counters["materials"] = counts.materialsFound;
    state.counters["libfiles"] = counts.libraryFiles;
}

void BM_Read(benchmark::State& state, const ModelFile& file) {
    for (auto _ : state) {
        std::unique_ptr<UTFBuffer> buffer = ReadUTFFile(file.path);
        if (!buffer) {
            state.SkipWithError("file not readable");
            break;
        }
        benchmark::DoNotOptimize(buffer->data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size));
}

std::string DefaultFolder() {
    const char* env = std::getenv("FL_REALDATA_DIR");
    return env && *env ? env : FL_BENCH_DEFAULT_DIR;
}

} // namespace

int main(int argc, char** argv) {
    fw::KeepFreedMemoryForReuse(); // as flimport does
    if (argc > 1 && std::string(argv[1]) == "--corpus") return RunCorpus(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--import") return RunImports(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--game-tree") return RunGameTree(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::string folder = argc > 1 ? argv[1] : DefaultFolder();
    if (argc > 2 || (argc > 1 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: flbench [folder] [--benchmark_...]\n");
        return 2;
    }
    folder = fw::AbsolutePath(folder);
    if (!fw::FolderExists(folder)) {
        std::fprintf(stderr, "flbench: no folder %s\n", folder.c_str());
        return 2;
    }

    const char* tmp = std::getenv("TMPDIR");
    const std::string root = fw::JoinPath(tmp && *tmp ? tmp : "/tmp", "flbench-" + std::to_string(getpid()));
    fw::RemoveTree(root);
    std::vector<ModelFile> models;
    CopyTree(folder, fw::JoinPath(root, "DATA"), std::string(), models);
    if (models.empty()) {
        std::fprintf(stderr, "flbench: no .cmp or .3db file below %s\n", folder.c_str());
        fw::RemoveTree(root);
        return 2;
    }
    std::fprintf(stderr, "flbench: %zu model files from %s, loaded from a copy in %s\n", models.size(),
                 folder.c_str(), fw::JoinPath(root, "DATA").c_str());

    g_options.texturesFolder = fw::JoinPath(root, "textures");

    for (const ModelFile& m : models) {
        benchmark::RegisterBenchmark(("load/" + m.relative).c_str(), BM_Load, m)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("read/" + m.relative).c_str(), BM_Read, m)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fw::RemoveTree(root);
    return 0;
}
