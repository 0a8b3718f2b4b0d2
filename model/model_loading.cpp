#include "model/model_loading.h"

#include "fw/file_system.h"
#include "materials/materials.h"
#include "model/decoders.h"
#include "utf/node_walk.h"
#include "ui/settings.h"
#include "utf/node_path.h"

#include <cstdio>

namespace {

// The first folder below the root; leaves before it (an "Exporter Version" leaf, say) are passed over.
int32_t FirstFolderBelowRoot(const UTFNodeTable* nodes) {
    int32_t found = -1;
    ForEachChild(nodes, 0, [&](int32_t c) {
        if (found < 0 && !(*nodes)[size_t(c)].isLeaf && !(*nodes)[size_t(c)].absent) found = c;
    });
    return found;
}

void ResetGeometry(CMPDocument& document) {
    document.hardpoints.RemoveAll();
    document.meshes.RemoveAll();
    document.triangles.RemoveAll();
    document.vertices.RemoveAll();
    document.parts.RemoveAll();
    document.meshLibraryIds.RemoveAll();
    document.meshCount = document.triangleCount = document.vertexCount = 0;
    document.meshStart = document.triangleStart = document.vertexStart = 0;
}

bool SameNameAnyCase(const std::string& a, const char* b) {
    return fw::EqualsAnyCase(a.c_str(), b);
}

size_t LastSeparator(const std::string& path) {
    for (size_t i = path.size(); i-- > 0;)
        if (fw::IsPathSeparator(path[i])) return i;
    return std::string::npos;
}

} // namespace

std::string FirstSearchFolder(const std::string& modelPath) {
    size_t at = LastSeparator(modelPath);
    return (at != std::string::npos && at >= 4) ? modelPath.substr(0, at) : modelPath;
}

bool WalkGoesAbove(const std::string& folder) {
    // The game reads its libraries only from its DATA folder: the first ancestor so named is the last one.
    if (SameNameAnyCase(fw::FileNamePart(folder), "DATA")) return false;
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

bool PreviewModel(CMPDocument& document, const std::string& path) {
    if (document.nodes) return true;
    fw::FileStatus status;
    if (!fw::GetFileStatus(path, status)) return false;
    document.modelPath = path;
    document.fileData = ReadUTFFile(document.modelPath);
    if (!document.fileData) return false;
    document.nodes = BuildNodeTable(document.fileData.get());
    document.nodeCount = int32_t(document.nodes->size());

    const int32_t library = document.nodes->size() >= 2 ? FirstFolderBelowRoot(document.nodes.get()) : -1;
    if (library < 0 || !fw::StartsWithAnyCase((*document.nodes)[size_t(library)].name, "VMeshLibrary", 12))
        return false;
    document.meshLibraryNode = library;

    for (const char* key : settings::kOptionKeys)
        document.optionKeys.push_back(key);
    for (int i = 0; i < 5; ++i)
        document.options[i] = settings::GetFlag(document.optionKeys[size_t(i)].c_str(), 1);
    document.importMode = settings::GetInt(settings::kImport, 1);
    LoadLevelMeshes(document, document.nodes.get());
    return true;
}

bool LoadLevelMeshes(CMPDocument& document, const UTFNodeTable* nodes) {
    document.searchStats = LibrarySearchStats();
    document.searchedFolders.clear();
    document.decodedFiles.clear();
    if (!nodes) return false;

    char fragment[24];
    std::snprintf(fragment, sizeof fragment, ".lod%d", int(document.levelOfDetail));
    int32_t index = FindNodeFrom(nodes, fragment, 1);
    if (index < 0) {
        std::snprintf(fragment, sizeof fragment, ".%d", int(document.levelOfDetail));
        index = FindNodeFrom(nodes, fragment, 1);
        if (index < 0) return false;
    }
    // A sibling link back into the chain (or to its folder) would find the same mesh nodes again: the loop
    // ends at the first node found a second time, so each mesh node is decoded once.
    std::vector<bool> visited(nodes->size(), false);
    for (size_t steps = 0; steps <= nodes->size(); ++steps) {
        const int32_t found = FindNodeFrom(nodes, fragment, index);
        if (found < 0 || visited[size_t(found)]) break;
        visited[size_t(found)] = true;
        const UTFNode& meshNode = (*nodes)[size_t(found)];
        document.meshLibraryIds.Add(MeshBlockEntry{NameHash(meshNode.name), 0, 0, 0});
        if (!IsFolderWithChildren(nodes, found)) break;
        const UTFNode& block = (*nodes)[size_t(meshNode.child)];
        if (!block.data) return false;
        DecodeMeshData(document, LeafData(block));
        index = meshNode.next;
        if (index == 0) break;
    }

    if (!document.options[settings::kOptExtractTextures]) return true;
    document.allMaterialsFound = false;
    DecodeMaterials(document, nodes);
    document.decodedFiles.insert(SearchKey(document.modelPath));
    if (!document.options[settings::kOptSearch]) return true;
    // With every wanted material decoded no library can change the document any more.
    if (document.materialsFound >= document.materialsWanted) {
        document.allMaterialsFound = true;
        return true;
    }

    size_t dot = document.modelPath.rfind('.');
    std::string beside =
        (dot == std::string::npos ? document.modelPath : document.modelPath.substr(0, dot)) + ".mat";
    DecodeLibraryFile(document, beside);
    if (document.allMaterialsFound) return true;

    std::string folder = FirstSearchFolder(document.modelPath);
    while (!document.allMaterialsFound && !folder.empty()) {
        SearchResourceFiles(document, folder);
        if (!WalkGoesAbove(folder)) break;
        size_t at = LastSeparator(folder);
        folder = at == std::string::npos ? std::string() : folder.substr(0, at);
    }
    return true;
}

void LoadChosenLevel(CMPDocument& document, int level) {
    if (!document.nodes) return;
    document.levelOfDetail = level;
    ResetGeometry(document);
    LoadLevelMeshes(document, document.nodes.get());
    DecodeParts(document, document.nodes.get());
    DecodeConstraints(document, document.nodes.get());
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

int LevelFromEntry(const std::string& entry) {
    size_t at = entry.find(".lod");
    if (at == std::string::npos || at + 4 >= entry.size()) return 0;
    char c = entry[at + 4];
    return (c >= '0' && c <= '9') ? c - '0' : 0;
}
