// glTF 2.0, the model made as tinygltf's: ".glb" with the PNG images inside (its JSON written by our own
// code, see gltf_json.h), or ".gltf" through tinygltf with a ".bin" beside it and the PNG files (written by
// the caller) referred to by name.
//
// A texture's name in the game's library ("sample_hull.tga", whatever its image's kind) is kept in the
// extras of the materials that use it, "Dt_name" and "Et_name", as the material's leaves name it: the
// image's own name stays the extracted file's in small letters ("sample_hull.dds"), which is what
// LancerEdit's importer names its texture by (the name and ".dds"), and Blender's export drops the
// extension of image names but keeps materials' extras.
#pragma once

#include "convert/scene.h"

#include <string>
#include <vector>

namespace tinygltf {
class Model;
}

namespace conv {

// The glTF model of the scene, its buffer's file named `binName` for ".gltf" (binary false).
tinygltf::Model GltfModel(const Scene& scene, const std::string& binName, bool binary);

// Writes the scene; returns the files written (the .bin as well for .gltf). Throws CFileException when a
// file cannot be written.
std::vector<std::string> WriteGltf(const Scene& scene, const std::string& path, bool binary);

// A file name as a relative URI: bytes outside the unreserved set are percent-encoded.
std::string UriFromFileName(const std::string& name);

// Translation, rotation (unit quaternion x, y, z, w) and scale whose product T * R * S is the matrix (rows
// in order, translation in the fourth column), up to any shear, which it cannot hold.
void DecomposeMatrix(const float matrix[16], double translation[3], double rotation[4], double scale[3]);

// The channel's keys as the node's whole local rotation (x, y, z, w per key) or translation (x, y, z):
// the rest transform of the node combined with the channel's relative values (key x rest rotation, rest
// translation + key).
std::vector<float> AbsoluteChannelValues(const SceneNode& node, const SceneChannel& channel);

} // namespace conv
