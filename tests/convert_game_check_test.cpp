// The game's limits checked on model files read back: small crafted files, each breaking one rule, and the
// real models, which hold the game's limits.
#include "convert/game_check.h"
#include "fw/file_system.h"
#include "materials/material_writer.h"
#include "model/surface_writer.h"
#include "tests/support/model_fixtures.h"
#include "tests/support/test_paths.h"
#include "utf/utf_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

namespace {

using fixtures::NameHashOf;

// Depth-first search that tests the node itself before its children, so the first match in tree
// order wins. Names are compared with case. The result points into the tree itself, so the model
// edits below change the bytes in place; it is null when no node has the name, and those edits use
// it unchecked, so the name must exist in the ship model.
utfw::Node* FindNode(utfw::Node& node, const std::string& name) {
    if (node.name == name) return &node;
    for (utfw::Node& child : node.children)
        if (utfw::Node* found = FindNode(child, name)) return found;
    return nullptr;
}

// Changes the header alone: the level count is written over whatever image the fixture built, and
// no pixel data is added here. Only the low byte of the count is set, so `levels` must stay below
// 256. A full chain for 64 pixels is 7 levels: 64, 32, 16, 8, 4, 2, 1.
std::vector<uint8_t> Dds(int size, uint32_t levels) {
    std::vector<uint8_t> image = fixtures::DdsImage(size, size);
    if (levels > 1) {
        image[10] |= 0x02; // DDSD_MIPMAPCOUNT (0x20000)
        image[28] = uint8_t(levels);
    }
    return image;
}

// The corners of an octahedron, its top corner at height `top`, and its eight faces wound outward.
SurfaceHullSource Octahedron(uint32_t id, float top, bool dropFace) {
    SurfaceHullSource hull;
    hull.id = id;
    hull.points = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, top}, {0, 0, -1}};
    // Points 0 to 3 form the ring, 4 is the top and 5 the bottom. Each ring edge gives one face
    // above and one below. For k = 3 the edge runs from 3 back to 0, which closes the ring. The
    // lower face takes the edge in reverse, otherwise it would be wound inward.
    for (uint16_t k = 0; k < 4; ++k) {
        const uint16_t a = k, b = uint16_t((k + 1) % 4);
        HullTriangle up, down;
        up.vertex[0] = a, up.vertex[1] = b, up.vertex[2] = 4;
        down.vertex[0] = b, down.vertex[1] = a, down.vertex[2] = 5;
        // The size is read before the push, so each header holds its own triangle's index, 0 to 7.
        up.header = uint32_t(hull.triangles.size());
        hull.triangles.push_back(up);
        down.header = uint32_t(hull.triangles.size());
        hull.triangles.push_back(down);
    }
    // The last face pushed is the lower one of the edge 3 to 0. Without it, three edges belong to
    // one face only and the hull is open.
    if (dropFace) hull.triangles.pop_back();
    return hull;
}

// Spreads points over a unit sphere in a golden-angle spiral and fills in no triangles. All points
// are corners of their convex hull; 200 corners in a closed hull of triangles make 2 * 200 - 4 =
// 396 faces.
SurfaceHullSource Sphere(uint32_t id, int points) {
    SurfaceHullSource hull;
    hull.id = id;
    const double golden = 3.14159265358979 * (3 - std::sqrt(5.0));
    for (int i = 0; i < points; ++i) {
        // The half step keeps the points off the poles: for 200 points y runs from 0.995 down to
        // -0.995, so r stays above zero and no two points coincide.
        const double y = 1 - 2 * (i + 0.5) / points, r = std::sqrt(1 - y * y);
        hull.points.push_back({float(r * std::cos(golden * i)), float(y), float(r * std::sin(golden * i))});
    }
    return hull;
}

// One case: a two-part ship (with its .mat and .sur beside it) changed by `change`, and the rule it breaks.
struct Files {
    fixtures::ShipFixture ship = fixtures::ChainShip(2, 2);
    // Runs on the finished node tree just before it is written, for damage the ship fixture can't
    // express; empty means no edit.
    std::function<void(utfw::Node&)> editModel;
    fixtures::MaterialEntry material{"chain_hull", "chain_hull.dds"};
    std::vector<uint8_t> texture = Dds(64, 7);
    std::string textureLeaf = "MIPS";
    std::vector<SurfacePartSource> surfaces;
    std::optional<std::vector<uint8_t>> surfaceBytes; // written instead of `surfaces`
    std::optional<fixtures::MaterialEntry> elsewhere; // a library one folder up
};

// An empty `error` or `warning` is a demand too: the report must then hold no finding of that
// severity.
struct Case {
    const char* name;
    std::function<void(Files&)> change;
    std::optional<GameRule> error;
    std::optional<GameRule> warning;
};

// The base for each case, expected to give neither errors nor warnings. The hull ids are hashes of
// the part names, and the cases that swap a hull rely on P1 being the second surface.
Files Clean() {
    Files files;
    files.surfaces = {{NameHashOf("Root"), true, {Octahedron(NameHashOf("Root"), 1, false)}, {}},
                      {NameHashOf("P1"), false, {Octahedron(NameHashOf("P1"), 1, false)}, {}}};
    return files;
}

// Writes the model, materials and hulls side by side under one base name, then runs the check on
// the files as read back from disk. The caller owns the scratch folder and should pass a fresh
// one, since a shared.mat left by an earlier case would still be found.
GameCheckReport Check(const Files& files, const testpaths::ScratchFolder& scratch) {
    // A DATA tree, so that the collision search ends at DATA as in the game.
    const std::string ships = scratch / "DATA", folder = ships + "/SHIP";
    fw::CreateFolderTree(folder);
    utfw::Node model = fixtures::ShipModel(files.ship);
    if (files.editModel) files.editModel(model);
    testpaths::WriteBytes(folder + "/chain.cmp", utfw::Write(model));

    utfw::Node mat = utfw::Folder("\\");
    mat.Add(fixtures::MaterialLibrary({files.material}));
    // The texture node takes its name from the material, so a case that renames the texture keeps
    // the two in step.
    mat.Add(fixtures::TextureLibrary({fixtures::Texture(files.material.diffuseTexture, files.textureLeaf, files.texture)}));
    testpaths::WriteBytes(folder + "/chain.mat", utfw::Write(mat));

    if (files.surfaceBytes) {
        testpaths::WriteBytes(folder + "/chain.sur", *files.surfaceBytes);
    } else {
        const SurfaceWriteResult sur = EncodeCollisionHulls(files.surfaces);
        EXPECT_TRUE(sur.ok()) << sur.error;
        testpaths::WriteBytes(folder + "/chain.sur", sur.bytes);
    }
    if (files.elsewhere) {
        utfw::Node other = utfw::Folder("\\");
        other.Add(fixtures::MaterialLibrary({*files.elsewhere}));
        // Placed in DATA, the parent of SHIP, so it is not beside the model and is met only by a
        // search that climbs the folders.
        testpaths::WriteBytes(ships + "/shared.mat", utfw::Write(other));
    }
    return CheckGameFiles(folder + "/chain.cmp", GameCheckOptions());
}

std::string Listing(const std::vector<GameCheckFinding>& findings) {
    std::string text;
    for (const GameCheckFinding& f : findings)
        text += std::string("  [") + GameRuleName(f.rule) + "] " + DescribeFinding(f) + "\n";
    return text;
}

// Tells presence only, not how often the rule was broken.
bool Has(const std::vector<GameCheckFinding>& findings, GameRule rule) {
    for (const GameCheckFinding& f : findings)
        if (f.rule == rule) return true;
    return false;
}

const std::string kLongName(70, 'x');

// The name lengths bracket two limits. "Hp" plus 27 characters is 29 and passes, 30 gives a
// warning, 63 is still a warning and 64 is an error. Moving either limit in the checker means
// moving these pairs too.
const Case kCases[] = {
    {"clean", [](Files&) {}, std::nullopt, std::nullopt},
    {"hardpoint without Hp",
     [](Files& f) { f.ship.parts[1].hardpoints[0].children[0].name = "Gun01"; }, GameRule::HardpointName,
     std::nullopt},
    {"hardpoints of one name in any case",
     [](Files& f) { f.ship.parts[1].hardpoints[0].children[1].name = "HPP1_0"; },
     GameRule::HardpointDuplicate, std::nullopt},
    {"hardpoint name past the record",
     [](Files& f) { f.ship.parts[0].hardpoints[0].children[0].name = "Hp" + kLongName; }, GameRule::NameLength,
     std::nullopt},
    {"hardpoint name the MilkShape plug-in's record just holds",
     [](Files& f) { f.ship.parts[0].hardpoints[0].children[0].name = "Hp" + std::string(27, 'x'); }, std::nullopt,
     std::nullopt},
    {"hardpoint name one past the MilkShape plug-in's record (a warning)",
     [](Files& f) { f.ship.parts[0].hardpoints[0].children[0].name = "Hp" + std::string(28, 'x'); },
     std::nullopt, GameRule::NameLength},
    {"hardpoint name the game's record just holds (a warning)",
     [](Files& f) { f.ship.parts[0].hardpoints[0].children[0].name = "Hp" + std::string(61, 'x'); },
     std::nullopt, GameRule::NameLength},
    {"hardpoint name one past the game's record",
     [](Files& f) { f.ship.parts[0].hardpoints[0].children[0].name = "Hp" + std::string(62, 'x'); },
     GameRule::NameLength, std::nullopt},
    {"part object name past the record",
     [](Files& f) {
         // The constraint refers to the part by its object name, so both change together and the
         // link between them holds.
         f.ship.parts[1].objectName = kLongName;
         f.ship.constraints[0].child = kLongName;
     },
     GameRule::NameLength, std::nullopt},
    {"texture name past the record",
     [](Files& f) { f.material.diffuseTexture = kLongName + ".dds"; }, GameRule::NameLength, std::nullopt},
    {"vertex count wrapped",
     [](Files& f) {
         f.editModel = [](utfw::Node& root) {
             std::vector<uint8_t>& block = FindNode(root, "VMeshData")->data;
             block.insert(block.end(), 32 * 6, 0); // six more vertices of 32 bytes than the count says
         };
     },
     GameRule::MeshRange, std::nullopt},
    {"corner outside its mesh",
     [](Files& f) {
         f.editModel = [](utfw::Node& root) {
             std::vector<uint8_t>& block = FindNode(root, "VMeshData")->data;
             // The mesh headers, 12 bytes each, follow a 16-byte block header whose bytes 8 and 9
             // hold their count, low byte first. With two meshes the triangle corners start at 16
             // + 24 = 40.
             const size_t triangles = 16 + 12 * size_t(block[8] | block[9] << 8);
             // Overwrites the low byte of the first corner, so the corner becomes at least 200
             // whatever its high byte holds.
             block[triangles] = 200;
         };
     },
     GameRule::MeshRange, std::nullopt},
    {"mesh reference past its block",
     [](Files& f) {
         f.editModel = [](utfw::Node& root) {
             std::vector<uint8_t>& ref = FindNode(root, "VMeshRef")->data;
             ref[10] = 250; // vertex count
         };
     },
     GameRule::MeshRefRange, std::nullopt},
    {"mesh reference of no block",
     [](Files& f) {
         // XOR with a non-zero value changes the byte whatever it held, so the reference is sure
         // to differ from the one written.
         f.editModel = [](utfw::Node& root) { FindNode(root, "VMeshRef")->data[4] ^= 0x5A; };
     },
     GameRule::MeshRefRange, std::nullopt},
    {"hull of many triangles",
     [](Files& f) { f.surfaces[1].hulls[0] = Sphere(NameHashOf("P1"), 200); }, std::nullopt,
     GameRule::HullTriangles},
    {"hull with a dent",
     [](Files& f) { f.surfaces[1].hulls[0] = Octahedron(NameHashOf("P1"), -0.5f, false); },
     GameRule::HullNotConvex, std::nullopt},
    {"hull with a face missing",
     [](Files& f) { f.surfaces[1].hulls[0] = Octahedron(NameHashOf("P1"), 1, true); }, GameRule::HullNotClosed,
     std::nullopt},
    {"surface file cut short",
     [](Files& f) {
         // Encodes the intact hulls first and keeps the front half, so the file begins as a real
         // one and ends early.
         std::vector<uint8_t> bytes = EncodeCollisionHulls(f.surfaces).bytes;
         bytes.resize(bytes.size() / 2);
         f.surfaceBytes = bytes;
     },
     GameRule::Unreadable, std::nullopt},
    {"model no container",
     [](Files& f) { f.editModel = [](utfw::Node& root) { root = utfw::Folder("\\"); }; }, GameRule::Unreadable,
     std::nullopt},
    {"material defined differently elsewhere",
     [](Files& f) {
         // The colour is set before the copy and changed in the copy after it, so the two entries
         // share the name and differ in diffuse colour alone: red beside the model, blue one
         // folder up.
         f.material.diffuse = {1, 0, 0};
         f.elsewhere = f.material;
         f.elsewhere->diffuse = {0, 0, 1};
     },
     GameRule::MaterialCollision, std::nullopt},
    {"material defined the same elsewhere", [](Files& f) { f.elsewhere = f.material; }, std::nullopt,
     std::nullopt},
    {"DDS without mips", [](Files& f) { f.texture = Dds(64, 1); }, std::nullopt, GameRule::TextureMips},
    {"small DDS without mips needs none", [](Files& f) { f.texture = Dds(4, 1); }, std::nullopt, std::nullopt},
    {"Targa MIP0 alone",
     [](Files& f) {
         // Name, image and leaf change together to make a consistent Targa texture that has just
         // its first level.
         f.material.diffuseTexture = "chain_hull.tga";
         f.texture = fixtures::TargaImage(64, 64, 24, 0);
         f.textureLeaf = "MIP0";
     },
     std::nullopt, GameRule::TextureMips},
};

TEST(GameCheck, EachCaseBreaksItsRuleAlone) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Fresh files and a fresh folder for each case, so no change carries over to the next.
        Files files = Clean();
        c.change(files);
        testpaths::ScratchFolder scratch;
        const GameCheckReport report = Check(files, scratch);
        // The finding expected, and nothing else of its severity.
        if (c.error) {
            // Needed beside the loop below, which would pass on an empty list.
            EXPECT_TRUE(Has(report.errors, *c.error)) << Listing(report.errors);
            for (const GameCheckFinding& f : report.errors)
                EXPECT_EQ(f.rule, *c.error) << DescribeFinding(f);
        } else {
            EXPECT_TRUE(report.ok()) << Listing(report.errors);
        }
        if (c.warning) {
            EXPECT_TRUE(Has(report.warnings, *c.warning)) << Listing(report.warnings);
        } else {
            // Error cases come here as well, so breaking a rule must not bring a warning with it.
            EXPECT_TRUE(report.warnings.empty()) << Listing(report.warnings);
        }
    }
}

TEST(GameCheck, FindingsNameTheNodeAndTheLimit) {
    Files files = Clean();
    files.ship.parts[1].hardpoints[0].children[0].name = "Gun01";
    testpaths::ScratchFolder scratch;
    const GameCheckReport report = Check(files, scratch);
    // Stops the test unless there is exactly one error, since the lines below read the first
    // entry.
    ASSERT_EQ(report.errors.size(), 1u) << Listing(report.errors);
    const std::string text = DescribeFinding(report.errors[0]);
    EXPECT_NE(text.find("chain.cmp"), std::string::npos) << text;
    EXPECT_NE(text.find("Hardpoints\\Fixed\\Gun01"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Hp\""), std::string::npos) << text;
}

TEST(GameCheck, MissingModelIsAnError) {
    testpaths::ScratchFolder scratch;
    // The scratch folder is new and nothing is written to it, so the path names no file.
    const GameCheckReport report = CheckGameFiles(scratch / "none.cmp", GameCheckOptions());
    ASSERT_FALSE(report.ok());
    EXPECT_EQ(report.errors[0].rule, GameRule::Unreadable);
    EXPECT_NE(report.errors[0].file.find("none.cmp"), std::string::npos);
}

TEST(GameCheck, RealModelsHoldTheLimits) {
    const std::vector<std::string> models = testpaths::AllRealFiles(testpaths::RealFileKind::Model);
    // Without the game's data the test counts as skipped, not passed.
    if (models.empty()) GTEST_SKIP() << "real data not found (FL_REALDATA_DIR)";
    for (const std::string& path : models) {
        SCOPED_TRACE(path);
        const GameCheckReport report = CheckGameFiles(path, GameCheckOptions());
        EXPECT_TRUE(report.ok()) << Listing(report.errors);
        // Warnings in real models are printed for reading and do not fail the test; only errors
        // do.
        if (!report.warnings.empty())
            std::printf("%s: %zu warnings\n%s", path.c_str(), report.warnings.size(),
                        Listing(report.warnings).c_str());
    }
}

} // namespace
