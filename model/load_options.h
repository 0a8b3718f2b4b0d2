// The options of one load, filled by the caller: the plug-in from its settings, the tools from their
// command lines. Defaults equal the settings' defaults.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace fw {
class FileSource;
}
class LibraryFileSource;
class LibraryIndex;

enum ImportMode { kImportModel = 0, kImportModelAndHardpoints = 1, kImportHardpoints = 2 };

// The five flags a document keeps, in this order, and their names (the settings' keys).
enum OptionIndex { kOptExtractTextures = 0, kOptSearch, kOptClear, kOptUnpack, kOptImportHPLast };
constexpr const char* kOptionNames[5] = {"ExtractTextures", "Search", "Clear", "Unpack", "ImportHPLast"};

// The textures folder when none is given.
#ifdef _WIN32
constexpr const char* kDefaultTexturesFolder = "C:\\TEXTURES";
#else
constexpr const char* kDefaultTexturesFolder = "TEXTURES"; // below the current folder: there is no drive
#endif

struct LoadOptions {
    int level = 0;
    int importMode = kImportModelAndHardpoints;
    bool extractTextures = true;
    bool search = true;
    bool clear = true;
    bool unpack = true;
    bool importHPLast = true;
    std::string texturesFolder; // empty: kDefaultTexturesFolder
    // Off: the texture files are named (the materials refer to them) but none is written.
    bool writeTextures = true;
    // The model's animation scripts, and the collision hulls of the ".sur" file beside it.
    bool animations = false;
    bool hulls = false;
    // For readers other than the plug-in (the converter): a file whose mesh library is not the first folder
    // below the root, or that holds hardpoints and no meshes (a shield), loads as a model; a part without
    // meshes at the level is kept, empty, with its joint and hardpoints. Off: the plug-in's model test.
    bool acceptPartialModels = false;
    // Searched, in order, after the model's own folders when materials are still missing.
    std::vector<std::string> libraryFolders;
    // Where the model and the libraries are read from; null: the file system.
    fw::FileSource* files = nullptr;
    // Parsed library files shared between loads (a converter's cache); null: each load reads its own.
    LibraryFileSource* libraries = nullptr;
    // What the search knows of library files from earlier loads (see materials/library_index.h), shared
    // by the loads that set it; the caller saves it. Null: every file the search reaches is read. Only for
    // file sources whose status gives modification stamps (the file system): in memory a file's state is
    // its size alone.
    std::shared_ptr<LibraryIndex> libraryIndex;

    bool Flag(int index) const {
        const bool flags[5] = {extractTextures, search, clear, unpack, importHPLast};
        return index >= 0 && index < 5 && flags[index];
    }
};
