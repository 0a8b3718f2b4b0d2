// A converted model, independent of the file format it is written in: nodes with local transforms, meshes
// with indexed vertices, materials and PNG textures.
#pragma once

#include "convert/texture_store.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace conv {

struct HardpointInfo {
    bool revolute = false;
    int32_t max = 0; // whole degrees, revolute only
    int32_t min = 0;
};

struct SceneNode {
    std::string name;
    float matrix[16]; // local transform, rows in order, translation in the fourth column
    int parent = -1;  // -1 for the root only
    std::vector<int> children;
    std::vector<int> meshes; // into Scene::meshes
    bool isHardpoint = false;
    HardpointInfo hardpoint;
    bool isHull = false; // a collision hull: not to be rendered
};

// One animated property of a node, relative to its rest transform: rotations are applied after the node's
// rest rotation (about axes of the node's own frame), translations are moved by the rest rotation and added
// to the rest translation. Values per key: x, y, z, w of a unit quaternion, or x, y, z.
struct SceneChannel {
    enum class Path { Rotation, Translation };
    int node = -1;
    Path path = Path::Rotation;
    std::vector<float> times; // seconds, rising
    std::vector<float> values;
};

struct SceneAnimation {
    std::string name;
    std::vector<SceneChannel> channels;
};

// One mesh of one material: vertices merged where position, texture coordinates and normal are equal.
struct SceneMesh {
    std::string name;
    int material = -1; // into Scene::materials; -1 for none
    bool hasNormals = false;
    bool hasUVs = false;
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<float> normals;    // x, y, z per vertex (unit length) when hasNormals
    std::vector<float> uvs;        // u, v per vertex as the game stores them (v grows downwards) when hasUVs
    std::vector<uint32_t> indices; // three per triangle

    size_t vertexCount() const { return positions.size() / 3; }
    size_t triangleCount() const { return indices.size() / 3; }
};

struct SceneMaterial {
    std::string name;
    float ambient[4] = {0, 0, 0, 1};
    float diffuse[4] = {1, 1, 1, 1};
    float specular[4] = {0, 0, 0, 1};
    float emissive[4] = {0, 0, 0, 1};
    float opacity = 1;
    float shininess = 0;
    int diffuseTexture = -1; // into Scene::textures
    int emissiveTexture = -1;
};

struct SceneTexture {
    std::string fileName; // the PNG's file name
    std::shared_ptr<const TextureImage> image;
};

struct Scene {
    std::vector<SceneNode> nodes; // nodes[0] is the root
    std::vector<SceneMesh> meshes;
    std::vector<SceneMaterial> materials;
    std::vector<SceneTexture> textures;
    std::vector<SceneAnimation> animations;

    // Appends a node below the parent (-1 only for the root) with the transform (identity when null).
    int AddNode(int parent, const std::string& name, const float matrix[16] = nullptr);

    size_t TriangleCount() const;
    size_t VertexCount() const;
    int HardpointCount() const;
};

// The transform of a node in the whole scene: its ancestors' transforms times its own.
void NodeWorldMatrix(const Scene& scene, int node, float result[16]);

} // namespace conv
