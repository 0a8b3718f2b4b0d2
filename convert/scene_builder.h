// Building a Scene from a loaded document: its parts as a node hierarchy (the layout LancerEdit's model
// importer reads) or the plug-in's flat host model, its hardpoints as nodes, its materials and their
// textures.
#pragma once

#include "convert/scene.h"
#include "model/document.h"
#include "model/wires.h"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace conv {

struct SceneOptions {
    bool meshes = true;
    bool hardpoints = true;
};

// Texture images of one model, by the path that texture extraction returned for them.
using TextureImages = std::map<std::string, std::shared_ptr<const TextureImage>>;

// Gathers the triangles of one mesh data block into one mesh, merging corners whose position, normal,
// texture coordinates and colour are equal, keeping what the block's vertex format stores. Normals are made
// unit length; a zero or invalid one takes its triangle's face normal. Values that are not finite become 0.
class MeshBuilder {
  public:
    MeshBuilder(std::string name, uint32_t vertexFormat);
    // The triangle's corners, moved by `transform` (and their normals turned by it) when it is not null.
    void AddTriangle(const CMPVertex* corners[3], const float* transform = nullptr);
    size_t triangleCount() const { return m_mesh.indices.size() / 3; }
    SceneMesh Take() { return std::move(m_mesh); }

  private:
    // A corner as merged: position, texture coordinates, normal, second coordinates and colour bits.
    struct Key {
        uint32_t bits[11];
    };
    // The vertex of an equal corner added before, or a new vertex made of it.
    uint32_t VertexOf(const Key& key);
    void GrowSlots();

    SceneMesh m_mesh;
    std::vector<Key> m_keys; // each vertex's key, by vertex index
    // Open addressing with linear probing, at most half full: the key's hash in the high 32 bits and the
    // vertex index + 1 in the low ones; 0 is an empty slot.
    std::vector<uint64_t> m_slots;
};

class SceneBuilder {
  public:
    explicit SceneBuilder(Scene& scene) : m_scene(scene) {}

    // The parts of the document's loaded level, into an empty scene: the root part (the part no
    // constraint hangs from anything, one named "Root" first) is the scene's root node, every other part a
    // node named by its object name with its constraint's local transform and its joint, below its parent
    // part; its meshes as stored in the file; its hardpoints as nodes below it, placed by their frames.
    // Wherever the chain of parents would not give a part the placement the plug-in gives it (a loop, a
    // part its own parent, a second part without parent), the part hangs from the root part with the
    // transform that places it so.
    void AddParts(const CMPDocument& document, const SceneOptions& options);

    // The meshes of a further level of detail, once AddParts made the parts: each part with meshes at the
    // level a node "<part>$lod<level>" below the part's node (below the root for a part the first level
    // does not have), without hardpoints.
    void AddLevel(const CMPDocument& document, int level);

    // The host model that the plug-in builds, into a scene whose root the caller made: one node per host
    // mesh below the root (named as the plug-in names them, "<name>$lod<level>" above level 0), moved into
    // place when the document's "Unpack" flag is on, with the file's normals (turned with their part) and
    // every triangle; the hardpoints as nodes placed in the model by their part's transform and their frame.
    void AddFlat(const CMPDocument& document, int level, const SceneOptions& options);

    // The document's animation scripts, each an animation of the nodes of the first parts added: a channel
    // per joint map on its child part's node, in the parent's frame as the game turns and slides its joints.
    // Before them, when any script moves a node, an animation "<Default>" of the rest pose: one key at 0 s of
    // each moved node's rest rotation and translation. Joint maps of parts or channels that cannot move a
    // node, and further joint maps on a node one script moves already, are passed over and reported in
    // `warnings`. Returns the number of scripts added ("<Default>" not counted).
    int AddAnimations(const CMPDocument& document, std::vector<std::string>& warnings);

    // The document's collision hulls (convex ones), each a mesh node named "<owner>$hull" below the node
    // of the part or hardpoint whose name its id is (its part otherwise); further hulls of one owner are
    // named "<owner>_<n>$hull". Returns the number of hulls added.
    int AddHulls(const CMPDocument& document, std::vector<std::string>& warnings);

    // The parts' wireframes, once AddParts made the parts: each a line mesh node "<part>$wire" below its
    // part's node, with the identity transform (LancerEdit's importer takes a child of line geometry for
    // the part's wire). Returns the number added.
    int AddWires(const std::vector<PartWire>& wires);

    // Once every level is added: the scene materials of the document's materials that meshes use, with
    // their textures (PNG images of the texture files extracted). A texture that could not be decoded is
    // left out and reported in `warnings`. With `placeholders`, a material that no library supplied stays
    // its meshes' material, named by its id and letters that make the name hash to it
    // ("0x1B4B96E1_acegikmoaceg"), so that a tool that takes a material's id for its name's hash keeps it.
    void AddMaterials(const CMPDocument& document, const TextureImages& images, bool placeholders,
                      std::vector<std::string>& warnings);

    // The scene's names and material types as UTF-8 (see fw::AsUtf8), then node names made unique (Blender
    // would rename the second of a name): a later node of a name taken already is named "<name>_<n>", with
    // a warning; mesh names follow their node's.
    void MakeNamesUnique(std::vector<std::string>& warnings);

  private:
    int AddMesh(SceneMesh mesh, int documentMaterial);
    void AddHardpoint(const CMPDocument& document, int index, int parentNode, const float matrix[16]);

    Scene& m_scene;
    std::vector<int> m_meshMaterial;      // per scene mesh: the document's material index, or -1
    std::vector<int> m_partNodes;         // the node of each part of the AddParts call
    std::map<uint32_t, int> m_nodeOfPart; // the part's name hash -> its node, of the AddParts call
    // Those parts' hardpoints: by (part node, name hash) and, the first of a name hash, (node, part).
    std::map<std::pair<int, uint32_t>, int> m_hardpointOfPart;
    std::unordered_map<uint32_t, std::pair<int, int>> m_hardpointOfHash;
};

} // namespace conv
