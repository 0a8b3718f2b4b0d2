// Converting every model below a folder into the same relative layout below an output folder, on a pool
// of worker threads that share one ConversionRun.
#pragma once

#include "convert/model_converter.h"
#include "convert/workers.h"

#include <functional>
#include <string>
#include <vector>

namespace conv {

// A folder whose models were not looked for (it cannot be listed, it is a link, it lies too deep), or a
// model file whose status cannot be had (a path too long).
struct UnwalkedFolder {
    std::string path;
    std::string reason;
};

// Every file below the folder whose name ends in ".cmp" or ".3db" (any case), in listing order, depth
// first. Linked folders are not followed (they may lead back up).
// `sizes`, when given, receives each file's size; `unwalked`, in listing order too, what the walk could not
// enter. With a pool, the folders are listed by its threads (the caller's among them) and the call returns
// when they are done; the result is the same.
// `skipFolder`, a folder path as the walk joins it, is left out. With `gltfInputs` the files found are those
// ending in ".glb" or ".gltf" instead (a run writing the game's files from them).
std::vector<std::string> FindModelFiles(const std::string& folder, std::vector<uint64_t>* sizes = nullptr,
                                        TaskPool* pool = nullptr,
                                        std::vector<UnwalkedFolder>* unwalked = nullptr,
                                        const std::string& skipFolder = std::string(), bool gltfInputs = false);

// `folder` as the walk of `inputFolder` reaches it (joined from `inputFolder` as given) when it lies below it,
// links followed; empty when it does not.
std::string FolderInside(const std::string& inputFolder, const std::string& folder);

// Indices into the models of these file sizes in the order a folder run starts them: the largest files
// first (a large model started last would keep one thread busy after all the others are done), equal sizes
// in listing order.
std::vector<size_t> StartOrder(const std::vector<uint64_t>& sizes);

// Output paths for the models below `inputFolder`: the same relative folders below `outputFolder`, the
// model's stem with the format's extension; models of one folder whose stems are equal keep their whole
// file names ("ship.cmp.glb", "ship.3db.glb").
std::vector<std::string> OutputPaths(const std::string& inputFolder, const std::vector<std::string>& models,
                                     const std::string& outputFolder, Format format);

struct FolderEvent {
    enum Kind { Started, Finished } kind;
    size_t index;              // into FolderSummary::models
    const ModelResult* result; // Finished only
};

struct FolderSummary {
    std::vector<std::string> models; // relative to the input folder
    std::vector<std::string> outputs;
    std::vector<ModelResult> results;
    int converted = 0;
    int withoutMaterials = 0; // converted, but some material was found in no library
    int notModels = 0;        // container files that hold no model (hardpoints only, say): skipped
    int failed = 0;
    std::vector<UnwalkedFolder> unwalked;
    std::string outputLeftOut; // the output folder, inside the input folder: left out of the walk
    bool started = true;       // false: `ready` ended the run before any model was converted
    double seconds = 0;
};

// Converts the folder on `threads` threads (the glTF files below it for the game formats) in all (the run's maxThreads), the models in StartOrder;
// `onEvent` is called for each model started and finished, one call at a time. An output folder inside the
// input folder is not walked. `ready`, when given, is called once the models are found and before any is
// converted (to make the output folder, say); false ends the run there.
FolderSummary ConvertFolder(const std::string& inputFolder, const std::string& outputFolder,
                            ConversionRun& run, int threads,
                            const std::function<void(const FolderSummary&, const FolderEvent&)>& onEvent,
                            const std::function<bool(const FolderSummary&)>& ready = nullptr);

} // namespace conv
