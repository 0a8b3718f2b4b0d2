// Builders of model containers from a simple description: a compound (or single) model of one quad per
// part, its hardpoints and constraints, and material and texture libraries. The sample tool and the tests'
// fixtures write their models with them.
#pragma once

#include "utf/utf_writer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace modelbuild {

// A hardpoint folder with Orientation and Position (and Axis, Max and Min when revolute).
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
std::vector<uint8_t> TargaImage(int width, int height, int bitsPerPixel = 24, uint16_t yOrigin = 0);

// One constraint record of the given size (176, 208 or 212) with the rotation at `rotationAt`.
std::vector<uint8_t> ConstraintRecord(const std::string& parent, const std::string& child,
                                      std::array<float, 3> origin, std::array<float, 9> rotation, size_t size,
                                      size_t rotationAt);
// Record size and rotation offset of a constraint kind.
size_t ConstraintSize(const std::string& kind);
size_t ConstraintRotationAt(const std::string& kind);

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

// A compound model: one mesh data block per level named "data.<name>.lod<L>-112.vms" with one quad mesh per
// part (level L shifted by L * 100 in y), "Cmpnd" with the parts and "Cons", and one folder per part file
// with its hardpoints and "MultiLevel\Level<L>\VMeshPart\VMeshRef". Without a "Cmpnd" part list (one part
// and single set) the file is a single model.
struct ShipDescription {
    std::string name = "ship";
    std::vector<ShipPart> parts;
    std::vector<ShipConstraint> constraints;
    int levels = 1;
    bool single = false;           // a ".3db": no Cmpnd, the first part's content below the root
    std::vector<utfw::Node> extra; // further nodes below the root (libraries)
};

std::string MeshNodeName(const ShipDescription& ship, int level);

// The model's tree; false with the reason in `error` when its meshes do not fit a mesh data block.
bool ShipModel(const ShipDescription& ship, utfw::Node& model, std::string& error);

} // namespace modelbuild
