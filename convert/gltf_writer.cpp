#include "convert/gltf_writer.h"

#include "convert/file_write.h"
#include "convert/gltf_json.h"
#include "fw/exceptions.h"
#include "fw/file_system.h"
#include "fw/utf8_text.h"

#include <nlohmann/json.hpp>
#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace conv {

namespace {

constexpr int kArrayBuffer = 34962, kElementArrayBuffer = 34963;
// How far from 1 the scales of a part's or hardpoint's frame may be for it to be written as a rotation.
constexpr double kRotationScale = 1e-3;

// Writes the binary container: the header, the JSON chunk padded with spaces and the binary chunk (when
// there is data) padded with zeros, each length a multiple of four; the data from where it lies.
void WriteGlbFile(const std::string& path, const std::string& json, const std::vector<unsigned char>& bin) {
    // Adding 3 and clearing the two low bits rounds up to a multiple of four: 13 gives 16, and 16
    // stays 16. The sums are 64-bit so that they cannot wrap before the size check below.
    const uint64_t jsonPadded = (json.size() + 3) & ~uint64_t(3), binPadded = (bin.size() + 3) & ~uint64_t(3);
    // 12 bytes of file header, then 8 bytes of length and type before each chunk. With 13 bytes of
    // JSON and 5 of data: 12 + 8 + 16 + 8 + 8 = 52.
    const uint64_t total = 12 + 8 + jsonPadded + (bin.empty() ? 0 : 8 + binPadded);
    // The container stores its lengths in 32 bits, so a larger file cannot be described. The check
    // comes before anything is written.
    if (total > 0xFFFFFFFFu) throw CFileException("the model is too large for a .glb file (4 GB)", path);
    std::string head;
    head.reserve(size_t(20 + jsonPadded + 8));
    // Appends the value low byte first, as the format wants it, whatever the byte order of the
    // machine.
    auto word = [&head](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            head += char(v >> (8 * i));
    };
    // The file header has a fixed order: the magic, the container version, then the length of the
    // whole file including this header.
    head += "glTF";
    word(2);
    word(uint32_t(total));
    word(uint32_t(jsonPadded));
    word(0x4E4F534A); // "JSON"
    head += json;
    head.append(size_t(jsonPadded - json.size()), ' ');
    // The binary chunk's own header closes the head, so the data can follow it directly as the
    // next piece.
    if (!bin.empty()) {
        word(uint32_t(binPadded));
        word(0x004E4942); // "BIN"
    }
    static const char zeros[4] = {0, 0, 0, 0};
    // At most three zeros are ever taken. Without data the second and third pieces have length
    // zero, and the file ends after the JSON chunk.
    const fw::ByteRange pieces[] = {
        {head.data(), head.size()}, {bin.data(), bin.size()}, {zeros, size_t(binPadded - bin.size())}};
    WriteFileReplacing(path, pieces, 3);
}

double Clamp01(double v) {
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

// The game's colours are sRGB values; glTF's colour factors and vertex colours are linear.
double SrgbToLinear(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// A vertex colour byte as a linear value that comes back as the byte when converted to sRGB and scaled by
// 255, whether the reader rounds or truncates: a quarter step above the byte (255 as 1, the most glTF
// allows). Alpha alike, as LancerEdit's importer converts all four channels.
float VertexColourToLinear(uint8_t byte) {
    return byte == 255 ? 1.0f : float(SrgbToLinear((byte + 0.25) / 255.0));
}

class GltfBuilder {
  public:
    explicit GltfBuilder(bool binary) : m_binary(binary) {
        m_model.asset.version = "2.0";
        m_model.asset.generator = "flimport";
        // AddView writes to buffer 0 without checking for it, so it has to exist from the start.
        m_model.buffers.emplace_back();
    }

    tinygltf::Model Build(const Scene& scene, const std::string& binName) {
        m_model.buffers[0].data.reserve(BufferBytes(scene));
        for (const SceneTexture& t : scene.textures)
            AddTexture(t);
        for (const SceneMaterial& m : scene.materials)
            AddMaterial(scene, m);
        for (const SceneNode& n : scene.nodes)
            AddNode(scene, n);
        for (const SceneAnimation& a : scene.animations)
            AddAnimation(scene, a);
        tinygltf::Scene s;
        s.nodes.push_back(0);
        m_model.scenes.push_back(s);
        m_model.defaultScene = 0;
        if (m_model.buffers[0].data.empty()) {
            m_model.buffers.clear();
        } else if (!m_binary) {
            m_model.buffers[0].uri = binName;
        }
        return std::move(m_model);
    }

  private:
    // The buffer's size but for animations and the padding of views: the embedded images and the meshes'
    // arrays, reserved at once so that the buffer is not copied as it grows.
    size_t BufferBytes(const Scene& scene) const {
        size_t bytes = 0;
        if (m_binary)
            for (const SceneTexture& t : scene.textures)
                if (t.image) bytes += t.image->png.size();
        for (const SceneMesh& m : scene.meshes)
            bytes += 4 * (m.positions.size() + m.normals.size() + m.uvs.size() + m.uvs2.size() +
                          m.indices.size() + m.colors.size());
        return bytes;
    }

    // Copies the bytes to the end of the buffer and returns the index of the new view. As the
    // bytes are copied, callers may pass temporaries.
    int AddView(const void* data, size_t bytes, int target) {
        std::vector<unsigned char>& buffer = m_model.buffers[0].data;
        // glTF wants accessor data aligned to its component size, and four suits floats, 16-bit
        // and 32-bit indices alike. A buffer of 10 bytes grows to 12 and the view starts there.
        buffer.resize((buffer.size() + 3) & ~size_t(3), 0);
        tinygltf::BufferView view;
        view.buffer = 0;
        view.byteOffset = buffer.size();
        view.byteLength = bytes;
        view.target = target;
        const unsigned char* p = static_cast<const unsigned char*>(data);
        buffer.insert(buffer.end(), p, p + bytes);
        m_model.bufferViews.push_back(view);
        return int(m_model.bufferViews.size()) - 1;
    }

    // Stores a flat array as elements of `components` floats: 12 values with 3 components make 4
    // elements. Bounds are asked for where glTF demands them, on positions and on animation times.
    int AddAccessor(const std::vector<float>& values, int components, int type, bool bounds) {
        tinygltf::Accessor a;
        a.bufferView = AddView(values.data(), values.size() * sizeof(float), kArrayBuffer);
        a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
        a.count = values.size() / size_t(components);
        a.type = type;
        // An empty array has no first element to start the bounds from, so it gets none.
        if (bounds && a.count) {
            a.minValues.assign(size_t(components), 0);
            a.maxValues.assign(size_t(components), 0);
            // Each component starts from the first element's value and then steps through the
            // array by the element width; with 3 components, c = 1 visits values 1, 4, 7 and so
            // on.
            for (int c = 0; c < components; ++c) {
                a.minValues[size_t(c)] = a.maxValues[size_t(c)] = values[size_t(c)];
                for (size_t i = size_t(c); i < values.size(); i += size_t(components)) {
                    a.minValues[size_t(c)] = std::min(a.minValues[size_t(c)], double(values[i]));
                    a.maxValues[size_t(c)] = std::max(a.maxValues[size_t(c)], double(values[i]));
                }
            }
        }
        m_model.accessors.push_back(a);
        return int(m_model.accessors.size()) - 1;
    }

    // The file's sRGB bytes as linear floats (VertexColourToLinear).
    int AddColors(const std::vector<uint8_t>& colors) {
        std::vector<float> linear(colors.size());
        for (size_t i = 0; i < colors.size(); ++i)
            linear[i] = VertexColourToLinear(colors[i]);
        return AddAccessor(linear, 4, TINYGLTF_TYPE_VEC4, false);
    }

    int AddIndices(const SceneMesh& mesh) {
        tinygltf::Accessor a;
        a.count = mesh.indices.size();
        a.type = TINYGLTF_TYPE_SCALAR;
        // 16-bit indices while no index is the primitive restart value 65535.
        if (mesh.vertexCount() <= 65535) {
            // With 65535 vertices the highest index is 65534, so narrowing loses nothing; one
            // vertex more could need index 65535 and takes the other branch. AddView copies the
            // bytes, so the narrowed array may end with this block.
            std::vector<uint16_t> small(mesh.indices.begin(), mesh.indices.end());
            a.bufferView = AddView(small.data(), small.size() * 2, kElementArrayBuffer);
            a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
        } else {
            a.bufferView = AddView(mesh.indices.data(), mesh.indices.size() * 4, kElementArrayBuffer);
            a.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
        }
        m_model.accessors.push_back(a);
        return int(m_model.accessors.size()) - 1;
    }

    tinygltf::Primitive AddPrimitive(const Scene& scene, const SceneMesh& mesh) {
        tinygltf::Primitive p;
        p.attributes["POSITION"] = AddAccessor(mesh.positions, 3, TINYGLTF_TYPE_VEC3, true);
        if (mesh.primitive == SceneMesh::Primitive::Lines) {
            // A wireframe: segments of positions, without material.
            p.mode = TINYGLTF_MODE_LINE;
            p.indices = AddIndices(mesh);
            return p;
        }
        p.mode = TINYGLTF_MODE_TRIANGLES;
        if (mesh.hasNormals) p.attributes["NORMAL"] = AddAccessor(mesh.normals, 3, TINYGLTF_TYPE_VEC3, false);
        bool textured = false;
        if (mesh.material >= 0) {
            const SceneMaterial& m = scene.materials[size_t(mesh.material)];
            textured = m.diffuseTexture >= 0 || m.emissiveTexture >= 0;
        }
        if (mesh.hasUVs) {
            p.attributes["TEXCOORD_0"] = AddAccessor(mesh.uvs, 2, TINYGLTF_TYPE_VEC2, false);
        } else if (textured || mesh.hasUV2) {
            // A textured material reads TEXCOORD_0, and a second set needs a first: a mesh stored without
            // coordinates samples at (0, 0).
            p.attributes["TEXCOORD_0"] =
                AddAccessor(std::vector<float>(mesh.vertexCount() * 2, 0.0f), 2, TINYGLTF_TYPE_VEC2, false);
        }
        if (mesh.hasUV2) p.attributes["TEXCOORD_1"] = AddAccessor(mesh.uvs2, 2, TINYGLTF_TYPE_VEC2, false);
        if (mesh.hasColors) p.attributes["COLOR_0"] = AddColors(mesh.colors);
        p.indices = AddIndices(mesh);
        p.material = mesh.material;
        return p;
    }

    void AddNode(const Scene& scene, const SceneNode& node) {
        tinygltf::Node n;
        n.name = fw::AsUtf8(node.name);
        n.children = node.children;
        double t[3], r[4], s[3];
        DecomposeMatrix(node.matrix, t, r, s);
        // The file's frames are rotations but for rounding (scales like 0.9999996, which LancerEdit's
        // importer refuses as non-uniform): written as the rotation alone, the frame itself in the extras.
        const bool nearRotation = (node.isPart || node.isHardpoint) && (s[0] != 1 || s[1] != 1 || s[2] != 1) &&
                                  std::fabs(s[0] - 1) < kRotationScale && std::fabs(s[1] - 1) < kRotationScale &&
                                  std::fabs(s[2] - 1) < kRotationScale;
        if (nearRotation) s[0] = s[1] = s[2] = 1;
        if (t[0] != 0 || t[1] != 0 || t[2] != 0) n.translation.assign(t, t + 3);
        if (r[0] != 0 || r[1] != 0 || r[2] != 0 || r[3] != 1) n.rotation.assign(r, r + 4);
        if (s[0] != 1 || s[1] != 1 || s[2] != 1) n.scale.assign(s, s + 3);
        if (!node.meshes.empty()) {
            tinygltf::Mesh mesh;
            mesh.name = fw::AsUtf8(scene.meshes[size_t(node.meshes[0])].name);
            for (int m : node.meshes)
                mesh.primitives.push_back(AddPrimitive(scene, scene.meshes[size_t(m)]));
            m_model.meshes.push_back(std::move(mesh));
            n.mesh = int(m_model.meshes.size()) - 1;
        }
        // Custom properties as LancerEdit's model importer reads them (Blender keeps them as the object's).
        tinygltf::Value::Object extras;
        if (node.isHardpoint) {
            extras["hardpoint"] = tinygltf::Value(true);
            extras["hptype"] = tinygltf::Value(std::string(node.hardpoint.revolute ? "rev" : "fix"));
            if (node.hardpoint.revolute) {
                extras["min"] = tinygltf::Value(double(node.hardpoint.min));
                extras["max"] = tinygltf::Value(double(node.hardpoint.max));
                extras["axis"] = Floats(node.hardpoint.axis, 3);
            }
        }
        if (node.isPart) AddJoint(node.joint, extras);
        // The part's record of the game's collision surface, written again while its hulls are unchanged.
        if (node.isPart && !node.surface.empty()) {
            extras["surface"] = tinygltf::Value(Base64(node.surface));
            extras["surface_index"] = tinygltf::Value(node.surfaceIndex);
        }
        if (node.isPart && !node.lodRanges.empty())
            extras["lod_ranges"] = Floats(node.lodRanges.data(), int(node.lodRanges.size()));
        if (nearRotation) {
            // glTF's column-major matrix without its last row: the three axis columns, then the translation.
            float frame[12];
            for (int col = 0; col < 4; ++col)
                for (int row = 0; row < 3; ++row)
                    frame[col * 3 + row] = node.matrix[row * 4 + col];
            extras["frame"] = Floats(frame, 12);
        }
        // glTF cannot hide a node; the name ("...$hull") and this flag tell it is no geometry to show.
        if (node.isHull) extras["hull"] = tinygltf::Value(true);
        if (!extras.empty()) n.extras = tinygltf::Value(std::move(extras));
        m_model.nodes.push_back(std::move(n));
    }

    void AddAnimation(const Scene& scene, const SceneAnimation& animation) {
        tinygltf::Animation a;
        a.name = fw::AsUtf8(animation.name);
        for (const SceneChannel& channel : animation.channels) {
            if (channel.node < 0 || size_t(channel.node) >= scene.nodes.size() || channel.times.empty())
                continue;
            const bool rotation = channel.path == SceneChannel::Path::Rotation;
            tinygltf::AnimationSampler sampler;
            sampler.input = AddAccessor(channel.times, 1, TINYGLTF_TYPE_SCALAR, true);
            sampler.output =
                AddAccessor(AbsoluteChannelValues(scene.nodes[size_t(channel.node)], channel),
                            rotation ? 4 : 3, rotation ? TINYGLTF_TYPE_VEC4 : TINYGLTF_TYPE_VEC3, false);
            // Animation data is no vertex data: its views name no target.
            m_model.bufferViews[size_t(m_model.accessors[size_t(sampler.input)].bufferView)].target = 0;
            m_model.bufferViews[size_t(m_model.accessors[size_t(sampler.output)].bufferView)].target = 0;
            sampler.interpolation = "LINEAR";
            a.samplers.push_back(sampler);
            tinygltf::AnimationChannel c;
            c.sampler = int(a.samplers.size()) - 1;
            c.target_node = channel.node;
            c.target_path = rotation ? "rotation" : "translation";
            if (channel.gameType != 0) {
                tinygltf::Value::Object extras;
                extras["channel_type"] = tinygltf::Value(int(channel.gameType & 0x7FFFFFFF));
                extras["interval"] = tinygltf::Value(double(channel.interval));
                c.extras = tinygltf::Value(std::move(extras));
            }
            a.channels.push_back(c);
        }
        if (!a.channels.empty()) m_model.animations.push_back(std::move(a));
    }

    static tinygltf::Value Floats(const float* values, int count) {
        tinygltf::Value::Array a;
        for (int i = 0; i < count; ++i)
            a.emplace_back(double(values[i]));
        return tinygltf::Value(std::move(a));
    }

    // A part's joint as LancerEdit's importer reads it: "construct" (its kind) and the kind's values.
    static void AddJoint(const JointInfo& joint, tinygltf::Value::Object& extras) {
        const char* kind = JointKindName(joint.kind);
        // A kind without a name writes neither "construct" nor values, so the part's extras may
        // stay empty.
        if (!kind) return;
        extras["construct"] = tinygltf::Value(std::string(kind));
        // A property with one value is written as a plain number and one with several as an array.
        for (const auto& [key, values] : JointProperties(joint))
            extras[key] = values.size() == 1 ? tinygltf::Value(double(values[0]))
                                             : Floats(values.data(), int(values.size()));
    }

    // Not clamped, unlike the factors of the material: a stored 1.5 stays 1.5 here while the base
    // colour gets 1.
    static tinygltf::Value Colour(const float c[4]) {
        tinygltf::Value::Array a;
        for (int i = 0; i < 4; ++i)
            a.emplace_back(double(c[i]));
        return tinygltf::Value(std::move(a));
    }

    void AddMaterial(const Scene& scene, const SceneMaterial& m) {
        tinygltf::Material g;
        g.name = fw::AsUtf8(m.name);
        g.pbrMetallicRoughness.baseColorFactor = {SrgbToLinear(Clamp01(m.diffuse[0])),
                                                  SrgbToLinear(Clamp01(m.diffuse[1])),
                                                  SrgbToLinear(Clamp01(m.diffuse[2])), Clamp01(m.opacity)};
        g.pbrMetallicRoughness.metallicFactor = 0;
        g.pbrMetallicRoughness.roughnessFactor = 1;
        if (m.diffuseTexture >= 0) g.pbrMetallicRoughness.baseColorTexture.index = m.diffuseTexture;
        // The emissive colour as stored: LancerEdit's importer takes emissiveFactor for the file's Ec as it
        // is (baseColorFactor it converts back to sRGB).
        g.emissiveFactor = {Clamp01(m.emissiveFactor[0]), Clamp01(m.emissiveFactor[1]),
                            Clamp01(m.emissiveFactor[2])};
        if (m.emissiveTexture >= 0) g.emissiveTexture.index = m.emissiveTexture;
        if (m.blend) g.alphaMode = "BLEND";
        g.doubleSided = m.doubleSided;
        // The game's colours and type as stored, which the metallic-roughness model has no place for.
        tinygltf::Value::Object extras;
        if (!m.type.empty()) extras["type"] = tinygltf::Value(fw::AsUtf8(m.type));
        if (m.placeholder) {
            // Only its id is known: the id's text, for a writer to keep the id itself.
            extras["placeholder"] = tinygltf::Value(true);
            char id[16];
            std::snprintf(id, sizeof id, "0x%08X", unsigned(m.id));
            extras["id"] = tinygltf::Value(std::string(id));
        }
        extras["ambient"] = Colour(m.ambient);
        extras["diffuse"] = Colour(m.diffuse);
        extras["specular"] = Colour(m.specular);
        extras["emissive"] = Colour(m.emissive);
        extras["opacity"] = tinygltf::Value(double(m.opacity));
        // The textures' names in the game's library, which the images' names do not keep (see gltf_writer.h).
        const struct {
            const char* key;
            int texture;
        } named[] = {{"Dt_name", m.diffuseTexture}, {"Et_name", m.emissiveTexture}};
        for (const auto& n : named)
            if (n.texture >= 0 && size_t(n.texture) < scene.textures.size() &&
                !scene.textures[size_t(n.texture)].libraryName.empty())
                extras[n.key] = tinygltf::Value(fw::AsUtf8(scene.textures[size_t(n.texture)].libraryName));
        g.extras = tinygltf::Value(std::move(extras));
        m_model.materials.push_back(std::move(g));
    }

    void AddTexture(const SceneTexture& t) {
        // One sampler serves all textures as index 0. It is made with the first texture, so that a
        // model without textures has no sampler.
        if (m_model.samplers.empty()) {
            tinygltf::Sampler s;
            s.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
            s.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
            m_model.samplers.push_back(s);
        }
        tinygltf::Image image;
        image.name = fw::AsUtf8(t.name.empty() ? t.fileName : t.name);
        if (m_binary) {
            // The PNG bytes go in still compressed. Target 0 because image data is neither
            // vertices nor indices, and the MIME type is required since a view has no file name to
            // tell the format.
            image.bufferView = AddView(t.image->png.data(), t.image->png.size(), 0);
            image.mimeType = "image/png";
        } else {
            // The name goes into the JSON as a URI, so a space or a non-ASCII byte has to be
            // escaped; "hull a.png" becomes "hull%20a.png".
            image.uri = UriFromFileName(t.fileName);
        }
        m_model.images.push_back(std::move(image));
        tinygltf::Texture texture;
        // Image and texture are added in pairs, so both have the index of the scene's texture,
        // which the materials use.
        texture.source = int(m_model.images.size()) - 1;
        texture.sampler = 0;
        m_model.textures.push_back(texture);
    }

    bool m_binary;
    tinygltf::Model m_model;
};

// The output's file name without its extension: the .bin file is named after it, whatever its characters
// (its URI escapes them).
std::string FileStem(const std::string& path) {
    std::string name = fw::FileNamePart(path);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
    return name.empty() ? std::string("model") : name;
}

} // namespace

std::string UriFromFileName(const std::string& name) {
    static const char* kHex = "0123456789ABCDEF";
    std::string uri;
    // Works on unsigned bytes: a negative char would break both isalnum and the table index below.
    // A UTF-8 letter of two bytes becomes two escapes, C3 A9 giving "%C3%A9".
    for (unsigned char c : name) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += char(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

std::vector<float> AbsoluteChannelValues(const SceneNode& node, const SceneChannel& channel) {
    double t[3], r[4], s[3];
    DecomposeMatrix(node.matrix, t, r, s);
    std::vector<float> out;
    const bool rotation = channel.path == SceneChannel::Path::Rotation;
    const size_t width = rotation ? 4 : 3;
    for (size_t k = 0; k + width <= channel.values.size(); k += width) {
        const float* v = channel.values.data() + k;
        if (rotation) {
            // key * rest (Hamilton product of x, y, z, w quaternions): the key turns about the parent's axes
            const double x = v[3] * r[0] + r[3] * v[0] + v[1] * r[2] - v[2] * r[1];
            const double y = v[3] * r[1] + r[3] * v[1] + v[2] * r[0] - v[0] * r[2];
            const double z = v[3] * r[2] + r[3] * v[2] + v[0] * r[1] - v[1] * r[0];
            const double w = v[3] * r[3] - v[0] * r[0] - v[1] * r[1] - v[2] * r[2];
            const double n = std::sqrt(x * x + y * y + z * z + w * w);
            const double d = n > 1e-12 ? n : 1;
            out.insert(out.end(), {float(x / d), float(y / d), float(z / d), float(w / d)});
        } else {
            // rest translation plus the key, both in the parent's frame
            for (int row = 0; row < 3; ++row)
                out.push_back(float(t[row] + v[row]));
        }
    }
    return out;
}

// Takes the scale from the column lengths, puts a mirroring into the x scale, straightens the
// columns into a pure rotation and turns that into a quaternion.
void DecomposeMatrix(const float m[16], double t[3], double q[4], double s[3]) {
    for (int i = 0; i < 3; ++i)
        t[i] = m[i * 4 + 3];
    double c[3][3]; // columns of the upper 3 x 3
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            c[j][i] = m[i * 4 + j];
    auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    for (int j = 0; j < 3; ++j)
        s[j] = std::sqrt(dot(c[j], c[j]));
    // The cross product of the second and third columns; its dot product with the first is the
    // determinant, whose sign tells a mirrored matrix from a plain one.
    const double cross[3] = {c[1][1] * c[2][2] - c[1][2] * c[2][1], c[1][2] * c[2][0] - c[1][0] * c[2][2],
                             c[1][0] * c[2][1] - c[1][1] * c[2][0]};
    // The identity is set first so that the early returns below leave a valid rotation;
    // translation and scale are already filled in by then.
    q[0] = q[1] = q[2] = 0;
    q[3] = 1;
    if (s[0] < 1e-12 || s[1] < 1e-12 || s[2] < 1e-12) return; // no rotation can be told apart
    // A quaternion cannot mirror, so the sign goes to x whichever axis was flipped. Flipping y
    // alone gives scale (-1, 1, 1) with a half turn about z, and their product is the same matrix.
    if (dot(c[0], cross) < 0) s[0] = -s[0];
    // Rotation columns, made orthonormal (Gram-Schmidt) against rounding in the file's rotations.
    double r[3][3];
    for (int i = 0; i < 3; ++i)
        r[0][i] = c[0][i] / s[0];
    // Takes away the part of the second column that lies along the first axis, leaving the part at
    // a right angle to it.
    double d = dot(c[1], r[0]);
    for (int i = 0; i < 3; ++i)
        r[1][i] = c[1][i] - d * r[0][i];
    const double l1 = std::sqrt(dot(r[1], r[1]));
    // The second column runs along the first, so no second axis can be found and the rotation
    // stays the identity.
    if (l1 < 1e-12) return;
    for (int i = 0; i < 3; ++i)
        r[1][i] /= l1;
    // The third axis is the cross product of the other two, which makes the set right-handed. The
    // matrix's third column counts only through its length and the determinant's sign.
    r[2][0] = r[0][1] * r[1][2] - r[0][2] * r[1][1];
    r[2][1] = r[0][2] * r[1][0] - r[0][0] * r[1][2];
    r[2][2] = r[0][0] * r[1][1] - r[0][1] * r[1][0];
    // R[row][col] = r[col][row]
    auto R = [&](int row, int col) { return r[col][row]; };
    // The four cases each compute first the quaternion component that is large enough to divide
    // by; dividing by one near zero would magnify rounding. The identity has trace 3, so k = 0.25
    // and w = 1.
    const double trace = R(0, 0) + R(1, 1) + R(2, 2);
    double x, y, z, w;
    if (trace > 0) {
        const double k = 0.5 / std::sqrt(trace + 1.0);
        w = 0.25 / k;
        x = (R(2, 1) - R(1, 2)) * k;
        y = (R(0, 2) - R(2, 0)) * k;
        z = (R(1, 0) - R(0, 1)) * k;
    } else if (R(0, 0) > R(1, 1) && R(0, 0) > R(2, 2)) {
        // Here k is four times x. A half turn about x has the diagonal 1, -1, -1 and so a trace of
        // -1: k = 4, x = 1 and w = 0. The two cases below do the same for y and z.
        const double k = 2.0 * std::sqrt(1.0 + R(0, 0) - R(1, 1) - R(2, 2));
        w = (R(2, 1) - R(1, 2)) / k;
        x = 0.25 * k;
        y = (R(0, 1) + R(1, 0)) / k;
        z = (R(0, 2) + R(2, 0)) / k;
    } else if (R(1, 1) > R(2, 2)) {
        const double k = 2.0 * std::sqrt(1.0 + R(1, 1) - R(0, 0) - R(2, 2));
        w = (R(0, 2) - R(2, 0)) / k;
        x = (R(0, 1) + R(1, 0)) / k;
        y = 0.25 * k;
        z = (R(1, 2) + R(2, 1)) / k;
    } else {
        const double k = 2.0 * std::sqrt(1.0 + R(2, 2) - R(0, 0) - R(1, 1));
        w = (R(1, 0) - R(0, 1)) / k;
        x = (R(0, 2) + R(2, 0)) / k;
        y = (R(1, 2) + R(2, 1)) / k;
        z = 0.25 * k;
    }
    const double length = std::sqrt(x * x + y * y + z * z + w * w);
    // q and -q are the same rotation; the form whose w is not negative is kept. The change of sign
    // does not affect the length taken above.
    if (w < 0) x = -x, y = -y, z = -z, w = -w;
    q[0] = x / length;
    q[1] = y / length;
    q[2] = z / length;
    q[3] = w / length;
    // Values within rounding of the identity are written as the identity.
    if (std::fabs(q[0]) < 1e-7 && std::fabs(q[1]) < 1e-7 && std::fabs(q[2]) < 1e-7)
        q[0] = q[1] = q[2] = 0, q[3] = 1;
    // Lets AddNode leave the scale out where only rounding separates it from 1. A mirrored scale
    // of -1 is far from 1 and stays.
    for (int j = 0; j < 3; ++j)
        if (std::fabs(s[j] - 1) < 1e-7) s[j] = 1;
}

tinygltf::Model GltfModel(const Scene& scene, const std::string& binName, bool binary) {
    return GltfBuilder(binary).Build(scene, binName);
}

std::vector<std::string> WriteGltf(const Scene& scene, const std::string& path, bool binary) {
    const std::string binName = FileStem(path) + ".bin", binUri = UriFromFileName(binName);
    tinygltf::Model model = GltfModel(scene, binUri, binary);
    std::vector<std::string> written;
    if (binary) {
        // The JSON straight from the model (tinygltf's text, without its JSON tree), the buffer written from
        // where it lies.
        const std::vector<unsigned char> none;
        WriteGlbFile(path, GlbJson(model), model.buffers.empty() ? none : model.buffers[0].data);
        written.push_back(path);
        return written;
    }
    // tinygltf's text of everything but the buffer (which it would embed as base64 in a stream), the buffer's
    // entry added; both files written whole by our writer, which gives them the usual permissions.
    std::vector<tinygltf::Buffer> buffers;
    buffers.swap(model.buffers);
    tinygltf::TinyGLTF writer;
    writer.SetImageWriter(nullptr, nullptr); // images are the caller's files
    std::ostringstream text;
    if (!writer.WriteGltfSceneToStream(&model, text, false, false))
        throw CFileException("cannot write glTF", path);
    nlohmann::json json = nlohmann::json::parse(text.str());
    if (!buffers.empty())
        json["buffers"] = nlohmann::json::array({{{"byteLength", buffers[0].data.size()}, {"uri", binUri}}});
    const std::string gltf = json.dump(2) + "\n";

    const std::string folder = fw::ParentFolder(path);
    if (!buffers.empty()) {
        const std::vector<unsigned char>& bin = buffers[0].data;
        const std::string binPath = fw::JoinPath(folder, binName);
        WriteFileReplacing(binPath, bin.data(), bin.size());
        written.push_back(binPath);
    }
    WriteFileReplacing(path, gltf.data(), gltf.size());
    written.insert(written.begin(), path);
    return written;
}

} // namespace conv
