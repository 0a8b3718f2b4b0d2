// Encoders of the game's mesh data block ("VMeshData", laid out as model/mesh_data.cpp reads it) and of a
// part's mesh reference ("VMeshRef").
#pragma once

#include "model/records.h"
#include "utf/leaf_data.h"

#include <cstdint>
#include <string>
#include <vector>

// Vertex format flags (Direct3D FVF) of the block.
constexpr uint16_t kMeshPosition = 0x002;
constexpr uint16_t kMeshNormal = 0x010;
constexpr uint16_t kMeshDiffuse = 0x040;
constexpr int kMeshCoordinateShift = 8; // bits 8-11: the number of texture coordinate pairs

// The format storing a position and what else the vertices carry: 0x112 with a normal and one texture
// set, 0x212 with two, 0x152 with a diffuse colour.
uint16_t MeshFormat(bool normal, bool diffuse, int texturePairs);

// One mesh of a block: its material, its range of the block's vertices and its triangles' index count.
struct MeshBlockMesh {
    uint32_t materialId = 0;  // name hash of the material's name; 0 = none
    uint16_t startVertex = 0; // counted from the mesh reference's start vertex
    uint16_t endVertex = 0;   // the last vertex the mesh uses, counted likewise
    uint16_t indexCount = 0;  // three per triangle
};

// What a mesh data block holds. Triangles are the meshes' in order (each mesh's indexCount / 3), their
// corners counted from the mesh's start vertex.
struct MeshBlockContent {
    uint16_t flags = kMeshPosition | kMeshNormal | 1 << kMeshCoordinateShift;
    std::vector<MeshBlockMesh> meshes;
    std::vector<CMPTriangle> triangles;
    std::vector<CMPVertex> vertices; // the fields the format stores; the others are not written
};

// The block's bytes: mesh type 1 and surface type 4, the counts, 12-byte mesh headers (padded with 0xCC),
// the triangles and the vertices in the format. Empty with the reason in `error` when the content does not
// fit the format: counts above 65535, a format other than position, normal, diffuse colour and up to two
// texture sets, index counts that are not the triangles', or a corner outside the vertices.
std::vector<uint8_t> EncodeMeshData(const MeshBlockContent& block, std::string* error = nullptr);

// A "VMeshRef" record (60 bytes):
//   0 u32 header size (60)  4 u32 mesh library id (name hash of the mesh node)
//   8 u16 start vertex  10 u16 vertex count  12 u16 start index  14 u16 index count
//  16 u16 start mesh    18 u16 mesh count
//  20 6 x f32 bounding box: max x, min x, max y, min y, max z, min z
//  44 3 x f32 bounding sphere centre  56 f32 radius
struct MeshRefRecord {
    uint32_t meshLibraryId = 0;
    uint16_t startVertex = 0, vertexCount = 0;
    uint16_t startIndex = 0, indexCount = 0;
    uint16_t startMesh = 0, meshCount = 0;
    float boundsMax[3] = {0, 0, 0};
    float boundsMin[3] = {0, 0, 0};
    float center[3] = {0, 0, 0};
    float radius = 0;
};
constexpr uint32_t kMeshRefSize = 60;

std::vector<uint8_t> EncodeMeshRef(const MeshRefRecord& ref);
// The record from a leaf; false when the leaf is shorter than 60 bytes.
bool DecodeMeshRef(const LeafData& leaf, MeshRefRecord& ref);

// The reference to `meshCount` meshes of the block from `startMesh` whose vertices start at `startVertex`:
// the vertices up to the last one the meshes use, their indices, a box holding those vertices and a
// sphere about the box's centre holding them. False (ref untouched) when the meshes or vertices lie
// outside the block or a count exceeds 65535.
bool MeshRefFor(const MeshBlockContent& block, uint32_t meshLibraryId, uint16_t startMesh, uint16_t meshCount,
                uint16_t startVertex, MeshRefRecord& ref);
