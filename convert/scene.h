// A converted model, independent of the file format it is written in: nodes with local transforms, meshes
// with indexed vertices, materials and PNG textures.
#pragma once

#include "convert/texture_store.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace conv {

// A hardpoint as the game reads it: revolute ones turn about their axis (in the hardpoint's frame) between
// the limits, in degrees as the file's radians give them.
struct HardpointInfo {
    bool revolute = false;
    float max = 0;
    float min = 0;
    float axis[3] = {0, 1, 0};
};

// The joint of a part to its parent as its constraint gives it: the kind (a JointKind; kJointNone for the
// root and parts no constraint names), offset, axis, and the limits (radians or distance; a sphere joint's
// six are min x, max x, min y, max y, min z, max z).
struct JointInfo {
    uint8_t kind = 0;
    float offset[3] = {0, 0, 0};
    float axis[3] = {0, 0, 0};
    float limits[6] = {0, 0, 0, 0, 0, 0};
};

struct SceneNode {
    std::string name;
    float matrix[16]; // local transform, rows in order, translation in the fourth column
    int parent = -1;  // -1 for the root only
    std::vector<int> children;
    std::vector<int> meshes; // into Scene::meshes
    bool isHardpoint = false;
    HardpointInfo hardpoint;
    bool isPart = false; // a part of the model: its joint is `joint`
    JointInfo joint;
    // A part's level distances as its file's "Switch2" gives them (one more than its levels); empty when
    // the file has none.
    std::vector<float> lodRanges;
    bool isHull = false; // a collision hull: not to be rendered
    // A part's record in the game's collision surface file (SurfacePart::bytes), written again in place of
    // what its hulls give while they are the ones it holds; empty when there is none.
    std::vector<uint8_t> surface;
    int surfaceIndex = -1; // the record's place among the parts of the game's file; -1 for none
};

// One animated property of a node, relative to its rest transform as the game composes a joint's motion:
// a key's rotation turns the node after its rest rotation, about axes of the parent's frame (the node's
// rotation is key x rest), a key's translation is added to the rest translation in the parent's frame.
// Values per key: x, y, z, w of a unit quaternion, or x, y, z.
struct SceneChannel {
    enum class Path { Rotation, Translation };
    int node = -1;
    Path path = Path::Rotation;
    std::vector<float> times; // seconds, rising
    std::vector<float> values;
    // The game's channel the keys came from, to write them back in its layout: its type bits
    // (AnimationChannelBits; 0 when not known) and its header's interval (negative: each key its time).
    uint32_t gameType = 0;
    float interval = -1;
};

struct SceneAnimation {
    std::string name;
    std::vector<SceneChannel> channels;
};

// One mesh of one material: vertices merged where everything they carry is equal. A line mesh (a part's
// wireframe) has positions only and two indices per segment.
struct SceneMesh {
    enum class Primitive { Triangles, Lines };
    std::string name;
    Primitive primitive = Primitive::Triangles;
    int material = -1; // into Scene::materials; -1 for none
    bool hasNormals = false;
    bool hasUVs = false;
    bool hasUV2 = false;           // a second texture-coordinate set
    bool hasColors = false;        // a colour per vertex
    std::vector<float> positions;  // x, y, z per vertex
    std::vector<float> normals;    // x, y, z per vertex (unit length) when hasNormals
    std::vector<float> uvs;        // u, v per vertex as the game stores them (v grows downwards) when hasUVs
    std::vector<float> uvs2;       // likewise for the second set, when hasUV2
    std::vector<uint8_t> colors;   // red, green, blue, alpha per vertex when hasColors
    std::vector<uint32_t> indices; // three per triangle, or two per segment of a line mesh

    size_t vertexCount() const { return positions.size() / 3; }
    size_t triangleCount() const { return primitive == Primitive::Triangles ? indices.size() / 3 : 0; }
    size_t segmentCount() const { return primitive == Primitive::Lines ? indices.size() / 2 : 0; }
};

struct SceneMaterial {
    std::string name;
    std::string type; // the game's material type ("DcDt", "DcDtTwo", ...); empty when the library gives none
    uint32_t id = 0;  // the material id (the name hash of its name)
    bool placeholder = false; // found in no library: only its id is known
    float ambient[4] = {0, 0, 0, 1};
    float diffuse[4] = {1, 1, 1, 1};
    float specular[4] = {0, 0, 0, 1};
    float emissive[4] = {0, 0, 0, 1};
    float opacity = 1;
    float shininess = 0;
    bool doubleSided = false; // types ending in "Two": the game draws both sides
    bool blend = false;       // blended by opacity and the texture's alpha (types with "Oc" or "Ot")
    int diffuseTexture = -1;  // into Scene::textures
    int emissiveTexture = -1;            // the material's own emissive texture (Et) only
    float emissiveFactor[3] = {0, 0, 0}; // the emissive colour, or 1 for an emissive texture without one
};

struct SceneTexture {
    std::string fileName; // the PNG's file name
    std::shared_ptr<const TextureImage> image;
    std::string name; // the texture's name for a person ("metal03.dds"); the file name when empty
    // The texture's name in the game's texture library, byte for byte ("Metal03.tga" holding a DDS image),
    // for writing it back under that name; empty when not known (then `name` is taken).
    std::string libraryName;
};

struct Scene {
    std::vector<SceneNode> nodes; // nodes[0] is the root
    std::vector<SceneMesh> meshes;
    std::vector<SceneMaterial> materials;
    std::vector<SceneTexture> textures;
    std::vector<SceneAnimation> animations;

    // Appends a node below the parent (-1 only for the root) with the transform (identity when null).
    int AddNode(int parent, const std::string& name, const float matrix[16] = nullptr);

    // Of the triangle meshes.
    size_t TriangleCount() const;
    size_t VertexCount() const;
    int HardpointCount() const;
};

// Calls `visit` on each name of the scene that the game's files hold as text in the Windows code page (and
// the scene in UTF-8): node names, materials' names and types, textures' names and library names, animation
// names. A texture's PNG file name, a name in the file system, is not among them. `SceneT` is Scene or const
// Scene.
template <typename SceneT, typename Visit>
void ForEachGameName(SceneT& scene, Visit visit) {
    for (auto& n : scene.nodes)
        visit(n.name);
    for (auto& m : scene.materials) {
        visit(m.name);
        visit(m.type);
    }
    for (auto& t : scene.textures) {
        visit(t.name);
        visit(t.libraryName);
    }
    for (auto& a : scene.animations)
        visit(a.name);
}

// A joint kind's name as LancerEdit's model importer reads it ("fix", "rev", "pris", "sphere", "loose");
// null for kJointNone and unknown kinds.
const char* JointKindName(uint8_t kind);

// The values of a part's joint by the names that importer reads (after "construct", its kind): revolute
// "offset", "axis_rotation", "min" and "max" in degrees; sliding "offset", "axis_translation", "min" and
// "max" as distances; sphere "offset", "min" and "max" (three each, radians about x, y, z). None for fixed
// and loose joints.
std::vector<std::pair<std::string, std::vector<float>>> JointProperties(const JointInfo& joint);

// The transform of a node in the whole scene: its ancestors' transforms times its own.
void NodeWorldMatrix(const Scene& scene, int node, float result[16]);

} // namespace conv
