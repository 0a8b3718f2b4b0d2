// Reading a glTF file (.glb or .gltf) of the layout the converter writes, which is LancerEdit's, back into
// a Scene: its own output, and what Blender exports of it (TRS or matrices, custom properties as extras
// with numbers for flags, vertices merged or split anew).
//
// The nodes below the scene's one root as the layout names them: a node with a true "hardpoint" a
// hardpoint ("hptype", "min", "max", "axis"), with a true "hull" or a name ending in "$hull" a collision
// hull, a node of line geometry (or named "...$wire") a wire, "...$lodN" a further level's meshes, every
// other node a part ("construct" and its values the joint; the root has none). A node's transform is its
// matrix or T * R * S, the first keys of an animation "<Default>" taking the place of its rotation and
// translation (the rest pose, as LancerEdit's importer reads it); extras "frame" (12 numbers) is taken
// instead where it places the node within rounding of that. Animation keys are made relative to that rest
// pose again; a channel's extras "channel_type" and "interval" name the game's channel it came from
// (SceneChannel::gameType, interval). Materials take their colours and type from their extras where they have them, else from
// baseColorFactor (made sRGB) and emissiveFactor; vertex colours are made the file's sRGB bytes again.
// Textures keep their PNG bytes (with a "ddsz" or "flTx" chunk when the converter made them, see
// texture_keep.h), not decoded; a texture's library name is the first material's extras "Dt_name" or
// "Et_name" for it (gltf_writer.h), else none (the image's name, or its URI's file name, is its name).
//
// Bounded: the .glb container and every accessor, buffer view, image and index are checked against what
// holds them; JSON nesting is limited to 64 levels, and JSON whose reading would take more than 32 times
// the file's size and 32 MB is refused before tinygltf reads it; the values read from accessors stay within
// four times the buffers' and the file's bytes (and 1 MB), the images kept within the bytes that hold them,
// the files a .gltf refers to within 1 GB; a mesh of several nodes is read once and shared.
#pragma once

#include "convert/scene.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace conv {

enum class GltfReadStatus {
    Read,
    CannotOpen, // the file (or a file it refers to) cannot be read
    Malformed,  // not glTF, or damaged: cut short, references out of range, a loop in the node tree
    NotOurs,    // valid glTF, not of the layout: the message says what to change in Blender
};

struct GltfReadResult {
    GltfReadStatus status = GltfReadStatus::Read;
    std::string message; // one line for the user when not read
    bool ok() const { return status == GltfReadStatus::Read; }
};

// Reads a .glb or .gltf file (by its first bytes) into an empty scene; files it refers to are found
// beside it. Never throws.
GltfReadResult ReadGltfScene(const std::string& path, Scene& scene, std::vector<std::string>& warnings);

// The same of the file's bytes; a .gltf's buffers and images are found in `baseFolder` (none when empty).
GltfReadResult ReadGltfScene(const uint8_t* data, size_t size, const std::string& baseFolder, Scene& scene,
                             std::vector<std::string>& warnings);

} // namespace conv
