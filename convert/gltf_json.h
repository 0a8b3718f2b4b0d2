// The JSON chunk of a binary glTF file, written straight from the model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tinygltf {
class Model;
}

namespace conv {

// The model's JSON as tinygltf writes it into a .glb: compact, each object's members in name order, values
// at their defaults left out, numbers as nlohmann::json prints them (integers as such, other numbers in
// their shortest form with ".0" or an exponent as it needs, infinities and NaN as null), strings escaped
// as it escapes them. The first buffer is the binary chunk (its length only). Covers what GltfBuilder fills
// (accessors without sparse storage, buffer views, images in buffer views, materials with metallic-
// roughness and emissive textures, meshes, nodes, scenes, samplers, textures, animations, extras); the
// text is tinygltf's for those, in a fraction of the time.
std::string GlbJson(const tinygltf::Model& model);

// A number as nlohmann::json prints a double (see above).
void AppendJsonNumber(std::string& out, double value);

// Bytes as base64 text (RFC 4648, padded with '='), and back: false for text of other characters, or
// padding or a length base64 does not give (the bytes left empty).
std::string Base64(const std::vector<uint8_t>& bytes);
bool FromBase64(const std::string& text, std::vector<uint8_t>& bytes);

} // namespace conv
