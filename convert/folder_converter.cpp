#include "convert/folder_converter.h"

#include "fw/file_source.h"
#include "fw/file_system.h"
#include "fw/file_write.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>

namespace conv {

namespace {

bool IsModelName(const std::string& name, bool gltf) {
    if (gltf) return IsGltfName(name);
    const std::string lower = fw::LowerAscii(name);
    auto ends = [&](const char* suffix) {
        const size_t n = std::char_traits<char>::length(suffix);
        return lower.size() > n && lower.compare(lower.size() - n, n, suffix) == 0;
    };
    return ends(".cmp") || ends(".3db");
}

bool SamePath(const std::string& a, const std::string& b) {
#ifdef _WIN32
    return fw::EqualsAnyCase(a, b);
#else
    return a == b;
#endif
}

// One folder of the walk: its model files, subfolders and what could not be entered, in listing order.
struct FolderScan {
    struct Item {
        std::string file; // a model file (or what was not entered), or empty for a subfolder
        uint64_t size = 0;
        std::unique_ptr<FolderScan> folder;
        std::string unwalked; // why `file` was not entered; empty for a model found
    };
    static Item Unwalked(const std::string& path, std::string reason) {
        Item item;
        item.file = path;
        item.unwalked = std::move(reason);
        return item;
    }
    std::string path;
    int depth = 0;
    bool gltf = false; // glTF files are the models (the game formats are written from them)
    std::vector<Item> items;
};

// Lists the folder, then its subfolders: on the pool's threads when there is one.
// `seed`, when given, receives each listing for the run's library searches.
void Scan(FolderScan& scan, const std::string& skip, TaskPool* pool, std::mutex& failureMutex,
          std::exception_ptr& failure, SharedSearch* seed) {
    try {
        std::vector<fw::FolderEntry> entries;
        std::string reason;
        if (!fw::ListFolder(scan.path, entries, reason)) {
            scan.items.push_back(FolderScan::Unwalked(scan.path, reason));
            return;
        }
        if (seed) seed->Seed(scan.path, entries);
        for (const fw::FolderEntry& e : entries) {
            const std::string path = fw::JoinPath(scan.path, e.name);
            // A linked folder may lead back up; a pipe or device is no model file.
            fw::FileStatus status;
            if (e.isFolder && e.isLink) {
                scan.items.push_back(FolderScan::Unwalked(path, "a linked folder, not followed"));
            } else if (e.isFolder && scan.depth >= 64) {
                scan.items.push_back(FolderScan::Unwalked(path, "more than 64 folders deep"));
            } else if (e.isFolder && !skip.empty() && SamePath(path, skip)) {
                continue; // the run's output folder
            } else if (e.isFolder) {
                FolderScan::Item item;
                item.folder = std::make_unique<FolderScan>();
                item.folder->path = path;
                item.folder->depth = scan.depth + 1;
                item.folder->gltf = scan.gltf;
                scan.items.push_back(std::move(item));
            } else if (IsModelName(e.name, scan.gltf) && !fw::GetFileStatus(path, status)) {
                scan.items.push_back(FolderScan::Unwalked(path, fw::LastErrorText()));
            } else if (IsModelName(e.name, scan.gltf) && status.isFile) {
                FolderScan::Item item;
                item.file = path;
                item.size = status.size;
                scan.items.push_back(std::move(item));
            }
        }
        for (FolderScan::Item& item : scan.items) {
            if (!item.folder) continue;
            FolderScan* sub = item.folder.get();
            if (pool)
                pool->Submit(TaskPool::Kind::Normal, [sub, &skip, pool, &failureMutex, &failure, seed] {
                    Scan(*sub, skip, pool, failureMutex, failure, seed);
                });
            else
                Scan(*sub, skip, nullptr, failureMutex, failure, seed);
        }
    } catch (...) { // out of memory: the walk fails as a whole
        std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) failure = std::current_exception();
    }
}

void Flatten(const FolderScan& scan, std::vector<std::string>& files, std::vector<uint64_t>& sizes,
             std::vector<UnwalkedFolder>& unwalked) {
    for (const FolderScan::Item& item : scan.items) {
        if (item.folder) {
            Flatten(*item.folder, files, sizes, unwalked);
        } else if (!item.unwalked.empty()) {
            unwalked.push_back({item.file, item.unwalked});
        } else {
            files.push_back(item.file);
            sizes.push_back(item.size);
        }
    }
}

} // namespace

std::vector<size_t> StartOrder(const std::vector<uint64_t>& sizes) {
    std::vector<size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), size_t(0));
    // Must be stable to keep equal sizes in listing order: sizes 5, 9, 5 give 1, 0, 2.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    return order;
}

std::string FolderInside(const std::string& inputFolder, const std::string& folder) {
    const std::string input = fw::ResolvedPath(inputFolder), inner = fw::ResolvedPath(folder);
    if (inner.size() <= input.size() || !SamePath(inner.substr(0, input.size()), input) ||
        !(fw::IsPathSeparator(inner[input.size()]) || fw::IsPathSeparator(input.back())))
        return std::string();
    size_t from = input.size();
    while (from < inner.size() && fw::IsPathSeparator(inner[from]))
        ++from;
    return fw::JoinPath(inputFolder, inner.substr(from));
}

namespace {

std::vector<std::string> FindAndShareModelFiles(const std::string& folder, std::vector<uint64_t>* sizes,
                                                TaskPool* pool, std::vector<UnwalkedFolder>* unwalked,
                                                const std::string& skipFolder, SharedSearch* seed, bool gltf) {
    FolderScan root;
    root.path = folder;
    root.gltf = gltf;
    std::mutex failureMutex;
    std::exception_ptr failure;
    Scan(root, skipFolder, pool, failureMutex, failure, seed);
    if (pool) pool->Run();
    if (failure) std::rethrow_exception(failure);
    std::vector<std::string> files;
    std::vector<uint64_t> found;
    std::vector<UnwalkedFolder> notEntered;
    Flatten(root, files, found, notEntered);
    if (sizes) *sizes = std::move(found);
    if (unwalked) *unwalked = std::move(notEntered);
    return files;
}

} // namespace

std::vector<std::string> FindModelFiles(const std::string& folder, std::vector<uint64_t>* sizes,
                                        TaskPool* pool, std::vector<UnwalkedFolder>* unwalked,
                                        const std::string& skipFolder, bool gltfInputs) {
    return FindAndShareModelFiles(folder, sizes, pool, unwalked, skipFolder, nullptr, gltfInputs);
}

std::vector<std::string> OutputPaths(const std::string& inputFolder, const std::vector<std::string>& models,
                                     const std::string& outputFolder, Format format) {
    std::string root = inputFolder;
    // "in/" and "in" give the same root, while a lone "/" stays as it is.
    while (root.size() > 1 && fw::IsPathSeparator(root.back()))
        root.pop_back();
    std::map<std::string, int> stems; // folder and stem, without regard to case
    std::vector<std::string> relative;
    for (const std::string& m : models) {
        // With root "in", "in/a/ship.cmp" becomes "a/ship.cmp"; a path that does not start with
        // the root is cut to its file name.
        std::string r = m.compare(0, root.size(), root) == 0 ? m.substr(root.size()) : fw::FileNamePart(m);
        while (!r.empty() && fw::IsPathSeparator(r.front()))
            r.erase(0, 1);
        relative.push_back(r);
        const size_t dot = r.rfind('.');
        // All stems are counted before any name is chosen, so that the first of two equal stems
        // keeps its extension as well. Lower case makes "Ship.3db" and "ship.cmp" clash, as their
        // outputs would on a file system that ignores case.
        ++stems[fw::LowerAscii(r.substr(0, dot))];
    }
    std::vector<std::string> outputs;
    for (const std::string& r : relative) {
        const size_t dot = r.rfind('.');
        const std::string stem = r.substr(0, dot);
        const std::string name = stems[fw::LowerAscii(stem)] > 1 ? r : stem;
        outputs.push_back(fw::JoinPath(outputFolder, name + FormatExtension(format)));
    }
    return outputs;
}

FolderSummary ConvertFolder(const std::string& givenFolder, const std::string& outputFolder,
                            ConversionRun& run, int threads,
                            const std::function<void(const FolderSummary&, const FolderEvent&)>& onEvent,
                            const std::function<bool(const FolderSummary&)>& ready) {
    const auto start = std::chrono::steady_clock::now();
    FolderSummary summary;
    // Made absolute once: the models' paths then are, and no load asks for the current folder again.
    const std::string inputFolder = fw::AbsolutePath(givenFolder);
    // Earlier outputs replaced are let go of off the pool's threads (see fw/file_write.h), the last of them
    // once the pool has run every task.
    const fw::ReplacedFilesReleasedLater releaseLater;
    // The run's threads (made by its first folder run): the walk lists the folders on them, then they convert.
    TaskPool& pool = run.Pool(threads);
    // The models' library searches share one listing of each folder (the walk's, below the input folder)
    // and one status of each file.
    struct SearchShared {
        LibraryCache& libraries;
        ~SearchShared() { libraries.ShareSearch(nullptr); }
    } shared{run.libraries};
    auto search = std::make_shared<SharedSearch>(fw::DiskFiles());
    run.libraries.ShareSearch(search);
    std::vector<uint64_t> sizes;
    summary.outputLeftOut = FolderInside(givenFolder, outputFolder);
    const std::vector<std::string> models = FindAndShareModelFiles(
        inputFolder, &sizes, &pool, &summary.unwalked, FolderInside(inputFolder, outputFolder), search.get(),
        IsGameFormat(run.options.format));
    summary.outputs = OutputPaths(inputFolder, models, outputFolder, run.options.format);
    for (const std::string& m : models) {
        std::string relative =
            m.compare(0, inputFolder.size(), inputFolder) == 0 ? m.substr(inputFolder.size()) : m;
        while (!relative.empty() && fw::IsPathSeparator(relative.front()))
            relative.erase(0, 1);
        summary.models.push_back(relative);
    }
    summary.results.resize(models.size());
    if (ready && !ready(summary)) {
        summary.started = false;
        summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return summary;
    }
    run.maxThreads = threads;
    std::mutex mutex;
    auto convert = [&](size_t i) {
        if (onEvent) {
            std::lock_guard<std::mutex> lock(mutex);
            onEvent(summary, FolderEvent{FolderEvent::Started, i, nullptr});
        }
        ++run.busyWorkers;
        ModelResult result = ConvertModel(models[i], summary.outputs[i], run);
        --run.busyWorkers;
        // The model named in its messages as the folder was given (the walk took it absolute).
        if (inputFolder != givenFolder) {
            const std::string typed = fw::JoinPath(givenFolder, summary.models[i]);
            auto retell = [&](std::string& text) {
                for (size_t at = text.find(models[i]); at != std::string::npos;
                     at = text.find(models[i], at + typed.size()))
                    text.replace(at, models[i].size(), typed);
            };
            retell(result.message);
            for (std::string& w : result.warnings)
                retell(w);
        }
        std::lock_guard<std::mutex> lock(mutex);
        summary.results[i] = std::move(result);
        const ModelResult& r = summary.results[i];
        switch (r.status) {
        case ModelStatus::Converted:
            ++summary.converted;
            if (r.materialsFound < r.materialsWanted) ++summary.withoutMaterials;
            break;
        case ModelStatus::NotModel:
            ++summary.notModels;
            break;
        case ModelStatus::Failed:
            ++summary.failed;
            break;
        }
        if (onEvent) onEvent(summary, FolderEvent{FolderEvent::Finished, i, &r});
    };
    // The models' decodes of texture images are urgent tasks of the same pool, so that a model waiting for
    // its images decodes them (or others' images) rather than holding its thread idle.
    struct PoolInUse {
        TextureStore& textures;
        ~PoolInUse() { textures.UsePool(nullptr); }
    } inUse{run.textures};
    run.textures.UsePool(&pool);
    for (size_t i : StartOrder(sizes))
        pool.Submit(TaskPool::Kind::Normal, [&convert, i] { convert(i); });
    pool.Run();
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return summary;
}

} // namespace conv
