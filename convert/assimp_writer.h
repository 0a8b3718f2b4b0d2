// OBJ, FBX (binary, mended: see fbx_binary.h) and Collada through Assimp's exporters. The PNG files
// (written by the caller) are referred to by name; texture coordinates are turned to Assimp's convention
// (v upwards).
#pragma once

#include "convert/scene.h"

#include <string>
#include <vector>

namespace conv {

enum class AssimpFormat { Obj, Fbx, Collada };

// Writes the scene; returns the files written. Throws CFileException when the exporter fails.
std::vector<std::string> WriteWithAssimp(const Scene& scene, const std::string& path, AssimpFormat format,
                                         std::vector<std::string>& warnings);

} // namespace conv
