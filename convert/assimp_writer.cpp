/*
 * Builds an Assimp scene from the converter's, exports it into a staging folder, reworks the
 * exported file and moves the results into place. WriteWithAssimp drives this: MakeScene creates
 * meshes, materials, nodes and animations, then an FBX is mended and passed to EditFbx, while an
 * OBJ goes through GroupByPart and AddEmissiveMaps. These later steps find nodes, meshes and
 * materials in the exported data by name alone, so the names given while building are what ties
 * both halves together. Exports that stamp the time share one process-wide mutex.
 */
#include "convert/assimp_writer.h"

#include "convert/fbx_binary.h"
#include "convert/file_write.h"
#include "convert/gltf_writer.h"
#include "fw/exceptions.h"
#include "fw/file_system.h"

#include <assimp/Exporter.hpp>
#include <assimp/anim.h>
#include <assimp/material.h>
#include <assimp/metadata.h>
#include <assimp/scene.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace conv {

namespace {

// The arrays are allocated with new[] because aiMesh's destructor frees them. The material is an
// index into the Assimp scene's list, which can have one entry more than the converter's.
aiMesh* MakeMesh(const SceneMesh& source, unsigned material) {
    auto* mesh = new aiMesh;
    mesh->mName = aiString(source.name);
    mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh->mMaterialIndex = material;
    const unsigned n = unsigned(source.vertexCount());
    mesh->mNumVertices = n;
    mesh->mVertices = new aiVector3D[n];
    for (unsigned v = 0; v < n; ++v)
        mesh->mVertices[v] =
            aiVector3D(source.positions[v * 3], source.positions[v * 3 + 1], source.positions[v * 3 + 2]);
    if (source.hasNormals) {
        mesh->mNormals = new aiVector3D[n];
        for (unsigned v = 0; v < n; ++v)
            mesh->mNormals[v] =
                aiVector3D(source.normals[v * 3], source.normals[v * 3 + 1], source.normals[v * 3 + 2]);
    }
    const std::vector<float>* sets[2] = {source.hasUVs ? &source.uvs : nullptr,
                                         source.hasUV2 ? &source.uvs2 : nullptr};
    // The slot advances only for a set that exists, so a mesh with just the second set has it in
    // channel 0 and the channels have no gap.
    for (unsigned set = 0, slot = 0; set < 2; ++set) {
        if (!sets[set]) continue;
        mesh->mNumUVComponents[slot] = 2;
        mesh->mTextureCoords[slot] = new aiVector3D[n];
        // Assimp counts v from the bottom of the image, so it is turned over: 0.25 becomes 0.75.
        for (unsigned v = 0; v < n; ++v)
            mesh->mTextureCoords[slot][v] =
                aiVector3D((*sets[set])[v * 2], 1.0f - (*sets[set])[v * 2 + 1], 0);
        ++slot;
    }
    if (source.hasColors) {
        mesh->mColors[0] = new aiColor4D[n];
        // Colours are scaled to the range Assimp uses: 255 becomes 1.0.
        for (unsigned v = 0; v < n; ++v)
            mesh->mColors[0][v] =
                aiColor4D(source.colors[v * 4] / 255.0f, source.colors[v * 4 + 1] / 255.0f,
                          source.colors[v * 4 + 2] / 255.0f, source.colors[v * 4 + 3] / 255.0f);
    }
    const unsigned faces = unsigned(source.triangleCount());
    mesh->mNumFaces = faces;
    mesh->mFaces = new aiFace[faces];
    for (unsigned f = 0; f < faces; ++f) {
        mesh->mFaces[f].mNumIndices = 3;
        // Each face owns its index array and deletes it on its own, so the triangles cannot share
        // one block.
        mesh->mFaces[f].mIndices = new unsigned[3];
        for (int k = 0; k < 3; ++k)
            mesh->mFaces[f].mIndices[k] = source.indices[f * 3 + k];
    }
    return mesh;
}

aiMaterial* MakeMaterial(const Scene& scene, const SceneMaterial& source) {
    auto* material = new aiMaterial;
    // AddProperty copies the data it is given, so these locals need not outlive the function.
    const aiString name(source.name);
    material->AddProperty(&name, AI_MATKEY_NAME);
    const aiColor3D ambient(source.ambient[0], source.ambient[1], source.ambient[2]);
    const aiColor3D diffuse(source.diffuse[0], source.diffuse[1], source.diffuse[2]);
    const aiColor3D specular(source.specular[0], source.specular[1], source.specular[2]);
    const aiColor3D emissive(source.emissiveFactor[0], source.emissiveFactor[1], source.emissiveFactor[2]);
    material->AddProperty(&ambient, 1, AI_MATKEY_COLOR_AMBIENT);
    material->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
    material->AddProperty(&specular, 1, AI_MATKEY_COLOR_SPECULAR);
    material->AddProperty(&emissive, 1, AI_MATKEY_COLOR_EMISSIVE);
    // Opaque unless the game blends it; nothing of the game's materials is a mirror (without a reflectivity
    // the FBX writer's template makes every material fully reflective, which Blender reads as metal).
    const float opacity = source.blend ? source.opacity : 1.0f, reflectivity = 0;
    material->AddProperty(&opacity, 1, AI_MATKEY_OPACITY);
    material->AddProperty(&reflectivity, 1, AI_MATKEY_REFLECTIVITY);
    material->AddProperty(&source.shininess, 1, AI_MATKEY_SHININESS);
    // Passed as an int because the property is stored with its type and size, and readers ask for
    // an integer.
    const int twoSided = source.doubleSided ? 1 : 0;
    material->AddProperty(&twoSided, 1, AI_MATKEY_TWOSIDED);
    // A negative index means no texture, and the property is then left out instead of being
    // written empty.
    if (source.diffuseTexture >= 0) {
        const aiString file(scene.textures[size_t(source.diffuseTexture)].fileName);
        material->AddProperty(&file, AI_MATKEY_TEXTURE_DIFFUSE(0));
    }
    if (source.emissiveTexture >= 0) {
        const aiString file(scene.textures[size_t(source.emissiveTexture)].fileName);
        material->AddProperty(&file, AI_MATKEY_TEXTURE_EMISSIVE(0));
    }
    return material;
}

// Each animation with one channel per animated node: its rotation and translation keys as the node's whole
// local values (a property the animation leaves alone keeps its rest value in one key), times in seconds.
void AddAnimations(const Scene& scene, aiScene& out) {
    std::vector<aiAnimation*> animations;
    for (const SceneAnimation& source : scene.animations) {
        // Keyed by node because Assimp wants a node's rotation and translation together in one
        // channel, where the scene has one channel for each.
        std::map<int, std::vector<const SceneChannel*>> byNode;
        for (const SceneChannel& c : source.channels)
            if (c.node >= 0 && size_t(c.node) < scene.nodes.size() && !c.times.empty())
                byNode[c.node].push_back(&c);
        // Skipped before anything is allocated, so no animation without channels reaches the
        // exporter.
        if (byNode.empty()) continue;
        auto* animation = new aiAnimation;
        animation->mName = aiString(source.name);
        // With one tick per second the key times in seconds serve as ticks unchanged.
        animation->mTicksPerSecond = 1;
        animation->mNumChannels = unsigned(byNode.size());
        animation->mChannels = new aiNodeAnim*[animation->mNumChannels];
        double duration = 0;
        unsigned k = 0;
        for (const auto& [node, channels] : byNode) {
            const SceneNode& n = scene.nodes[size_t(node)];
            double t[3], r[4], s[3];
            // The rest pose split into its parts fills in for whatever the animation leaves alone.
            DecomposeMatrix(n.matrix, t, r, s);
            auto* anim = new aiNodeAnim;
            // Assimp links a channel to its node by this name, so it must equal the one MakeNode
            // gives.
            anim->mNodeName = aiString(n.name);
            std::vector<aiQuatKey> rotations;
            std::vector<aiVectorKey> positions;
            for (const SceneChannel* c : channels) {
                const std::vector<float> values = AbsoluteChannelValues(n, *c);
                // A key is taken only if its full set of values is there; a list of values that is
                // too short drops the keys at its end.
                for (size_t i = 0; i < c->times.size(); ++i) {
                    duration = std::max(duration, double(c->times[i]));
                    if (c->path == SceneChannel::Path::Rotation && values.size() >= 4 * (i + 1))
                        rotations.emplace_back(c->times[i],
                                               aiQuaternion(values[4 * i + 3], values[4 * i],
                                                            values[4 * i + 1], values[4 * i + 2]));
                    else if (c->path == SceneChannel::Path::Translation && values.size() >= 3 * (i + 1))
                        positions.emplace_back(
                            c->times[i], aiVector3D(values[3 * i], values[3 * i + 1], values[3 * i + 2]));
                }
            }
            // An Assimp channel replaces the node's whole transformation, so without a key at the
            // rest value the node would lose its own rotation, and likewise its position below.
            if (rotations.empty())
                rotations.emplace_back(0.0, aiQuaternion(float(r[3]), float(r[0]), float(r[1]), float(r[2])));
            if (positions.empty())
                positions.emplace_back(0.0, aiVector3D(float(t[0]), float(t[1]), float(t[2])));
            anim->mNumRotationKeys = unsigned(rotations.size());
            anim->mRotationKeys = new aiQuatKey[rotations.size()];
            std::copy(rotations.begin(), rotations.end(), anim->mRotationKeys);
            anim->mNumPositionKeys = unsigned(positions.size());
            anim->mPositionKeys = new aiVectorKey[positions.size()];
            std::copy(positions.begin(), positions.end(), anim->mPositionKeys);
            // Scale is not animated, but the rest scale needs its one key for the same reason.
            anim->mNumScalingKeys = 1;
            anim->mScalingKeys = new aiVectorKey[1];
            anim->mScalingKeys[0] = aiVectorKey(0.0, aiVector3D(float(s[0]), float(s[1]), float(s[2])));
            animation->mChannels[k++] = anim;
        }
        animation->mDuration = duration;
        animations.push_back(animation);
    }
    // Leaves the count at zero and the array null, as aiScene starts out.
    if (animations.empty()) return;
    out.mNumAnimations = unsigned(animations.size());
    out.mAnimations = new aiAnimation*[animations.size()];
    std::copy(animations.begin(), animations.end(), out.mAnimations);
}

// Calls itself for the children, so the scene's nodes must form a tree: a cycle would never end.
// The caller sets the parent of the returned node, which is null until then.
aiNode* MakeNode(const Scene& scene, int index) {
    const SceneNode& source = scene.nodes[size_t(index)];
    auto* node = new aiNode(source.name);
    const float* m = source.matrix;
    // The constructor takes its numbers row by row, and the scene's matrix is passed in the same
    // order, so the offset stands in m[3], m[7] and m[11].
    node->mTransformation = aiMatrix4x4(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10],
                                        m[11], m[12], m[13], m[14], m[15]);
    // One mesh per node: a node's further meshes (its other materials) are children of it, named as their
    // meshes, so that they move with it; Assimp's writers would make them siblings or rename them.
    std::vector<aiNode*> children;
    if (!source.meshes.empty()) {
        node->mNumMeshes = 1;
        // Mesh indices carry over unchanged because MakeScene puts mesh i of the scene at place i.
        node->mMeshes = new unsigned[1]{unsigned(source.meshes[0])};
        // A node with meshes 4, 7 and 9 keeps 4 and gets two children for 7 and 9. They go in
        // ahead of the child nodes, which keeps a part's meshes together in the exported order
        // that GroupByPart relies on.
        for (size_t k = 1; k < source.meshes.size(); ++k) {
            auto* piece = new aiNode(scene.meshes[size_t(source.meshes[k])].name);
            piece->mNumMeshes = 1;
            piece->mMeshes = new unsigned[1]{unsigned(source.meshes[k])};
            children.push_back(piece);
        }
    }
    for (int child : source.children)
        children.push_back(MakeNode(scene, child));
    if (!children.empty()) {
        node->mNumChildren = unsigned(children.size());
        node->mChildren = new aiNode*[children.size()];
        for (size_t i = 0; i < children.size(); ++i) {
            node->mChildren[i] = children[i];
            children[i]->mParent = node;
        }
    }
    return node;
}

std::unique_ptr<aiScene> MakeScene(const Scene& scene, AssimpFormat format) {
    auto out = std::make_unique<aiScene>();
    // A mesh without a material still needs a valid index in Assimp, so one default is added at
    // the end when a mesh lacks a material or the scene has none. With 3 materials and a mesh at
    // -1 the list has 4 entries and that mesh uses number 3.
    bool needsDefault = scene.materials.empty();
    for (const SceneMesh& m : scene.meshes)
        needsDefault = needsDefault || m.material < 0;
    const unsigned materials = unsigned(scene.materials.size()) + (needsDefault ? 1 : 0);
    out->mNumMaterials = materials;
    out->mMaterials = new aiMaterial*[materials];
    for (size_t i = 0; i < scene.materials.size(); ++i)
        out->mMaterials[i] = MakeMaterial(scene, scene.materials[i]);
    if (needsDefault) {
        // Goes through MakeMaterial like the others, with the values a new SceneMaterial has.
        SceneMaterial fallback;
        fallback.name = "default";
        out->mMaterials[materials - 1] = MakeMaterial(scene, fallback);
    }
    out->mNumMeshes = unsigned(scene.meshes.size());
    if (out->mNumMeshes) {
        out->mMeshes = new aiMesh*[out->mNumMeshes];
        for (size_t i = 0; i < scene.meshes.size(); ++i) {
            const int m = scene.meshes[i].material;
            out->mMeshes[i] = MakeMesh(scene.meshes[i], m >= 0 ? unsigned(m) : materials - 1);
        }
    }
    // Node 0 is taken as the root of the model, so the scene must have at least one node.
    aiNode* root = MakeNode(scene, 0);
    if (format == AssimpFormat::Fbx) {
        // The FBX writer takes the scene's root node for the file's own root and writes no model for it:
        // the model's root goes below one.
        out->mRootNode = new aiNode("RootNode");
        // The outer node keeps its default identity transformation, so the model does not move by
        // going below it.
        out->mRootNode->mNumChildren = 1;
        out->mRootNode->mChildren = new aiNode* [1] { root };
        root->mParent = out->mRootNode;
    } else {
        out->mRootNode = root;
    }
    AddAnimations(scene, *out);
    return out;
}

// The binary FBX as Blender reads it: in metres (the writer's unit is the centimetre), its textures named
// as their images, and the custom properties of hardpoints and joints on their models (user properties
// of the models' Properties70, as Blender's reader takes them), as the glTF writer gives them; the
// materials' specular strength.
void EditFbx(const Scene& scene, FbxDocument& fbx) {
    // A binary FBX stores an object's name as the name, the bytes 0 and 1, and its class; cutting
    // at the zero byte leaves the name. Without such a byte find gives npos and the whole text is
    // kept.
    auto nameOf = [](const FbxNode& node) {
        const std::string text = node.properties.size() > 1 ? node.properties[1].Text() : std::string();
        return text.substr(0, text.find('\0'));
    };
    // A P record holds the name, the type, a label and the flags ahead of its values; the flag U
    // marks a property as the user's.
    auto userProperty = [](const std::string& name, const char* type, std::vector<FbxProperty> values) {
        FbxNode p;
        p.name = "P";
        p.properties = {FbxProperty::String(name), FbxProperty::String(type), FbxProperty::String(""),
                        FbxProperty::String("U")};
        p.properties.insert(p.properties.end(), values.begin(), values.end());
        return p;
    };
    auto vector = [](const float v[3]) {
        return std::vector<FbxProperty>{FbxProperty::Double(v[0]), FbxProperty::Double(v[1]),
                                        FbxProperty::Double(v[2])};
    };
    // For names that occur twice emplace keeps the first, here and for the materials.
    std::map<std::string, const SceneNode*> nodes;
    for (const SceneNode& n : scene.nodes)
        nodes.emplace(n.name, &n);
    std::map<std::string, const SceneMaterial*> materials;
    for (const SceneMaterial& m : scene.materials)
        materials.emplace(m.name, &m);
    // Geometry is named as the model it is connected to (the writer leaves it unnamed, which Blender would
    // number): the models' names by id, and the geometry's model by the connections.
    std::map<std::vector<uint8_t>, std::string> modelName, geometryModel;
    // A first pass only collects, since the geometry may stand before its model among the objects.
    // The connections look up modelName, so this relies on Objects coming before Connections in
    // the file. Ids are compared as their raw bytes; a target that is no known model gives an
    // empty name.
    for (FbxNode& top : fbx.nodes) {
        if (top.name == "Objects")
            for (const FbxNode& object : top.children)
                if (object.name == "Model" && !object.properties.empty())
                    modelName[object.properties[0].bytes] = nameOf(object);
        if (top.name == "Connections")
            for (const FbxNode& c : top.children)
                if (c.properties.size() >= 3 && c.properties[0].Text() == "OO")
                    geometryModel[c.properties[1].bytes] = modelName.count(c.properties[2].bytes)
                                                               ? modelName[c.properties[2].bytes]
                                                               : std::string();
    }
    for (FbxNode& top : fbx.nodes) {
        // The factor is the number of centimetres in a unit, so 100 declares the coordinates to be
        // metres without touching them.
        if (top.name == "GlobalSettings") {
            if (FbxNode* p70 = top.Child("Properties70"))
                for (FbxNode& p : p70->children)
                    if (!p.properties.empty() && (p.properties[0].Text() == "UnitScaleFactor" ||
                                                  p.properties[0].Text() == "OriginalUnitScaleFactor"))
                        p.properties.back() = FbxProperty::Double(100);
        }
        if (top.name != "Objects") continue;
        for (FbxNode& object : top.children) {
            if (object.name == "Texture" || object.name == "Video") {
                // Named as the image file, which the writer leaves unnamed.
                FbxNode* file = object.Child(object.name == "Texture" ? "FileName" : "Filename");
                if (!file || file->properties.empty() || object.properties.size() < 2) continue;
                const std::string image = fw::FileNamePart(file->properties[0].Text());
                // The length 2 is given because a literal read as a C string would end at its zero
                // byte and lose the separator.
                object.properties[1] = FbxProperty::String(image + std::string("\0\1", 2) + object.name);
                // A texture repeats its name in this record, so both are kept equal.
                if (FbxNode* textureName = object.Child("TextureName"))
                    if (!textureName->properties.empty()) textureName->properties[0] = object.properties[1];
                continue;
            }
            if (object.name == "Geometry" && object.properties.size() >= 2) {
                const auto model = geometryModel.find(object.properties[0].bytes);
                // Geometry whose connection led to no named model keeps the name the exporter gave
                // it.
                if (model != geometryModel.end() && !model->second.empty())
                    object.properties[1] =
                        FbxProperty::String(model->second + std::string("\0\1", 2) + "Geometry");
                continue;
            }
            if (object.name == "Material") {
                // SpecularFactor, which the writer leaves to its template (1): Blender reads twice it for
                // the specular and its writer writes half the specular. The specular colour's strongest
                // channel, halved.
                const auto material = materials.find(nameOf(object));
                const float* c = material != materials.end() ? material->second->specular : nullptr;
                // A specular colour of 0.2, 0.6, 0.4 gives 0.6 here and is written as 0.3. A
                // material not found in the scene, such as the added default, gets 0.
                const double specular = c ? std::max({0.0f, c[0], c[1], c[2]}) : 0.0;
                FbxNode p;
                p.name = "P";
                p.properties = {FbxProperty::String("SpecularFactor"), FbxProperty::String("Number"),
                                FbxProperty::String(""), FbxProperty::String("A"),
                                FbxProperty::Double(specular / 2)};
                // Put after the exporter's own properties; a material without a property list goes
                // without it.
                if (FbxNode* p70 = object.Child("Properties70")) p70->children.push_back(std::move(p));
                continue;
            }
            if (object.name != "Model") continue;
            const auto found = nodes.find(nameOf(object));
            // Models that stand for no scene node, such as those made for a node's further meshes,
            // get no properties.
            if (found == nodes.end()) continue;
            const SceneNode& n = *found->second;
            std::vector<FbxNode> added;
            if (n.isHardpoint) {
                added.push_back(userProperty("hardpoint", "Bool", {FbxProperty::Int(1)}));
                added.push_back(userProperty("hptype", "KString",
                                             {FbxProperty::String(n.hardpoint.revolute ? "rev" : "fix")}));
                if (n.hardpoint.revolute) {
                    added.push_back(userProperty("min", "Number", {FbxProperty::Double(n.hardpoint.min)}));
                    added.push_back(userProperty("max", "Number", {FbxProperty::Double(n.hardpoint.max)}));
                    added.push_back(userProperty("axis", "Vector", vector(n.hardpoint.axis)));
                }
            }
            if (n.isPart) {
                const std::vector<std::pair<std::string, std::vector<float>>> joint =
                    JointProperties(n.joint);
                for (const auto& [key, values] : joint) {
                    // The joint's kind is left out of the numbers because it is added as text
                    // below.
                    if (key == "construct") continue;
                    std::vector<FbxProperty> numbers;
                    for (float v : values)
                        numbers.push_back(FbxProperty::Double(v));
                    // The number of values decides the type: three make a Vector, anything else a
                    // Number.
                    added.push_back(userProperty(key, values.size() == 3 ? "Vector" : "Number", numbers));
                }
                const char* kind = JointKindName(n.joint.kind);
                // A kind without a name gives null and adds nothing; otherwise it is put in front
                // of all the other added properties.
                if (kind)
                    added.insert(added.begin(),
                                 userProperty("construct", "KString", {FbxProperty::String(kind)}));
            }
            if (added.empty()) continue;
            FbxNode* p70 = object.Child("Properties70");
            if (!p70) {
                // The pointer is taken after the insertion, because inserting can move the
                // children and would leave an earlier pointer dangling.
                object.children.insert(object.children.begin(), FbxNode{"Properties70", {}, {}});
                p70 = &object.children.front();
            }
            p70->children.insert(p70->children.end(), added.begin(), added.end());
        }
    }
}

// Assimp's OBJ exporter writes no emissive map: add "map_Ke" to the materials that have one.
void AddEmissiveMaps(const Scene& scene, const std::string& mtlPath) {
    // Edits the material file as text, copying every line and adding one where needed. A file that
    // cannot be opened is left without an error.
    std::ifstream in(mtlPath, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    std::istringstream lines(text.str());
    std::string line, out;
    bool changed = false;
    while (std::getline(lines, line)) {
        out += line + "\n";
        // The new line goes directly below the material's newmtl line, since what follows that
        // line belongs to the material up to the next one.
        if (line.compare(0, 7, "newmtl ") != 0) continue;
        const std::string name = line.substr(7);
        for (const SceneMaterial& m : scene.materials) {
            // Passes over materials of the same name without an emissive texture, so the first one
            // that has it supplies the file, and the break keeps it to one line.
            if (m.name != name || m.emissiveTexture < 0) continue;
            out += "map_Ke " + scene.textures[size_t(m.emissiveTexture)].fileName + "\n";
            changed = true;
            break;
        }
    }
    // Without any emissive map the exported file stays as it is, byte for byte.
    if (!changed) return;
    std::ofstream rewrite(mtlPath, std::ios::binary | std::ios::trunc);
    rewrite << out;
    if (!rewrite) throw CFileException("cannot write file", mtlPath);
}

// Assimp's OBJ exporter writes a group per mesh: a part of several materials would be several groups, and
// Blender's reader, which splits by object, would make the whole model one. Each part becomes one object
// (and group) holding its meshes.
void GroupByPart(const Scene& scene, const std::string& objPath) {
    // A mesh used by several nodes counts as part of the first.
    std::map<std::string, std::string> partOf; // mesh name -> its node's name
    for (const SceneNode& n : scene.nodes)
        for (int m : n.meshes)
            partOf.emplace(scene.meshes[size_t(m)].name, n.name);
    std::ifstream in(objPath, std::ios::binary);
    if (!in) return;
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    std::istringstream lines(text.str());
    std::string line, out, current;
    bool started = false;
    while (std::getline(lines, line)) {
        if (line.compare(0, 2, "g ") == 0) {
            const auto found = partOf.find(line.substr(2));
            // A group whose name is no mesh of the scene keeps that name as an object of its own.
            const std::string part = found == partOf.end() ? line.substr(2) : found->second;
            // Drops the group line when the part goes on: two meshes of one part in a row give a
            // single object. Faces are not affected, as OBJ numbers its vertices through the whole
            // file. A part that returned after another would start a second object. The flag lets
            // the first group through even if its part has an empty name.
            if (started && part == current) continue;
            started = true;
            current = part;
            out += "o " + part + "\ng " + part + "\n";
            continue;
        }
        out += line + "\n";
    }
    std::ofstream rewrite(objPath, std::ios::binary | std::ios::trunc);
    rewrite << out;
    if (!rewrite) throw CFileException("cannot write file", objPath);
}

// The FBX and Collada writers stamp the time through localtime(), whose result lies in memory that every
// thread shares: they run one at a time.
std::mutex& StampingMutex() {
    // Made on first use and shared by every call in the process, which is what makes the exports
    // take turns.
    static std::mutex mutex;
    return mutex;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened fails without reaching its end, so it throws here instead of
    // passing for an empty one.
    if (!in && !in.eof()) throw CFileException("cannot read file", path);
    return bytes;
}

} // namespace

std::vector<std::string> WriteWithAssimp(const Scene& scene, const std::string& path, AssimpFormat format,
                                         std::vector<std::string>& warnings) {
    const std::string folder = fw::ParentFolder(path);
    if (!folder.empty() && !fw::CreateFolderTree(folder))
        throw CFileException("cannot create folder", folder);
    // Assimp writes its files (the model and, for OBJ, the .mtl) under their final names into a staging
    // folder of their own; they are moved into place once whole, so a failure leaves earlier files alone.
    const std::string staging = fw::MakeStagingFolder(path);
    if (staging.empty()) throw CFileException("cannot write into the folder", folder.empty() ? "." : folder);
    // Removes the staging folder on every way out, including the exceptions below; after a success
    // its files have already been moved away.
    struct Cleanup {
        std::string folder;
        ~Cleanup() { fw::RemoveTree(folder); }
    } cleanup{staging};
    const std::string stagedPath = fw::JoinPath(staging, fw::FileNamePart(path));
    // Kept until the function ends because the fallback to text FBX exports the same scene a
    // second time.
    std::unique_ptr<aiScene> out = MakeScene(scene, format);
    const char* id = format == AssimpFormat::Obj ? "obj" : format == AssimpFormat::Fbx ? "fbx" : "collada";
    Assimp::Exporter exporter;
    {
        // Taken only for the formats that stamp the time, so OBJ exports can run side by side. The
        // block ends the lock before the mending starts; the fallback locks the same mutex again
        // and would otherwise block itself.
        std::unique_lock<std::mutex> lock(StampingMutex(), std::defer_lock);
        if (format != AssimpFormat::Obj) lock.lock();
        if (exporter.Export(out.get(), id, stagedPath) != aiReturn_SUCCESS)
            throw CFileException(std::string("Assimp could not write it (") + exporter.GetErrorString() + ")",
                                 path);
    }
    // The list names the files at their final places, not the staged ones.
    std::vector<std::string> written{path};
    if (format == AssimpFormat::Fbx) {
        // Assimp 5.2's binary FBX lacks the null records that end nested node lists: put them in; should a
        // file not be one that can be mended, write the text form of FBX instead.
        std::vector<uint8_t> bytes = ReadWholeFile(stagedPath);
        std::string error;
        // Three outcomes follow: mended and edited, mended but not understood by the parser and so
        // unedited, or not mended and replaced by text. The error text says which step refused and
        // goes into the warning.
        if (AddFbxNullRecords(bytes, error)) {
            FbxDocument fbx;
            if (ParseFbx(bytes, fbx, error)) {
                EditFbx(scene, fbx);
                bytes = WriteFbx(fbx);
            } else {
                warnings.push_back("FBX left as Assimp wrote it (" + error +
                                   "): its unit, texture names and custom properties are Assimp's");
            }
            // Also reached when parsing failed, because the bytes then still hold the added null
            // records the file needs.
            WriteFileReplacing(stagedPath, bytes.data(), bytes.size());
        } else {
            std::lock_guard<std::mutex> lock(StampingMutex());
            // Written over the same staged path, so the unusable binary file is replaced and keeps
            // the requested name.
            if (exporter.Export(out.get(), "fbxa", stagedPath) != aiReturn_SUCCESS)
                throw CFileException(
                    std::string("Assimp could not write it (") + exporter.GetErrorString() + ")", path);
            warnings.push_back("binary FBX could not be mended (" + error + "): written as FBX text");
        }
    }
    if (format == AssimpFormat::Obj) {
        GroupByPart(scene, stagedPath);
        std::string mtl = stagedPath;
        const size_t dot = mtl.rfind('.');
        // A dot counts as the start of an extension only within the file name. For "stage.1/ship"
        // the last dot is at 5 and the name starts at 8, so ".mtl" is appended to the whole path;
        // "ship.obj" becomes "ship.mtl".
        mtl = (dot == std::string::npos || dot < mtl.size() - fw::FileNamePart(mtl).size()
                   ? mtl
                   : mtl.substr(0, dot)) +
              ".mtl";
        // The material file is edited and listed only if the exporter made one.
        if (fw::FileExists(mtl)) {
            AddEmissiveMaps(scene, mtl);
            written.push_back(fw::JoinPath(folder, fw::FileNamePart(mtl)));
        }
    }
    // Runs last, after all edits, so the destination receives finished files. Everything in the
    // staging folder is moved, including files the exporter may have added that are not in the
    // returned list.
    for (const fw::FolderEntry& e : fw::ListFolder(staging))
        if (!fw::MoveReplacing(fw::JoinPath(staging, e.name), fw::JoinPath(folder, e.name)))
            throw CFileException("cannot replace file", fw::JoinPath(folder, e.name));
    return written;
}

} // namespace conv
