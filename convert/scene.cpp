#include "convert/scene.h"

#include "model/decoders.h"
#include "model/records.h"

#include <cstring>

namespace conv {

int Scene::AddNode(int parent, const std::string& name, const float matrix[16]) {
    SceneNode node;
    node.name = name;
    if (matrix)
        std::memcpy(node.matrix, matrix, sizeof node.matrix);
    else
        SetIdentity(node.matrix);
    node.parent = parent;
    nodes.push_back(std::move(node));
    const int index = int(nodes.size()) - 1;
    if (parent >= 0) nodes[size_t(parent)].children.push_back(index);
    return index;
}

size_t Scene::TriangleCount() const {
    size_t n = 0;
    for (const SceneMesh& m : meshes)
        n += m.triangleCount();
    return n;
}

size_t Scene::VertexCount() const {
    size_t n = 0;
    for (const SceneMesh& m : meshes)
        n += m.vertexCount();
    return n;
}

int Scene::HardpointCount() const {
    int n = 0;
    for (const SceneNode& node : nodes)
        n += node.isHardpoint ? 1 : 0;
    return n;
}

void NodeWorldMatrix(const Scene& scene, int node, float result[16]) {
    std::memcpy(result, scene.nodes[size_t(node)].matrix, 16 * sizeof(float));
    for (int p = scene.nodes[size_t(node)].parent; p >= 0; p = scene.nodes[size_t(p)].parent)
        MultiplyMatrix(scene.nodes[size_t(p)].matrix, result, result);
}

} // namespace conv
