// Compound parts: "Cmpnd" lists the parts; each part's "Object name" and "File name" leaves name it and the
// node holding its geometry, whose "Level%i\nVMeshPart\nVMeshRef" leaf selects meshes of a mesh data block:
//   4 u32 mesh library id, 8 u16 start vertex, 12 u16 start index, 16 u16 start mesh, 18 u16 mesh count.
#include "fw/text_field.h"
#include "model/decoders.h"
#include "utf/find_many.h"
#include "utf/node_order.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// The parts in the order of the part array: root parts (object names beginning with "Root") first, the
// one read last in front, then the others in the order read. Collected apart and joined once, so that
// many root parts are not each inserted at the front.
struct PartList {
    std::vector<VMeshRef> roots, others;
    // The node of each part's file folder, as the parts are.
    std::vector<int32_t> rootFolders, otherFolders;
    bool depthTold = false; // whether a reference nested too deep to find was looked for
};

// A part without a mesh reference: where the table holds folders nested deeper than the search follows,
// one may lie there; the first such part is told of (the check walks the part's nodes once).
void TellOfDeepReference(CMPDocument& document, const UTFNodeTable* nodes, int32_t searchStart,
                         const std::string& fileName, PartList& list) {
    if (list.depthTold || InWalkOrder(*nodes)) return; // a table in walk order is no deeper than that
    list.depthTold = true;
    bool limited = false;
    FindEach(nodes, {"VMeshRef"}, searchStart, &limited);
    if (!limited) return;
    document.Warn(WarningKind::DataCutShort, document.modelPath,
                  "part \"" + (fileName.empty() ? std::string("Root") : fileName) +
                      "\" loads no meshes: its folders nest deeper than " + std::to_string(kMaxFindDepth) +
                      " levels, below which no mesh reference is looked for");
}

// The level's folder name of a part ("Level0" for level 0).
std::string LevelFolderName(const CMPDocument& document) {
    return "Level" + std::to_string(int(document.levelOfDetail));
}

void AddPart(CMPDocument& document, const UTFNodeTable* nodes, int32_t searchStart,
             const std::string& levelName, const std::string& givenObjectName, const std::string& givenFileName,
             const std::unordered_map<uint32_t, int>& blocks, PartList& list, int32_t fileFolder = -1) {
    int32_t level = FindNodeFrom(nodes, levelName.c_str(), searchStart, kFindPassOverEmptyFolders);
    if (level >= 0) searchStart = level;

    VMeshRef part;
    const int32_t refIndex = FindNodeFrom(nodes, "VMeshPart\nVMeshRef", searchStart);
    const UTFNode* refNode = IsNode(nodes, refIndex) ? &(*nodes)[size_t(refIndex)] : nullptr;
    if (refNode && (!refNode->isLeaf || !refNode->data || refNode->size == 0)) refNode = nullptr;
    const auto k = refNode ? blocks.find(LeafData(*refNode).U32(4)) : blocks.end();
    if (k != blocks.end()) {
        LeafData ref(*refNode);
        const MeshBlockEntry& block = document.meshLibraryIds[k->second];
        part.pRefData = refNode->data;
        part.nMeshLibraryId = ref.U32(4);
        part.nStartVertex = ref.U16(8) + uint32_t(block.nVertexStart);
        part.nStartIndex = ref.U16(12) + 3u * uint32_t(block.nTriangleStart);
        part.nStartMesh = ref.U16(16) + uint32_t(block.nMeshStart);
        part.nMeshCount = ref.U16(18);
    } else {
        if (refIndex < 0) TellOfDeepReference(document, nodes, searchStart, givenFileName, list);
        if (!document.loadOptions.acceptPartialModels)
            return; // the plug-in passes over a part without meshes at the level
    }
    static const std::string kRoot = "Root";
    const bool unnamed = givenFileName.empty();
    const std::string& fileName = unnamed ? kRoot : givenFileName;
    const std::string& objectName = unnamed ? kRoot : givenObjectName;
    fw::CopyToField(part.szFileName, sizeof part.szFileName, fileName);
    fw::CopyToField(part.szObjectName, sizeof part.szObjectName, objectName);
    part.nNameHash = NameHash(objectName.c_str());
    if (fw::StartsWithAnyCase(objectName.c_str(), "Root", 4)) {
        list.roots.push_back(part);
        list.rootFolders.push_back(fileFolder);
    } else {
        list.others.push_back(part);
        list.otherFolders.push_back(fileFolder);
    }
}

// The block each mesh library id selects: a reference names one block, so when several mesh nodes of the
// level have its id (same-named nodes) the first decoded one is used and the others are passed over.
std::unordered_map<uint32_t, int> BlocksById(CMPDocument& document) {
    std::unordered_map<uint32_t, int> blocks;
    int repeated = 0;
    uint32_t example = 0;
    for (int k = 0; k < document.meshLibraryIds.GetSize(); ++k) {
        const MeshBlockEntry& block = document.meshLibraryIds[k];
        const auto added = blocks.emplace(block.nId, k);
        if (added.second) continue;
        // Nodes that share one decoded block select the same records: nothing is passed over.
        const MeshBlockEntry& first = document.meshLibraryIds[added.first->second];
        if (block.nMeshStart != first.nMeshStart || block.nTriangleStart != first.nTriangleStart ||
            block.nVertexStart != first.nVertexStart) {
            if (repeated++ == 0) example = block.nId;
        }
    }
    if (repeated > 0) {
        char id[16];
        std::snprintf(id, sizeof id, "0x%08X", unsigned(example));
        document.Warn(WarningKind::UsedOnce, document.modelPath,
                      std::to_string(repeated) +
                          " mesh data blocks have the mesh library id of an earlier one (" + id +
                          " the first); parts use the earlier block");
    }
    return blocks;
}

// The part folders in the order StoreParts puts the parts in.
std::vector<int32_t> StoredFolders(const PartList& list) {
    std::vector<int32_t> folders(list.rootFolders.rbegin(), list.rootFolders.rend());
    folders.insert(folders.end(), list.otherFolders.begin(), list.otherFolders.end());
    return folders;
}

// The search for a name from the root finds what the search from the first node below it finds when the
// root's children begin at that node, the root's own name holds none of the names and the walk from the
// root met no folder too deep to follow (the walk from below goes one level further): the hardpoints'
// search for the part folders can then take the parts' results.
bool RootSearchIsFirstNodeSearch(const UTFNodeTable* nodes, const std::vector<std::string>& names) {
    if (nodes->size() < 2) return false;
    const UTFNode& root = (*nodes)[0];
    if (root.isLeaf || root.absent || root.child != 1 || (*nodes)[1].parent != 0) return false;
    const std::string_view rootName(root.name, root.nameLength);
    for (const std::string& name : names) {
        const std::string_view component(name.data(), std::min<size_t>(name.size(), 255));
        if (component.empty() || rootName.find(component) != std::string_view::npos) return false;
        // Names cut to the part record's field are searched as cut.
        if (name.size() >= sizeof(VMeshRef().szFileName)) return false;
    }
    return true;
}

void StoreParts(CMPDocument& document, const PartList& list) {
    const size_t count = list.roots.size() + list.others.size();
    if (count == 0) return;
    if (count > size_t(INT_MAX - document.parts.GetSize())) throw CMemoryException();
    int at = document.parts.GetSize();
    document.parts.SetSize(at + int(count));
    for (auto r = list.roots.rbegin(); r != list.roots.rend(); ++r)
        document.parts[at++] = *r;
    for (const VMeshRef& part : list.others)
        document.parts[at++] = part;
}

// What the parts' meshes may come to: a multiple of the file's size, counted in the bytes of the mesh
// records (12) and triangles (6) they select. The parts of a file select each mesh once, so it stays within
// the file's size; parts that all name one sub-model would each bring all of its meshes again.
constexpr uint64_t kPartMeshBytesPerFileByte = 4;

// Past the budget the further parts (in the part array's order) keep no meshes, with one warning.
void LimitPartMeshes(CMPDocument& document, int firstPart) {
    if (!document.fileData) return;
    const uint64_t budget = kPartMeshBytesPerFileByte * uint64_t(document.fileData->size());
    // Triangles of the meshes before each mesh, so that a part's cost is two look-ups.
    const int meshes = document.meshes.GetSize();
    std::vector<uint64_t> trianglesBefore(size_t(meshes) + 1, 0);
    for (int m = 0; m < meshes; ++m)
        trianglesBefore[size_t(m) + 1] = trianglesBefore[size_t(m)] + document.meshes[m].nNumIndices / 3;
    uint64_t spent = 0;
    int cut = 0, firstCut = -1;
    for (int i = firstPart; i < document.parts.GetSize(); ++i) {
        VMeshRef& part = document.parts[i];
        const uint64_t start = std::min<uint64_t>(part.nStartMesh, uint64_t(meshes));
        const uint64_t end = std::min<uint64_t>(start + part.nMeshCount, uint64_t(meshes));
        const uint64_t cost = 12 * (end - start) + 6 * (trianglesBefore[end] - trianglesBefore[start]);
        if (spent + cost <= budget) {
            spent += cost;
            continue;
        }
        if (cut++ == 0) firstCut = i;
        part.nMeshCount = 0;
    }
    if (cut > 0)
        document.Warn(WarningKind::DataCutShort, document.modelPath,
                      std::to_string(cut) + " parts from part \"" +
                          std::string(document.parts[firstCut].szFileName,
                                      strnlen(document.parts[firstCut].szFileName,
                                              sizeof document.parts[firstCut].szFileName)) +
                          "\" on load no meshes: the parts' meshes would come to more than " +
                          std::to_string(kPartMeshBytesPerFileByte) + " times the file's " +
                          std::to_string(document.fileData->size()) + " bytes");
}

} // namespace

void DecodeParts(CMPDocument& document, const UTFNodeTable* nodes) {
    if (!nodes) return;
    const std::unordered_map<uint32_t, int> blocks = BlocksById(document);
    PartList list;
    int32_t cmpnd = FindNodeFrom(nodes, "Cmpnd", 1);
    if (cmpnd >= 0) {
        std::vector<std::string> objectNames, fileNames;
        ForEachChild(
            nodes, cmpnd,
            [&](int32_t p) {
                std::string objectName, fileName;
                ForEachChild(nodes, p, [&](int32_t c) {
                    const UTFNode& entry = (*nodes)[size_t(c)];
                    if (!entry.isLeaf) return;
                    // Editors write "Object Name" and "File Name" too; the game reads either.
                    if (fw::EqualsAnyCase(entry.name, "Object name"))
                        objectName = LeafData(entry).Text();
                    else if (fw::EqualsAnyCase(entry.name, "File name"))
                        fileName = LeafData(entry).Text();
                });
                if (fileName.empty()) return;
                objectNames.push_back(std::move(objectName));
                fileNames.push_back(std::move(fileName));
            },
            true);
        // Each part's file node, searched from the root: the node so named, else the first whose name
        // holds the file name.
        bool limited = false;
        const std::vector<int32_t> fileNodes = FindEachNamed(nodes, fileNames, 0, &limited);
        const std::string levelName = LevelFolderName(document);
        list.others.reserve(fileNames.size());
        list.otherFolders.reserve(fileNames.size());
        for (size_t k = 0; k < fileNames.size(); ++k) {
            const int32_t fileNode = fileNodes[k];
            if (!IsNode(nodes, fileNode) || (*nodes)[size_t(fileNode)].isLeaf) continue;
            AddPart(document, nodes, (*nodes)[size_t(fileNode)].child, levelName, objectNames[k], fileNames[k],
                    blocks, list, fileNode);
        }
        const bool shared =
            !limited && document.parts.GetSize() == 0 && RootSearchIsFirstNodeSearch(nodes, fileNames);
        const int first = document.parts.GetSize();
        StoreParts(document, list);
        LimitPartMeshes(document, first);
        if (shared) {
            const std::vector<int32_t> folders = StoredFolders(list);
            DecodeHardpoints(document, &folders);
            return;
        }
    } else {
        AddPart(document, nodes, 0, LevelFolderName(document), std::string(), std::string(), blocks, list);
        StoreParts(document, list);
        // The plug-in searches the file's one part's hardpoints from the first node whose name holds
        // "Root" (a block "x.Root.wire.vms" hides the file's "Hardpoints"); the other readers from the root.
        if (document.loadOptions.acceptPartialModels) {
            const std::vector<int32_t> root(size_t(document.parts.GetSize()), -1);
            DecodeHardpoints(document, &root);
            return;
        }
    }
    DecodeHardpoints(document);
}
