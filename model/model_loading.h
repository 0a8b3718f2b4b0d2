// Loading a model file into the document: the preview of a selected file and the final load of the level
// of detail chosen.
#pragma once

#include "model/document.h"

#include <string>
#include <vector>

// Reads the file, checks that it is a model (the first folder below the root is the mesh library; leaves
// before it are passed over), copies the options and loads level 0 with its materials. Does nothing and
// returns true when the document holds a file already. document.result says what happened.
bool PreviewModel(CMPDocument& document, const std::string& path, const LoadOptions& options);

// Keeps the options in the document (loadOptions, and the flags and the mode in `options` and `importMode`).
void ApplyOptions(CMPDocument& document, const LoadOptions& options);

// Decodes the mesh data blocks of the document's level of detail, then the materials from the model file,
// the library beside it and the folders above it, as the options say.
bool LoadLevelMeshes(CMPDocument& document, const UTFNodeTable* nodes);

// Reloads meshes, parts, hardpoints and placement for the level; the materials stay. After a good preview
// a level without mesh nodes turns document.result into LevelMissing (with acceptPartialModels, not where no
// part refers to a mesh: document.levelFound stays false); materials still missing are warnings.
void LoadChosenLevel(CMPDocument& document, int level);

// Names of the mesh nodes of levels 0, 1, 2 ... up to the first level without one (the level list of the
// import dialog), searched from the first child of the mesh library folder.
std::vector<std::string> FindLevelNodes(const CMPDocument& document);

// Whether the file has a folder named "Level<level>" (a part's meshes at that level).
bool HasLevelFolder(const UTFNodeTable* nodes, int level);

// The levels of detail the file has, 0, 1, 2 ... up to the first level that neither mesh nodes
// (FindLevelNodes) nor a part's "Level<n>" folder has.
int FileLevelCount(const CMPDocument& document);
// Those levels, and each further one a part's "Level<n>" folder names after a level the file lacks (parts
// whose folders start at "Level1"), rising.
std::vector<int> FileLevels(const CMPDocument& document);

// The level a level-list entry selects: the digit after its first ".lod"; 0 when there is none.
int LevelFromEntry(const std::string& entry);

// Folder of the model for the library search, and whether the upward walk goes on above a folder (not above
// a DATA folder, and on Linux not to the root or the home folder). A model outside any DATA folder has its
// folder and that folder's parent searched, no more (a SearchStopped warning says so when materials are
// still missing).
std::string FirstSearchFolder(const std::string& modelPath);
bool WalkGoesAbove(const std::string& folder);
// Whether the folder is a folder named DATA (any case) or lies below one.
bool InsideDataFolder(const std::string& folder);
