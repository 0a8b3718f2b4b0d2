// Writing a Scene as the game's model file: a compound model (".cmp") when it has several parts, a single
// one (".3db") otherwise.
//
// What is read from the scene (the layout SceneBuilder makes):
//   - parts: the root node and every node with isPart; each other node belongs to the nearest part above it;
//   - a part's triangle meshes and those of nodes below it not named "$lod<n>" are its level 0, those of a
//     node "<part>$lod<n>" its level n, each moved into the part's frame by the transforms between;
//   - hardpoints: nodes with isHardpoint, their frame in their part's frame;
//   - line meshes: the part's wireframe; hulls (isHull) are left out (they belong in the ".sur" file);
//   - materials: the mesh's material id.
//
// What is written:
//   VMeshLibrary/<name>.lod<n>-<fvf>.vms/VMeshData   one block per level and vertex format shared by the
//       parts in their order ("<name>_2.lod0-112.vms" ... where a block would pass 65535 vertices or
//       indices); mesh type 1, surface type 4, one block mesh per scene mesh (split at 65535 indices).
//   <part file>/Hardpoints/Fixed|Revolute/<name>      Orientation, Position; Axis, Max, Min (radians)
//   <part file>/VMeshWire/VWireData                   segments into the part's level-0 block vertices
//   <part file>/VMeshPart/VMeshRef                    a part of one level, or
//   <part file>/MultiLevel/Level<n>/VMeshPart/VMeshRef and Switch2 (the part's lodRanges, else
//       0, 100, 1000, ... and 1000000 last, as the game's files have them)
//   Animation/Script/<name>/Joint map <n>/...       the animations (animation_writer.h)
//   Cmpnd/Cons/Fix|Rev|Pris|Sphere|Loose, Cmpnd/Part_<name>, Cmpnd/Root   (compound models only)
// A part's file is "<object name>.3db"; a single model's part is the root folder itself. A part without
// meshes, hardpoints or wire keeps an empty "Hardpoints" folder, so that its folder is not empty.
#pragma once

#include "convert/scene.h"

#include <cstdint>
#include <string>
#include <vector>

namespace conv {

struct ModelWriteOptions {
    // The model's name in its mesh block names; "model" when empty.
    std::string name;
    // A compound model even of one part (the root part alone in "Cmpnd").
    bool compound = false;
};

struct ModelWriteResult {
    bool ok = false;
    std::string error;             // why nothing was written, when not ok
    bool compound = false;         // written as a ".cmp" (else a ".3db")
    std::vector<uint8_t> bytes;    // the file
    std::vector<std::string> warnings;
    int parts = 0, blocks = 0, wires = 0;
    int animations = 0; // scripts written
};

// Whether the scene is written as a compound model: it has more than one part.
bool IsCompoundScene(const Scene& scene);

// The file's bytes. Fails (ok false, with the reason) for a scene without nodes, a part whose level holds
// more than 65535 vertices or indices (a mesh reference's limit), or blocks whose names hash alike. The
// same scene gives the same bytes.
ModelWriteResult WriteModelFile(const Scene& scene, const ModelWriteOptions& options = {});

// Degrees of a hardpoint limit back to the file's radians: the single-precision value whose degrees (as
// SceneBuilder makes them) are `degrees`, the nearest to degrees * pi / 180 when none is.
float HardpointRadians(float degrees);

} // namespace conv
