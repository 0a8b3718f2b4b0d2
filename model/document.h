// The in-memory model of one import: the loaded file, the decoded records and the load's options.
#pragma once

#include "fw/carray.h"
#include "fw/file_system.h"
#include "model/animation.h"
#include "model/collision_hulls.h"
#include "model/load_options.h"
#include "model/load_result.h"
#include "model/records.h"
#include "utf/utf_file.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class LibraryFileSource;
struct LibraryFile;

struct MeshBlockEntry {
    uint32_t nId; // name hash of the block's mesh node
    int32_t nMeshStart;
    int32_t nTriangleStart;
    int32_t nVertexStart;
};

// What one load read while looking for material libraries.
struct LibrarySearchStats {
    int filesRead = 0; // library files read and decoded (the ".mat" beside the model and the search)
    int foldersSearched = 0;
    int filesFromSource = 0; // of those, read from the file source (not kept from an earlier load)
    int foldersListed = 0;   // folders listed by the file source
    int filesPassedOver = 0; // not read: the library index tells they hold no material still wanted
    int filesFromIndex = 0;  // not read: their materials taken from the library index
    int filesFromRun = 0;    // not read: the run's earlier loads tell they hold no material still wanted
    int foldersFromIndex = 0; // not listed: the library index holds their listing, unchanged
};

// What one import (the preview and the final load) knows of a file or folder its loads met, by search key.
struct ImportKey {
    bool statusTaken = false;
    bool present = false; // its status, taken once per import: something is there
    fw::FileStatus status;
    bool kept = false; // `library` holds what the import read of it
    std::shared_ptr<const LibraryFile> library; // null: it could not be read
    uint32_t decodedIn = 0;  // the last load (LoadBookkeeping::load) that decoded it or passed it over
    uint32_t searchedIn = 0; // the last load that searched it, a folder
    uint32_t countedIn = 0;  // the budget (LoadBookkeeping::budget) its bytes were counted into
};

// What a document's loads have read and written: the library search's visits and counts, and the texture
// files written against the budget. The texture files a load writes are bounded by
// kTextureBytesPerInputByte times the container bytes read: past that, no more textures are written.
struct LoadBookkeeping {
    // Work of the library search of the current load: folders already searched and files already decoded
    // (ImportKey::searchedIn, decodedIn) are not visited again within one load. `load` numbers the loads.
    LibrarySearchStats searchStats;
    uint32_t load = 1;

    // Texture files written by the document's loads (files found in place are not counted).
    int32_t texturesWritten = 0;
    // Since the document was cleared: the container files read (the model and each library, once) and the
    // texture bytes written.
    uint64_t inputBytes = 0;
    uint32_t budget = 1; // numbers the budgets (ImportKey::countedIn)
    uint64_t textureBytesWritten = 0;
    bool textureLimitReached = false;
    // Texture paths whose images were handed to onTextureImage without a file written (their bytes counted
    // into textureBytesWritten once).
    std::set<std::string> texturesHanded;
    static constexpr uint64_t kTextureBytesPerInputByte = 2;

    // Counts a file read (its record and size) into inputBytes, once.
    void CountInput(ImportKey& file, uint64_t bytes);
    // Empties what is kept since the document was cleared (the input and the texture budget).
    void ClearBudget();
};

class CMPDocument {
  public:
    CMPDocument();
    ~CMPDocument();
    CMPDocument(const CMPDocument&) = delete;
    CMPDocument& operator=(const CMPDocument&) = delete;

    // Empties the loaded model, keeping the load's options.
    void ClearDocument();

    std::string modelPath;
    int32_t meshCount = 0;
    int32_t triangleCount = 0;
    int32_t vertexCount = 0;
    int32_t meshStart = 0;
    int32_t triangleStart = 0;
    int32_t vertexStart = 0;
    int32_t materialsWanted = 0;
    int32_t materialsFound = 0;
    CArray<HPNode, HPNode> hardpoints;
    // The node of each decoded hardpoint, index for index (-1 where not known): it keeps the whole name,
    // which the record cuts at 29 characters.
    std::vector<int32_t> hardpointNodes;
    CArray<CMPMaterial, CMPMaterial> materials;
    CArray<CMPMesh, CMPMesh> meshes;
    CArray<CMPTriangle, CMPTriangle> triangles;
    CArray<CMPVertex, CMPVertex> vertices;
    CArray<VMeshRef, VMeshRef> parts;
    CArray<MeshBlockEntry, MeshBlockEntry> meshLibraryIds;
    std::unique_ptr<UTFNodeTable> nodes;
    std::unique_ptr<UTFBuffer> fileData;
    bool allMaterialsFound = false;
    int32_t levelOfDetail = 0;
    // The level whose meshes the preview loaded, and what that load took from the options (see
    // MeshLoadInputs); -1 when the geometry has been reset since.
    int32_t previewedLevel = -1;
    std::string previewedWith;
    int32_t previewedMaterialLibrary = -1; // the node of this file's material library, as last looked up
    // The last load's library search went through every folder it searches and left materials wanted; what
    // it did then. A final load that repeats the preview's load keeps that search and its figures.
    bool searchedEverywhere = false;
    LibrarySearchStats searchedEverywhereStats;
    std::vector<std::string> optionKeys;
    int32_t importMode = 0;
    bool options[5] = {};
    int32_t nodeCount = 0;

    // Node index of the mesh library folder that the model test found; -1 when none.
    int32_t meshLibraryNode = -1;

    // The library search's visits and the texture budget.
    LoadBookkeeping bookkeeping;
    // What the loads of this file met while searching, kept until the document is cleared, so that one
    // import (preview and final load) reads each library, lists each folder and takes each status once.
    // Files without a material library keep no data.
    std::unordered_map<std::string, ImportKey> importKeys;
    ImportKey& KeyOf(const std::string& key) { return importKeys[key]; }
    // Of a folder's listing, the entries the search visits (subfolders that are no links, files named like
    // libraries), each with its path and record: made once per import, walked by both loads.
    struct SearchVisit {
        fw::FolderEntry entry;
        std::string path;
        const std::string* key; // of importKeys
        ImportKey* record;
    };
    std::map<std::string, std::vector<SearchVisit>> importListings;

    // The load's options, as ApplyOptions took them (`options` and `importMode` hold their flags and mode);
    // PreviewModel takes their file source.
    LoadOptions loadOptions;
    // Where files are read from: loadOptions.files, or the file system when that is null.
    fw::FileSource& Files() const;

    // The outcome of the last preview or final load, and what the loads of this file could not do.
    LoadResult result;
    std::vector<LoadWarning> warnings;
    // Adds a warning unless the same one is there already.
    void Warn(WarningKind kind, const std::string& subject, const std::string& detail, uint32_t id = 0);
    // Whether the last LoadLevelMeshes found a mesh node for the level.
    bool levelFound = false;
    // The animation scripts and the collision hulls (from `surfacePath`; empty when none was read), when the
    // load's options asked for them.
    AnimationSet animations;
    SurfaceFile surfaces;
    std::string surfacePath;

    // Told of each texture that extraction resolves, with the file's path and the image as its library
    // stores it, whether the file is written now or was there already. Not called when unset.
    std::function<void(const std::string& path, const uint8_t* image, size_t size)> onTextureImage;

  private:
    // The warnings' keys, for Warn's test in logarithmic time; rebuilt when `warnings` was changed directly.
    std::set<std::tuple<int, uint32_t, std::string, std::string>> m_warningKeys;
};
