// A scratch folder, the options of a load (textures written below the scratch folder), and helpers that
// write fixtures and load them as the import dialog does.
#pragma once

#include "model/document.h"
#include "tests/support/test_paths.h"
#include "utf/utf_writer.h"

#include <string>

class LoadEnv {
  public:
    LoadEnv();
    LoadEnv(const LoadEnv&) = delete;
    LoadEnv& operator=(const LoadEnv&) = delete;

    // Writes the tree as a file below the scratch folder (folders created) and returns its path.
    std::string WriteFile(const std::string& relative, const utfw::Node& root);
    // ClearDocument, PreviewModel with `options` and LoadChosenLevel(level); returns PreviewModel's result.
    bool Load(CMPDocument& document, const std::string& path, int level = 0);

    std::string Path(const std::string& relative) const;
    std::string texturesFolder() const { return Path("textures"); }

    testpaths::ScratchFolder scratch;
    LoadOptions options;
};
