#include "convert/scene_builder.h"

#include "fw/file_system.h"
#include "host/transfer.h"
#include "model/decoders.h"
#include "model/part_meshes.h"
#include "utf/node_path.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_set>

namespace conv {

namespace {

float Finite(float v) {
    return std::isfinite(v) ? v + 0.0f : 0.0f;
} // + 0 turns -0 into 0

uint32_t Bits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits;
}

void Cross(const float a[3], const float b[3], float out[3]) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Unit length in place; false when the vector has no usable length.
bool Normalize(float v[3]) {
    const double length = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    if (!(length > 1e-12) || !std::isfinite(length)) return false;
    for (int i = 0; i < 3; ++i)
        v[i] = float(v[i] / length);
    return true;
}

void FaceNormal(const float p[3][3], float out[3]) {
    float e1[3], e2[3];
    for (int i = 0; i < 3; ++i) {
        e1[i] = p[1][i] - p[0][i];
        e2[i] = p[2][i] - p[0][i];
    }
    Cross(e1, e2, out);
}

bool NearlyEqual(const float a[16], const float b[16]) {
    for (int i = 0; i < 16; ++i) {
        const float scale = std::max({1.0f, std::fabs(a[i]), std::fabs(b[i])});
        if (!(std::fabs(a[i] - b[i]) <= 1e-4f * scale)) return false;
    }
    return true;
}

std::string HardpointName(const HPNode& hardpoint) {
    // The first two characters are the plug-in's prefixes (compound or single model, revolute or not).
    const size_t length = strnlen(hardpoint.szName, sizeof hardpoint.szName);
    return length > 2 ? std::string(hardpoint.szName + 2, length - 2) : std::string();
}

std::string PartNodeName(const VMeshRef& part) {
    const size_t length = strnlen(part.szObjectName, sizeof part.szObjectName);
    if (length) return std::string(part.szObjectName, length);
    return std::string(part.szFileName, strnlen(part.szFileName, sizeof part.szFileName));
}

} // namespace

bool MeshBuilder::Key::operator==(const Key& o) const {
    return std::memcmp(bits, o.bits, sizeof bits) == 0;
}

size_t MeshBuilder::KeyHash::operator()(const Key& k) const {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t b : k.bits)
        h = (h ^ b) * 1099511628211ull;
    return size_t(h ^ (h >> 32));
}

MeshBuilder::MeshBuilder(std::string name, bool normals, bool uvs) {
    m_mesh.name = std::move(name);
    m_mesh.hasNormals = normals;
    m_mesh.hasUVs = uvs;
}

void MeshBuilder::AddTriangle(const float* positions[3], const float* normals[3], const float* uvs[3]) {
    float p[3][3];
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
            p[k][i] = Finite(positions[k][i]);
    float face[3] = {0, 0, 1};
    bool faceKnown = false;
    for (int k = 0; k < 3; ++k) {
        float n[3] = {0, 0, 0}, uv[2] = {0, 0};
        if (m_mesh.hasNormals) {
            for (int i = 0; i < 3; ++i)
                n[i] = Finite(normals[k][i]);
            if (!Normalize(n)) {
                if (!faceKnown) {
                    FaceNormal(p, face);
                    if (!Normalize(face)) face[0] = 0, face[1] = 0, face[2] = 1;
                    faceKnown = true;
                }
                std::memcpy(n, face, sizeof n);
            }
        }
        if (m_mesh.hasUVs)
            for (int i = 0; i < 2; ++i)
                uv[i] = Finite(uvs[k][i]);
        Key key{{Bits(p[k][0]), Bits(p[k][1]), Bits(p[k][2]), Bits(uv[0]), Bits(uv[1]), Bits(n[0] + 0.0f),
                 Bits(n[1] + 0.0f), Bits(n[2] + 0.0f)}};
        auto [it, added] = m_index.emplace(key, uint32_t(m_mesh.vertexCount()));
        if (added) {
            m_mesh.positions.insert(m_mesh.positions.end(), p[k], p[k] + 3);
            if (m_mesh.hasNormals) m_mesh.normals.insert(m_mesh.normals.end(), n, n + 3);
            if (m_mesh.hasUVs) m_mesh.uvs.insert(m_mesh.uvs.end(), uv, uv + 2);
        }
        m_mesh.indices.push_back(it->second);
    }
}

void MeshBuilder::SmoothNormals() {
    struct PositionHash {
        size_t operator()(const std::array<uint32_t, 3>& p) const {
            return size_t(p[0]) * 73856093u ^ size_t(p[1]) * 19349663u ^ size_t(p[2]) * 83492791u;
        }
    };
    std::unordered_map<std::array<uint32_t, 3>, std::array<float, 3>, PositionHash> sums;
    auto position = [&](uint32_t v) {
        const float* p = &m_mesh.positions[size_t(v) * 3];
        return std::array<uint32_t, 3>{Bits(p[0]), Bits(p[1]), Bits(p[2])};
    };
    for (size_t t = 0; t + 2 < m_mesh.indices.size(); t += 3) {
        float p[3][3];
        for (int k = 0; k < 3; ++k)
            std::memcpy(p[k], &m_mesh.positions[size_t(m_mesh.indices[t + k]) * 3], 12);
        float face[3];
        FaceNormal(p, face); // area-weighted
        for (int k = 0; k < 3; ++k) {
            std::array<float, 3>& sum = sums[position(m_mesh.indices[t + k])];
            for (int i = 0; i < 3; ++i)
                sum[i] += face[i];
        }
    }
    m_mesh.hasNormals = true;
    m_mesh.normals.assign(m_mesh.positions.size(), 0.0f);
    for (size_t v = 0; v < m_mesh.vertexCount(); ++v) {
        float n[3] = {0, 0, 1};
        auto found = sums.find(position(uint32_t(v)));
        if (found != sums.end()) {
            std::memcpy(n, found->second.data(), sizeof n);
            if (!Normalize(n)) n[0] = 0, n[1] = 0, n[2] = 1;
        }
        std::memcpy(&m_mesh.normals[v * 3], n, sizeof n);
    }
}

int SceneBuilder::AddMesh(SceneMesh mesh, int documentMaterial) {
    m_scene.meshes.push_back(std::move(mesh));
    m_meshMaterial.push_back(documentMaterial);
    return int(m_scene.meshes.size()) - 1;
}

void SceneBuilder::AddHardpoint(const HPNode& hardpoint, int parentNode, const float matrix[16]) {
    const int node = m_scene.AddNode(parentNode, HardpointName(hardpoint), matrix);
    SceneNode& n = m_scene.nodes[size_t(node)];
    n.isHardpoint = true;
    n.hardpoint.revolute = hardpoint.bRevolute;
    n.hardpoint.max = hardpoint.bRevolute ? hardpoint.nMax : 0;
    n.hardpoint.min = hardpoint.bRevolute ? hardpoint.nMin : 0;
}

void SceneBuilder::AddParts(const CMPDocument& document, int parent, const SceneOptions& options) {
    const int count = document.parts.GetSize();
    if (count == 0) return;
    const VMeshRef* first = &document.parts[0];
    const size_t n = size_t(count);

    // Parent links; a part that is its own parent, or whose chain of parents runs into a loop, has none.
    std::vector<int> up(n, -1);
    for (int i = 0; i < count; ++i) {
        const VMeshRef* p = document.parts[i].pParent;
        if (p && p >= first && p < first + count && p != first + i) up[size_t(i)] = int(p - first);
    }
    for (int i = 0; i < count; ++i) {
        int steps = 0;
        for (int a = up[size_t(i)]; a >= 0 && steps <= count; a = up[size_t(a)])
            ++steps;
        if (steps > count) up[size_t(i)] = -1;
    }
    // Parents before children.
    std::vector<int> depth(n, 0);
    for (int i = 0; i < count; ++i)
        for (int a = up[size_t(i)]; a >= 0; a = up[size_t(a)])
            ++depth[size_t(i)];
    std::vector<int> order(n);
    for (int i = 0; i < count; ++i)
        order[size_t(i)] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return depth[size_t(a)] < depth[size_t(b)]; });

    // Each part's transform in the model by its chain of nodes must be the one the plug-in applies
    // (ComposePartMatrix); where it is not, the part hangs from `parent` with its whole transform.
    std::vector<std::array<float, 16>> local(n), world(n);
    for (int i : order) {
        float composed[16], chained[16];
        ComposePartMatrix(document, i, composed);
        std::memcpy(local[size_t(i)].data(), document.parts[i].fMatrix, sizeof composed);
        if (up[size_t(i)] >= 0)
            MultiplyMatrix(world[size_t(up[size_t(i)])].data(), local[size_t(i)].data(), chained);
        else
            std::memcpy(chained, local[size_t(i)].data(), sizeof chained);
        if (!NearlyEqual(chained, composed)) {
            up[size_t(i)] = -1;
            std::memcpy(local[size_t(i)].data(), composed, sizeof composed);
            std::memcpy(chained, composed, sizeof composed);
        }
        std::memcpy(world[size_t(i)].data(), chained, sizeof chained);
    }

    // Made in depth order: siblings, of one depth, keep the order of the parts array.
    std::vector<int> nodeOf(n, -1);
    for (int i : order) {
        const int above = up[size_t(i)] >= 0 ? nodeOf[size_t(up[size_t(i)])] : parent;
        nodeOf[size_t(i)] = m_scene.AddNode(above, PartNodeName(document.parts[i]), local[size_t(i)].data());
    }
    const bool firstParts = m_partNodes.empty();
    if (firstParts) m_partNodes = nodeOf;

    if (options.meshes) {
        for (int i = 0; i < count; ++i) {
            const std::string name = PartMeshName(document.parts[i].szFileName);
            std::unique_ptr<MeshBuilder> builder;
            int material = -1;
            auto finish = [&] {
                if (builder && builder->triangleCount() > 0) {
                    const int mesh = AddMesh(builder->Take(), material);
                    m_scene.nodes[size_t(nodeOf[size_t(i)])].meshes.push_back(mesh);
                }
                builder.reset();
            };
            ForEachPartMesh(
                document, i,
                [&](uint32_t, const CMPMesh& mesh) {
                    finish();
                    material = -1;
                    if (mesh.nMaterialId != 0 && mesh.nMaterialIndex < document.materials.GetSize() &&
                        document.materials[mesh.nMaterialIndex].bDecoded)
                        material = mesh.nMaterialIndex;
                    builder = std::make_unique<MeshBuilder>(name, (mesh.nFlags & 0x010) != 0,
                                                            (mesh.nFlags & 0xF00) != 0);
                },
                [&](const CMPMesh&, const CMPVertex* corners[3]) {
                    const float* positions[3] = {corners[0]->fPosition, corners[1]->fPosition,
                                                 corners[2]->fPosition};
                    const float* normals[3] = {corners[0]->fNormal, corners[1]->fNormal, corners[2]->fNormal};
                    const float* uvs[3] = {corners[0]->fUV, corners[1]->fUV, corners[2]->fUV};
                    builder->AddTriangle(positions, normals, uvs);
                });
            finish();
        }
    }

    if (options.hardpoints) {
        for (const HPNode& hardpoint : document.hardpoints) {
            if (hardpoint.nPart < 0 || hardpoint.nPart >= count) continue;
            AddHardpoint(hardpoint, nodeOf[size_t(hardpoint.nPart)], hardpoint.fMatrix);
            if (firstParts) {
                const int node = int(m_scene.nodes.size() - 1);
                m_hardpointNodes.emplace_back(node, m_scene.nodes[size_t(node)].name);
            }
        }
    }
}

namespace {

// The part whose object name hashes to `hash`: the first, as constraints find their parts; -1 for none.
int PartOfHash(const CMPDocument& document, uint32_t hash) {
    for (int i = 0; i < document.parts.GetSize(); ++i)
        if (document.parts[i].nNameHash == hash) return i;
    return -1;
}

// x, y, z, w of the rotation by `angle` radians about the unit axis.
void AxisAngle(const float axis[3], float angle, float q[4]) {
    const float s = std::sin(angle / 2);
    q[0] = axis[0] * s;
    q[1] = axis[1] * s;
    q[2] = axis[2] * s;
    q[3] = std::cos(angle / 2);
}

} // namespace

void SceneBuilder::AddAnimations(const CMPDocument& document, std::vector<std::string>& warnings) {
    for (const AnimationScript& script : document.animations.scripts) {
        SceneAnimation animation;
        animation.name = script.name;
        for (const AnimationJointMap& map : script.jointMaps) {
            const AnimationChannel& channel = map.channel;
            if (!map.hasChannel || !channel.known || channel.frames.empty()) {
                warnings.push_back("animation \"" + script.name + "\": " + map.name +
                                   " has no channel to play");
                continue;
            }
            const int part = PartOfHash(document, NameHash(map.child.c_str()));
            if (part < 0 || size_t(part) >= m_partNodes.size()) {
                warnings.push_back("animation \"" + script.name + "\": " + map.name + " moves \"" +
                                   map.child + "\", which is no part");
                continue;
            }
            const VMeshRef& joint = document.parts[part];
            float axis[3] = {joint.fJointAxis[0], joint.fJointAxis[1], joint.fJointAxis[2]};
            if (axis[0] == 0 && axis[1] == 0 && axis[2] == 0) axis[2] = 1;
            if (!Normalize(axis)) axis[0] = 0, axis[1] = 0, axis[2] = 1;
            SceneChannel rotation, translation;
            rotation.node = translation.node = m_partNodes[size_t(part)];
            rotation.path = SceneChannel::Path::Rotation;
            translation.path = SceneChannel::Path::Translation;
            float last = -1;
            for (const AnimationFrame& frame : channel.frames) {
                // Keys in rising time only, as the formats require; finite values only.
                if (!std::isfinite(frame.time) || frame.time <= last) continue;
                last = frame.time;
                if (channel.HasAngle()) {
                    if (joint.nJointKind == kJointPris) {
                        translation.times.push_back(frame.time);
                        for (int k = 0; k < 3; ++k)
                            translation.values.push_back(std::isfinite(frame.angle) ? axis[k] * frame.angle
                                                                                    : 0);
                    } else {
                        float q[4];
                        AxisAngle(axis, std::isfinite(frame.angle) ? frame.angle : 0, q);
                        rotation.times.push_back(frame.time);
                        rotation.values.insert(rotation.values.end(), q, q + 4);
                    }
                }
                if (channel.HasRotation()) {
                    float q[4] = {frame.rotation.x, frame.rotation.y, frame.rotation.z, frame.rotation.w};
                    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
                    if (!(n > 1e-12f) || !std::isfinite(n)) {
                        q[0] = q[1] = q[2] = 0;
                        q[3] = 1;
                    } else {
                        for (float& c : q)
                            c /= n;
                    }
                    rotation.times.push_back(frame.time);
                    rotation.values.insert(rotation.values.end(), q, q + 4);
                }
                if (channel.HasVector()) {
                    translation.times.push_back(frame.time);
                    for (float c : frame.vector)
                        translation.values.push_back(std::isfinite(c) ? c : 0);
                }
            }
            if (!rotation.times.empty()) animation.channels.push_back(std::move(rotation));
            if (!translation.times.empty()) animation.channels.push_back(std::move(translation));
        }
        if (!animation.channels.empty()) m_scene.animations.push_back(std::move(animation));
    }
}

int SceneBuilder::AddHulls(const CMPDocument& document, std::vector<std::string>& warnings) {
    int added = 0;
    std::map<std::string, int> named; // hulls so far per owner name
    for (const SurfacePart& surface : document.surfaces.parts) {
        int part = surface.hash == 0 && document.parts.GetSize() > 0 ? 0 : PartOfHash(document, surface.hash);
        if (part < 0 || size_t(part) >= m_partNodes.size()) {
            char id[16];
            std::snprintf(id, sizeof id, "0x%08X", unsigned(surface.hash));
            warnings.push_back(std::string("collision hulls of part ") + id + " left out: no such part");
            continue;
        }
        const int partNode = m_partNodes[size_t(part)];
        for (const SurfaceHull& hull : surface.hulls) {
            if (hull.type != kHullConvex || hull.triangles.empty()) continue;
            // The owner: the part, or one of its hardpoints, by the hull's id.
            int owner = partNode;
            for (const auto& [node, name] : m_hardpointNodes)
                if (m_scene.nodes[size_t(node)].parent == partNode && NameHash(name.c_str()) == hull.id) {
                    owner = node;
                    break;
                }
            const std::string ownerName = m_scene.nodes[size_t(owner)].name;
            const int seen = named[ownerName]++;
            const std::string name =
                ownerName + (seen ? "_" + std::to_string(seen) : std::string()) + "$hull";
            SceneMesh mesh;
            mesh.name = name;
            std::map<uint16_t, uint32_t> index; // the part's vertex -> this mesh's
            bool inRange = true;
            for (const HullTriangle& t : hull.triangles) {
                for (uint16_t v : t.vertex) {
                    if (v >= surface.vertices.size()) {
                        inRange = false;
                        continue;
                    }
                    auto found = index.find(v);
                    if (found == index.end()) {
                        found = index.emplace(v, uint32_t(mesh.positions.size() / 3)).first;
                        const float* p = surface.vertices[v].position;
                        for (int k = 0; k < 3; ++k)
                            mesh.positions.push_back(std::isfinite(p[k]) ? p[k] : 0);
                    }
                }
                if (!inRange) break;
                for (uint16_t v : t.vertex)
                    mesh.indices.push_back(index[v]);
            }
            if (!inRange || mesh.indices.empty()) {
                warnings.push_back("collision hull " + name +
                                   " left out: a vertex index lies outside its part");
                continue;
            }
            const int node = m_scene.AddNode(owner, name);
            m_scene.nodes[size_t(node)].isHull = true;
            m_scene.meshes.push_back(std::move(mesh));
            m_meshMaterial.push_back(-1);
            m_scene.nodes[size_t(node)].meshes.push_back(int(m_scene.meshes.size() - 1));
            ++added;
        }
    }
    return added;
}

void SceneBuilder::AddFlat(const CMPDocument& document, const ModelStore& store, int parent,
                           const SceneOptions& options) {
    if (options.meshes) {
        for (const StoreMesh& mesh : store.meshes) {
            if (mesh.triangles.empty()) continue;
            int material = -1;
            if (mesh.materialIndex >= 0 && size_t(mesh.materialIndex) < store.materials.size()) {
                const std::string& name = store.materials[size_t(mesh.materialIndex)].name;
                for (int m = 0; m < document.materials.GetSize() && material < 0; ++m)
                    if (document.materials[m].bDecoded && document.materials[m].strName == name) material = m;
            }
            bool normals = false;
            for (const StoreTriangle& t : mesh.triangles)
                normals = normals || t.hasNormals;
            MeshBuilder builder(mesh.name, false, true);
            for (const StoreTriangle& t : mesh.triangles) {
                const float* p[3];
                const float* uv[3];
                const float* n[3] = {nullptr, nullptr, nullptr};
                bool inside = true;
                for (int k = 0; k < 3; ++k) {
                    if (t.vertices[k] >= mesh.vertices.size()) {
                        inside = false;
                        break;
                    }
                    p[k] = mesh.vertices[t.vertices[k]].position;
                    uv[k] = mesh.vertices[t.vertices[k]].uv;
                }
                if (inside) builder.AddTriangle(p, n, uv);
            }
            if (builder.triangleCount() == 0) continue;
            if (normals) builder.SmoothNormals();
            const int node = m_scene.AddNode(parent, mesh.name);
            m_scene.nodes[size_t(node)].meshes.push_back(AddMesh(builder.Take(), material));
        }
    }
    if (options.hardpoints) {
        for (const HPNode& hardpoint : document.hardpoints) {
            if (hardpoint.nPart < 0 || hardpoint.nPart >= document.parts.GetSize()) continue;
            float part[16], frame[16];
            ComposePartMatrix(document, hardpoint.nPart, part);
            MultiplyMatrix(part, hardpoint.fMatrix, frame);
            AddHardpoint(hardpoint, parent, frame);
        }
    }
}

void SceneBuilder::AddMaterials(const CMPDocument& document, const TextureImages& images,
                                std::vector<std::string>& warnings) {
    std::map<int, int> sceneMaterial;
    std::map<std::string, int> textureByName;
    std::unordered_set<std::string> reported;
    auto texture = [&](const std::string& path) -> int {
        if (path.empty()) return -1;
        auto found = images.find(path);
        if (found == images.end() || !found->second) return -1;
        if (!found->second->ok) {
            if (reported.insert(path).second)
                warnings.push_back("texture " + fw::FileNamePart(path) +
                                   " left out: " + found->second->error);
            return -1;
        }
        const std::string name = PngFileName(path);
        auto known = textureByName.find(name);
        if (known != textureByName.end()) return known->second;
        m_scene.textures.push_back(SceneTexture{name, found->second});
        const int index = int(m_scene.textures.size()) - 1;
        textureByName[name] = index;
        return index;
    };
    for (size_t i = 0; i < m_scene.meshes.size(); ++i) {
        const int m = m_meshMaterial[i];
        if (m < 0 || m >= document.materials.GetSize()) continue;
        auto known = sceneMaterial.find(m);
        if (known == sceneMaterial.end()) {
            const CMPMaterial& source = document.materials[m];
            SceneMaterial material;
            material.name = source.strName;
            std::memcpy(material.ambient, source.fAmbient, sizeof material.ambient);
            std::memcpy(material.diffuse, source.fDiffuse, sizeof material.diffuse);
            std::memcpy(material.specular, source.fSpecular, sizeof material.specular);
            std::memcpy(material.emissive, source.fEmissive, sizeof material.emissive);
            material.opacity = source.fOpacity;
            material.shininess = source.fShininess;
            material.diffuseTexture = texture(source.strDiffuseTexture);
            material.emissiveTexture = texture(source.strEmissiveTexture);
            m_scene.materials.push_back(std::move(material));
            known = sceneMaterial.emplace(m, int(m_scene.materials.size()) - 1).first;
        }
        m_scene.meshes[i].material = known->second;
    }
}

} // namespace conv
