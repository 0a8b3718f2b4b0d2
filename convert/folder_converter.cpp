#include "convert/folder_converter.h"

#include "fw/file_source.h"
#include "fw/file_system.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <numeric>

namespace conv {

namespace {

bool IsModelName(const std::string& name) {
    const std::string lower = fw::LowerAscii(name);
    auto ends = [&](const char* suffix) {
        const size_t n = std::char_traits<char>::length(suffix);
        return lower.size() > n && lower.compare(lower.size() - n, n, suffix) == 0;
    };
    return ends(".cmp") || ends(".3db");
}

void Collect(const std::string& folder, std::vector<std::string>& out, std::vector<uint64_t>& sizes,
             int depth) {
    if (depth > 64) return;
    for (const fw::FolderEntry& e : fw::ListFolder(folder)) {
        const std::string path = fw::JoinPath(folder, e.name);
        // A linked folder may lead back up; a pipe or device is no model file.
        fw::FileStatus status;
        if (e.isFolder && !e.isLink) {
            Collect(path, out, sizes, depth + 1);
        } else if (IsModelName(e.name) && fw::GetFileStatus(path, status) && status.isFile) {
            out.push_back(path);
            sizes.push_back(status.size);
        }
    }
}

} // namespace

std::vector<size_t> StartOrder(const std::vector<uint64_t>& sizes) {
    std::vector<size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    return order;
}

std::vector<std::string> FindModelFiles(const std::string& folder, std::vector<uint64_t>* sizes) {
    std::vector<std::string> files;
    std::vector<uint64_t> found;
    Collect(folder, files, found, 0);
    if (sizes) *sizes = std::move(found);
    return files;
}

std::vector<std::string> OutputPaths(const std::string& inputFolder, const std::vector<std::string>& models,
                                     const std::string& outputFolder, Format format) {
    std::string root = inputFolder;
    while (root.size() > 1 && fw::IsPathSeparator(root.back()))
        root.pop_back();
    std::map<std::string, int> stems; // folder and stem, without regard to case
    std::vector<std::string> relative;
    for (const std::string& m : models) {
        std::string r = m.compare(0, root.size(), root) == 0 ? m.substr(root.size()) : fw::FileNamePart(m);
        while (!r.empty() && fw::IsPathSeparator(r.front()))
            r.erase(0, 1);
        relative.push_back(r);
        const size_t dot = r.rfind('.');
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

FolderSummary ConvertFolder(const std::string& inputFolder, const std::string& outputFolder,
                            ConversionRun& run, int threads,
                            const std::function<void(const FolderSummary&, const FolderEvent&)>& onEvent) {
    const auto start = std::chrono::steady_clock::now();
    FolderSummary summary;
    std::vector<uint64_t> sizes;
    const std::vector<std::string> models = FindModelFiles(inputFolder, &sizes);
    summary.outputs = OutputPaths(inputFolder, models, outputFolder, run.options.format);
    for (const std::string& m : models) {
        std::string relative =
            m.compare(0, inputFolder.size(), inputFolder) == 0 ? m.substr(inputFolder.size()) : m;
        while (!relative.empty() && fw::IsPathSeparator(relative.front()))
            relative.erase(0, 1);
        summary.models.push_back(relative);
    }
    summary.results.resize(models.size());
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
    TaskPool pool(threads);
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
