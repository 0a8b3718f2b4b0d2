// Compound parts: "Cmpnd" lists the parts; each part's "Object name" and "File name" leaves name it and the
// node holding its geometry, whose "Level%i\nVMeshPart\nVMeshRef" leaf selects meshes of a mesh data block:
//   4 u32 mesh library id, 8 u16 start vertex, 12 u16 start index, 16 u16 start mesh, 18 u16 mesh count.
#include "model/decoders.h"
#include "utf/find_many.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void AddPart(CMPDocument& document, const UTFNodeTable* nodes, int32_t searchStart, std::string objectName,
             std::string fileName) {
    char levelName[32];
    std::snprintf(levelName, sizeof levelName, "Level%d", int(document.levelOfDetail));
    int32_t level = FindNodeFrom(nodes, levelName, searchStart, kFindPassOverEmptyFolders);
    if (level >= 0) searchStart = level;

    int32_t refIndex = FindNodeFrom(nodes, "VMeshPart\nVMeshRef", searchStart);
    if (!IsNode(nodes, refIndex)) return;
    const UTFNode& refNode = (*nodes)[size_t(refIndex)];
    if (!refNode.isLeaf || !refNode.data || refNode.size == 0) return;
    LeafData ref(refNode);
    const uint32_t libraryId = ref.U32(4);

    for (int k = 0; k < document.meshLibraryIds.GetSize(); ++k) {
        const MeshBlockEntry& block = document.meshLibraryIds[k];
        if (block.nId != libraryId) continue;
        VMeshRef part;
        part.pRefData = refNode.data;
        part.nMeshLibraryId = libraryId;
        part.nStartVertex = ref.U16(8) + uint32_t(block.nVertexStart);
        part.nStartIndex = ref.U16(12) + 3u * uint32_t(block.nTriangleStart);
        part.nStartMesh = ref.U16(16) + uint32_t(block.nMeshStart);
        part.nMeshCount = ref.U16(18);
        if (fileName.empty()) fileName = objectName = "Root";
        std::snprintf(part.szFileName, sizeof part.szFileName, "%s", fileName.c_str());
        std::snprintf(part.szObjectName, sizeof part.szObjectName, "%s", objectName.c_str());
        part.nNameHash = NameHash(objectName.c_str());
        if (fw::StartsWithAnyCase(objectName.c_str(), "Root", 4))
            document.parts.InsertAt(0, part);
        else
            document.parts.Add(part);
    }
}

} // namespace

void DecodeParts(CMPDocument& document, const UTFNodeTable* nodes) {
    if (!nodes) return;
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
                objectNames.push_back(objectName);
                fileNames.push_back(fileName);
            },
            true);
        // Each part's file node: searched from the root, all in one walk.
        const std::vector<int32_t> fileNodes = FindEach(nodes, fileNames, 0);
        for (size_t k = 0; k < fileNames.size(); ++k) {
            const int32_t fileNode = fileNodes[k];
            if (!IsNode(nodes, fileNode) || (*nodes)[size_t(fileNode)].isLeaf) continue;
            AddPart(document, nodes, (*nodes)[size_t(fileNode)].child, objectNames[k], fileNames[k]);
        }
    } else {
        AddPart(document, nodes, 0, std::string(), std::string());
    }
    DecodeHardpoints(document);
}
