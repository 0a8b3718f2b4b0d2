// Mending Assimp's binary FBX: the null records that end nested node lists, the end offsets that follow,
// the footer's alignment. Checked by a reader that requires them, as FBX readers do.
#include "convert/assimp_writer.h"
#include "convert/fbx_binary.h"
#include "convert/scene.h"
#include "tests/convert_support.h"
#include "tests/support/test_paths.h"
#include "tests/support/utf_writer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const uint8_t kFooterId[16] = {0xFA, 0xBC, 0xAB, 0x09, 0xD0, 0xC8, 0xD4, 0x66,
                               0xB1, 0x76, 0xFB, 0x83, 0x1C, 0xF7, 0x26, 0x7E};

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
    ASSERT_LT(depth, 64);
    while (true) {
        ASSERT_LE(at + 25, f.size());
        const uint64_t nodeEnd = U64(f, at);
        if (nodeEnd == 0) {
            for (int i = 0; i < 25; ++i)
                ASSERT_EQ(f[at + size_t(i)], 0);
            at += 25;
            if (!top) {
                ASSERT_EQ(at, end) << "a null record ends the list exactly at its parent's end";
            }
            return;
        }
        ASSERT_GT(nodeEnd, at);
        ASSERT_LE(nodeEnd, end);
        const size_t nameLength = f[at + 24];
        names.push_back(std::string(reinterpret_cast<const char*>(&f[at + 25]), nameLength));
        size_t body = at + 25 + nameLength + size_t(U64(f, at + 16));
        ASSERT_LE(body, nodeEnd);
        if (body < nodeEnd) ReadList(f, body, size_t(nodeEnd), false, names, depth + 1);
        at = size_t(nodeEnd);
    }
}

std::vector<std::string> ReadNames(const std::vector<uint8_t>& f, size_t* footer = nullptr) {
    std::vector<std::string> names;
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
    size_t end = at + 24 + body.bytes.size();
    for (const utfw::Bytes& c : children)
        end += c.bytes.size();
    utfw::Bytes b;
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
    const size_t objectsBody = 24 + 1 + 7;
    const utfw::Bytes model = Node("Model", property, 1, {}, objectsAt + objectsBody);
    const utfw::Bytes objects = Node("Objects", {}, 0, {model}, objectsAt);
    const utfw::Bytes takes = Node("Takes", property, 1, {}, objectsAt + objects.bytes.size());
    std::vector<uint8_t> file = header.bytes;
    utfw::Bytes rest;
    rest.Raw(objects.bytes).Raw(takes.bytes).Zeros(25);
    file.insert(file.end(), rest.bytes.begin(), rest.bytes.end());
    file.insert(file.end(), kFooterId, kFooterId + 16);
    file.resize(file.size() + (16 - file.size() % 16), 0);
    utfw::Bytes tail;
    tail.Zeros(4).U32(7500).Zeros(120).Raw(std::vector<uint8_t>(kFooterId, kFooterId + 16));
    file.insert(file.end(), tail.bytes.begin(), tail.bytes.end());

    std::string error;
    std::vector<uint8_t> mended = file;
    ASSERT_TRUE(conv::AddFbxNullRecords(mended, error)) << error;
    size_t footer = 0;
    const std::vector<std::string> names = ReadNames(mended, &footer);
    EXPECT_EQ(names, (std::vector<std::string>{"Objects", "Model", "Takes"}));
    // One null record more than before: the one that ends the list of Objects.
    EXPECT_EQ(footer, 27 + rest.bytes.size() + 25);
    // The footer follows the null record, padded to a multiple of 16, with its tail unchanged.
    ASSERT_EQ(std::memcmp(&mended[footer], kFooterId, 16), 0);
    EXPECT_EQ((mended.size() - 144) % 16, 0u);
    EXPECT_TRUE(std::equal(tail.bytes.begin(), tail.bytes.end(), mended.end() - 144));
    // The properties are carried over byte for byte.
    EXPECT_NE(std::search(mended.begin(), mended.end(), property.begin(), property.end()), mended.end());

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
        EXPECT_EQ(bytes, c.bytes) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(FbxNullRecords, AssimpsFbxOfAPartTreeReadsBack) {
    conv::Scene scene;
    scene.AddNode(-1, "model");
    const int part = scene.AddNode(0, "Root");
    const float moved[16] = {1, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int child = scene.AddNode(part, "Wing", moved);
    scene.AddNode(child, "HpGun");
    conv::SceneMesh mesh;
    mesh.name = "quad";
    mesh.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    mesh.indices = {0, 1, 2, 0, 2, 3};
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
    const std::vector<std::string> names = ReadNames(bytes);
    EXPECT_NE(std::find(names.begin(), names.end(), "Objects"), names.end());
    const convtest::Readback back = convtest::ReadWithAssimp(path);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(back.triangles, 4u);
    for (const char* name : {"Root", "Wing", "HpGun"})
        EXPECT_NE(std::find(back.nodeNames.begin(), back.nodeNames.end(), name), back.nodeNames.end())
            << name;
}
