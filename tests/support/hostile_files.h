// Small crafted files that ask for far more than they hold: node records that share one leaf or point at
// the same bytes, names repeated, parts that reach one folder. One generator per kind, sized by its
// arguments; the tests and the fuzzer's seeds use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hostile {

// How the mesh nodes of SharedBlockModel come by their block.
enum class BlockSharing {
    None,        // each mesh node has its own leaf holding a copy of the block
    SameLeaf,    // every mesh node's child link leads to the first node's leaf
    SameData,    // every node has its own leaf, all pointing at the first leaf's bytes
    Overlapping, // like SameData, each leaf four bytes shorter than the one before: no two alike
};

// A single model (".3db") whose mesh library holds `meshNodes` mesh nodes "m<i>.lod0.vms", each with one
// block of `meshCount` meshes (each one triangle of vertices 0, 1, 2 when the format stores vertices and
// there are three) and the given vertex format and vertex count (vertex data as the format needs: none
// for a format that stores nothing), shared as `sharing` says, and a part whose mesh reference uses the
// block of the last mesh node.
std::vector<uint8_t> SharedBlockModel(int meshNodes, uint16_t flags, uint16_t vertexCount,
                                      BlockSharing sharing, uint16_t meshCount = 1);
std::string MeshNodeName(int i); // "m<i>.lod0.vms"

// A compound model: `meshNodes` mesh nodes all named "same.lod0.vms" (each its own quad block) and `parts`
// parts "<objectPrefix><k>", each with a file node of its own whose mesh reference names that id.
std::vector<uint8_t> SameNamedMeshNodesModel(int meshNodes, int parts, const std::string& objectPrefix);

// A compound model of `parts` parts "Part<k>" whose file names all name one sub-model, whose mesh reference
// selects `meshes` meshes of `triangles` triangles each (of three vertices) in one block.
std::vector<uint8_t> OneSubModelPartsModel(int parts, int meshes, int triangles);

// How the parts of SharedHardpointsModel reach their hardpoints.
enum class HardpointSharing {
    SameFileNode, // every part names the same file node, which holds the hardpoints
    LinkedKinds,  // each part has a file node and Hardpoints folder of its own, whose child link leads to
                  // the first part's kind folder
    NotFound,     // the parts' file name is found below the root only as the root itself: every part
                  // searches the whole file and finds the first Hardpoints folder
};

// A compound model of `parts` parts whose hardpoints are the same `hardpoints` fixed hardpoints.
std::vector<uint8_t> SharedHardpointsModel(int parts, int hardpoints, HardpointSharing sharing);

// A single model with `textures` materials, each with a diffuse texture "t<k>.dds" of its own folder in
// the model's texture library; every texture's image leaf points at the same DDS image of about
// `imageBytes` bytes when `shared`, and holds a copy of it otherwise.
std::vector<uint8_t> SharedTextureModel(int textures, size_t imageBytes, bool shared);
std::string TextureMaterialName(int k); // "mat<k>"

// Collision surfaces (".sur") of many small records: `parts` parts of 8 bytes and no sections; one part
// whose surface holds `hulls` convex hulls of `triangles` triangles each (0 or more) over three vertices.
std::vector<uint8_t> EmptyPartsSurface(int parts);
std::vector<uint8_t> ManyHullsSurface(int hulls, int triangles);

} // namespace hostile
