/*
 * Builds the node tree of a scene and answers queries over it: totals, joint values by name and
 * placement in the whole model. Nodes refer to each other by index, so AddNode records a link both
 * in the child and in its parent, and NodeWorldMatrix later climbs the parent links.
 */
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
    // May reallocate the array: a SceneNode reference taken before this call dangles, while
    // indices stay good.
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
    // Vertices of line meshes are left out, as triangleCount already gives 0 for those.
    for (const SceneMesh& m : meshes)
        n += m.primitive == SceneMesh::Primitive::Triangles ? m.vertexCount() : 0;
    return n;
}

int Scene::HardpointCount() const {
    int n = 0;
    for (const SceneNode& node : nodes)
        n += node.isHardpoint ? 1 : 0;
    return n;
}

const char* JointKindName(uint8_t kind) {
    switch (kind) {
    case kJointFix:
        return "fix";
    case kJointRev:
        return "rev";
    case kJointPris:
        return "pris";
    case kJointSphere:
        return "sphere";
    case kJointLoose:
        return "loose";
    default:
        return nullptr;
    }
}

std::vector<std::pair<std::string, std::vector<float>>> JointProperties(const JointInfo& joint) {
    constexpr double kDegrees = 180.0 / 3.14159265358979323846;
    const std::vector<float> offset(joint.offset, joint.offset + 3), axis(joint.axis, joint.axis + 3);
    const float* l = joint.limits;
    switch (joint.kind) {
    case kJointRev:
        // Scaled in double, then narrowed: a limit of 1.5707964 gives 90.
        return {{"offset", offset},
                {"axis_rotation", axis},
                {"min", {float(l[0] * kDegrees)}},
                {"max", {float(l[1] * kDegrees)}}};
    case kJointPris:
        return {{"offset", offset}, {"axis_translation", axis}, {"min", {l[0]}}, {"max", {l[1]}}};
    case kJointSphere:
        // Limits alternate min and max per axis, so even places are minima.
        return {{"offset", offset}, {"min", {l[0], l[2], l[4]}}, {"max", {l[1], l[3], l[5]}}};
    default:
        return {};
    }
}

void NodeWorldMatrix(const Scene& scene, int node, float result[16]) {
    std::memcpy(result, scene.nodes[size_t(node)].matrix, 16 * sizeof(float));
    // Each ancestor multiplies from the left, nearest first: root x (parent x node).
    // MultiplyMatrix must allow its output to be its second operand.
    for (int p = scene.nodes[size_t(node)].parent; p >= 0; p = scene.nodes[size_t(p)].parent)
        MultiplyMatrix(scene.nodes[size_t(p)].matrix, result, result);
}

} // namespace conv
