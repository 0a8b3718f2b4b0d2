// glTF read back into the converter's Scene (either build): every real model's .glb and .gltf give the
// scene they were written from; Blender's export of them keeps the model (native, where Blender is
// installed); damaged files fail with a clear error; files of another layout get what to change.
#include "convert/gltf_reader.h"
#include "convert/gltf_writer.h"
#include "convert/model_converter.h"
#include "convert/texture_keep.h"
#include "fw/paths.h"
#include "model/records.h"
#include "tests/support/test_paths.h"
#include "utf/node_path.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// ---- Scenes compared ----

class Differences {
  public:
    // Keeps the text of the first 12 differences but counts them all, so a scene that comes back
    // quite wrong gives a short failure message that still tells how much is wrong.
    void Add(const std::string& what) {
        if (m_list.size() < 12) m_list.push_back(what);
        ++m_count;
    }
    // Goes by the count, which grows with each Add, and not by the list, which stops growing at
    // 12.
    bool empty() const { return m_count == 0; }
    std::string Text() const {
        std::string s = std::to_string(m_count) + " differences:";
        for (const std::string& d : m_list)
            s += "\n  " + d;
        return s;
    }

  private:
    std::vector<std::string> m_list;
    size_t m_count = 0;
};

// The allowed distance is relative to the larger magnitude, with a floor of 1, so values below 1
// are compared absolutely. With the default 1e-6, 1000 and 1000.0005 are near (0.0005 against
// about 0.001), and 0.001 and 0.0010005 are too (0.0000005 against 0.000001). A NaN on either side
// makes the comparison false and so counts as a difference, even against another NaN.
bool NearFloat(double a, double b, double relative = 1e-6) {
    return std::fabs(a - b) <= relative * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// Nine significant digits are enough to tell any two different floats apart, so a reported pair
// does not print as the same number twice.
std::string Num(double v) {
    std::ostringstream o;
    o.precision(9);
    o << v;
    return o.str();
}

// Exact comparison, for names, flags, indices and whole byte vectors. The message leaves the
// values out, since T may be a vector or an enum that has no text form.
template <typename T>
void Same(Differences& d, const std::string& what, const T& a, const T& b) {
    if (!(a == b)) d.Add(what + " differs");
}

// Both arrays must hold at least n values. The first value out of tolerance is reported with its
// index and ends the comparison, so one shifted array costs one entry of the list and not
// thousands.
void SameFloats(Differences& d, const std::string& what, const float* a, const float* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (!NearFloat(a[i], b[i])) {
            d.Add(what + "[" + std::to_string(i) + "]: " + Num(a[i]) + " written, " + Num(b[i]) + " read");
            return;
        }
}

// The sizes are compared first because the pointer version reads a.size() values from both sides.
void SameFloats(Differences& d, const std::string& what, const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) {
        d.Add(what + ": " + std::to_string(a.size()) + " values written, " + std::to_string(b.size()) + " read");
        return;
    }
    SameFloats(d, what, a.data(), b.data(), a.size());
}

// Geometry is compared within the float tolerance, while colours and indices are integers and must
// match exactly. The order of vertices and indices counts too: a mesh with the same triangles in
// another order differs here, unlike in Shapes further down.
void CompareMesh(Differences& d, const std::string& what, const conv::SceneMesh& a, const conv::SceneMesh& b) {
    Same(d, what + " name", a.name, b.name);
    Same(d, what + " primitive", a.primitive, b.primitive);
    Same(d, what + " material", a.material, b.material);
    Same(d, what + " hasNormals", a.hasNormals, b.hasNormals);
    Same(d, what + " hasUVs", a.hasUVs, b.hasUVs);
    Same(d, what + " hasUV2", a.hasUV2, b.hasUV2);
    Same(d, what + " hasColors", a.hasColors, b.hasColors);
    SameFloats(d, what + " positions", a.positions, b.positions);
    SameFloats(d, what + " normals", a.normals, b.normals);
    SameFloats(d, what + " uvs", a.uvs, b.uvs);
    SameFloats(d, what + " uvs2", a.uvs2, b.uvs2);
    Same(d, what + " colors", a.colors, b.colors);
    Same(d, what + " indices", a.indices, b.indices);
}

// Nodes, materials, textures and animations are paired by their index, so the reader has to keep
// the writer's order as well as the content. The first scene is the written one and the second the
// one read, which fixes the wording of the messages.
Differences CompareScenes(const conv::Scene& a, const conv::Scene& b) {
    Differences d;
    if (a.nodes.size() != b.nodes.size())
        d.Add(std::to_string(a.nodes.size()) + " nodes written, " + std::to_string(b.nodes.size()) + " read");
    // After a count mismatch the common part is still compared, which shows where the lists begin
    // to drift apart.
    for (size_t i = 0; i < std::min(a.nodes.size(), b.nodes.size()); ++i) {
        const conv::SceneNode &x = a.nodes[i], &y = b.nodes[i];
        const std::string what = "node " + std::to_string(i) + " (" + x.name + ")";
        Same(d, what + " name", x.name, y.name);
        Same(d, what + " parent", x.parent, y.parent);
        Same(d, what + " children", x.children, y.children);
        SameFloats(d, what + " matrix", x.matrix, y.matrix, 16);
        Same(d, what + " isPart", x.isPart, y.isPart);
        Same(d, what + " joint kind", int(x.joint.kind), int(y.joint.kind));
        SameFloats(d, what + " joint offset", x.joint.offset, y.joint.offset, 3);
        SameFloats(d, what + " joint axis", x.joint.axis, y.joint.axis, 3);
        SameFloats(d, what + " joint limits", x.joint.limits, y.joint.limits, 6);
        Same(d, what + " isHardpoint", x.isHardpoint, y.isHardpoint);
        Same(d, what + " revolute", x.hardpoint.revolute, y.hardpoint.revolute);
        // Single floats go through the array version as arrays of one value, to get the same
        // tolerance and message.
        SameFloats(d, what + " hardpoint min", &x.hardpoint.min, &y.hardpoint.min, 1);
        SameFloats(d, what + " hardpoint max", &x.hardpoint.max, &y.hardpoint.max, 1);
        SameFloats(d, what + " hardpoint axis", x.hardpoint.axis, y.hardpoint.axis, 3);
        Same(d, what + " isHull", x.isHull, y.isHull);
        Same(d, what + " surface", x.surface, y.surface);
        Same(d, what + " surface index", x.surfaceIndex, y.surfaceIndex);
        if (x.meshes.size() != y.meshes.size()) {
            d.Add(what + ": " + std::to_string(x.meshes.size()) + " meshes written, " +
                  std::to_string(y.meshes.size()) + " read");
            // The meshes come last in the loop body, so this skips nothing but their comparison;
            // the node's other fields are already done.
            continue;
        }
        // Each side's mesh numbers are looked up in its own scene, so the two scenes may number
        // their mesh lists differently as long as the nodes lead to equal meshes.
        for (size_t k = 0; k < x.meshes.size(); ++k)
            CompareMesh(d, what + " mesh " + std::to_string(k), a.meshes[size_t(x.meshes[k])],
                        b.meshes[size_t(y.meshes[k])]);
    }
    if (a.materials.size() != b.materials.size())
        d.Add(std::to_string(a.materials.size()) + " materials written, " + std::to_string(b.materials.size()) +
              " read");
    for (size_t i = 0; i < std::min(a.materials.size(), b.materials.size()); ++i) {
        const conv::SceneMaterial &x = a.materials[i], &y = b.materials[i];
        const std::string what = "material " + x.name;
        Same(d, what + " name", x.name, y.name);
        Same(d, what + " type", x.type, y.type);
        Same(d, what + " id", x.id, y.id);
        Same(d, what + " placeholder", x.placeholder, y.placeholder);
        SameFloats(d, what + " ambient", x.ambient, y.ambient, 4);
        SameFloats(d, what + " diffuse", x.diffuse, y.diffuse, 4);
        SameFloats(d, what + " specular", x.specular, y.specular, 4);
        SameFloats(d, what + " emissive", x.emissive, y.emissive, 4);
        SameFloats(d, what + " opacity", &x.opacity, &y.opacity, 1);
        SameFloats(d, what + " shininess", &x.shininess, &y.shininess, 1);
        Same(d, what + " doubleSided", x.doubleSided, y.doubleSided);
        Same(d, what + " blend", x.blend, y.blend);
        Same(d, what + " diffuse texture", x.diffuseTexture, y.diffuseTexture);
        Same(d, what + " emissive texture", x.emissiveTexture, y.emissiveTexture);
        SameFloats(d, what + " emissive factor", x.emissiveFactor, y.emissiveFactor, 3);
    }
    if (a.textures.size() != b.textures.size())
        d.Add(std::to_string(a.textures.size()) + " textures written, " + std::to_string(b.textures.size()) +
              " read");
    for (size_t i = 0; i < std::min(a.textures.size(), b.textures.size()); ++i) {
        const conv::SceneTexture &x = a.textures[i], &y = b.textures[i];
        const std::string what = "texture " + x.fileName;
        Same(d, what + " file name", x.fileName, y.fileName);
        Same(d, what + " name", x.name, y.name);
        // A missing or failed image on the read side is reported and the rest of the texture
        // passed over, because the lines below dereference it. The written side is taken to have
        // an image for each of its textures.
        if (!y.image || !y.image->ok) {
            d.Add(what + ": no image read");
            continue;
        }
        Same(d, what + " PNG bytes", x.image->png, y.image->png);
        Same(d, what + " width", x.image->width, y.image->width);
        Same(d, what + " height", x.image->height, y.image->height);
        Same(d, what + " content tag", x.image->contentTag, y.image->contentTag);
    }
    if (a.animations.size() != b.animations.size())
        d.Add(std::to_string(a.animations.size()) + " animations written, " +
              std::to_string(b.animations.size()) + " read");
    for (size_t i = 0; i < std::min(a.animations.size(), b.animations.size()); ++i) {
        const conv::SceneAnimation &x = a.animations[i], &y = b.animations[i];
        const std::string what = "animation " + x.name;
        Same(d, what + " name", x.name, y.name);
        if (x.channels.size() != y.channels.size()) {
            d.Add(what + ": channel counts differ");
            // Channels are paired by index, so unequal counts leave nothing sensible to compare in
            // this animation.
            continue;
        }
        for (size_t c = 0; c < x.channels.size(); ++c) {
            const std::string channel = what + " channel " + std::to_string(c);
            Same(d, channel + " node", x.channels[c].node, y.channels[c].node);
            Same(d, channel + " path", x.channels[c].path, y.channels[c].path);
            Same(d, channel + " game type", x.channels[c].gameType, y.channels[c].gameType);
            Same(d, channel + " interval", x.channels[c].interval, y.channels[c].interval);
            SameFloats(d, channel + " times", x.channels[c].times, y.channels[c].times);
            // Rotations have no rest value added and take the plain comparison. Lists of unequal
            // length go the same way, since SameFloats reports the two sizes and the loop below
            // needs them equal.
            if (x.channels[c].path == conv::SceneChannel::Path::Rotation ||
                x.channels[c].values.size() != y.channels[c].values.size()) {
                SameFloats(d, channel + " values", x.channels[c].values, y.channels[c].values);
                continue;
            }
            // glTF holds a key's translation added to the rest translation, in single precision: the key
            // comes back within the precision of that sum.
            const conv::SceneNode& node = a.nodes[size_t(x.channels[c].node)];
            for (size_t k = 0; k < x.channels[c].values.size(); ++k) {
                // Values come three to a key, so k % 3 is the axis. The matrix is stored by rows
                // with the translation in elements 3, 7 and 11: value 4 is the y of the second
                // key, and its rest is element 7.
                const double rest = node.matrix[(k % 3) * 4 + 3], v = x.channels[c].values[k];
                // The tolerance grows with the size of the sum. For a rest of 1000 and a key of
                // 0.5 the relative part is about 0.001, so a difference of 0.0005 passes although
                // it would fail the default tolerance.
                if (!NearFloat(v, y.channels[c].values[k] , 1e-6 * std::max(1.0, std::fabs(rest) + std::fabs(v)))) {
                    d.Add(channel + " values[" + std::to_string(k) + "]: " + Num(v) + " written, " +
                          Num(y.channels[c].values[k]) + " read");
                    // One entry for the channel is enough; the following keys are likely to differ
                    // in the same way.
                    break;
                }
            }
        }
    }
    return d;
}

std::vector<std::string> RealModels() {
    return testpaths::AllRealFiles(testpaths::RealFileKind::Model);
}

// Both passes of ConvertForReading take their options from here. If they differed, the scene kept
// for comparison would no longer be the one the file was written from.
conv::ConvertOptions RoundTripOptions(conv::Format format) {
    conv::ConvertOptions o;
    o.format = format;
    o.allLevels = true;
    o.load.hulls = true;
    return o;
}

// The scene the converter writes of the model, and the file it writes (in `folder`).
bool ConvertForReading(const std::string& model, const std::string& output, conv::Scene& scene,
                       std::string& error) {
    // The format follows from the extension of `output`, so the caller picks .glb or .gltf by the
    // file name alone.
    conv::Format format;
    conv::FormatFromExtension(output, format);
    {
        // The model goes through the converter twice: here to get hold of the scene in memory, and
        // below to write the file. This run ends with its block, so the second conversion starts
        // with a run of its own and shares no state with the first.
        conv::ConversionRun run(RoundTripOptions(format));
        const conv::ModelResult built = conv::BuildModelScene(model, fw::ParentFolder(output), run, scene);
        if (built.status != conv::ModelStatus::Converted) {
            error = built.message;
            return false;
        }
    }
    conv::ConversionRun run(RoundTripOptions(format));
    const conv::ModelResult written = conv::ConvertModel(model, output, run);
    // The message is handed back whatever the outcome; callers print it when the result is false.
    error = written.message;
    return written.status == conv::ModelStatus::Converted;
}

TEST(GltfReadRealModels, GlbAndGltfGiveTheSceneTheyWereWrittenFrom) {
    SKIP_WITHOUT_REALDATA();
    const std::vector<std::string> models = RealModels();
    // Without this an empty list of models would let the test pass with nothing compared.
    ASSERT_FALSE(models.empty());
    for (const char* extension : {".glb", ".gltf"}) {
        for (const std::string& model : models) {
            SCOPED_TRACE(model + " as " + extension);
            // A new folder for each model and format, so files of one conversion cannot stand in
            // for those of the next.
            testpaths::ScratchFolder folder;
            const std::string output = folder / (fw::FileNamePart(model) + extension);
            conv::Scene written;
            std::string error;
            ASSERT_TRUE(ConvertForReading(model, output, written, error)) << error;
            conv::Scene read;
            std::vector<std::string> warnings;
            const conv::GltfReadResult r = conv::ReadGltfScene(output, read, warnings);
            ASSERT_TRUE(r.ok()) << r.message;
            // warnings[0] is evaluated when the expectation fails, and then the list has at least
            // one entry.
            EXPECT_TRUE(warnings.empty()) << warnings[0];
            const Differences d = CompareScenes(written, read);
            EXPECT_TRUE(d.empty()) << d.Text();
            // The texture files' own bytes, kept in their PNG, come back with them.
            for (const conv::SceneTexture& t : read.textures) {
                // This looks inside the PNG bytes, which CompareScenes has compared as a whole:
                // equal PNGs do not by themselves show that the texture file kept in them can be
                // taken out again.
                conv::KeptTexture kept;
                std::string why;
                EXPECT_TRUE(conv::ReadKeptTexture(t.image->png.data(), t.image->png.size(), kept, why))
                    << t.fileName << ": " << why;
            }
        }
    }
}

// ---- Damaged files and files of another layout, made from a small scene ----

std::string Tag(uint32_t tag) {
    // Eight hexadecimal digits with leading zeros, so 0x1a2b gives "00001a2b".
    char text[16];
    std::snprintf(text, sizeof text, "%08x", unsigned(tag));
    return text;
}

// A root mesh of one textured triangle with a hardpoint and a part below it.
conv::Scene SmallScene() {
    // The tests below edit the written JSON by position and count on this order: node 0 is the
    // root, node 1 the hardpoint, node 2 the part, with one mesh, one material and one image.
    // Adding something in between means changing those edits and the expected messages that quote
    // the names.
    conv::Scene s;
    // Stored by rows, so the translation (2, 3, 4) stands at the end of the first three rows.
    const float moved[16] = {1, 0, 0, 2, 0, 1, 0, 3, 0, 0, 1, 4, 0, 0, 0, 1};
    s.AddNode(-1, "Root");
    const int hp = s.AddNode(0, "HpMount", moved);
    s.nodes[size_t(hp)].isHardpoint = true;
    const int part = s.AddNode(0, "Door", moved);
    s.nodes[0].isPart = s.nodes[size_t(part)].isPart = true;
    // The joint's offset, axis and limits keep their default values; the part is here to carry a
    // joint kind through the file.
    s.nodes[size_t(part)].joint.kind = kJointRev;
    conv::SceneMesh mesh;
    mesh.name = "Root";
    mesh.material = 0;
    mesh.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    mesh.hasColors = true;
    // Four bytes for each of the three vertices. All twelve values are different except for the
    // repeated 255, so swapped channels or vertices show, and both ends of the byte range are
    // covered.
    mesh.colors = {0, 128, 255, 255, 1, 2, 3, 4, 200, 100, 50, 25};
    mesh.indices = {0, 1, 2};
    s.meshes.push_back(mesh);
    s.nodes[0].meshes.push_back(0);
    conv::SceneMaterial material;
    material.name = "hull";
    material.type = "DcDt";
    // The id comes from the name, and the colour test expects the same hash back.
    material.id = NameHash("hull");
    for (float& c : material.diffuse)
        c = 0.5f;
    // The loop above also set the fourth component to 0.5; it is put back to 1 here.
    material.diffuse[3] = 1;
    // Quarters have an exact float form, which lets the tests compare some of these values with
    // plain equality.
    material.emissive[0] = 0.25f;
    material.emissiveFactor[0] = 0.25f;
    material.opacity = 0.75f;
    material.shininess = 1;
    // A texture: the mesh, stored without texture coordinates, is written with zero ones.
    material.diffuseTexture = 0;
    s.materials.push_back(material);
    auto image = std::make_shared<conv::TextureImage>();
    image->ok = true;
    image->width = 2;
    image->height = 3;
    // The PNG signature and the start of the header chunk, with width 2 and height 3 as big-endian
    // words. They have to agree with the width and height set above, because both are compared
    // after reading. There is no pixel data behind them.
    image->png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 2, 0, 0, 0, 3};
    image->contentTag = conv::PngContentTag(image->png);
    // The tag of the PNG bytes is part of the file name, so it has to be worked out after the
    // bytes are set.
    s.textures.push_back(conv::SceneTexture{"hull.dds-" + Tag(image->contentTag) + ".png", image, "hull.dds"});
    return s;
}

// A .glb taken apart into its JSON, as an editable tree, and its binary chunk. An edit that makes
// the binary chunk longer must also raise the buffer's byteLength in the JSON, since PackGlb
// writes both as they are.
struct GlbParts {
    nlohmann::json json;
    std::vector<uint8_t> bin;
};

// Goes through a real file, so the tests start from what the writer produces and not from a layout
// written out by hand. The scratch folder is gone on return; the parts are copies.
GlbParts SmallGlb() {
    testpaths::ScratchFolder folder;
    const std::string path = folder / "small.glb";
    conv::WriteGltf(SmallScene(), path, true);
    const std::vector<unsigned char> b = testpaths::ReadBytes(path);
    auto u32 = [&](size_t at) {
        // glb words are little-endian: the bytes 2C 01 00 00 give 300.
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
    };
    GlbParts g;
    // Twelve bytes of file header come first, then the JSON chunk's length at 12, its type at 16
    // and its text at 20. With 400 bytes of JSON the binary chunk's header starts at 420.
    const size_t jsonLength = u32(12), binAt = 20 + jsonLength;
    g.json = nlohmann::json::parse(std::string(b.begin() + 20, b.begin() + long(binAt)));
    // Skips the eight bytes of the chunk's own length and type. This counts on a binary chunk
    // being there, which the triangle's data and the image give.
    g.bin.assign(b.begin() + long(binAt + 8), b.begin() + long(binAt + 8 + u32(binAt)));
    return g;
}

// Takes the JSON as text, so that a case can also pack JSON that is broken or too deep to hold as
// a tree.
std::vector<uint8_t> PackGlb(const std::string& jsonText, const std::vector<uint8_t>& bin) {
    std::string json = jsonText;
    // A glb chunk must end on a four-byte boundary, and JSON is filled up with spaces: 401
    // characters become 404. This has to happen before the lengths below are worked out.
    while (json.size() % 4)
        json += ' ';
    std::vector<uint8_t> out;
    auto word = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    word(0x46546C67); // "glTF"
    word(2);
    // The total counts all headers: with 404 bytes of JSON and 100 of binary data it is 12 + 8 +
    // 404 + 8 + 100 = 532. The chunk header is left out together with an empty chunk.
    word(uint32_t(12 + 8 + json.size() + (bin.empty() ? 0 : 8 + bin.size())));
    // A chunk's length comes before its type.
    word(uint32_t(json.size()));
    word(0x4E4F534A);
    out.insert(out.end(), json.begin(), json.end());
    // Cases made of JSON alone get a file with a single chunk.
    if (!bin.empty()) {
        word(uint32_t(bin.size()));
        word(0x004E4942);
        out.insert(out.end(), bin.begin(), bin.end());
    }
    return out;
}

std::vector<uint8_t> PackGlb(const GlbParts& g) {
    return PackGlb(g.json.dump(), g.bin);
}

// Reads from memory and drops the warnings; tests that look at warnings call the reader themselves
// or use ReadEdited.
conv::GltfReadResult ReadBytes(const std::vector<uint8_t>& bytes, conv::Scene& scene) {
    std::vector<std::string> warnings;
    return conv::ReadGltfScene(bytes.data(), bytes.size(), std::string(), scene, warnings);
}

using GlbEdit = std::function<void(GlbParts&)>;

std::vector<uint8_t> Edited(const GlbEdit& edit) {
    // Each call starts from a newly written glb, so edits do not pile up from one case to the
    // next.
    GlbParts g = SmallGlb();
    edit(g);
    return PackGlb(g);
}

// The scene of the small glb after the edit; a failure (with the reader's message) when it is refused.
conv::Scene ReadEdited(const GlbEdit& edit, std::vector<std::string>* warnings = nullptr) {
    const std::vector<uint8_t> bytes = Edited(edit);
    conv::Scene scene;
    std::vector<std::string> ignored;
    const conv::GltfReadResult r =
        conv::ReadGltfScene(bytes.data(), bytes.size(), std::string(), scene, warnings ? *warnings : ignored);
    // An expectation and not an assertion, because this function returns a value. After a failure
    // the caller still gets a scene, which is why the tests assert its sizes before they index
    // into it.
    EXPECT_TRUE(r.ok()) << r.message;
    return scene;
}

// Three ways for the colours to come back: with the converter's own extras, from the standard glTF
// fields alone, and from another component type for the vertex colours.
TEST(GltfReadSmall, ColoursComeBackAsStored) {
    const conv::Scene written = SmallScene();
    conv::Scene read;
    const conv::GltfReadResult r = ReadBytes(PackGlb(SmallGlb()), read);
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(read.meshes.size(), 1u);
    EXPECT_EQ(read.meshes[0].colors, written.meshes[0].colors);
    ASSERT_EQ(read.materials.size(), 1u);
    // Exact equality holds because the stored value is read; the version without extras below goes
    // through a conversion to linear and back, and so gets a tolerance.
    EXPECT_EQ(read.materials[0].diffuse[0], 0.5f);
    EXPECT_EQ(read.materials[0].id, NameHash("hull"));

    // Without the extras: the diffuse colour from baseColorFactor made sRGB again, the emissive colour and
    // opacity as glTF holds them.
    const conv::Scene plain = ReadEdited([](GlbParts& g) { g.json["materials"][0].erase("extras"); });
    ASSERT_EQ(plain.materials.size(), 1u);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(plain.materials[0].diffuse[k], 0.5f, 1e-6) << k;
    EXPECT_NEAR(plain.materials[0].opacity, 0.75f, 1e-6);
    EXPECT_EQ(plain.materials[0].emissive[0], 0.25f);
    // The standard material fields used here have no place for the type, so it comes back empty
    // and is not made up.
    EXPECT_TRUE(plain.materials[0].type.empty());

    // Colours Blender writes as normalized 16-bit integers read as their linear values.
    const conv::Scene shorts = ReadEdited([](GlbParts& u) {
        const int colour = u.json["meshes"][0]["primitives"][0]["attributes"]["COLOR_0"];
        nlohmann::json& accessor = u.json["accessors"][size_t(colour)];
        // A missing byteOffset means 0 in glTF. The position is that of the buffer view, so the
        // colour accessor is taken to start at the beginning of its view.
        const size_t at =
            u.json["bufferViews"][accessor["bufferView"].get<size_t>()].value("byteOffset", size_t(0));
        // Twelve values are three vertices of four components. The conversion runs in place from
        // the front: value i is read from bytes 4i to 4i+3 and written to 2i and 2i+1, so a float
        // that is still to be read is not overwritten.
        for (size_t i = 0; i < 12; ++i) {
            float f;
            std::memcpy(&f, u.bin.data() + at + 4 * i, 4);
            // 1.0 becomes 65535 and 0.5 becomes 32768, stored below with the low byte first.
            const uint16_t v = uint16_t(std::lround(f * 65535.0));
            u.bin[at + 2 * i] = uint8_t(v);
            u.bin[at + 2 * i + 1] = uint8_t(v >> 8);
        }
        // The accessor has to describe the rewritten bytes: unsigned 16-bit integers, normalized
        // so that 65535 stands for 1.0. The count stays the same and the rest of the view is left
        // unused.
        accessor["componentType"] = 5123;
        accessor["normalized"] = true;
    });
    ASSERT_EQ(shorts.meshes.size(), 1u);
    // Sixteen bits leave enough precision for the 8-bit colours to come back exactly.
    EXPECT_EQ(shorts.meshes[0].colors, written.meshes[0].colors);
}

TEST(GltfReadSmall, BlenderStyleNodesReadAsTheLayout) {
    // Flags as numbers (as Blender exports custom properties), a matrix instead of TRS.
    const GlbEdit blenderNodes = [](GlbParts& g) {
        nlohmann::json& hp = g.json["nodes"][1];
        hp["extras"]["hardpoint"] = 1;
        // glTF lets a node have a matrix or separate translation, rotation and scale, but not
        // both, so the translation must go before the matrix is set.
        hp.erase("translation");
        // glTF matrices are stored by columns, so the translation (2, 3, 4) is in elements 12 to
        // 14. It is the same placement as the row-ordered `moved` of the small scene.
        hp["matrix"] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 3, 4, 1};
    };
    const conv::Scene read = ReadEdited(blenderNodes);
    ASSERT_EQ(read.meshes.size(), 1u);
    const conv::Scene written = SmallScene();
    // The whole scene is compared, so the numeric flag and the matrix have to give the same
    // hardpoint in the same place as the original form, with nothing else disturbed.
    const Differences d = CompareScenes(written, read);
    EXPECT_TRUE(d.empty()) << d.Text();
    // The material has a texture, so the file has texture coordinates, but they were filled in by
    // the writer. The mesh must come back as one without them.
    EXPECT_FALSE(read.meshes[0].hasUVs);

    // A linked duplicate (a second node of the same mesh) shares the scene's mesh.
    const conv::Scene shared = ReadEdited([](GlbParts& g) { g.json["nodes"][2]["mesh"] = 0; });
    EXPECT_EQ(shared.meshes.size(), 1u);
    ASSERT_EQ(shared.nodes.size(), 3u);
    // The part's node points to mesh 0 like the root does; a second copy in the scene's list would
    // fail the count above.
    EXPECT_EQ(shared.nodes[2].meshes, std::vector<int>{0});

    // A wire without its lines (Blender's export without loose edges): an empty node, not a part.
    std::vector<std::string> warnings;
    // Node 2 has no mesh in the small scene, so giving it a wire's name is enough to make a wire
    // without lines.
    const conv::Scene wireless = ReadEdited(
        [&](GlbParts& g) {
            blenderNodes(g);
            g.json["nodes"][2]["name"] = "Root$wire";
        },
        &warnings);
    ASSERT_EQ(wireless.nodes.size(), 3u);
    EXPECT_FALSE(wireless.nodes[2].isPart);
    ASSERT_EQ(warnings.size(), 1u);
    // The one warning has to name the export setting that would have kept the lines.
    EXPECT_NE(warnings[0].find("Loose Edges"), std::string::npos) << warnings[0];
}

// A part's record of the game's surface as its extras give it: base64 text (Blender keeps it as a string
// property); text of other characters or lengths is passed over with a warning, and an index without a
// record is none.
TEST(GltfReadSmall, SurfaceRecordsFromTheirText) {
    // The two properties are JSON values and not a string and an int, since a case may give the
    // index as text.
    struct Case {
        nlohmann::json surface, index;
        std::vector<uint8_t> bytes;
        int surfaceIndex;
        bool warned;
    };
    // The third to last group of columns is the expected result: the bytes, the index (-1 for
    // none) and whether there is a warning. In the last two cases the record itself is good, so it
    // is kept without a warning, while the negative index and the index given as text both count
    // as none.
    const std::vector<Case> cases = {
        {"", 3, {}, -1, false},
        {"AAEC/w==", 2, {0, 1, 2, 255}, 2, false},
        {"+/9h", 0, {0xFB, 0xFF, 0x61}, 0, false},
        {"AAE", 1, {}, -1, true},       // a length base64 does not give
        {"AA=A", 1, {}, -1, true},      // padding inside
        {"AA\xC3\xA9", 1, {}, -1, true}, // another character
        {"AAEC/w==", -4, {0, 1, 2, 255}, -1, false},
        {"AAEC/w==", "2", {0, 1, 2, 255}, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.surface.dump() + " " + c.index.dump());
        GlbParts g = SmallGlb();
        // Set on node 0, the root, which is a part in the small scene.
        g.json["nodes"][0]["extras"]["surface"] = c.surface;
        g.json["nodes"][0]["extras"]["surface_index"] = c.index;
        conv::Scene read;
        std::vector<std::string> warnings;
        const std::vector<uint8_t> bytes = PackGlb(g);
        // The file as a whole is accepted in all cases, also where the record's text is passed
        // over.
        ASSERT_TRUE(conv::ReadGltfScene(bytes.data(), bytes.size(), std::string(), read, warnings).ok());
        EXPECT_EQ(read.nodes[0].surface, c.bytes);
        EXPECT_EQ(read.nodes[0].surfaceIndex, c.surfaceIndex);
        EXPECT_EQ(warnings.size(), c.warned ? 1u : 0u);
    }
}

// A file the reader must refuse. `make` is a function, so the bytes are built when the case is
// run, and `message` has to appear somewhere in the reader's message, which may say more.
struct BadCase {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
    conv::GltfReadStatus status;
    const char* message; // a part of the message
};

// A case's bytes: the small glb after an edit.
std::function<std::vector<uint8_t>()> Edit(const GlbEdit& edit) {
    // The edit is captured by value: the lambdas in the tables are temporaries that are gone by
    // the time ExpectRefused calls `make`.
    return [edit] { return Edited(edit); };
}

// Each case refused with its status and a message that says why, the scene left empty.
template <size_t N> void ExpectRefused(const BadCase (&cases)[N]) {
    // The array comes in by reference, so its length is deduced and a table can grow without a
    // count to keep up to date.
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        conv::Scene scene;
        const conv::GltfReadResult r = ReadBytes(c.make(), scene);
        // Expectations throughout, so one wrong case does not hide the ones after it; the trace
        // names the case.
        EXPECT_EQ(int(r.status), int(c.status)) << r.message;
        EXPECT_NE(r.message.find(c.message), std::string::npos) << r.message;
        EXPECT_TRUE(scene.nodes.empty());
    }
}

TEST(GltfReadSmall, DamagedFilesFailClearly) {
    using S = conv::GltfReadStatus;
    // Each case breaks one thing in an otherwise good file and expects the words of the check
    // meant for it. A refusal for some other reason fails the test, as it would mean that the
    // intended check was not reached.
    const BadCase cases[] = {
        {"not glTF", [] { return std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}; }, S::Malformed, "neither"},
        {"cut glb",
         [] {
             // The header still gives the length of the whole file, which no longer fits the bytes
             // that are there.
             std::vector<uint8_t> b = PackGlb(SmallGlb());
             b.resize(b.size() / 2);
             return b;
         },
         S::Malformed, "cut short"},
        {"glb version 1",
         [] {
             std::vector<uint8_t> b = PackGlb(SmallGlb());
             // Byte 4 is the low byte of the little-endian version word after the magic, so this
             // turns version 2 into 1.
             b[4] = 1;
             return b;
         },
         S::Malformed, "version 1"},
        {"bad JSON", [] { return PackGlb("{\"asset\": {", {}); }, S::Malformed, "tinygltf"},
        {"deep nesting",
         [] {
             // The brackets are balanced and the JSON is well formed, so the depth is the reason
             // to refuse it and not the syntax.
             return PackGlb("{\"asset\":{\"version\":\"2.0\"},\"extras\":" + std::string(100000, '[') +
                                std::string(100000, ']') + "}",
                            {});
         },
         S::Malformed, "nests more than"},
        {"objects by the hundred thousand",
         [] {
             // About 600 KB of text, two or three characters for each node, which would become
             // 200000 node objects once parsed.
             std::string nodes;
             for (int i = 0; i < 200000; ++i)
                 nodes += i ? ",{}" : "{}";
             return PackGlb("{\"asset\":{\"version\":\"2.0\"},\"nodes\":[" + nodes + "]}", {});
         },
         S::Malformed, "far more than a model of its size needs"},
        {"accessor past the buffer",
         Edit([](GlbParts& g) { g.json["accessors"][0]["byteOffset"] = 1000; }), S::Malformed,
         "run past its buffer view"},
        {"huge count",
         Edit([](GlbParts& g) { g.json["accessors"][0]["count"] = 2000000000; }), S::Malformed,
         "run past its buffer view"},
        {"view past the buffer",
         Edit([](GlbParts& g) { g.json["bufferViews"][0]["byteLength"] = 1 << 30; }),
         S::Malformed, "outside its buffer"},
        {"index past the vertices",
         Edit([](GlbParts& g) {
             // Follows the primitive to its index accessor, then to the buffer view and its place
             // in the binary chunk.
             const int indices = g.json["meshes"][0]["primitives"][0]["indices"];
             const size_t view = g.json["accessors"][size_t(indices)]["bufferView"];
             const size_t at = g.json["bufferViews"][view].value("byteOffset", size_t(0));
             // Changes the low byte of the first index from 0 to 255. The stored order is
             // little-endian, so the value is 255 whatever the width of the index type.
             g.bin[at] = 0xFF;
         }),
         S::Malformed, "index 255 of 3 vertices"},
        {"image past the buffer",
         Edit([](GlbParts& g) {
             const size_t view = g.json["images"][0]["bufferView"];
             // An offset of 1 MB, far behind the end of the small buffer.
             g.json["bufferViews"][view]["byteOffset"] = 1 << 20;
         }),
         S::Malformed, "image 0: its buffer view lies outside its buffer"},
        {"images repeating one view",
         Edit([](GlbParts& g) {
             // The image's view is stretched to the end of the buffer. It still lies inside, so no
             // single image can be refused for its range; the trouble is the sum over all of them.
             const size_t view = g.json["images"][0]["bufferView"];
             g.json["bufferViews"][view]["byteLength"] =
                 g.json["buffers"][0]["byteLength"].get<size_t>() -
                 g.json["bufferViews"][view].value("byteOffset", size_t(0));
             // The original image is number 0 and the copies become 1 to 200, which is why each
             // new texture's source is i + 1.
             for (int i = 0; i < 200; ++i) {
                 g.json["images"].push_back(g.json["images"][0]);
                 g.json["textures"].push_back({{"source", i + 1}});
             }
         }),
         S::Malformed, "the images repeat the same bytes over and over"},
        {"channels repeating one accessor",
         Edit([](GlbParts& g) {
             // 320 KB of keys, read by each of 200 channels.
             const size_t at = g.bin.size(), keys = 20000;
             // The new bytes go behind the existing ones and are zero. Sixteen bytes a key leave
             // room for a time of 4 bytes and a translation of 12.
             g.bin.resize(at + keys * 16);
             // The declared length has to grow with the chunk; otherwise the new view would be
             // refused as lying outside its buffer before the repetition is looked at.
             g.json["buffers"][0]["byteLength"] = g.bin.size();
             g.json["bufferViews"].push_back({{"buffer", 0}, {"byteOffset", at}, {"byteLength", keys * 16}});
             const size_t view = g.json["bufferViews"].size() - 1;
             // The times take the first 80000 bytes of the view, and the translations start right
             // behind them and take the other 240000.
             g.json["accessors"].push_back(
                 {{"bufferView", view}, {"componentType", 5126}, {"count", keys}, {"type", "SCALAR"}});
             g.json["accessors"].push_back({{"bufferView", view},
                                            {"byteOffset", keys * 4},
                                            {"componentType", 5126},
                                            {"count", keys},
                                            {"type", "VEC3"}});
             // The two accessors were just added at the end, so the times are the second to last
             // and the translations the one after.
             const size_t times = g.json["accessors"].size() - 2;
             // Built member by member, and the one animation put in an array by json::array: braces
             // round one json value copy it under clang (CWG 1467) and make an array of it under gcc.
             nlohmann::json sampler = nlohmann::json::object();
             sampler["input"] = times;
             sampler["output"] = times + 1;
             nlohmann::json target = nlohmann::json::object();
             target["node"] = 0;
             target["path"] = "translation";
             nlohmann::json channel = nlohmann::json::object();
             channel["sampler"] = 0;
             channel["target"] = target;
             nlohmann::json a = nlohmann::json::object();
             a["name"] = "many";
             a["samplers"] = nlohmann::json::array();
             a["samplers"].push_back(sampler);
             a["channels"] = nlohmann::json::array();
             // All 200 channels use sampler 0. The file grows by 320 KB, but reading each
             // channel's keys separately would come to 64 MB.
             for (int i = 0; i < 200; ++i)
                 a["channels"].push_back(channel);
             g.json["animations"] = nlohmann::json::array({a});
         }),
         S::Malformed, "read over and over"},
        {"a node its own child", Edit([](GlbParts& g) { g.json["nodes"][1]["children"] = {1}; }),
         S::Malformed, "its own child"},
        {"a loop below the root",
         Edit([](GlbParts& g) {
             // The two nodes point to each other, and the root lets go of both. If it kept them as
             // children, each would have two parents, which is a different case further down.
             g.json["nodes"][1]["children"] = {2};
             g.json["nodes"][2]["children"] = {1};
             g.json["nodes"][0]["children"] = nlohmann::json::array();
         }),
         S::Malformed, "loop"},
        {"the root a child", Edit([](GlbParts& g) { g.json["nodes"][2]["children"] = {0}; }),
         S::Malformed, "is another node's child"},
        {"two parents", Edit([](GlbParts& g) { g.json["nodes"][2]["children"] = {1}; }),
         S::Malformed, "two parents"},
        {"a child that does not exist",
         Edit([](GlbParts& g) { g.json["nodes"][2]["children"] = {99}; }), S::Malformed,
         "does not exist"},
        {"an external buffer without a folder",
         [] {
             // The JSON names a file beside it, while bytes read from memory have no folder to
             // look in.
             return PackGlb(R"({"asset":{"version":"2.0"},"buffers":[{"uri":"x.bin","byteLength":4}]})", {});
         },
         S::Malformed, "tinygltf"},
    };
    ExpectRefused(cases);
}

TEST(GltfReadSmall, EveryCutAndFlippedByteFailsOrReads) {
    // Each prefix of the file, and the file with each byte of its JSON and binary chunks changed: read or
    // refused with a message, never a read outside the bytes (the sanitizers' builds see those).
    const std::vector<uint8_t> whole = PackGlb(SmallGlb());
    // Stops one short of the whole file, so each of these prefixes lacks at least one byte and has
    // to be refused, the empty one included.
    for (size_t size = 0; size < whole.size(); ++size) {
        const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(size));
        conv::Scene scene;
        const conv::GltfReadResult r = ReadBytes(cut, scene);
        EXPECT_FALSE(r.ok()) << size;
        EXPECT_FALSE(r.message.empty()) << size;
    }
    // Starts behind the 12 bytes of the file header, so the chunk headers are changed as well as
    // their contents.
    for (size_t at = 12; at < whole.size(); ++at) {
        // Both ends of the byte range, and a digit, which in the JSON can turn a count, offset or
        // index into another valid number and so gets past the parser.
        for (uint8_t value : {uint8_t(0), uint8_t(0xFF), uint8_t('9')}) {
            std::vector<uint8_t> changed = whole;
            // The byte already has this value, and the file would be read unchanged.
            if (changed[at] == value) continue;
            changed[at] = value;
            conv::Scene scene;
            const conv::GltfReadResult r = ReadBytes(changed, scene);
            // Either outcome will do: a changed name or colour still reads, and a refusal has to
            // come with a message.
            EXPECT_TRUE(r.ok() || !r.message.empty()) << at;
        }
    }
}

// These files are good glTF but not laid out as the converter needs. The status differs from that
// of damaged files, and the expected text includes the object's name and the advice, so changing a
// message means changing it here too.
TEST(GltfReadSmall, OtherLayoutsSayWhatToChangeInBlender) {
    using S = conv::GltfReadStatus;
    // The names in the messages are those given in SmallScene.
    const BadCase cases[] = {
        {"several roots",
         Edit([](GlbParts& g) {
             // The children are released first; otherwise nodes 1 and 2 would be roots of the
             // scene and children of node 0 at once.
             g.json["nodes"][0]["children"] = nlohmann::json::array();
             g.json["scenes"][0]["nodes"] = {0, 1, 2};
         }),
         S::NotOurs, "the scene has 3 root objects (\"Root\", \"HpMount\", \"Door\"): parent them to the root mesh"},
        {"no root mesh",
         Edit([](GlbParts& g) {
             // The small glb has nodes 0 to 2, so the new parent is node 3, and the scene then
             // starts from it.
             g.json["nodes"].push_back({{"name", "Empty"}, {"children", {0}}});
             g.json["scenes"][0]["nodes"] = {3};
         }),
         S::NotOurs, "the root object \"Empty\" is no mesh: make the model's main mesh the root"},
        {"non-uniform scale",
         Edit([](GlbParts& g) { g.json["nodes"][2]["scale"] = {1, 2, 1}; }), S::NotOurs,
         "\"Door\" has a non-uniform scale (1, 2, 1): apply its scale in Blender"},
        {"no materials",
         Edit([](GlbParts& g) {
             // The primitive's reference goes with the list, since it would otherwise point to a
             // material that does not exist.
             g.json.erase("materials");
             g.json["meshes"][0]["primitives"][0].erase("material");
         }),
         S::NotOurs, "mesh \"Root\" has no material: give it a material in Blender"},
        {"a hardpoint for root",
         Edit([](GlbParts& g) {
             g.json["nodes"][0]["extras"]["hardpoint"] = true;
         }),
         S::NotOurs, "is a hardpoint or hull"},
        {"a required extension",
         Edit([](GlbParts& g) {
             // glTF wants a required extension listed among the used ones as well.
             g.json["extensionsUsed"] = {"KHR_draco_mesh_compression"};
             g.json["extensionsRequired"] = {"KHR_draco_mesh_compression"};
         }),
         S::NotOurs, "needs glTF extension KHR_draco_mesh_compression"},
        {"no objects", Edit([](GlbParts& g) { g.json["scenes"][0]["nodes"] = nlohmann::json::array(); }),
         S::NotOurs, "the scene has no objects"},
    };
    ExpectRefused(cases);
}

} // namespace

// ---- Blender's export of the converter's .glb (native, where Blender is installed) ----
#ifndef _WIN32
namespace {

// Makes one word of the text for the shell. Inside single quotes nothing but the quote itself is
// special, and it is written by closing, adding an escaped quote and opening again: it's becomes
// 'it'\''s'.
std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs tests/blender_readback.py --export --edges over the files: each exported again as
// "<file>.blender.glb", loose edges (the wires) included.
// False with the reason where Blender is not installed or printed no result.
bool ExportWithBlender(const std::vector<std::string>& files, std::string& reason) {
    // The shell's own lookup tells whether the program can be found, without starting it.
    if (std::system("command -v blender >/dev/null 2>&1") != 0) {
        reason = "blender is not on the path";
        return false;
    }
    // Blender leaves what follows the lone -- to the script, so --export, --edges and the file
    // names arrive there. One run handles all the files, which saves starting Blender again for
    // each model.
    std::string command = "blender -b --factory-startup --python " + Quote(FL_BLENDER_SCRIPT) + " -- --export --edges";
    for (const std::string& f : files)
        command += " " + Quote(f);
    // Error output is joined to the normal output, so that the reason below can show what went
    // wrong.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        reason = "cannot run blender";
        return false;
    }
    std::string out;
    char buffer[4096];
    size_t n;
    // Reads until the pipe is at its end before closing it; a program with more output than the
    // pipe holds would otherwise block.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    // Success is judged by the script's result line in the output and not by the exit status.
    if (out.find("INSPECT ") == std::string::npos) {
        // The last 2000 characters at most, since an error usually stands at the end of a long
        // log.
        reason = "Blender printed no result: " + out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
        return false;
    }
    return true;
}

using Corner = std::array<float, 3>;
// Also holds a segment, whose third corner stays zero. The order is by material and then by corner
// positions, which is what lets two lists be sorted and compared in step.
struct Triangle {
    std::string material;
    std::array<Corner, 3> corners;
    bool operator<(const Triangle& o) const { return std::tie(material, corners) < std::tie(o.material, o.corners); }
};

// The node's triangles (corners by position, each turned to begin at its least corner, winding kept) and
// segments (ends ordered), with their materials' names. `asBlenderKeeps`: without those that Blender's mesh
// check removes, a face or edge on the vertices of an earlier one (either winding) or on a vertex twice.
std::vector<Triangle> Shapes(const conv::Scene& scene, const conv::SceneNode& node, bool lines,
                             bool asBlenderKeeps = false) {
    // Positions are used in place of vertex numbers, since an export may split, merge or reorder
    // vertices while the surface stays the same. Sorting at the end takes away the order of the
    // triangles as well.
    std::vector<Triangle> out;
    for (int k : node.meshes) {
        const conv::SceneMesh& mesh = scene.meshes[size_t(k)];
        // One call collects triangles or segments; meshes of the other kind on the same node are
        // left for the other call.
        if ((mesh.primitive == conv::SceneMesh::Primitive::Lines) != lines) continue;
        const std::string material = mesh.material >= 0 ? scene.materials[size_t(mesh.material)].name : "";
        const size_t corners = lines ? 2 : 3;
        // Begins empty for each mesh, so equal vertex numbers in two meshes of the node are not
        // taken for duplicates.
        std::set<std::array<uint32_t, 3>> seen;
        // Indices left over at the end that make no full triangle or segment are passed over.
        for (size_t i = 0; i + corners <= mesh.indices.size(); i += corners) {
            if (asBlenderKeeps) {
                // Sorting makes the key independent of winding: 2, 7, 4 and 4, 7, 2 both become 2,
                // 4, 7. A segment has the largest possible number in third place, which sorts last
                // and leaves its two ends in front.
                std::array<uint32_t, 3> set = {mesh.indices[i], mesh.indices[i + 1],
                                               lines ? UINT32_MAX : mesh.indices[i + 2]};
                std::sort(set.begin(), set.end());
                // After sorting, a repeated vertex stands next to itself, so two comparisons find
                // it. The insert comes last and fails for a set that was there before, so the
                // first of several equal faces is the one kept.
                if (set[0] == set[1] || (!lines && set[1] == set[2]) || !seen.insert(set).second) continue;
            }
            std::array<Corner, 3> c{};
            for (size_t j = 0; j < corners; ++j)
                for (size_t a = 0; a < 3; ++a)
                    c[j][a] = mesh.positions[mesh.indices[i + j] * 3 + a];
            Triangle t{material, c};
            if (lines) {
                // A segment has no direction to keep, so its ends can simply be put in order.
                if (c[1] < c[0]) std::swap(t.corners[0], t.corners[1]);
            } else {
                // A triangle is turned and not sorted, because sorting its corners could reverse
                // its winding. With the least corner at position 1 the result is corners 1, 2, 0.
                const size_t first = size_t(std::min_element(c.begin(), c.end()) - c.begin());
                for (size_t j = 0; j < 3; ++j)
                    t.corners[j] = c[(first + j) % 3];
            }
            out.push_back(t);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Ten times the default tolerance, as the positions have been through Blender. The corners are
// compared in order, so triangles that differ in winding are not near.
bool NearShape(const Triangle& a, const Triangle& b) {
    bool near = a.material == b.material;
    for (size_t j = 0; j < 3 && near; ++j)
        for (size_t k = 0; k < 3 && near; ++k)
            near = NearFloat(a.corners[j][k], b.corners[j][k], 1e-5);
    return near;
}

// Both lists must come sorted from Shapes, as shapes are compared at equal places. `first` gets
// text when the result is false and is left alone otherwise.
bool NearShapes(const std::vector<Triangle>& a, const std::vector<Triangle>& b, std::string& first) {
    if (a.size() != b.size()) {
        first = std::to_string(a.size()) + " written, " + std::to_string(b.size()) + " read";
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (!NearShape(a[i], b[i])) {
            first = "shape " + std::to_string(i) + " differs (material " + a[i].material + " / " + b[i].material + ")";
            return false;
        }
    }
    return true;
}

// The first node of that name, or -1.
int NodeNamed(const conv::Scene& scene, const std::string& name) {
    for (size_t i = 0; i < scene.nodes.size(); ++i)
        if (scene.nodes[i].name == name) return int(i);
    return -1;
}

// What Blender's export keeps of the model: every node by name with its parent, kind, world transform and
// properties; every mesh node's triangles and wires' segments by position; the materials' stored values.
Differences CompareThroughBlender(const conv::Scene& a, const conv::Scene& b) {
    // Blender may order its objects, materials and animations in its own way, so they are matched
    // by name here, where CompareScenes matches by index. Extra nodes on the read side show up in
    // the count.
    Differences d;
    if (a.nodes.size() != b.nodes.size())
        d.Add(std::to_string(a.nodes.size()) + " nodes written, " + std::to_string(b.nodes.size()) + " read");
    for (const conv::SceneNode& x : a.nodes) {
        const int found = NodeNamed(b, x.name);
        const std::string what = "node " + x.name;
        if (found < 0) {
            d.Add(what + " missing");
            continue;
        }
        const conv::SceneNode& y = b.nodes[size_t(found)];
        // Parent numbers mean nothing across the two orders, so the parents' names are compared,
        // with an empty name for a root.
        const std::string parentA = x.parent >= 0 ? a.nodes[size_t(x.parent)].name : "";
        const std::string parentB = y.parent >= 0 ? b.nodes[size_t(y.parent)].name : "";
        Same(d, what + " parent", parentA, parentB);
        Same(d, what + " isPart", x.isPart, y.isPart);
        Same(d, what + " isHardpoint", x.isHardpoint, y.isHardpoint);
        Same(d, what + " isHull", x.isHull, y.isHull);
        Same(d, what + " surface", x.surface, y.surface);
        Same(d, what + " surface index", x.surfaceIndex, y.surfaceIndex);
        float wa[16], wb[16];
        // x is a reference into a.nodes, so its distance from the start of the vector is its
        // index. Iterating over copies would break this.
        conv::NodeWorldMatrix(a, int(&x - a.nodes.data()), wa);
        conv::NodeWorldMatrix(b, found, wb);
        // The first three rows hold rotation, scale and translation; the last row of such a matrix
        // is fixed. World matrices are compared and not local ones, with a wider tolerance since
        // errors add up along the parents.
        for (int i = 0; i < 12; ++i)
            if (!NearFloat(wa[i], wb[i], 1e-4)) {
                d.Add(what + " world matrix[" + std::to_string(i) + "]: " + Num(wa[i]) + " written, " + Num(wb[i]) +
                      " read");
                break;
            }
        Same(d, what + " joint kind", int(x.joint.kind), int(y.joint.kind));
        SameFloats(d, what + " joint offset", x.joint.offset, y.joint.offset, 3);
        SameFloats(d, what + " joint axis", x.joint.axis, y.joint.axis, 3);
        SameFloats(d, what + " joint limits", x.joint.limits, y.joint.limits, 6);
        Same(d, what + " revolute", x.hardpoint.revolute, y.hardpoint.revolute);
        SameFloats(d, what + " hardpoint min", &x.hardpoint.min, &y.hardpoint.min, 1);
        SameFloats(d, what + " hardpoint max", &x.hardpoint.max, &y.hardpoint.max, 1);
        SameFloats(d, what + " hardpoint axis", x.hardpoint.axis, y.hardpoint.axis, 3);
        for (bool lines : {false, true}) {
            std::string first;
            // The written side is reduced to what Blender keeps. The read side has been through
            // that check already, so it is taken as it is.
            if (!NearShapes(Shapes(a, x, lines, true), Shapes(b, y, lines), first))
                d.Add(what + (lines ? " segments: " : " triangles: ") + first);
        }
    }
    for (const conv::SceneMaterial& x : a.materials) {
        const conv::SceneMaterial* y = nullptr;
        for (const conv::SceneMaterial& m : b.materials)
            if (m.name == x.name) y = &m;
        const std::string what = "material " + x.name;
        if (!y) {
            d.Add(what + " missing");
            continue;
        }
        Same(d, what + " type", x.type, y->type);
        Same(d, what + " id", x.id, y->id);
        Same(d, what + " placeholder", x.placeholder, y->placeholder);
        SameFloats(d, what + " ambient", x.ambient, y->ambient, 4);
        SameFloats(d, what + " diffuse", x.diffuse, y->diffuse, 4);
        SameFloats(d, what + " specular", x.specular, y->specular, 4);
        SameFloats(d, what + " emissive", x.emissive, y->emissive, 4);
        SameFloats(d, what + " opacity", &x.opacity, &y->opacity, 1);
        Same(d, what + " doubleSided", x.doubleSided, y->doubleSided);
        Same(d, what + " blend", x.blend, y->blend);
        // Whether there is a texture is compared and not its number, which depends on the order of
        // the list.
        Same(d, what + " has a diffuse texture", x.diffuseTexture >= 0, y->diffuseTexture >= 0);
    }
    // Blender writes the PNG images it read as they are: their kept texture bytes with them.
    for (const conv::SceneTexture& x : a.textures) {
        std::string names;
        bool found = false;
        for (const conv::SceneTexture& t : b.textures) {
            // Textures are matched by their bytes, whatever name or place the export gave them;
            // the names are gathered for the message.
            found = found || t.image->png == x.image->png;
            names += " " + t.name;
        }
        if (!found) d.Add("texture " + x.name + ": its PNG bytes are not among those read:" + names);
    }
    // Blender samples the animations anew (a key a frame) and orders their channels its own way: each
    // animation by name, moving the same properties of the same nodes.
    auto moved = [](const conv::Scene& s, const conv::SceneAnimation& animation) {
        // A set of node name and moved property, so neither the order of the channels nor their
        // keys count.
        std::set<std::pair<std::string, int>> out;
        for (const conv::SceneChannel& c : animation.channels)
            out.emplace(s.nodes[size_t(c.node)].name, int(c.path));
        return out;
    };
    Same(d, "animation count", a.animations.size(), b.animations.size());
    for (const conv::SceneAnimation& x : a.animations) {
        const conv::SceneAnimation* y = nullptr;
        for (const conv::SceneAnimation& animation : b.animations)
            if (animation.name == x.name) y = &animation;
        if (!y)
            d.Add("animation " + x.name + " missing");
        else
            Same(d, "animation " + x.name + " channels", moved(a, x), moved(b, *y));
    }
    return d;
}

// All models are converted first and then exported in one run, so the scenes are kept in memory,
// with written[i] belonging to outputs[i].
TEST(GltfReadBlender, BlendersExportKeepsTheModel) {
    SKIP_WITHOUT_REALDATA();
    testpaths::ScratchFolder folder;
    std::vector<std::string> outputs;
    std::vector<conv::Scene> written;
    for (const std::string& model : RealModels()) {
        const std::string output = folder / (fw::FileNamePart(model) + ".glb");
        conv::Scene scene;
        std::string error;
        ASSERT_TRUE(ConvertForReading(model, output, scene, error)) << model << ": " << error;
        outputs.push_back(output);
        written.push_back(std::move(scene));
    }
    std::string reason;
    // The test is skipped at this point, after the conversions, so a model that cannot be
    // converted fails it even where Blender is missing.
    if (!ExportWithBlender(outputs, reason)) GTEST_SKIP() << "Blender not available: " << reason;
    for (size_t i = 0; i < outputs.size(); ++i) {
        SCOPED_TRACE(outputs[i] + ".blender.glb");
        conv::Scene read;
        std::vector<std::string> warnings;
        const conv::GltfReadResult r = conv::ReadGltfScene(outputs[i] + ".blender.glb", read, warnings);
        ASSERT_TRUE(r.ok()) << r.message;
        // The export includes the loose edges and keeps the properties, so any warning from the
        // reader means that something was lost on the way.
        for (const std::string& w : warnings)
            ADD_FAILURE() << "warning: " << w;
        const Differences d = CompareThroughBlender(written[i], read);
        EXPECT_TRUE(d.empty()) << d.Text();
    }
}

} // namespace
#endif
