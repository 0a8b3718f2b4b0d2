/*
 * Keeps test files in a DATA folder below the scratch folder and runs the load steps in a fixed
 * order: clear, preview, then level.
 */
#include "tests/support/load_env.h"

#include "fw/file_system.h"
#include "model/model_loading.h"

#include <algorithm>

LoadEnv::LoadEnv() {
    options.texturesFolder = texturesFolder();
}

std::string LoadEnv::Path(const std::string& relative) const {
    std::string rel = relative;
    std::replace(rel.begin(), rel.end(), '/', fw::kPathSeparator);
    // Below a DATA folder, where the library search ends.
    return fw::JoinPath(fw::JoinPath(scratch.path(), "DATA"), rel);
}

std::string LoadEnv::WriteFile(const std::string& relative, const utfw::Node& root) {
    std::string path = Path(relative);
    testpaths::WriteBytes(path, utfw::Write(root));
    return path;
}

bool LoadEnv::Load(CMPDocument& document, const std::string& path, int level) {
    document.ClearDocument();
    bool ok = PreviewModel(document, path, options);
    // The level is loaded even when the preview failed; only the preview's result is returned.
    LoadChosenLevel(document, level);
    return ok;
}
