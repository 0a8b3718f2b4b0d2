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

// Keeps a buffer together with the node table built from it, since the table is made from a bare
// pointer to the buffer. Members are destroyed in reverse order, so the table goes before the
// buffer; keep this order. Moving a Table moves only the pointers, and the buffer object stays at
// its address.
struct Table {
    std::unique_ptr<UTFBuffer> buffer;
    std::unique_ptr<UTFNodeTable> nodes;
};

// Takes a library from memory, so a test can read back what the writer returned without a file in
// between. The real-data test asserts that nodes is set before it uses the result.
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
    // No load runs in these tests, so the caller supplies the container's size in bytes.
    explicit Decoding(uint64_t inputBytes) {
        document.options[kOptExtractTextures] = true;
        document.loadOptions.writeTextures = false;
        document.bookkeeping.inputBytes = inputBytes;
    }
};

// What the decoder reads of a table: its records, and the image it takes for each texture they name.
struct Decoded {
    std::vector<MaterialRecord> records;
    std::map<std::string, std::vector<uint8_t>> images;
};

// Reads the records first, then asks for each texture they name, one at a time, and collects the
// images through the document's callback. A name that yields no image gets no entry in the map, so
// a missing texture shows as a smaller map. The result owns copies of the bytes and may outlive
// the table, as when the table is a temporary.
Decoded Decode(const Table& t, uint64_t inputBytes) {
    Decoding d(inputBytes);
    Decoded out;
    out.records = MaterialRecords(d.document, t.nodes.get(), FindMaterialLibrary(t.nodes.get()));
    std::string asked;
    // The callback files the image under the name that was asked for and passes over the string it
    // is handed. It holds asked by reference, so asked must be set before each ExtractTexture call
    // or the image lands under the previous name.
    d.document.onTextureImage = [&](const std::string&, const uint8_t* image, size_t size) {
        out.images[asked].assign(image, image + size);
    };
    for (const MaterialRecord& r : out.records) {
        std::vector<std::string> names = r.emissiveNames;
        names.push_back(r.diffuseName);
        for (const std::string& name : names)
            if (!name.empty() && !out.images.count(name)) {
                // Names already in the map are not asked for again, so a texture shared by several
                // materials is extracted once.
                asked = name;
                ExtractTexture(d.document, name, t.nodes.get());
            }
    }
    return out;
}

// The raw tree below a node of a table.
Node RawTree(const UTFNodeTable& nodes, int32_t index, int depth = 0) {
    const UTFNode& n = nodes[size_t(index)];
    // A leaf without data becomes an empty vector: the size is taken as 0 when the pointer is
    // null, whatever the node says.
    Node out = n.isLeaf ? Leaf(n.name, std::vector<uint8_t>(n.data, n.data + (n.data ? n.size : 0)))
                        : Folder(n.name);
    // The depth limit bounds the recursion even if a table's links should form a loop. A node at
    // depth 16 is still copied, but without its children.
    if (depth < 16) ForEachChild(&nodes, index, [&](int32_t c) { out.Add(RawTree(nodes, c, depth + 1)); });
    return out;
}

// Copies the four floats into a vector so that the checks compare values; two plain arrays would
// be compared by address. The pointer must lead to at least four floats.
std::vector<float> Colour(const float* c) {
    return {c[0], c[1], c[2], c[3]};
}

// The same records, whatever their order (the writer puts the library's leaves after its materials).
void ExpectSameRecords(std::vector<MaterialRecord> a, std::vector<MaterialRecord> b) {
    // Pairing by position after the sort relies on the ids within one library being distinct:
    // std::sort gives records of equal id no fixed order.
    const auto byId = [](const MaterialRecord& x, const MaterialRecord& y) { return x.id < y.id; };
    std::sort(a.begin(), a.end(), byId);
    std::sort(b.begin(), b.end(), byId);
    // Guards b[i] in the loop below. A failed ASSERT leaves only this helper; the calling test
    // goes on with its next check.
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
    // Paths are relative to the node passed in: a material's own leaf "Type" becomes "/Type", and
    // a leaf "b" in a folder "a" becomes "/a/b". A folder without any leaf below it leaves no
    // trace in the result.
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
    // The sort is stable so that leaves sharing one path keep their stored order and are still
    // compared first with first. Each level sorts its own result, and the outermost call sorts the
    // whole list once more.
    std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    return out;
}

std::vector<std::string> LibraryFiles() {
    std::vector<std::string> files;
    for (const std::string& path : testpaths::AllRealContainers()) {
        const Table t = ReadFile(path);
        // Either library is enough for a file to count, and a negative index means not found. The
        // search text lacks its first letter, and the row "old Texture Library" in the refusal
        // test shows that a longer name holding these words is taken for the library too.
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
    // Without a minimum, a data folder with few or no libraries would let the loop below pass
    // while checking next to nothing.
    EXPECT_GE(matFiles, 3u) << "the real data's .mat files";
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const Table original = ReadFile(path);
        ASSERT_TRUE(original.nodes);
        const MaterialLibraryContent content = ReadMaterialLibraryContent(original.nodes.get());
        // Content with neither materials nor textures would make the comparisons that follow hold
        // trivially.
        EXPECT_FALSE(content.materials.empty() && content.textures.empty());
        std::string error;
        const std::vector<uint8_t> written = WriteMaterialLibrary(content, error);
        ASSERT_FALSE(written.empty()) << error;
        const Table back = Parse(written);
        ASSERT_TRUE(back.nodes);

        // Both decodes get the original's size, although the written library may be longer or
        // shorter, so a difference in the results comes from the content and not from this number.
        const uint64_t bound = original.buffer->size();
        const Decoded was = Decode(original, bound), is = Decode(back, bound);
        ExpectSameRecords(was.records, is.records);
        EXPECT_EQ(was.images, is.images);
        for (const auto& [name, bytes] : was.images)
            EXPECT_FALSE(bytes.empty()) << name;

        // The library folders' children as the raw tables hold them: materials in order, textures by name.
        const auto children = [](const Table& t, int32_t library) {
            std::vector<Node> out;
            ForEachChild(t.nodes.get(), library, [&](int32_t c) { out.push_back(RawTree(*t.nodes, c)); });
            return out;
        };
        const auto textureLibrary = [](const Table& t) {
            return FindNodeFrom(t.nodes.get(), "exture library", 0, kFindFirstComponentAnyCase);
        };
        // Materials in order, then the library's leaves in order.
        const auto materials = [&](const Table& t) {
            std::vector<Node> all = children(t, FindMaterialLibrary(t.nodes.get()));
            // Brings both sides to the writer's order while keeping the order within each group: a
            // library stored as count leaf, A, B is compared as A, B, count leaf.
            std::stable_partition(all.begin(), all.end(), [](const Node& n) { return !n.leaf; });
            return all;
        };
        const std::vector<Node> materialsWas = materials(original), materialsIs = materials(back);
        ASSERT_EQ(materialsWas.size(), materialsIs.size());
        for (size_t i = 0; i < materialsWas.size(); ++i) {
            EXPECT_EQ(materialsWas[i].name, materialsIs[i].name);
            // Covers the library's own leaves, for which SortedLeaves is empty; for material
            // folders the next check does the work.
            EXPECT_EQ(materialsWas[i].data, materialsIs[i].data);
            EXPECT_EQ(SortedLeaves(materialsWas[i]), SortedLeaves(materialsIs[i])) << materialsWas[i].name;
        }
        // Textures are matched by name because the writer may move one ahead of another. Equal map
        // sizes, together with each name being found on the other side, mean that both hold the
        // same names.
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
                // Images within a texture must keep their order, so they are compared unsorted.
                // EXPECT_TRUE on the comparison keeps whole images out of the failure message.
                EXPECT_TRUE(was.children[k].data == is.children[k].data)
                    << name << " " << was.children[k].name;
            }
        }
        // The first write may reorder what it read, so its bytes are not compared with the
        // original file. A second pass has nothing left to reorder and must reproduce them
        // exactly.
        const MaterialLibraryContent again = ReadMaterialLibraryContent(back.nodes.get());
        EXPECT_EQ(WriteMaterialLibrary(again, error), written);
    }
}

// The game's material types with the entries each stores: the decoder reads back every one, and the
// further entries stay as they were given, after the known ones.
TEST(MaterialWriter, MaterialTypesKeepTheirEntries) {
    const std::vector<uint8_t> detail = Bytes().U32(0x50).bytes;
    // Each row gives name, type, dc, ac, ec, oc, diffuse texture, emissive texture and further
    // entries, in that order. Empty braces or a missing tail mean the entry is not stored, so the
    // decoder's default must show instead. Colours come with three or four floats to cover both
    // lengths.
    const std::vector<LibraryMaterial> table = {
        {"plain", std::string("DcDt"), {}, {}, {}, {}, {"metal03.tga", 0x40u}},
        {"tinted", std::string("DcDt"), {0.25f, 0.5f, 0.75f}, {}, {}, {}, {"metal03.tga", 0x40u}},
        {"two sided", std::string("DcDtTwo"), {0.5f, 0.5f, 0.5f, 1}, {}, {}, {}, {"metal03.tga", 0x40u}},
        {"glowing",
         std::string("DcDtEcEt"),
         {1, 1, 1},
         {},
         {0.2f, 0.3f, 0.4f},
         {},
         {"hull.dds"},
         {"lights.dds", 0x40u}},
        {"lit",
         std::string("DcDtEt"),
         {},
         {0.1f, 0.1f, 0.1f, 1},
         {},
         {},
         {"hull.dds", 0x40u},
         {"lights.dds"}},
        {"glass", std::string("DcDtOcOt"), {0.1f, 0.2f, 0.3f}, {}, {}, 0.8f, {"glass.tga", 0x40u}},
        {"glass two", std::string("DcDtOcOtTwo"), {}, {}, {}, 0.25f, {"glass.tga"}},
        {"flat", std::string("DcDtOc"), {0.9f, 0.9f, 0.9f}, {}, {}, 0.5f},
        {"detail",
         std::string("DcDtBtEc"),
         {},
         {},
         {0.2f, 0.2f, 0.2f},
         {},
         {"deck.tga", 0x40u},
         {},
         {TextLeaf("Bt_name", "tile16.tga"), Leaf("Bt_flags", detail)}},
        {"no type", std::nullopt, {0.5f, 0.5f, 0.5f}},
        {"Gr\xE9n", std::string("DcDt"), {0, 1, 0}},
    };
    MaterialLibraryContent content;
    content.materials = table;
    content.libraryLeaves.push_back(MaterialCountLeaf(table.size()));
    std::string error;
    const std::vector<uint8_t> bytes = WriteMaterialLibrary(content, error);
    ASSERT_FALSE(bytes.empty()) << error;
    const Table t = Parse(bytes);
    const int32_t library = FindMaterialLibrary(t.nodes.get());
    ASSERT_GE(library, 0);
    Decoding d(bytes.size());
    const std::vector<MaterialRecord> records = MaterialRecords(d.document, t.nodes.get(), library);
    // The two readers differ here: the decoder gives 12 records for the 11 rows, while
    // ReadMaterialLibraryContent below gives 11 materials.
    ASSERT_EQ(records.size(), table.size() + 1); // the count leaf reads as a material of its own
    const std::vector<float> ambient = {0.2f, 0.2f, 0.2f, 0.2f}, diffuse = {0.75f, 0.75f, 0.75f, 0.75f};
    // Stored floats over the decoder's defaults.
    const auto over = [](std::vector<float> base, const std::vector<float>& stored) {
        // Only the stored floats replace the defaults: {0.25, 0.5, 0.75} over the diffuse default
        // gives {0.25, 0.5, 0.75, 0.75}, so a three-float colour keeps the default fourth value.
        // The stored list must not be longer than the base.
        std::copy(stored.begin(), stored.end(), base.begin());
        return base;
    };
    for (size_t i = 0; i < table.size(); ++i) {
        const LibraryMaterial& m = table[i];
        const MaterialRecord& r = records[i];
        SCOPED_TRACE(m.name);
        EXPECT_EQ(r.name, m.name);
        EXPECT_EQ(r.id, NameHash(m.name.c_str()));
        EXPECT_EQ(r.type, m.type.value_or(""));
        EXPECT_EQ(Colour(r.diffuse), over(diffuse, m.dc));
        EXPECT_EQ(Colour(r.ambient), over(ambient, m.ac));
        EXPECT_EQ(Colour(r.emissive), over({0, 0, 0, 0}, m.ec));
        EXPECT_EQ(r.opacity, m.oc.value_or(1.0f));
        EXPECT_EQ(r.diffuseName, m.diffuse.name);
        EXPECT_EQ(r.emissiveNames, m.emissive.name.empty() ? std::vector<std::string>{}
                                                           : std::vector<std::string>{m.emissive.name});
        // Each entry stored once, the flags as given, the further entries after the known ones.
        const MaterialLibraryContent back = ReadMaterialLibraryContent(t.nodes.get());
        ASSERT_EQ(back.materials.size(), table.size());
        const LibraryMaterial& b = back.materials[i];
        // The record above shows a missing type as an empty text; the content read back must still
        // tell a missing type from a stored one.
        EXPECT_EQ(b.type, m.type);
        EXPECT_EQ(b.dc, m.dc);
        EXPECT_EQ(b.ac, m.ac);
        EXPECT_EQ(b.ec, m.ec);
        EXPECT_EQ(b.oc, m.oc);
        EXPECT_EQ(b.diffuse.flags, m.diffuse.flags);
        EXPECT_EQ(b.emissive.flags, m.emissive.flags);
        ASSERT_EQ(b.entries.size(), m.entries.size());
        for (size_t k = 0; k < m.entries.size(); ++k) {
            EXPECT_EQ(b.entries[k].name, m.entries[k].name);
            EXPECT_EQ(b.entries[k].data, m.entries[k].data);
        }
        const Node raw = RawTree(*t.nodes, FindNodeFrom(t.nodes.get(), ("aterial library\n" + m.name).c_str(),
                                                        1, kFindFirstComponentAnyCase));
        // Adds one for each entry the row stores. "detail" has type, ec, diffuse name and flags,
        // so known is 4; its two further entries must sit at children 4 and 5, six in all. An
        // entry stored twice or a default written out would break the count.
        const size_t known = m.type.has_value() + !m.dc.empty() + !m.ac.empty() + !m.ec.empty() +
                             m.oc.has_value() + !m.diffuse.name.empty() + m.diffuse.flags.has_value() +
                             !m.emissive.name.empty() + m.emissive.flags.has_value();
        ASSERT_EQ(raw.children.size(), known + m.entries.size());
        for (size_t k = 0; k < m.entries.size(); ++k)
            EXPECT_EQ(raw.children[known + k].name, m.entries[k].name);
    }
    EXPECT_EQ(records.back().name, "Material count");
}

// What the writer refuses (it would read back as something else) and what it takes, a case a row.
TEST(MaterialWriter, RefusesWhatWouldReadBackOtherwise) {
    const auto material = [](std::string name) {
        LibraryMaterial m;
        m.name = std::move(name);
        return m;
    };
    const auto texture = [](std::string name, std::string leaf = "MIPS") {
        LibraryTexture t;
        t.name = std::move(name);
        t.images.push_back(Leaf(std::move(leaf), {'D', 'D', 'S', ' '}));
        return t;
    };
    LibraryMaterial fiveFloats = material("five");
    fiveFloats.dc = {1, 1, 1, 1, 1};
    LibraryMaterial nulType = material("nul");
    // The explicit length is needed, since a string made from the literal alone would end at the
    // NUL.
    nulType.type = std::string("Dc\0Dt", 5);
    LibraryMaterial badEntry = material("entry");
    badEntry.entries.push_back(Leaf(std::string(256, 'x'), {}));
    LibraryTexture badPixels = texture("edited.dds");
    badPixels.pixels.width = 2;
    badPixels.pixels.height = 2;
    // Two by two pixels of four bytes make 16, so 15 is one byte short.
    badPixels.pixels.rgba.assign(15, 0);
    struct Case {
        const char* what;
        MaterialLibraryContent content;
        const char* error; // empty: written
    };
    // The braces fill the content's materials, library leaves and textures, in that order. Several
    // rows come in pairs on either side of a limit, such as names of 255 and 256 bytes, so that a
    // check made too strict fails as well as one made too loose.
    const std::vector<Case> cases = {
        {"one id in two cases", {{material("Hull"), material("hULL")}}, "have one id"},
        // NameHash lower-cases A-Z only: bytes above 0x7F are themselves.
        {"one id past ASCII", {{material("Gr\xE9n"), material("GR\xE9N")}}, "have one id"},
        {"two ids past ASCII", {{material("Gr\xE9n"), material("Gr\xC9n")}}, ""},
        {"empty name", {{material("")}}, "empty name"},
        {"long name", {{material(std::string(256, 'm'))}}, "256 bytes"},
        {"longest name", {{material(std::string(255, 'm'))}}, ""},
        {"NUL in a name", {{material(std::string("a\0b", 3))}}, "NUL"},
        {"taken for the texture library", {{material("old Texture Library")}}, "texture library"},
        {"five floats of colour", {{fiveFloats}}, "5 floats"},
        {"NUL in a text", {{nulType}}, "Type holding a NUL"},
        {"entry name too long", {{badEntry}}, "256 bytes"},
        {"texture twice", {{}, {}, {texture("a.dds"), texture("a.dds")}}, "written twice"},
        {"texture inside an image name",
         {{}, {}, {texture("b.dds", "MIPS of old.dds"), texture("old.dds")}},
         "found inside the image"},
        {"texture taken for the material library",
         {{}, {}, {texture("Material Library.dds")}},
         "material library"},
        {"the same with materials", {{material("m")}, {}, {texture("Material Library.dds")}}, ""},
        {"pixels of another size", {{}, {}, {badPixels}}, "15 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        const std::vector<uint8_t> bytes = WriteMaterialLibrary(c.content, error);
        // A refusal must return no bytes and give a reason. Only a fragment of the message is
        // looked for, so the wording around it may change.
        if (*c.error) {
            EXPECT_TRUE(bytes.empty());
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        } else {
            EXPECT_FALSE(bytes.empty()) << error;
        }
    }
}

// A texture whose name lies inside an earlier one's is moved before it: each material finds its own image.
TEST(MaterialWriter, TexturesInsideEarlierNamesComeFirst) {
    MaterialLibraryContent content;
    // "al.dds" lies inside "metal.dds", and both lie inside "darkmetal.dds", so the given order
    // has to be turned round for these three; "x.dds" overlaps with none.
    const std::vector<std::string> names = {"darkmetal.dds", "metal.dds", "x.dds", "al.dds"};
    for (const std::string& name : names) {
        LibraryMaterial m;
        m.name = "m " + name;
        m.diffuse.name = name;
        content.materials.push_back(m);
        LibraryTexture t;
        t.name = name;
        // The last byte marks whose image it is: the names are 13, 9, 5 and 6 bytes long, so no
        // two images are alike and a mix-up shows in the final check.
        t.images.push_back(Leaf("MIPS", std::vector<uint8_t>{'D', 'D', 'S', ' ', uint8_t(name.size())}));
        content.textures.push_back(t);
    }
    std::string error;
    const std::vector<uint8_t> bytes = WriteMaterialLibrary(content, error);
    ASSERT_FALSE(bytes.empty()) << error;
    const Decoded d = Decode(Parse(bytes), bytes.size());
    // Stops the test if a texture gave no image, as at() below would throw for its name.
    ASSERT_EQ(d.images.size(), names.size());
    for (const std::string& name : names)
        EXPECT_EQ(d.images.at(name).back(), uint8_t(name.size())) << name;
}
