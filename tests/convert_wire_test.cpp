// The parts' wireframes ("VMeshWire") as glTF line meshes: the segments at the vertices of the block the
// wire names, malformed wires left out with a warning while the model converts, and the real models'.
#include "convert/model_converter.h"
#include "fw/file_system.h"
#include "tests/convert_support.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"
#include "utf/leaf_data.h"
#include "utf/node_path.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <map>

using namespace utfw;
using namespace fixtures;

namespace {

using Segment = std::array<float, 6>; // both ends, x, y, z each

// A "VWireData" leaf: the header, then the indices as given.
std::vector<uint8_t> WireData(uint32_t blockId, uint16_t offset, std::vector<uint16_t> indices,
                              int storedCount = -1) {
    // Bytes 0 to 3 hold the header size 16, 4 to 7 the block id, 8 and 9 the vertex offset, 10 and
    // 11 the size of the index list, 12 and 13 the stored count, 14 and 15 zero. The indices
    // follow from byte 16, two bytes each, two to a segment.
    Bytes b;
    b.U32(16).U32(blockId).U16(offset).U16(uint16_t(indices.size()));
    // A negative storedCount stands for the true number of indices; any other value goes into the
    // header as given, whatever the list holds.
    b.U16(uint16_t(storedCount >= 0 ? storedCount : int(indices.size()))).U16(0);
    for (uint16_t i : indices)
        b.U16(i);
    return b.bytes;
}

// The leaf is the folder's first child, which is where the real models' test below looks for it.
Node Wire(std::vector<uint8_t> data) {
    return Folder("VMeshWire", {Leaf("VWireData", std::move(data))});
}

// Two parts of two levels: Root's quad at x 0..1, Wing's at x 3..4 (vertices 4..7 of each block); level
// L's block lies 100 L higher in y.
ShipFixture TwoParts() {
    ShipFixture ship;
    ship.name = "wired";
    ship.levels = 2;
    ship.parts = {{"Root", "root_part.3db", 0, 0}, {"Wing", "wing_part.3db", 0, 3}};
    // The joint puts Wing 10 along x, yet the tests expect its wire at x 3..4. A wire's positions
    // are in its part's own space and the part's node carries the joint, so a wire written in the
    // root's space would not match.
    ship.constraints = {{"Fix", "Root", "Wing", {10, 0, 0}}};
    return ship;
}

// The model with a VMeshWire folder of the given data in each named part folder.
Node WithWires(const ShipFixture& ship, const std::map<std::string, std::vector<uint8_t>>& wires) {
    // The keys are the parts' file names, as the folders directly below the root are called. An
    // unknown key fails the test but still returns the model, without that wire.
    Node root = ShipModel(ship);
    for (const auto& [folder, data] : wires) {
        Node* part = root.Child(folder);
        EXPECT_NE(part, nullptr) << folder;
        if (part) part->Add(Wire(data));
    }
    return root;
}

// The vertex of the fixture's quads: part k's corner c at level L.
std::array<float, 3> QuadCorner(const ShipFixture& ship, int part, int corner, int level) {
    // The corners run around the quad, so consecutive indices are sides and 0 to 2 is a diagonal.
    // Corner 2 of Wing at level 0 is (1 + 3, 1, 0) = (4, 1, 0); corner 2 of Root at level 1 is (1,
    // 101, 0).
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    return {corners[corner][0] + ship.parts[size_t(part)].offsetX, corners[corner][1] + 100.0f * float(level),
            0};
}

// The segments of a line primitive of a glTF file's JSON and buffer.
std::vector<Segment> LineSegments(const nlohmann::json& gltf, const std::vector<uint8_t>& bin,
                                  const nlohmann::json& primitive) {
    // Follows an accessor to its buffer view and on to the bytes in bin, and hands back the
    // accessor's element count. The pointer is into bin, so it holds only as long as bin is
    // unchanged.
    auto bytesOf = [&](int accessor, size_t& count) -> const uint8_t* {
        const nlohmann::json& a = gltf["accessors"][size_t(accessor)];
        const nlohmann::json& view = gltf["bufferViews"][a["bufferView"].get<size_t>()];
        count = a["count"].get<size_t>();
        // glTF lets both offsets be left out, meaning 0, and the start of the data is their sum.
        const size_t at = view.value("byteOffset", size_t(0)) + a.value("byteOffset", size_t(0));
        return at <= bin.size() ? bin.data() + at : nullptr;
    };
    size_t positions = 0, indices = 0;
    const uint8_t* p = bytesOf(primitive["attributes"]["POSITION"].get<int>(), positions);
    const nlohmann::json& indexAccessor = gltf["accessors"][primitive["indices"].get<size_t>()];
    const uint8_t* i = bytesOf(primitive["indices"].get<int>(), indices);
    std::vector<Segment> segments;
    if (!p || !i) return segments;
    // 5125 is glTF's component type for 32-bit unsigned integers; other indices are read as 16-bit
    // ones.
    const bool wide = indexAccessor["componentType"] == 5125;
    // Lines take their indices in pairs; the bound leaves out a last index that has no partner.
    for (size_t k = 0; k + 1 < indices; k += 2) {
        Segment s;
        for (size_t end = 0; end < 2; ++end) {
            uint32_t v = 0;
            // Copying avoids an unaligned read. For 16-bit indices only the low two bytes of the
            // zeroed v are filled, which gives the right number on a little-endian machine.
            std::memcpy(&v, i + (k + end) * (wide ? 4 : 2), wide ? 4 : 2);
            // An index past the positions gives an empty list, so the comparison with the expected
            // segments fails instead of reading beyond the vertices.
            if (v >= positions) return {};
            // Positions are taken as tightly packed, three floats or 12 bytes each. The first end
            // fills s[0..2], the second s[3..5].
            std::memcpy(&s[end * 3], p + 12 * size_t(v), 12);
        }
        segments.push_back(s);
    }
    return segments;
}

// Gives the first node of that name, or null. The index is handed out as well because glTF's child
// lists refer to nodes by number; it is left untouched when nothing is found.
const nlohmann::json* NodeNamed(const nlohmann::json& gltf, const std::string& name, int* index = nullptr) {
    for (size_t k = 0; k < gltf["nodes"].size(); ++k)
        if (gltf["nodes"][k].value("name", "") == name) {
            if (index) *index = int(k);
            return &gltf["nodes"][k];
        }
    return nullptr;
}

conv::ModelResult Convert(const std::string& model, const std::string& output, conv::ConvertOptions o = {}) {
    // The format comes from the output's extension and has to be in the options before the run is
    // made from them.
    conv::FormatFromExtension(output, o.format);
    conv::ConversionRun run(o);
    return conv::ConvertModel(model, output, run);
}

// Looks for a part of the text, so a test can name the phrase it cares about and leave the rest of
// the message free.
bool AnyWarningHas(const conv::ModelResult& r, const std::string& text) {
    for (const std::string& w : r.warnings)
        if (w.find(text) != std::string::npos) return true;
    return false;
}

} // namespace

// Converts the same model to both glTF containers, reads the files back and compares the line
// meshes with segments worked out from the fixture's geometry, then gives both files to the
// validator.
TEST(Wires, LineMeshesOfTheSegmentsAtTheBlocksVertices) {
    LoadEnv env;
    const ShipFixture ship = TwoParts();
    // Wing's wire joins the corners of its quad in level 0's block; Root's those of level 1's block, which
    // the level converted does not load.
    const std::vector<uint16_t> wingIndices = {0, 1, 1, 2, 2, 3, 3, 0, 0, 2};
    // Two separate segments, 0 to 1 and 2 to 3. Read as a connected strip they would gain a third,
    // from 1 to 2.
    const std::vector<uint16_t> rootIndices = {0, 1, 2, 3};
    // A wire names its block by the hash of the mesh node's name. Wing's offset 4 is added to its
    // indices, so its index 0 is vertex 4 of the block; Root's vertices start at 0.
    const std::string model = env.WriteFile(
        "wired.cmp",
        WithWires(ship, {{"wing_part.3db", WireData(NameHashOf(MeshNodeName(ship, 0)), 4, wingIndices)},
                         {"root_part.3db", WireData(NameHashOf(MeshNodeName(ship, 1)), 0, rootIndices)}}));
    // Takes indices before the vertex offset is added, as they are corner numbers of the part's
    // quad. Wing's first pair 0, 1 gives (3, 0, 0) to (4, 0, 0); Root's at level 1 gives (0, 100,
    // 0) to (1, 100, 0).
    auto expected = [&](int part, int level, const std::vector<uint16_t>& indices) {
        std::vector<Segment> segments;
        for (size_t k = 0; k + 1 < indices.size(); k += 2) {
            const auto a = QuadCorner(ship, part, indices[k], level),
                       b = QuadCorner(ship, part, indices[k + 1], level);
            segments.push_back({a[0], a[1], a[2], b[0], b[1], b[2]});
        }
        return segments;
    };
    testpaths::ScratchFolder out;
    std::vector<std::string> files;
    for (const char* extension : {".glb", ".gltf"}) {
        SCOPED_TRACE(extension);
        const std::string path = out / (std::string("wired") + extension);
        const conv::ModelResult r = Convert(model, path);
        ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
        EXPECT_EQ(r.wires, 2);
        EXPECT_EQ(r.triangles, 4u); // the wires add no triangles
        // The message is evaluated only when the check fails, and then there is a first warning to
        // print.
        EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
        files.push_back(path);
        std::vector<uint8_t> bin;
        const nlohmann::json gltf = convtest::ReadGltfJson(path, &bin);
        // A .gltf keeps its buffer in a file of its own, so the bytes come from there rather than
        // from the container.
        if (std::string(extension) == ".gltf") bin = testpaths::ReadBytes(out / "wired.bin");
        // Part number, node name, level of the block the wire names, and its indices.
        for (const auto& [part, name, level, indices] :
             {std::make_tuple(1, "Wing", 0, wingIndices), std::make_tuple(0, "Root", 1, rootIndices)}) {
            SCOPED_TRACE(name);
            int wireIndex = -1;
            const nlohmann::json* wire = NodeNamed(gltf, std::string(name) + "$wire", &wireIndex);
            const nlohmann::json* owner = NodeNamed(gltf, name);
            ASSERT_TRUE(wire && owner);
            // A child of its part, where the part's meshes are, with no transform of its own.
            ASSERT_TRUE(owner->contains("children"));
            EXPECT_NE(std::find((*owner)["children"].begin(), (*owner)["children"].end(), wireIndex),
                      (*owner)["children"].end());
            EXPECT_FALSE(wire->contains("translation") || wire->contains("rotation") ||
                         wire->contains("scale") || wire->contains("matrix"));
            const nlohmann::json& primitives = gltf["meshes"][(*wire)["mesh"].get<size_t>()]["primitives"];
            ASSERT_EQ(primitives.size(), 1u);
            const nlohmann::json& p = primitives[0];
            // Mode 1 is glTF's LINES: each pair of indices is a segment of its own.
            EXPECT_EQ(p["mode"], 1);
            EXPECT_FALSE(p.contains("material"));
            // The one attribute is POSITION, which LineSegments reads below.
            EXPECT_EQ(p["attributes"].size(), 1u) << p.dump();
            // Exact comparison, including the order of segments and of their ends. It works
            // because the coordinates are small whole numbers that a float holds exactly.
            EXPECT_EQ(LineSegments(gltf, bin, p), expected(part, level, indices));
        }
    }
    const convtest::Validation validation = convtest::Validate(files);
    // The skip comes after the checks on the files' contents, so those run with or without the
    // validator.
    SKIP_WITHOUT_VALIDATOR(validation);
    ASSERT_EQ(validation.reports.size(), files.size()) << validation.reason;
    for (const nlohmann::json& report : validation.reports) {
        EXPECT_EQ(report["errors"], 0) << report.dump(1);
        EXPECT_EQ(report["warnings"], 0) << report.dump(1);
    }
}

// Root has a well-formed wire in every case, which shows that a bad wire costs only itself: the
// model converts, Root's two segments stay, and a warning names Wing.
TEST(Wires, MalformedWiresAreLeftOutAndTheModelConverts) {
    const ShipFixture ship = TwoParts();
    const uint32_t block = NameHashOf(MeshNodeName(ship, 0));
    std::vector<uint8_t> cut = WireData(block, 4, {0, 1, 1, 2, 2, 3});
    // 16 + 10 = 26 bytes hold the header and five indices while the header still counts six, so
    // two whole segments can be read.
    cut.resize(16 + 2 * 5); // the third segment's second index is missing
    // One bad wire for Wing, with what should remain of it and a phrase the warnings must contain.
    struct Case {
        const char* name;
        std::vector<uint8_t> wingWire;
        size_t segments; // of Wing's wire; 0: none
        const char* warning;
    };
    // The block has eight vertices. With offset 4, index 4 is vertex 8, one past the end, so the
    // segment 1 to 4 goes while those before and after it stay. Offset 200 puts both ends outside,
    // leaving no segment.
    const Case cases[] = {
        {"an index past the block", WireData(block, 4, {0, 1, 1, 4, 2, 3}), 2, "1 segments left out"},
        {"a vertex offset past the block", WireData(block, 200, {0, 1}), 0, "1 segments left out"},
        {"a cut leaf", cut, 2, "cut short, 2 of 3 segments read"},
        {"a leaf shorter than its header", std::vector<uint8_t>(10, 0), 0, "no 16-byte header"},
        {"another header size",
         [&] {
             // Otherwise a well-formed leaf: only the header size at its start changes, from 16 to
             // 12, so nothing else can be the cause of the rejection.
             std::vector<uint8_t> b = WireData(block, 4, {0, 1});
             b[0] = 12;
             return b;
         }(),
         0, "no 16-byte header"},
        {"a block not in the library", WireData(0x12345678, 0, {0, 1}), 0, "is not in the mesh library"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoadEnv env;
        const std::string model = env.WriteFile(
            "wired.cmp", WithWires(ship, {{"wing_part.3db", c.wingWire},
                                          {"root_part.3db", WireData(block, 0, {0, 1, 1, 2})}}));
        conv::ConversionRun run(conv::ConvertOptions{});
        conv::Scene scene;
        // The scene is examined directly here, without reading an output file back.
        const conv::ModelResult r = conv::BuildModelScene(model, env.Path("out"), run, scene);
        ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
        EXPECT_EQ(r.triangles, 4u);
        // The part and the reason are searched for separately, so they may stand in one warning or
        // in two.
        EXPECT_TRUE(AnyWarningHas(r, "wireframe of part Wing")) << (r.warnings.empty() ? "" : r.warnings[0]);
        EXPECT_TRUE(AnyWarningHas(r, c.warning)) << (r.warnings.empty() ? "" : r.warnings[0]);
        const int root = convtest::FindNode(scene, "Root$wire");
        ASSERT_GE(root, 0);
        EXPECT_EQ(scene.meshes[size_t(scene.nodes[size_t(root)].meshes[0])].segmentCount(), 2u);
        const int wing = convtest::FindNode(scene, "Wing$wire");
        // A wire left with no segments gets no node at all, rather than an empty mesh.
        EXPECT_EQ(wing >= 0, c.segments > 0);
        if (wing >= 0) {
            EXPECT_EQ(scene.meshes[size_t(scene.nodes[size_t(wing)].meshes[0])].segmentCount(), c.segments);
        }
        EXPECT_EQ(r.wires, c.segments > 0 ? 2 : 1);
    }
}

// The same model with one good wire gives a line mesh in the glTF hierarchy, but none when
// flattened or meant for OBJ.
TEST(Wires, OnlyTheHierarchyInGltf) {
    LoadEnv env;
    const ShipFixture ship = TwoParts();
    const std::string model = env.WriteFile(
        "wired.cmp",
        WithWires(ship, {{"wing_part.3db", WireData(NameHashOf(MeshNodeName(ship, 0)), 4, {0, 1})}}));
    // The options to convert with and the number of wires expected from them.
    struct Variant {
        const char* name;
        conv::Format format;
        bool flat;
        int wires;
    };
    for (const Variant& v :
         {Variant{"glb", conv::Format::Glb, false, 1}, Variant{"flat", conv::Format::Glb, true, 0},
          Variant{"obj", conv::Format::Obj, false, 0}}) {
        SCOPED_TRACE(v.name);
        conv::ConvertOptions o;
        // Set directly, as there is no output name here to take the format from.
        o.format = v.format;
        o.flat = v.flat;
        conv::ConversionRun run(o);
        conv::Scene scene;
        const conv::ModelResult r = conv::BuildModelScene(model, env.Path("out"), run, scene);
        ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
        EXPECT_EQ(r.wires, v.wires);
        // Counted from the scene's meshes, so that the number in the result cannot differ from
        // what the scene holds.
        size_t lines = 0;
        for (const conv::SceneMesh& m : scene.meshes)
            lines += m.primitive == conv::SceneMesh::Primitive::Lines;
        EXPECT_EQ(lines, size_t(v.wires));
    }
}

// Each real model's wires: one per part whose folder holds a "VWireData" leaf, of the leaf's segments, each
// end at a vertex of one of the part's levels (where LancerEdit's importer finds the wire's vertices).
TEST(Wires, RealModelsKeepEveryWireAndItsSegments) {
    SKIP_WITHOUT_REALDATA();
    testpaths::ScratchFolder out;
    bool elite = false;
    for (const std::string& model : testpaths::AllRealFiles(testpaths::RealFileKind::Model)) {
        SCOPED_TRACE(model);
        LoadEnv env;
        CMPDocument document;
        env.options.acceptPartialModels = true; // as the converter loads
        ASSERT_TRUE(env.Load(document, model));
        // The segment count of each part's leaf, found below the root's children by the part's file name (a
        // single model's below the root).
        std::map<std::string, size_t> expected; // part's object name -> segments
        const UTFNodeTable& nodes = *document.nodes;
        // Gives the number of segments of the wire in a folder, or -1 if it has none. Byte 12 of
        // the leaf holds the index count, two per segment, so 10 indices give 5.
        auto wireOf = [&](int32_t folder) -> int {
            // Child and sibling links are node numbers. Node 0 is the root and no node's child, so
            // a link of 0 ends the list.
            for (int32_t c = nodes[size_t(folder)].child; c > 0; c = nodes[size_t(c)].next)
                if (!nodes[size_t(c)].isLeaf && std::string(nodes[size_t(c)].name) == "VMeshWire")
                    return int(LeafData(nodes[size_t(nodes[size_t(c)].child)]).U16(12) / 2);
            return -1;
        };
        for (int i = 0; i < document.parts.GetSize(); ++i) {
            const std::string file = document.parts[i].szFileName;
            int segments = -1;
            if (file == "Root") segments = wireOf(0); // a single model
            // Stops at the first matching folder that has a wire; the names may differ in case.
            for (int32_t c = nodes[0].child; c > 0 && segments < 0; c = nodes[size_t(c)].next)
                if (!nodes[size_t(c)].isLeaf && fw::EqualsAnyCase(nodes[size_t(c)].name, file.c_str()))
                    segments = wireOf(c);
            if (segments >= 0) expected[document.parts[i].szObjectName] = size_t(segments);
        }
        conv::ConvertOptions o;
        // A wire can name the block of any level, so all levels have to be in the scene for its
        // ends to find their vertices.
        o.allLevels = true;
        conv::ConversionRun run(o);
        conv::Scene scene;
        const conv::ModelResult r = conv::BuildModelScene(model, out.path(), run, scene);
        ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
        EXPECT_EQ(r.wires, int(expected.size()));
        for (const auto& [part, segments] : expected) {
            SCOPED_TRACE(part);
            const int node = convtest::FindNode(scene, part + "$wire");
            ASSERT_GE(node, 0);
            const conv::SceneMesh& wire = scene.meshes[size_t(scene.nodes[size_t(node)].meshes[0])];
            EXPECT_EQ(wire.segmentCount(), segments);
            // Each end where a vertex of a level of the part is (the part's node and its "$lod" children).
            const int owner = scene.nodes[size_t(node)].parent;
            std::vector<const conv::SceneMesh*> levels;
            for (int m : scene.nodes[size_t(owner)].meshes)
                levels.push_back(&scene.meshes[size_t(m)]);
            // The name test also keeps the wire's own node out; otherwise each end would match
            // itself.
            for (int child : scene.nodes[size_t(owner)].children)
                if (scene.nodes[size_t(child)].name.find("$lod") != std::string::npos)
                    for (int m : scene.nodes[size_t(child)].meshes)
                        levels.push_back(&scene.meshes[size_t(m)]);
            // Counting the misses gives one failure per wire instead of one per vertex.
            size_t unmatched = 0;
            for (size_t v = 0; v < wire.vertexCount(); ++v) {
                bool found = false;
                // Once found is set, the inner loop's condition fails at once for the remaining
                // levels, so it stays true.
                for (const conv::SceneMesh* level : levels)
                    for (size_t w = 0; w < level->vertexCount() && !found; ++w) {
                        double d = 0;
                        for (int k = 0; k < 3; ++k)
                            d += std::pow(double(wire.positions[v * 3 + size_t(k)]) -
                                              level->positions[w * 3 + size_t(k)],
                                          2);
                        found = std::sqrt(d) < 1e-4;
                    }
                unmatched += !found;
            }
            EXPECT_EQ(unmatched, 0u);
        }
        if (model.find("li_elite.cmp") != std::string::npos) {
            elite = true;
            EXPECT_EQ(expected.size(), 9u); // every part of the ship has a wire
        }
        if (!expected.empty()) {
            const std::string glb = out / (fw::FileNamePart(model) + ".glb");
            ASSERT_EQ(Convert(model, glb).status, conv::ModelStatus::Converted);
            const convtest::Validation validation = convtest::Validate({glb});
            // Only this model's file check is passed over without the validator; the scenes of the
            // remaining models are still examined.
            if (!validation.available) continue;
            for (const nlohmann::json& report : validation.reports)
                EXPECT_EQ(report["errors"], 0) << report.dump(1);
        }
    }
    // Fails if the model with the known count of nine wires was not among the files, as its check
    // would then never have run.
    EXPECT_TRUE(elite);
}
