// Mending Assimp's binary FBX: the null records that end nested node lists, the end offsets that follow,
// the footer's alignment. Checked by a reader that requires them, as FBX readers do.
#include "convert/assimp_writer.h"
#include "convert/fbx_binary.h"
#include "convert/scene.h"
#include "model/records.h"
#include "tests/convert_support.h"
#include "tests/support/test_paths.h"
#include "utf/utf_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

namespace {

// Used at both ends of the footer: these bytes open it, and they close the tail that follows the
// padding.
const uint8_t kFooterId[16] = {0xFA, 0xBC, 0xAB, 0x09, 0xD0, 0xC8, 0xD4, 0x66,
                               0xB1, 0x76, 0xFB, 0x83, 0x1C, 0xF7, 0x26, 0x7E};

// Puts the number together from its lowest byte up, so the result depends on neither the host's
// byte order nor alignment. The caller makes sure that eight bytes are there.
uint64_t U64(const std::vector<uint8_t>& b, size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= uint64_t(b[at + size_t(i)]) << (8 * i);
    return v;
}

// Reads a node list of a 7500 file as FBX readers do: children up to the parent's end, the last 25 bytes
// of which must be a null record. Returns the node names, depth-first, or fails the test.
void ReadList(const std::vector<uint8_t>& f, size_t& at, size_t end, bool top,
              std::vector<std::string>& names, int depth = 0) {
    // Bounds the recursion on a damaged file. The ASSERT macros need a void function, which is why
    // the names come back through a reference; a failure leaves just this level, and the levels
    // above go on.
    ASSERT_LT(depth, 64);
    while (true) {
        // A 7500 node record starts with 25 bytes: end offset, property count and property length
        // of eight bytes each, then one byte for the name's length. Checking them here keeps the
        // reads at offsets 0, 16 and 24 inside the file.
        ASSERT_LE(at + 25, f.size());
        const uint64_t nodeEnd = U64(f, at);
        // An end offset of 0 marks a null record, whose other bytes must be zero too. A nested
        // list has to finish exactly at its parent's end, while the top-level one is followed by
        // the footer.
        if (nodeEnd == 0) {
            for (int i = 0; i < 25; ++i)
                ASSERT_EQ(f[at + size_t(i)], 0);
            at += 25;
            if (!top) {
                ASSERT_EQ(at, end) << "a null record ends the list exactly at its parent's end";
            }
            return;
        }
        // An end beyond the start guarantees that the loop advances; an end within the parent's
        // keeps a child from running into the parent's next sibling.
        ASSERT_GT(nodeEnd, at);
        ASSERT_LE(nodeEnd, end);
        const size_t nameLength = f[at + 24];
        names.push_back(std::string(reinterpret_cast<const char*>(&f[at + 25]), nameLength));
        // The children start after the record's 25 bytes, the name and the properties.
        size_t body = at + 25 + nameLength + size_t(U64(f, at + 16));
        ASSERT_LE(body, nodeEnd);
        // A node whose content ends with its properties has no list and thus needs no null record.
        // Where bytes remain, they must be children closed by one.
        if (body < nodeEnd) ReadList(f, body, size_t(nodeEnd), false, names, depth + 1);
        at = size_t(nodeEnd);
    }
}

std::vector<std::string> ReadNames(const std::vector<uint8_t>& f, size_t* footer = nullptr) {
    std::vector<std::string> names;
    // The nodes begin after the file header: 21 bytes of text, two single bytes and a four-byte
    // version make 27. When the list has been read, at stands behind its null record, which is
    // where the footer starts.
    size_t at = 27;
    ReadList(f, at, f.size(), true, names);
    if (footer) *footer = at;
    return names;
}

// A 7500 node without the null record its children need, as Assimp writes them.
utfw::Bytes Node(const std::string& name, const std::vector<uint8_t>& properties, uint64_t count,
                 const std::vector<utfw::Bytes>& children, size_t at) {
    utfw::Bytes body;
    body.U8(uint8_t(name.size())).Text(name, name.size()).Raw(properties);
    // End offsets are absolute, so at must be the node's real position in the file. The 24 covers
    // the three eight-byte fields; the byte for the name's length is already in body.
    size_t end = at + 24 + body.bytes.size();
    for (const utfw::Bytes& c : children)
        end += c.bytes.size();
    utfw::Bytes b;
    // The eight-byte fields are written as two halves, low one first. The count and the property
    // length are small here, so their upper halves are 0.
    b.U32(uint32_t(end))
        .U32(uint32_t(end >> 32))
        .U32(uint32_t(count))
        .U32(0)
        .U32(uint32_t(properties.size()))
        .U32(0);
    b.Raw(body.bytes);
    for (const utfw::Bytes& c : children)
        b.Raw(c.bytes);
    return b;
}

} // namespace

TEST(FbxNullRecords, MendsAssimpsListsAndKeepsWhatIsRightAlready) {
    // Header, then Objects { Model { } } and Takes, then the top-level null record and a footer.
    utfw::Bytes header;
    header.Text("Kaydara FBX Binary  ", 21).U8(0x1A).U8(0).U32(7500);
    const std::vector<uint8_t> property = {'I', 7, 0, 0, 0};
    const size_t objectsAt = 27;
    // Objects has no properties, so its child starts after the 24 bytes of fields, the length byte
    // and seven letters: 27 + 32 = 59. Model must be built for that position before Objects can
    // take it in.
    const size_t objectsBody = 24 + 1 + 7;
    const utfw::Bytes model = Node("Model", property, 1, {}, objectsAt + objectsBody);
    const utfw::Bytes objects = Node("Objects", {}, 0, {model}, objectsAt);
    // Objects ends at 59 + 35 = 94, where Takes starts. Mending inserts 25 bytes before that
    // point, so Takes and its end offset have to move on by 25.
    const utfw::Bytes takes = Node("Takes", property, 1, {}, objectsAt + objects.bytes.size());
    std::vector<uint8_t> file = header.bytes;
    utfw::Bytes rest;
    rest.Raw(objects.bytes).Raw(takes.bytes).Zeros(25);
    file.insert(file.end(), rest.bytes.begin(), rest.bytes.end());
    file.insert(file.end(), kFooterId, kFooterId + 16);
    // Adds 1 to 16 bytes, a full 16 if the size is already a multiple. Here the file has 27 + 127
    // + 16 = 170 bytes and is padded to 176.
    file.resize(file.size() + (16 - file.size() % 16), 0);
    utfw::Bytes tail;
    tail.Zeros(4).U32(7500).Zeros(120).Raw(std::vector<uint8_t>(kFooterId, kFooterId + 16));
    file.insert(file.end(), tail.bytes.begin(), tail.bytes.end());

    std::string error;
    std::vector<uint8_t> mended = file;
    ASSERT_TRUE(conv::AddFbxNullRecords(mended, error)) << error;
    size_t footer = 0;
    // Reading is the main check, since ReadList fails on a missing null record or a wrong end
    // offset.
    const std::vector<std::string> names = ReadNames(mended, &footer);
    EXPECT_EQ(names, (std::vector<std::string>{"Objects", "Model", "Takes"}));
    // One null record more than before: the one that ends the list of Objects.
    EXPECT_EQ(footer, 27 + rest.bytes.size() + 25);
    // The footer follows the null record, padded to a multiple of 16, with its tail unchanged.
    ASSERT_EQ(std::memcmp(&mended[footer], kFooterId, 16), 0);
    // The tail is 4 + 4 + 120 + 16 = 144 bytes. The footer now starts at 179, so its 16 bytes end
    // at 195 and need 13 of padding to reach 208, where there were 6 before.
    EXPECT_EQ((mended.size() - 144) % 16, 0u);
    EXPECT_TRUE(std::equal(tail.bytes.begin(), tail.bytes.end(), mended.end() - 144));
    // The properties are carried over byte for byte.
    EXPECT_NE(std::search(mended.begin(), mended.end(), property.begin(), property.end()), mended.end());

    // A second pass must change nothing: a list that already has its null record gets no other.
    std::vector<uint8_t> again = mended;
    ASSERT_TRUE(conv::AddFbxNullRecords(again, error)) << error;
    EXPECT_EQ(again, mended);
}

TEST(FbxNullRecords, RefusesWhatIsNoBinaryFbx) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    utfw::Bytes header;
    header.Text("Kaydara FBX Binary  ", 21).U8(0x1A).U8(0).U32(7500);
    // The header is valid and the node's fields are complete, so the refusal has to come from the
    // end offset: 5000 in a file of 53 bytes.
    utfw::Bytes outside = header;
    outside.U32(5000).U32(0).Zeros(16).U8(1).U8('A'); // ends beyond the file
    const Case cases[] = {
        {"text", {';', ' ', 'F', 'B', 'X'}},
        {"header only", header.bytes},
        {"end offset outside", outside.bytes},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = c.bytes;
        std::string error;
        EXPECT_FALSE(conv::AddFbxNullRecords(bytes, error)) << c.name;
        // The function works in place, so a refusal has to leave the caller's bytes as they were.
        EXPECT_EQ(bytes, c.bytes) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(FbxNullRecords, AssimpsFbxOfAPartTreeReadsBack) {
    conv::Scene scene;
    scene.AddNode(-1, "model");
    const int part = scene.AddNode(0, "Root");
    // Row by row, with the translation at the end of each row: the 2 at index 3 moves the node
    // along x.
    const float moved[16] = {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int child = scene.AddNode(part, "Wing", moved);
    scene.AddNode(child, "HpGun");
    conv::SceneMesh mesh;
    mesh.name = "quad";
    mesh.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    mesh.indices = {0, 1, 2, 0, 2, 3};
    // The same quad is stored twice and hung on a part and on its child, so reading back must give
    // 2 + 2 = 4 triangles; a mesh lost on either level would show.
    scene.meshes.push_back(mesh);
    scene.meshes.push_back(mesh);
    scene.nodes[size_t(part)].meshes.push_back(0);
    scene.nodes[size_t(child)].meshes.push_back(1);
    testpaths::ScratchFolder folder;
    std::vector<std::string> warnings;
    const std::string path = folder / "tree.fbx";
    conv::WriteWithAssimp(scene, path, conv::AssimpFormat::Fbx, warnings);
    EXPECT_TRUE(warnings.empty());
    const std::vector<uint8_t> bytes = testpaths::ReadBytes(path);
    ASSERT_GT(bytes.size(), 27u);
    EXPECT_EQ(std::memcmp(bytes.data(), "Kaydara FBX Binary", 18), 0);
    // Applies the strict reader to a file from WriteWithAssimp, so that writer has to deliver the
    // lists already mended.
    const std::vector<std::string> names = ReadNames(bytes);
    EXPECT_NE(std::find(names.begin(), names.end(), "Objects"), names.end());
    const convtest::Readback back = convtest::ReadWithAssimp(path);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.triangles, 4u);
    // HpGun carries no mesh and still has to come through as a node.
    for (const char* name : {"Root", "Wing", "HpGun"})
        EXPECT_NE(std::find(back.nodeNames.begin(), back.nodeNames.end(), name), back.nodeNames.end())
            << name;
}

namespace {

// A root part of two meshes (materials), a part turning about z below it with one mesh, and a revolute
// hardpoint on that part: a textured material and a plain one.
conv::Scene PartTree() {
    conv::Scene scene;
    scene.AddNode(-1, "Root");
    const float moved[16] = {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int wing = scene.AddNode(0, "Wing", moved);
    scene.nodes[size_t(wing)].isPart = true;
    scene.nodes[size_t(wing)].joint.kind = kJointRev;
    scene.nodes[size_t(wing)].joint.axis[2] = 1;
    scene.nodes[size_t(wing)].joint.limits[1] = 0.5f;
    const int gun = scene.AddNode(wing, "HpGun");
    scene.nodes[size_t(gun)].isHardpoint = true;
    scene.nodes[size_t(gun)].hardpoint = {true, 45, -30, {0, 1, 0}};
    conv::SceneMesh mesh;
    mesh.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0};
    mesh.indices = {0, 1, 2};
    for (const char* name : {"Root", "Root_2", "Wing"}) {
        mesh.name = name;
        mesh.material = name[4] == '_' ? 1 : 0;
        scene.meshes.push_back(mesh);
    }
    scene.nodes[0].meshes = {0, 1};
    scene.nodes[size_t(wing)].meshes = {2};
    scene.textures.push_back(conv::SceneTexture{"paint.dds.png", nullptr});
    conv::SceneMaterial paint, plain;
    paint.name = "Paint";
    paint.diffuseTexture = 0;
    paint.shininess = 1;
    for (int k = 0; k < 3; ++k)
        paint.specular[k] = 0.5f - 0.25f * float(k);
    plain.name = "Plain";
    scene.materials = {paint, plain};
    return scene;
}

const conv::FbxNode* Find(const std::vector<conv::FbxNode>& nodes, const std::string& name,
                          const std::string& object = std::string()) {
    // An object's second property is its name, a zero byte and its class. The comparison includes
    // the zero byte, so that Root does not match Root_2. Without an object name the first node of
    // that kind is returned. The pointer leads into the given list and is valid as long as that
    // list is unchanged.
    for (const conv::FbxNode& n : nodes)
        if (n.name == name && (object.empty() || (n.properties.size() > 1 &&
                                                  n.properties[1].Text().substr(0, object.size() + 1) ==
                                                      object + std::string(1, '\0'))))
            return &n;
    return nullptr;
}

// The Properties70 entry of the name: its values after the four header strings.
const conv::FbxNode* Property(const conv::FbxNode& object, const std::string& name) {
    // Returns the whole entry, not its value: name, type, label and flags come first, so values
    // start at index 4. An entry with a single value can be read with back().
    for (const conv::FbxNode& c : object.children)
        if (c.name == "Properties70")
            for (const conv::FbxNode& p : c.children)
                if (!p.properties.empty() && p.properties[0].Text() == name) return &p;
    return nullptr;
}

} // namespace

TEST(AssimpForBlender, FbxInMetresWithNamedTexturesDullMaterialsAndCustomProperties) {
    testpaths::ScratchFolder folder;
    std::vector<std::string> warnings;
    const std::string path = folder / "tree.fbx";
    conv::WriteWithAssimp(PartTree(), path, conv::AssimpFormat::Fbx, warnings);
    EXPECT_TRUE(warnings.empty());
    conv::FbxDocument fbx;
    std::string error;
    ASSERT_TRUE(conv::ParseFbx(testpaths::ReadBytes(path), fbx, error)) << error;
    // Writing it again gives the same bytes: the document holds the whole file.
    EXPECT_EQ(conv::WriteFbx(fbx), testpaths::ReadBytes(path));

    const conv::FbxNode* settings = Find(fbx.nodes, "GlobalSettings");
    ASSERT_NE(settings, nullptr);
    ASSERT_NE(Property(*settings, "UnitScaleFactor"), nullptr);
    EXPECT_EQ(Property(*settings, "UnitScaleFactor")->properties.back().Number(), 100.0);
    const conv::FbxNode* objects = Find(fbx.nodes, "Objects");
    ASSERT_NE(objects, nullptr);
    // The root part is a model of its own (the writer makes none of the scene's root).
    for (const char* model : {"Root", "Root_2", "Wing", "HpGun"})
        EXPECT_NE(Find(objects->children, "Model", model), nullptr) << model;
    EXPECT_NE(Find(objects->children, "Geometry", "Root_2"), nullptr);
    EXPECT_NE(Find(objects->children, "Texture", "paint.dds.png"), nullptr);
    EXPECT_NE(Find(objects->children, "Video", "paint.dds.png"), nullptr);
    // No mirrors; the specular strength Blender reads (twice SpecularFactor) the specular colour's
    // strongest channel, 0 where the file's specular is black.
    const std::pair<const char*, double> specular[] = {{"Paint", 0.5}, {"Plain", 0}};
    for (const auto& [material, strength] : specular) {
        const conv::FbxNode* m = Find(objects->children, "Material", material);
        ASSERT_NE(m, nullptr) << material;
        const conv::FbxNode* reflection = Property(*m, "ReflectionFactor");
        ASSERT_NE(reflection, nullptr) << material;
        EXPECT_EQ(reflection->properties.back().Number(), 0.0) << material;
        const conv::FbxNode* factor = Property(*m, "SpecularFactor");
        ASSERT_NE(factor, nullptr) << material;
        EXPECT_EQ(2 * factor->properties.back().Number(), strength) << material;
    }
    // User properties ("U"), as Blender's reader takes them for the object's custom properties.
    struct Expected {
        const char* model;
        const char* name;
        const char* type;
        std::vector<double> numbers;
        std::string text;
    };
    const Expected expected[] = {
        {"HpGun", "hptype", "KString", {}, "rev"},
        {"HpGun", "min", "Number", {-30}, ""},
        {"HpGun", "max", "Number", {45}, ""},
        {"HpGun", "axis", "Vector", {0, 1, 0}, ""},
        {"Wing", "construct", "KString", {}, "rev"},
        {"Wing", "axis_rotation", "Vector", {0, 0, 1}, ""},
        {"Wing", "max", "Number", {double(float(0.5 * 180 / 3.14159265358979323846))}, ""},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(std::string(e.model) + " " + e.name);
        const conv::FbxNode* model = Find(objects->children, "Model", e.model);
        ASSERT_NE(model, nullptr);
        const conv::FbxNode* p = Property(*model, e.name);
        ASSERT_NE(p, nullptr);
        ASSERT_GE(p->properties.size(), 5u);
        EXPECT_EQ(p->properties[1].Text(), e.type);
        EXPECT_EQ(p->properties[3].Text(), "U");
        if (!e.text.empty()) {
            EXPECT_EQ(p->properties[4].Text(), e.text);
            continue;
        }
        std::vector<double> numbers;
        for (size_t k = 4; k < p->properties.size(); ++k)
            numbers.push_back(p->properties[k].Number());
        EXPECT_EQ(numbers, e.numbers);
    }
    EXPECT_EQ(Property(*Find(objects->children, "Model", "Root"), "construct"), nullptr);
}

TEST(AssimpForBlender, PiecesOfAPartStayWithIt) {
    testpaths::ScratchFolder folder;
    std::vector<std::string> warnings;
    // FBX and Collada: the root part's second mesh is a child of it, so it moves with it.
    for (conv::AssimpFormat format : {conv::AssimpFormat::Fbx, conv::AssimpFormat::Collada}) {
        const std::string path = folder / (format == conv::AssimpFormat::Fbx ? "tree.fbx" : "tree.dae");
        conv::WriteWithAssimp(PartTree(), path, format, warnings);
        const convtest::Readback back = convtest::ReadWithAssimp(path);
        ASSERT_TRUE(back.ok) << back.error;
        // One triangle for each of the three meshes: regrouping must neither drop nor double one.
        EXPECT_EQ(back.triangles, 3u) << path;
        // The second mesh becomes a node of its own here, since a file that made it a sibling of
        // Root would leave it behind when Root is moved. A missing name makes at() throw, which
        // fails the test too.
        EXPECT_EQ(back.parentOf.at("Root_2"), "Root") << path;
        EXPECT_EQ(back.parentOf.at("Wing"), "Root") << path;
        EXPECT_EQ(back.parentOf.at("HpGun"), "Wing") << path;
    }
    // OBJ: one object (and group) per part, holding both of the root part's meshes.
    const std::string obj = folder / "tree.obj";
    conv::WriteWithAssimp(PartTree(), obj, conv::AssimpFormat::Obj, warnings);
    const std::vector<uint8_t> bytes = testpaths::ReadBytes(obj);
    const std::string text(bytes.begin(), bytes.end());
    std::vector<std::string> objects, groups;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Searching backwards from position 0 can match at the line's start alone, so this is a
        // prefix test.
        if (line.rfind("o ", 0) == 0) objects.push_back(line.substr(2));
        if (line.rfind("g ", 0) == 0) groups.push_back(line.substr(2));
    }
    // Root_2 has been merged into Root, and HpGun, having no mesh, makes no object.
    EXPECT_EQ(objects, (std::vector<std::string>{"Root", "Wing"}));
    EXPECT_EQ(groups, objects);
    const convtest::Readback back = convtest::ReadWithAssimp(obj);
    ASSERT_TRUE(back.ok) << back.error;
    // Shows that the merged object still holds both of the root's triangles beside the one of
    // Wing.
    EXPECT_EQ(back.triangles, 3u);
}
