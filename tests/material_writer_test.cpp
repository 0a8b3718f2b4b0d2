// The material library writer: real libraries read, written and read back; the material types' entries;
// what the writer refuses.
#include "materials/material_writer.h"
#include "materials/materials.h"
#include "model/load_options.h"
#include "tests/support/test_paths.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>

using namespace utfw;

namespace {

struct Table {
    std::unique_ptr<UTFBuffer> buffer;
    std::unique_ptr<UTFNodeTable> nodes;
};

Table Parse(const std::vector<uint8_t>& bytes) {
    Table t;
    t.buffer = UTFBufferFromBytes(bytes.data(), bytes.size());
    t.nodes = BuildNodeTable(t.buffer.get());
    return t;
}

Table ReadFile(const std::string& path) {
    Table t;
    t.buffer = ReadUTFFile(path);
    t.nodes = BuildNodeTable(t.buffer.get());
    return t;
}

// A document that names texture files without writing them and hands the images on.
struct Decoding {
    CMPDocument document;
    std::map<std::string, std::vector<uint8_t>> images; // by the texture name asked for
    explicit Decoding(uint64_t inputBytes) {
        document.options[kOptExtractTextures] = true;
        document.writeTextures = false;
        document.inputBytes = inputBytes;
    }
};

// What the decoder reads of a table: its records, and the image it takes for each texture they name.
struct Decoded {
    std::vector<MaterialRecord> records;
    std::map<std::string, std::vector<uint8_t>> images;
};

Decoded Decode(const Table& t, uint64_t inputBytes) {
    Decoding d(inputBytes);
    Decoded out;
    out.records = MaterialRecords(d.document, t.nodes.get(), FindMaterialLibrary(t.nodes.get()));
    std::string asked;
    d.document.onTextureImage = [&](const std::string&, const uint8_t* image, size_t size) {
        out.images[asked].assign(image, image + size);
    };
    for (const MaterialRecord& r : out.records) {
        std::vector<std::string> names = r.emissiveNames;
        names.push_back(r.diffuseName);
        for (const std::string& name : names)
            if (!name.empty() && !out.images.count(name)) {
                asked = name;
                ExtractTexture(d.document, name, t.nodes.get());
            }
    }
    return out;
}

// The raw tree below a node of a table.
Node RawTree(const UTFNodeTable& nodes, int32_t index, int depth = 0) {
    const UTFNode& n = nodes[size_t(index)];
    Node out = n.isLeaf ? Leaf(n.name, std::vector<uint8_t>(n.data, n.data + (n.data ? n.size : 0)))
                        : Folder(n.name);
    if (depth < 16)
        ForEachChild(&nodes, index, [&](int32_t c) { out.Add(RawTree(nodes, c, depth + 1)); });
    return out;
}

std::vector<float> Colour(const float* c) {
    return {c[0], c[1], c[2], c[3]};
}

// The same records, whatever their order (the writer puts the library's leaves after its materials).
void ExpectSameRecords(std::vector<MaterialRecord> a, std::vector<MaterialRecord> b) {
    const auto byId = [](const MaterialRecord& x, const MaterialRecord& y) { return x.id < y.id; };
    std::sort(a.begin(), a.end(), byId);
    std::sort(b.begin(), b.end(), byId);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(a[i].name);
        EXPECT_EQ(a[i].id, b[i].id);
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(a[i].type, b[i].type);
        EXPECT_EQ(Colour(a[i].ambient), Colour(b[i].ambient));
        EXPECT_EQ(Colour(a[i].diffuse), Colour(b[i].diffuse));
        EXPECT_EQ(Colour(a[i].specular), Colour(b[i].specular));
        EXPECT_EQ(Colour(a[i].emissive), Colour(b[i].emissive));
        EXPECT_EQ(a[i].opacity, b[i].opacity);
        EXPECT_EQ(a[i].diffuseName, b[i].diffuseName);
        EXPECT_EQ(a[i].emissiveNames, b[i].emissiveNames);
        EXPECT_EQ(a[i].diffuseFile, b[i].diffuseFile);
        EXPECT_EQ(a[i].emissiveFiles, b[i].emissiveFiles);
    }
}

using Leaves = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

// A subtree's leaves by path, in name order (the writer puts the entries it knows first).
Leaves SortedLeaves(const Node& node, const std::string& at = "") {
    Leaves out;
    for (const Node& c : node.children) {
        const std::string path = at + "/" + c.name;
        if (c.leaf) {
            out.emplace_back(path, c.data);
        } else {
            Leaves inner = SortedLeaves(c, path);
            out.insert(out.end(), inner.begin(), inner.end());
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    return out;
}

std::vector<std::string> LibraryFiles() {
    std::vector<std::string> files;
    for (const std::string& path : testpaths::AllRealContainers()) {
        const Table t = ReadFile(path);
        if (FindMaterialLibrary(t.nodes.get()) >= 0 ||
            FindNodeFrom(t.nodes.get(), "exture library", 0, kFindFirstComponentAnyCase) >= 0)
            files.push_back(path);
    }
    return files;
}

} // namespace

// Every library of the real data (.mat files and the libraries models carry): the decoder reads back the
// same materials, ids and texture images; each material and texture holds the leaves it had; writing what
// was written gives the same bytes.
TEST(MaterialWriter, RealLibrariesReadBackAsTheyWere) {
    SKIP_WITHOUT_REALDATA();
    const std::vector<std::string> files = LibraryFiles();
    size_t matFiles = 0;
    for (const std::string& f : files)
        matFiles += testpaths::KindOfRealFile(f) == testpaths::RealFileKind::Library;
    EXPECT_GE(matFiles, 3u) << "the real data's .mat files";
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const Table original = ReadFile(path);
        ASSERT_TRUE(original.nodes);
        const MaterialLibraryContent content = ReadMaterialLibraryContent(original.nodes.get());
        EXPECT_FALSE(content.materials.empty() && content.textures.empty());
        std::string error;
        const std::vector<uint8_t> written = WriteMaterialLibrary(content, error);
        ASSERT_FALSE(written.empty()) << error;
        const Table back = Parse(written);
        ASSERT_TRUE(back.nodes);

        const uint64_t bound = original.buffer->size();
        const Decoded was = Decode(original, bound), is = Decode(back, bound);
        ExpectSameRecords(was.records, is.records);
        EXPECT_EQ(was.images, is.images);
        for (const auto& [name, bytes] : was.images)
            EXPECT_FALSE(bytes.empty()) << name;

        // The library folders' children as the raw tables hold them: materials in order, textures by name.
        const auto children = [](const Table& t, int32_t library) {
            std::vector<Node> out;
            ForEachChild(t.nodes.get(), library, [&](int32_t c) {
                out.push_back(RawTree(*t.nodes, c));
            });
            return out;
        };
        const auto textureLibrary = [](const Table& t) {
            return FindNodeFrom(t.nodes.get(), "exture library", 0, kFindFirstComponentAnyCase);
        };
        // Materials in order, then the library's leaves in order.
        const auto materials = [&](const Table& t) {
            std::vector<Node> all = children(t, FindMaterialLibrary(t.nodes.get()));
            std::stable_partition(all.begin(), all.end(), [](const Node& n) { return !n.leaf; });
            return all;
        };
        const std::vector<Node> materialsWas = materials(original), materialsIs = materials(back);
        ASSERT_EQ(materialsWas.size(), materialsIs.size());
        for (size_t i = 0; i < materialsWas.size(); ++i) {
            EXPECT_EQ(materialsWas[i].name, materialsIs[i].name);
            EXPECT_EQ(materialsWas[i].data, materialsIs[i].data);
            EXPECT_EQ(SortedLeaves(materialsWas[i]), SortedLeaves(materialsIs[i])) << materialsWas[i].name;
        }
        std::map<std::string, Node> texturesWas, texturesIs;
        for (Node& n : children(original, textureLibrary(original)))
            texturesWas[n.name] = n;
        for (Node& n : children(back, textureLibrary(back)))
            texturesIs[n.name] = n;
        ASSERT_EQ(texturesWas.size(), texturesIs.size());
        for (const auto& [name, was] : texturesWas) {
            ASSERT_TRUE(texturesIs.count(name)) << name;
            const Node& is = texturesIs[name];
            ASSERT_EQ(was.children.size(), is.children.size()) << name;
            for (size_t k = 0; k < was.children.size(); ++k) {
                EXPECT_EQ(was.children[k].name, is.children[k].name) << name;
                EXPECT_TRUE(was.children[k].data == is.children[k].data) << name << " " << was.children[k].name;
            }
        }
        const MaterialLibraryContent again = ReadMaterialLibraryContent(back.nodes.get());
        EXPECT_EQ(WriteMaterialLibrary(again, error), written);
    }
}
