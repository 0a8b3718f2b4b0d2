// One import as the dialog runs it, without the dialog: clear, preview, load the chosen level, transfer.
#pragma once

#include "host/model_store.h"
#include "model/document.h"

#include <string>

struct ImportOptions {
    int level = 0;
    int mode = 1; // 0 model, 1 model and hardpoints, 2 hardpoints
    bool extractTextures = true;
    bool search = true;
    bool clear = true;
    bool unpack = true;
    bool hardpointsLast = true;
    std::string texturesFolder = "textures";
};

enum class ImportStatus { Ok, MissingFile, NotContainer, NotModel, TransferError };

struct ImportResult {
    ImportStatus status = ImportStatus::Ok;
    std::string message; // one line for the user when status is not Ok
    double seconds = 0;
};

// Runs the import of `path` into `store`, with the options in a profile store of their own (made current
// for the call). The document keeps what the load produced.
ImportResult RunImport(const std::string& path, const ImportOptions& options, CMPDocument& document,
                       ModelStore& store);

// The short summary for a person: parts, meshes, triangles, materials, hardpoints, levels, textures, time.
std::string ImportSummary(const std::string& path, const CMPDocument& document, const ModelStore& store,
                          const ImportResult& result);
