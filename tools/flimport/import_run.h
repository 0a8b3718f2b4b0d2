// flimport's import: the plug-in's headless sequence into a model store, and the summary for a person.
#pragma once

#include "host/import_sequence.h"
#include "host/model_store.h"
#include "model/document.h"

#include <string>

// The options of flimport's command line, defaults as the tool documents them.
LoadOptions DefaultToolOptions();

// The short summary for a person: parts, meshes, triangles, materials, hardpoints, levels, textures, time.
// Texture files are named from `texturesFolder` as given.
std::string ImportSummary(const std::string& path, const std::string& texturesFolder, const CMPDocument& document,
                          const ModelStore& store, const ImportResult& result);

// One line per warning, each "warning: <path>: <text>", control characters (tabs, line ends in names) as
// spaces.
std::string WarningLines(const std::string& path, const std::vector<LoadWarning>& warnings);
