// Builders of the sample model's content: a compound model of quads, its hardpoints, constraints, and a
// material library with small DDS and Targa textures.
#pragma once

#include "utf/utf_writer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sample {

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

utfw::Node MaterialLibrary(const std::vector<MaterialEntry>& materials);

// A texture folder holding an image leaf ("MIPS" or "MIP0").
utfw::Node Texture(const std::string& name, const std::string& leaf, std::vector<uint8_t> image);
utfw::Node TextureLibrary(std::vector<utfw::Node> textures);

// A small DDS file (uncompressed 32-bit, or DXT1 when dxt1 is set) of the given size, filled with a pattern.
std::vector<uint8_t> DdsImage(int width, int height, bool dxt1 = false);
// An uncompressed 24-bit Targa image.
std::vector<uint8_t> TargaImage(int width, int height);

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
// with its hardpoints and "MultiLevel\Level<L>\VMeshPart\VMeshRef".
struct SampleShip {
    std::string name = "ship";
    std::vector<ShipPart> parts;
    std::vector<ShipConstraint> constraints;
    int levels = 1;
};

// The model's tree; empty with the reason in `error` when its meshes do not fit a mesh data block.
bool ShipModel(const SampleShip& ship, utfw::Node& model, std::string& error);

} // namespace sample
