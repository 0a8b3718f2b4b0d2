// Building a Scene from a loaded document: its parts as a node hierarchy or the plug-in's flat host model,
// its hardpoints as nodes, its materials and their textures.
#pragma once

#include "convert/scene.h"
#include "host/model_store.h"
#include "model/document.h"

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

// Gathers triangles into one mesh, merging corners whose position, texture coordinates and normal are
// equal. Normals are made unit length; a zero or invalid one takes its triangle's face normal. Values that
// are not finite become 0.
class MeshBuilder {
  public:
    MeshBuilder(std::string name, bool normals, bool uvs);
    void AddTriangle(const float* positions[3], const float* normals[3], const float* uvs[3]);
    size_t triangleCount() const { return m_mesh.indices.size() / 3; }
    // Without normals from the file: smooth normals per position over the whole mesh, as a host does for a
    // mesh whose triangles share one smoothing group.
    void SmoothNormals();
    SceneMesh Take() { return std::move(m_mesh); }

  private:
    struct Key {
        uint32_t bits[8];
        bool operator==(const Key& o) const;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const;
    };
    SceneMesh m_mesh;
    std::unordered_map<Key, uint32_t, KeyHash> m_index;
};

class SceneBuilder {
  public:
    explicit SceneBuilder(Scene& scene) : m_scene(scene) {}

    // The parts of the document's loaded level below `parent`: each part a node named by its object name
    // with its constraint's local transform, below its parent part; its meshes as stored in the file; its
    // hardpoints as nodes below it, placed by their frames. Wherever the chain of parents would not give a
    // part the placement the plug-in gives it (a loop, a part its own parent), the part is placed below
    // `parent` directly, with its whole transform.
    void AddParts(const CMPDocument& document, int parent, const SceneOptions& options);

    // The host model that the plug-in builds (one node per host mesh, hardpoint marker meshes left out),
    // and the hardpoints as nodes placed in the model by their part's transform and their frame.
    void AddFlat(const CMPDocument& document, const ModelStore& store, int parent,
                 const SceneOptions& options);

    // The document's animation scripts, each an animation of the nodes of the first parts added: a channel
    // per joint map on its child part's node. Joint maps of parts or channels that cannot move a node are
    // reported in `warnings`.
    void AddAnimations(const CMPDocument& document, std::vector<std::string>& warnings);

    // The document's collision hulls (convex ones), each a mesh node named "<owner>$hull" below the node
    // of the part or hardpoint whose name its id is (its part otherwise); further hulls of one owner are
    // named "<owner>_<n>$hull". Returns the number of hulls added.
    int AddHulls(const CMPDocument& document, std::vector<std::string>& warnings);

    // Once every level is added: the scene materials of the document's materials that meshes use, with
    // their textures (PNG images of the texture files extracted). A texture that could not be decoded is
    // left out and reported in `warnings`.
    void AddMaterials(const CMPDocument& document, const TextureImages& images,
                      std::vector<std::string>& warnings);

  private:
    int AddMesh(SceneMesh mesh, int documentMaterial);
    void AddHardpoint(const HPNode& hardpoint, int parentNode, const float matrix[16]);

    Scene& m_scene;
    std::vector<int> m_meshMaterial; // per scene mesh: the document's material index, or -1
    std::vector<int> m_partNodes;    // the node of each part of the first AddParts call
    std::vector<std::pair<int, std::string>> m_hardpointNodes; // (node, name) of those parts' hardpoints
};

} // namespace conv
