// Builders for the game's model content: mesh data blocks, mesh references, constraints, hardpoints,
// material and texture libraries, assembled into whole model files.
#pragma once

#include "model/model_builder.h"
#include "utf/utf_writer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fixtures {

struct MeshHeader {
    uint32_t materialId = 0;
    uint16_t startVertex = 0;
    uint16_t endVertex = 0;
    uint16_t numIndices = 0;
};

struct Vertex {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 1};
    uint32_t color = 0xFFFFFFFF;
    float uv[2] = {0, 0};
    float uv2[2] = {0, 0};
};

// A mesh data block; vertices are written in the format `flags` selects (texture pairs beyond the second
// repeat the second).
std::vector<uint8_t> MeshBlock(const std::vector<MeshHeader>& meshes,
                               const std::vector<std::array<uint16_t, 3>>& triangles, uint16_t flags,
                               const std::vector<Vertex>& vertices);

// A 60-byte "VMeshRef" leaf.
std::vector<uint8_t> MeshRef(uint32_t libraryId, uint16_t startVertex, uint16_t vertexCount,
                             uint16_t startIndex, uint16_t indexCount, uint16_t startMesh,
                             uint16_t meshCount);

// The model builders of the core, which the tests' models are written with.
using modelbuild::ConstraintRecord;
using modelbuild::ConstraintRotationAt;
using modelbuild::ConstraintSize;
using modelbuild::DdsImage;
using modelbuild::Hardpoint;
using modelbuild::MaterialEntry;
using modelbuild::MaterialLibrary;
using modelbuild::MeshNodeName;
using modelbuild::ShipConstraint;
using modelbuild::ShipPart;
using modelbuild::TargaImage;
using modelbuild::Texture;
using modelbuild::TextureLibrary;
using ShipFixture = modelbuild::ShipDescription;

// A unit quad of two triangles, four vertices, one mesh with the material.
std::vector<uint8_t> QuadBlock(uint32_t materialId, float offsetX = 0, uint16_t flags = 0x112);

} // namespace fixtures

namespace fixtures {

// The builder's model; the test program stops with the reason when the meshes do not fit a mesh data block.
utfw::Node ShipModel(const ShipFixture& ship);

// A chain of `parts` parts, "Root" then "P1", "P2" ..., each a Fix child of the one before it (moved and
// turned a little), each with `hardpoints` fixed hardpoints "HpP<part>_<k>".
ShipFixture ChainShip(int parts, int hardpoints);

// The game's name hash, computed by the fixtures themselves.
uint32_t NameHashOf(const std::string& text);

} // namespace fixtures
