// Writing a Scene read from glTF back as the game's files: the model (".cmp" or ".3db", model_writer.h),
// its material library (".mat") and its collision surfaces (".sur"), all beside one another.
//
// Materials: every material found in a library (placeholders are left out), its type and colours as the
// scene holds them (Ac, Dc, Ec four floats each, Oc; Sc where not black), Dt_name and Et_name the names of
// its textures. Textures: a texture's name is its name in the game's library where the scene keeps it
// (SceneTexture::libraryName, "Metal03.tga" whatever its image's kind), else the scene's ("metal03.dds");
// its bytes those kept in its PNG (texture_keep.h) when the PNG's pixels still have the kept fingerprint, a DDS as one "MIPS" leaf, a Targa
// image as "MIP0"; else the PNG's pixels encoded as DDS (texture_encode.h) under that name.
//
// Collision hulls: the meshes of "$hull" nodes. A hull belongs to the part above it, or to the hardpoint
// above it (then it carries the hardpoint's id and is listed as a hardpoint's); its points are moved into
// the part's frame through the nodes between. Points at one position are one point. The hull's triangles
// are kept when they form a closed convex solid of its points (each edge turned back on by another
// triangle, every point on or behind every triangle's plane within 1e-3 of the hull's size, every point a
// corner); otherwise the hull is built anew from its points (convex_hull.h). A part that carries the game's
// record of its surface (SceneNode::surface) is written as that record while it holds the part's hulls as
// they are (KeptPartMatches: the same ids, the same triangles, corners within 1e-5 of the part's size) and
// its copies of other parts' hulls are of parts kept too or are those parts' hulls as the glb has them;
// otherwise computed (surface_writer.h), without copies. A part without a record whose hulls are all held
// by kept records so is written in no surface of its own (as in the game's file). The parts are in the
// game file's order where all are kept, else in the model's.
#pragma once

#include "convert/scene.h"

#include <cstdint>
#include <string>
#include <vector>

namespace conv {

struct GameFilesResult {
    bool ok = false;
    std::string error; // why nothing can be written, naming the node or texture and the limit
    bool compound = false;
    std::vector<uint8_t> model;
    std::vector<uint8_t> materials; // empty: no material or texture to write
    std::vector<uint8_t> surfaces;  // empty: no hull
    std::vector<std::string> warnings;
    int materialCount = 0;
    int texturesKept = 0;    // written with their original bytes
    int texturesEncoded = 0; // encoded anew from their pixels
    int animations = 0; // scripts written
    int hulls = 0;
    int hullsRebuilt = 0; // built anew from their points
    int surfacesKept = 0; // parts written as the game's surface held them (SceneNode::surface)
};

// The bytes of the three files. `compound` asks for a ".cmp" (a compound model even of one part); a
// ".3db" of a scene of several parts is an error. `name` names the model's mesh blocks.
GameFilesResult BuildGameFiles(const Scene& scene, bool compound, const std::string& name);

// Whether a hull's triangles (corners indexing `points`) form a closed convex solid of all the points.
bool IsClosedConvexHull(const std::vector<std::array<float, 3>>& points,
                        const std::vector<std::array<uint32_t, 3>>& triangles);

} // namespace conv
