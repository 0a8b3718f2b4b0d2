#include "model/model_loading.h"

#include "fw/file_source.h"
#include "materials/materials.h"
#include "model/decoders.h"
#include "model/model_extras.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>

namespace {

// The first folder below the root; leaves before it (an "Exporter Version" leaf, say) are passed over.
int32_t FirstFolderBelowRoot(const UTFNodeTable* nodes) {
    int32_t found = -1;
    ForEachChild(nodes, 0, [&](int32_t c) {
        if (found < 0 && !(*nodes)[size_t(c)].isLeaf && !(*nodes)[size_t(c)].absent) found = c;
    });
    return found;
}

bool IsMeshLibrary(const UTFNodeTable* nodes, int32_t node) {
    return node >= 0 && fw::StartsWithAnyCase((*nodes)[size_t(node)].name, "VMeshLibrary", 12);
}

// The first folder below the root that is a mesh library, wherever it stands; -1 when none is.
int32_t MeshLibraryBelowRoot(const UTFNodeTable* nodes) {
    int32_t found = -1;
    ForEachChild(nodes, 0, [&](int32_t c) {
        const UTFNode& node = (*nodes)[size_t(c)];
        if (found < 0 && !node.isLeaf && !node.absent && IsMeshLibrary(nodes, c)) found = c;
    });
    return found;
}

void ResetGeometry(CMPDocument& document) {
    document.hardpoints.RemoveAll();
    document.hardpointNodes.clear();
    document.meshes.RemoveAll();
    document.triangles.RemoveAll();
    document.vertices.RemoveAll();
    document.parts.RemoveAll();
    document.meshLibraryIds.RemoveAll();
    document.meshCount = document.triangleCount = document.vertexCount = 0;
    document.meshStart = document.triangleStart = document.vertexStart = 0;
    document.previewedLevel = -1;
}

// What LoadLevelMeshes takes from the document's options and sources, as one text to compare.
std::string MeshLoadInputs(const CMPDocument& document) {
    std::string text;
    for (bool flag : document.options)
        text += flag ? '1' : '0';
    text += document.loadOptions.acceptPartialModels ? '1' : '0';
    text += document.loadOptions.writeTextures ? '1' : '0';
    for (const void* source : {static_cast<const void*>(document.loadOptions.files),
                               static_cast<const void*>(document.loadOptions.libraries),
                               static_cast<const void*>(document.loadOptions.libraryIndex.get())}) {
        char pointer[24];
        const auto end = std::to_chars(pointer, pointer + sizeof pointer, uintptr_t(source), 16);
        text += '|';
        text.append(pointer, end.ptr);
    }
    text += '|';
    text += document.loadOptions.texturesFolder;
    for (const std::string& folder : document.loadOptions.libraryFolders)
        text += '\n' + folder;
    return text;
}

// What one load's library search has done: folders searched and files decoded are not visited again
// within it.
void ResetSearchBookkeeping(CMPDocument& document) {
    document.bookkeeping.searchStats = LibrarySearchStats();
    ++document.bookkeeping.load;
}

// LoadLevelMeshes again for the level the preview loaded, with the same inputs, decodes the same meshes
// from the document's own bytes: only its materials part is left to do.
bool RepeatsPreviewLoad(const CMPDocument& document, int level) {
    return document.previewedLevel == level && document.previewedWith == MeshLoadInputs(document);
}

} // namespace

std::string FirstSearchFolder(const std::string& modelPath) {
    size_t at = fw::LastSeparator(modelPath);
    return (at != std::string::npos && at >= 4) ? modelPath.substr(0, at) : modelPath;
}

bool InsideDataFolder(const std::string& folder) {
    std::string f = folder;
    while (!f.empty()) {
        if (fw::EqualsAnyCase(fw::FileNamePart(f).c_str(), "DATA")) return true;
        std::string parent = fw::ParentFolder(f);
        if (parent.size() >= f.size()) break; // the root
        f = parent;
    }
    return false;
}

bool WalkGoesAbove(const std::string& folder) {
    // The game reads its libraries only from its DATA folder: the first ancestor so named is the last one.
    if (fw::EqualsAnyCase(fw::FileNamePart(folder).c_str(), "DATA")) return false;
#ifndef _WIN32
    // Without drives: never the root, nor the user's home folder or anything above it.
    const std::string home = fw::HomeFolder();
    const std::string parent = fw::ParentFolder(folder);
    if (parent.empty() || parent == "/") return false;
    if (!home.empty() && (home == parent || home.compare(0, parent.size() + 1, parent + "/") == 0))
        return false;
#endif
    return true;
}

namespace {

LoadKind KindOfReadError(UTFReadStatus status) {
    switch (status) {
    case UTFReadStatus::Ok:
        return LoadKind::Loaded;
    case UTFReadStatus::Missing:
        return LoadKind::FileMissing;
    case UTFReadStatus::Held:
        return LoadKind::Held;
    case UTFReadStatus::NotAFile:
        return LoadKind::NotAFile;
    case UTFReadStatus::NotContainer:
        return LoadKind::NotContainer;
    case UTFReadStatus::TooLarge:
    case UTFReadStatus::CannotRead:
        break;
    }
    return LoadKind::CannotRead;
}

// What a container that fails the model test holds instead.
ContainerContent ContentOf(const UTFNodeTable* nodes) {
    if (FindNodeFrom(nodes, "aterial library", 1, kFindFirstComponentAnyCase) >= 0)
        return ContainerContent::MaterialLibrary;
    if (FindNodeFrom(nodes, "exture library", 1, kFindFirstComponentAnyCase) >= 0)
        return ContainerContent::TextureLibrary;
    if (FindNodeFrom(nodes, "Hardpoints", 1) >= 0) return ContainerContent::HardpointsOnly;
    return nodes->size() >= 2 ? ContainerContent::OtherFormat : ContainerContent::Unknown;
}

std::string TableDamage(const UTFTableReport& report) {
    if (report.headerCut) return "the file ends inside its header";
    if (report.recordsCut)
        return std::to_string(report.recordsCut) + " of " + std::to_string(report.declaredRecords) +
               " node records lie past the end of the file";
    return std::to_string(report.absentNodes) + " nodes have names or data past the end of the file";
}

} // namespace

void ApplyOptions(CMPDocument& document, const LoadOptions& options) {
    document.optionKeys.clear();
    document.optionKeys.reserve(std::size(kOptionNames));
    for (const char* key : kOptionNames)
        document.optionKeys.push_back(key);
    for (int i = 0; i < 5; ++i)
        document.options[i] = options.Flag(i);
    document.importMode = options.importMode;
    document.loadOptions = options;
}

bool PreviewModel(CMPDocument& document, const std::string& path, const LoadOptions& options) {
    if (document.nodes) return true;
    document.loadOptions.files = options.files;
    document.result = LoadResult();
    const std::string before = document.modelPath;
    document.modelPath = path;
    UTFReadError error;
    document.fileData = ReadUTFFile(document.Files(), document.modelPath, &error);
    if (!document.fileData) {
        if (error.status == UTFReadStatus::Missing) document.modelPath = before; // as if never opened
        document.result.kind = KindOfReadError(error.status);
        document.result.reason = error.status == UTFReadStatus::TooLarge ? "too large" : error.reason;
        return false;
    }
    document.bookkeeping.CountInput(document.KeyOf(SearchKey(path)), document.fileData->size());
    UTFTableReport report;
    document.nodes = BuildNodeTable(document.fileData.get(), &report);
    document.nodeCount = int32_t(document.nodes->size());

    const UTFNodeTable* nodes = document.nodes.get();
    int32_t library = nodes->size() >= 2 ? FirstFolderBelowRoot(nodes) : -1;
    const bool tableCut = report.headerCut || report.recordsCut > 0;
    // Readers other than the plug-in take the mesh library wherever it stands, and hardpoints without one.
    bool partial = false;
    if (options.acceptPartialModels && !tableCut && nodes->size() >= 2 && !IsMeshLibrary(nodes, library)) {
        library = MeshLibraryBelowRoot(nodes);
        partial = library < 0 && ContentOf(nodes) == ContainerContent::HardpointsOnly;
    }
    if (!partial && (tableCut || !IsMeshLibrary(nodes, library))) {
        if (report.damaged()) {
            document.result.kind = LoadKind::Damaged;
            document.result.reason = TableDamage(report);
        } else {
            document.result.kind = LoadKind::NotModel;
            document.result.content = ContentOf(document.nodes.get());
        }
        return false;
    }
    if (report.damaged()) document.Warn(WarningKind::DataCutShort, path, TableDamage(report));
    document.meshLibraryNode = library;

    ApplyOptions(document, options);
    LoadModelExtras(document, options);
    if (LoadLevelMeshes(document, document.nodes.get()) && document.result.ok()) {
        document.previewedLevel = document.levelOfDetail;
        document.previewedWith = MeshLoadInputs(document);
    }
    return document.result.ok(); // false when the mesh data asks for more than the file holds
}

namespace {

// The materials of a level's meshes: those of the file itself, then (search on, some still wanted) the
// library beside it and the search of the folders. `knownLibrary`: the file's material library node, when
// it was found already. `repeat`: the preview's load again, its materials still decoded: when the preview's
// search went through every folder, what it left wanted is in no file this import sees, and the search is
// not done again.
void LoadLevelMaterials(CMPDocument& document, const UTFNodeTable* nodes, const int32_t* knownLibrary,
                        bool repeat = false) {
    const bool searchedEverywhere = document.searchedEverywhere;
    document.searchedEverywhere = false;
    if (!document.options[kOptExtractTextures]) return;
    document.allMaterialsFound = false;
    const int32_t library = knownLibrary ? *knownLibrary : FindMaterialLibrary(nodes);
    if (nodes == document.nodes.get()) document.previewedMaterialLibrary = library;
    DecodeMaterials(document, nodes, library);
    document.KeyOf(SearchKey(document.modelPath)).decodedIn = document.bookkeeping.load;
    if (!document.options[kOptSearch]) return;
    // With every wanted material decoded no library can change the document any more.
    if (document.materialsFound >= document.materialsWanted) {
        document.allMaterialsFound = true;
        return;
    }
    if (repeat && searchedEverywhere) {
        document.searchedEverywhere = true;
        // Its figures, but for what it took from the file source: this load reads and lists nothing.
        document.bookkeeping.searchStats = document.searchedEverywhereStats;
        document.bookkeeping.searchStats.filesFromSource = 0;
        document.bookkeeping.searchStats.foldersListed = 0;
        document.bookkeeping.searchStats.foldersFromIndex = 0;
        return;
    }

    // The search starts from the model's folder as the file system names it: a path typed relative, through
    // a link or with ".." walks up the folders the model lies in, not up the text.
    const std::string absolute = fw::AbsolutePath(document.modelPath);
    const std::string modelPath =
        fw::JoinPath(document.Files().Resolve(fw::ParentFolder(absolute)), fw::FileNamePart(absolute));
    document.KeyOf(SearchKey(modelPath)).decodedIn = document.bookkeeping.load;

    size_t dot = modelPath.rfind('.');
    if (dot != std::string::npos && dot < fw::LastSeparator(modelPath)) dot = std::string::npos;
    std::string beside = (dot == std::string::npos ? modelPath : modelPath.substr(0, dot)) + ".mat";
    DecodeLibraryFile(document, beside);
    if (document.allMaterialsFound) return;

    std::string folder = FirstSearchFolder(modelPath);
    // Inside the game's DATA folder the walk ends there; outside any, after the model's folder and its
    // parent (above them lie other programs' files).
    const bool inData = InsideDataFolder(folder);
    for (int searched = 1; !document.allMaterialsFound && !folder.empty(); ++searched) {
        SearchResourceFiles(document, folder);
        if (document.allMaterialsFound) break;
        if (!WalkGoesAbove(folder)) break;
        if (!inData && searched == 2) {
            document.Warn(WarningKind::SearchStopped, folder,
                          "the model lies outside any DATA folder: the folders above the model's folder and "
                          "its parent are not searched");
            break;
        }
        size_t at = fw::LastSeparator(folder);
        folder = at == std::string::npos ? std::string() : folder.substr(0, at);
    }
    for (const std::string& extra : document.loadOptions.libraryFolders)
        if (!document.allMaterialsFound) SearchResourceFiles(document, document.Files().Resolve(extra));
    document.searchedEverywhere = !document.allMaterialsFound;
    document.searchedEverywhereStats = document.bookkeeping.searchStats;
}

} // namespace

bool LoadLevelMeshes(CMPDocument& document, const UTFNodeTable* nodes) {
    ResetSearchBookkeeping(document);
    if (!nodes) return false;

    document.levelFound = false;
    const std::string level = std::to_string(int(document.levelOfDetail));
    std::string fragment = ".lod" + level;
    // The plug-in searches from the first node below the root (its mesh library); a mesh library that
    // stands elsewhere is searched from its first child, as folders before it could end the search.
    const int32_t from =
        document.loadOptions.acceptPartialModels && IsFolderWithChildren(nodes, document.meshLibraryNode)
            ? (*nodes)[size_t(document.meshLibraryNode)].child
            : 1;
    int32_t index = FindNodeFrom(nodes, fragment.c_str(), from);
    if (index < 0) {
        fragment = "." + level;
        index = FindNodeFrom(nodes, fragment.c_str(), from);
    }
    if (index < 0) {
        // A level whose parts select blocks of other levels (a damage model's two equal levels): every
        // level's blocks, which its references pick by id.
        if (!document.loadOptions.acceptPartialModels || !HasLevelFolder(nodes, document.levelOfDetail))
            return false;
        fragment = ".lod";
        index = FindNodeFrom(nodes, fragment.c_str(), from);
        if (index < 0) return false;
    }
    document.levelFound = true;
    // A sibling link back into the chain (or to its folder) would find the same mesh nodes again: the loop
    // ends at the first node found a second time, so each mesh node is decoded once.
    std::vector<bool> visited(nodes->size(), false);
    // Mesh nodes whose block is the same bytes (one leaf, or leaves pointing at the same data) share one
    // decoding: the later entries take the first one's start positions.
    std::map<std::pair<const uint8_t*, uint32_t>, int> decodedBlocks;
    // Blocks that overlap otherwise are each read again; what they read in all may not exceed the file.
    const uint64_t fileBytes = document.fileData ? document.fileData->size() : UINT64_MAX;
    uint64_t blockBytes = 0;
    for (size_t steps = 0; steps <= nodes->size(); ++steps) {
        const int32_t found = FindNodeFrom(nodes, fragment.c_str(), index);
        if (found >= 0 && visited[size_t(found)]) {
            document.Warn(WarningKind::LoopEnded, document.modelPath, "the mesh library's node chain");
            break;
        }
        if (found < 0) break;
        visited[size_t(found)] = true;
        const UTFNode& meshNode = (*nodes)[size_t(found)];
        document.meshLibraryIds.Add(MeshBlockEntry{NameHash(meshNode.name), 0, 0, 0});
        if (!IsFolderWithChildren(nodes, found)) break;
        const UTFNode& block = (*nodes)[size_t(meshNode.child)];
        if (!block.data) return false;
        const auto key = std::make_pair(block.data, block.size);
        const auto decoded = decodedBlocks.find(key);
        if (decoded != decodedBlocks.end()) {
            MeshBlockEntry& entry = document.meshLibraryIds[document.meshLibraryIds.GetSize() - 1];
            const MeshBlockEntry& first = document.meshLibraryIds[decoded->second];
            entry.nMeshStart = document.meshStart = first.nMeshStart;
            entry.nTriangleStart = document.triangleStart = first.nTriangleStart;
            entry.nVertexStart = document.vertexStart = first.nVertexStart;
        } else {
            decodedBlocks.emplace(key, document.meshLibraryIds.GetSize() - 1);
            blockBytes += DecodeMeshData(document, LeafData(block));
            if (blockBytes > fileBytes) {
                if (document.result.ok()) {
                    document.result.kind = LoadKind::Damaged;
                    document.result.reason = "the file asks for more than it holds: its mesh data blocks "
                                             "overlap, reading more than the file's " +
                                             std::to_string(fileBytes) + " bytes";
                }
                return false;
            }
        }
        index = meshNode.next;
        if (index == 0) break;
    }

    LoadLevelMaterials(document, nodes, nullptr);
    return true;
}

namespace {

// Whether a node the parts' search for "VMeshRef" can find is in the file.
bool HoldsMeshReference(const UTFNodeTable* nodes) {
    for (const UTFNode& node : *nodes)
        if (!node.absent && std::strstr(node.name, "VMeshRef")) return true;
    return false;
}

} // namespace

void LoadChosenLevel(CMPDocument& document, int level) {
    if (!document.nodes) return;
    document.levelOfDetail = level;
    const bool wasOk = document.result.ok();
    if (RepeatsPreviewLoad(document, level)) {
        ResetSearchBookkeeping(document);
        document.hardpoints.RemoveAll();
        document.hardpointNodes.clear();
        document.parts.RemoveAll();
        LoadLevelMaterials(document, document.nodes.get(), &document.previewedMaterialLibrary, true);
    } else {
        ResetGeometry(document);
        LoadLevelMeshes(document, document.nodes.get());
    }
    if (wasOk && !document.result.ok()) return; // the mesh data asks for more than the file holds
    DecodeParts(document, document.nodes.get());
    DecodeConstraints(document, document.nodes.get());
    if (document.result.ok()) {
        // A file no part of which refers to a mesh has no level to miss: with partial models accepted its
        // parts come without meshes, with their hardpoints (a mesh library of wireframe blocks only).
        if (!document.levelFound && document.meshLibraryNode >= 0 &&
            !(document.loadOptions.acceptPartialModels && !HoldsMeshReference(document.nodes.get()))) {
            document.result.kind = LoadKind::LevelMissing;
            document.result.reason = std::to_string(level);
            document.result.levels.clear();
            for (const std::string& name : FindLevelNodes(document))
                document.result.levels.push_back(LevelFromEntry(name));
        }
        for (const CMPMaterial& m : document.materials)
            if (!m.bDecoded && document.options[kOptExtractTextures])
                document.Warn(WarningKind::MaterialNotFound, std::string(), std::string(), m.nMaterialId);
    }
}

std::vector<std::string> FindLevelNodes(const CMPDocument& document) {
    std::vector<std::string> names;
    const UTFNodeTable* nodes = document.nodes.get();
    if (!IsFolderWithChildren(nodes, document.meshLibraryNode)) return names;
    int32_t index = (*nodes)[size_t(document.meshLibraryNode)].child;
    for (int level = 0; level <= int(nodes->size()); ++level) {
        char pattern[32];
        // Any vertex format may follow the level: ".lod0-112", ".lod0-212" (two texture-coordinate sets).
        std::snprintf(pattern, sizeof pattern, ".lod%d-", level);
        FindNode(nodes, pattern, index);
        if (index < 0) break;
        names.push_back((*nodes)[size_t(index)].name);
    }
    return names;
}

namespace {

// The level a folder named "Level<n>" is of, or -1.
long LevelOfFolder(const UTFNode& node) {
    if (node.isLeaf || node.absent || std::strncmp(node.name, "Level", 5) != 0 || !node.name[5]) return -1;
    long level = 0;
    for (const char* c = node.name + 5; *c; ++c) {
        if (*c < '0' || *c > '9' || level > 100000) return -1;
        level = level * 10 + (*c - '0');
    }
    return level;
}

} // namespace

bool HasLevelFolder(const UTFNodeTable* nodes, int level) {
    if (!nodes) return false;
    for (const UTFNode& node : *nodes)
        if (LevelOfFolder(node) == level) return true;
    return false;
}

int FileLevelCount(const CMPDocument& document) {
    const UTFNodeTable* nodes = document.nodes.get();
    std::vector<bool> folders;
    if (nodes) {
        folders.assign(nodes->size() + 1, false);
        for (const UTFNode& node : *nodes) {
            const long level = LevelOfFolder(node);
            if (level >= 0 && size_t(level) < folders.size()) folders[size_t(level)] = true;
        }
    }
    size_t levels = FindLevelNodes(document).size();
    while (levels < folders.size() && folders[levels])
        ++levels;
    return int(levels);
}

std::vector<int> FileLevels(const CMPDocument& document) {
    const int count = FileLevelCount(document);
    std::vector<int> levels;
    for (int level = 0; level < count; ++level)
        levels.push_back(level);
    if (const UTFNodeTable* nodes = document.nodes.get()) {
        std::vector<bool> folders(nodes->size() + 1, false);
        for (const UTFNode& node : *nodes) {
            const long level = LevelOfFolder(node);
            if (level > count && size_t(level) < folders.size()) folders[size_t(level)] = true;
        }
        for (size_t level = size_t(count) + 1; level < folders.size(); ++level)
            if (folders[level]) levels.push_back(int(level));
    }
    return levels;
}

int LevelFromEntry(const std::string& entry) {
    size_t at = entry.find(".lod");
    if (at == std::string::npos || at + 4 >= entry.size()) return 0;
    char c = entry[at + 4];
    return (c >= '0' && c <= '9') ? c - '0' : 0;
}
