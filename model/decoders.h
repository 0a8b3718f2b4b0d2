// Decoders of a model file's content into the document.
#pragma once

#include <array>
#include <vector>

#include "model/document.h"
#include "utf/leaf_data.h"

// Appends one mesh data block (the data of a mesh node's first child) to the document's meshes, triangles
// and vertices, binds each mesh to a material record and records the block's start positions with the last
// entry of meshLibraryIds. A block shorter than its counts is cut to the whole meshes, triangles and
// vertices it holds; a vertex format that stores nothing holds no vertex (a warning); a block with more
// than eight texture coordinate pairs appends nothing. Returns the bytes of the block that the appended
// records were read from.
size_t DecodeMeshData(CMPDocument& document, const LeafData& block);

// Size in bytes of one vertex of the format, or -1 for a texture coordinate count above 8.
int VertexSize(uint32_t flags);

// The parts of the loaded file (or its single part) with rebased mesh references, root parts first; then
// the hardpoints of every part. A part's mesh reference uses the first decoded block of its id (a warning
// when later blocks of other content have the id too).
void DecodeParts(CMPDocument& document, const UTFNodeTable* nodes);

// The hardpoints below each part's folder, part by part. A hardpoint that an earlier part reached already
// (parts sharing a folder, or finding the same Hardpoints folder by searching the whole file) is not
// recorded again (a warning says how many parts were passed over).
// partFolders, when given, holds for each part the node of its folder as the search for its file name from
// the first node below the root finds it (-1 when it finds none).
void DecodeHardpoints(CMPDocument& document, const std::vector<int32_t>* partFolders = nullptr);

// Constraints below "Cmpnd\nCons": each child part's local transform and parent.
void DecodeConstraints(CMPDocument& document, const UTFNodeTable* nodes);

// Position in parts of the first part whose name hash equals the name's, or -1.
int FindPart(const CMPDocument& document, const char* name);

// The transform in the model of the part at the position (its parents' transforms times its own). A
// position outside parts raises CInvalidArgException. The parents end at a part without parent, after a
// parent whose own parent has its name hash, and where they come round a loop, after the loop's part of the
// lowest position.
void ComposePartMatrix(const CMPDocument& document, int part, float result[16]);

// ComposePartMatrix of every part, in work linear in the number of parts.
std::vector<std::array<float, 16>> ComposePartMatrices(const CMPDocument& document);

// result = x * y; result may be either operand.
void MultiplyMatrix(const float x[16], const float y[16], float result[16]);
