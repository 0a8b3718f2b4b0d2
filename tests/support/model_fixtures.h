// Builders for the game's model content: mesh data blocks, mesh references, constraints, hardpoints,
// material and texture libraries, assembled into whole model files.
#pragma once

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

// One constraint record of the given size (176, 208 or 212) with the rotation at `rotationAt`.
std::vector<uint8_t> ConstraintRecord(const std::string& parent, const std::string& child,
                                      std::array<float, 3> origin, std::array<float, 9> rotation, size_t size,
                                      size_t rotationAt);

// A hardpoint folder with Orientation and Position (and Max/Min when revolute).
utfw::Node Hardpoint(const std::string& name, std::array<float, 9> orientation, std::array<float, 3> position,
                     bool revolute = false, float max = 0, float min = 0);

struct MaterialEntry {
    std::string name;
    std::string diffuseTexture; // "" for none
    std::string emissiveTexture;
    std::vector<float> diffuse;  // "Dc" entry values; empty for none
    std::vector<float> ambient;  // "Ac"
    std::vector<float> specular; // "Sc"
    std::vector<float> emissive; // "Ec"
    float opacity = -1;          // "Oc" when >= 0
    std::string type = "DcDt";   // "Type"
};

utfw::Node MaterialLibrary(const std::vector<MaterialEntry>& materials,
                           const std::string& folderName = "Material library");

// A texture folder holding an image leaf ("MIPS" or "MIP0").
utfw::Node Texture(const std::string& name, const std::string& leaf, std::vector<uint8_t> image);
utfw::Node TextureLibrary(std::vector<utfw::Node> textures,
                          const std::string& folderName = "Texture library");

// A small DDS file (uncompressed 32-bit, or DXT1 when dxt1 is set) of the given size, filled with a pattern.
std::vector<uint8_t> DdsImage(int width, int height, bool dxt1 = false);
// An uncompressed 24- or 32-bit Targa image; pixel (x, y) of stored row y has bytes derived from x and y.
std::vector<uint8_t> TargaImage(int width, int height, int bitsPerPixel, uint16_t yOrigin);

// A unit quad of two triangles, four vertices, one mesh with the material.
std::vector<uint8_t> QuadBlock(uint32_t materialId, float offsetX = 0, uint16_t flags = 0x112);

} // namespace fixtures

namespace fixtures {

struct ShipPart {
    std::string objectName;
    std::string fileName;
    uint32_t materialId = 0;
    float offsetX = 0;                  // the part's quad lies at x = offsetX .. offsetX + 1
    std::vector<utfw::Node> hardpoints; // kind folders ("Fixed", "Revolute") with hardpoint folders
};

struct ShipConstraint {
    std::string kind = "Fix"; // "Fix", "Rev", "Pris", "Sphere", "Loose"
    std::string parent;
    std::string child;
    std::array<float, 3> origin = {0, 0, 0};
    std::array<float, 9> rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Rev and Pris: offset, axis, min and max (limits[0], [1]); Sphere: offset and the six limits.
    std::array<float, 3> offset = {0, 0, 0};
    std::array<float, 3> axis = {0, 0, 0};
    std::array<float, 6> limits = {0, 0, 0, 0, 0, 0};
};

// A compound model: one mesh data block per level named "<name>.lod<L>-112.vms" with one quad mesh per
// part (level L shifted by L * 100 in y), "Cmpnd" with the parts and "Cons", and one folder per part file
// with its hardpoints and "MultiLevel\Level<L>\VMeshPart\VMeshRef". Without a "Cmpnd" part list (one part
// and single set) the file is a single model.
struct ShipFixture {
    std::string name = "ship";
    std::vector<ShipPart> parts;
    std::vector<ShipConstraint> constraints;
    int levels = 1;
    bool single = false;           // a ".3db": no Cmpnd, the part's content below the root
    std::vector<utfw::Node> extra; // further nodes below the root (libraries)
};

utfw::Node ShipModel(const ShipFixture& ship);

// A chain of `parts` parts, "Root" then "P1", "P2" ..., each a Fix child of the one before it (moved and
// turned a little), each with `hardpoints` fixed hardpoints "HpP<part>_<k>".
ShipFixture ChainShip(int parts, int hardpoints);

// The game's name hash, computed by the fixtures themselves.
uint32_t NameHashOf(const std::string& text);
std::string MeshNodeName(const ShipFixture& ship, int level);

// Record size and rotation offset of a constraint kind.
size_t ConstraintSize(const std::string& kind);
size_t ConstraintRotationAt(const std::string& kind);

} // namespace fixtures
