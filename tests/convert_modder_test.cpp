// The real game files as a modder converts them: the layout and custom properties LancerEdit's model
// importer reads, nothing of the game's data lost (second texture coordinates, material types,
// placeholders, the flat layout's triangles), files the plug-in refuses, and what Blender 3.4 makes of the
// glTF, FBX, Collada and OBJ files (where Blender is installed).
#include "convert/model_converter.h"
#include "fw/file_system.h"
#include "model/decoders.h"
#include "model/model_loading.h"
#include "tests/convert_support.h"
#include "tests/support/test_paths.h"
#include "utf/node_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

namespace {

constexpr double kDegreesPerRadian = 180.0 / 3.14159265358979323846;

const char* kElite = "DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp";

conv::ModelResult Convert(const std::string& model, const std::string& output, conv::ConvertOptions o = {}) {
    conv::FormatFromExtension(output, o.format);
    conv::ConversionRun run(o);
    return conv::ConvertModel(model, output, run);
}

// The document as the converter loads it (parts without meshes kept), at the level.
void Load(CMPDocument& d, const std::string& path, const testpaths::ScratchFolder& textures, int level = 0) {
    LoadOptions options;
    options.texturesFolder = textures.path();
    options.acceptPartialModels = true;
    ASSERT_TRUE(PreviewModel(d, path, options)) << path;
    LoadChosenLevel(d, level);
}

const nlohmann::json* NodeNamed(const nlohmann::json& gltf, const std::string& name) {
    for (const nlohmann::json& n : gltf["nodes"])
        if (n.value("name", "") == name) return &n;
    return nullptr;
}

std::string Name(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

} // namespace

TEST(RealModder, LiEliteFollowsLancerEditsSchema) {
    SKIP_WITHOUT_REALDATA();
    testpaths::ScratchFolder out, textures;
    conv::ConvertOptions o;
    o.allLevels = true;
    const std::string glb = out / "li_elite.glb";
    const conv::ModelResult r = Convert(testpaths::RealFile(kElite), glb, o);
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
    const nlohmann::json gltf = convtest::ReadGltfJson(glb);
    CMPDocument d;
    Load(d, testpaths::RealFile(kElite), textures);

    // The root part's mesh is the scene's one root node.
    EXPECT_EQ(gltf["scenes"][0]["nodes"], nlohmann::json::array({0}));
    EXPECT_EQ(gltf["nodes"][0]["name"], "Root");
    EXPECT_TRUE(gltf["nodes"][0].contains("mesh"));
    std::set<std::string> names;
    int hardpointNodes = 0;
    for (const nlohmann::json& n : gltf["nodes"]) {
        EXPECT_TRUE(names.insert(n["name"].get<std::string>()).second) << n["name"];
        hardpointNodes += n.contains("extras") && n["extras"].value("hardpoint", false) ? 1 : 0;
    }
    // Every hardpoint once (not once per level), with its kind; revolute ones with the file's limits in
    // degrees (exact: they give the file's radians back) and axis.
    ASSERT_EQ(hardpointNodes, d.hardpoints.GetSize());
    int revolute = 0;
    for (const HPNode& h : d.hardpoints) {
        const std::string name = Name(h.szName + 2, sizeof h.szName - 2);
        SCOPED_TRACE(name);
        const nlohmann::json* node = NodeNamed(gltf, name);
        ASSERT_NE(node, nullptr);
        const nlohmann::json& e = (*node)["extras"];
        EXPECT_EQ(e["hptype"], h.bRevolute ? "rev" : "fix");
        if (!h.bRevolute) continue;
        ++revolute;
        EXPECT_FLOAT_EQ(float(e["min"].get<double>() / kDegreesPerRadian), h.fMinRadians);
        EXPECT_FLOAT_EQ(float(e["max"].get<double>() / kDegreesPerRadian), h.fMaxRadians);
        EXPECT_EQ(e["axis"], nlohmann::json::array({h.fAxis[0], h.fAxis[1], h.fAxis[2]}));
        // The plug-in's whole degrees are one off for the game's 45: these are not.
        EXPECT_GT(std::fabs(e["max"].get<double>()), std::fabs(double(h.nMax)) + 0.5);
    }
    EXPECT_GT(revolute, 0);
    // Each part's joint as its constraint gives it.
    const char* kinds[] = {"", "fix", "rev", "pris", "sphere", "loose"};
    int turning = 0;
    for (const VMeshRef& part : d.parts) {
        const std::string name = Name(part.szObjectName, sizeof part.szObjectName);
        SCOPED_TRACE(name);
        const nlohmann::json* node = NodeNamed(gltf, name);
        ASSERT_NE(node, nullptr);
        if (part.nJointKind == kJointNone) {
            EXPECT_FALSE(node->contains("extras") && (*node)["extras"].contains("construct"));
            continue;
        }
        const nlohmann::json& e = (*node)["extras"];
        EXPECT_EQ(e["construct"], kinds[part.nJointKind]);
        if (part.nJointKind != kJointRev) continue;
        ++turning;
        EXPECT_EQ(e["axis_rotation"],
                  nlohmann::json::array({part.fJointAxis[0], part.fJointAxis[1], part.fJointAxis[2]}));
        EXPECT_FLOAT_EQ(float(e["min"].get<double>() / kDegreesPerRadian), part.fJointLimits[0]);
        EXPECT_FLOAT_EQ(float(e["max"].get<double>() / kDegreesPerRadian), part.fJointLimits[1]);
    }
    EXPECT_EQ(turning, 2); // the bay doors
    // Each further level of each part as "<part>$lod<level>" below the part, holding that level's meshes.
    const int levels = int(FindLevelNodes(d).size());
    ASSERT_EQ(levels, 3);
    int lodNodes = 0;
    for (int level = 1; level < levels; ++level) {
        CMPDocument l;
        Load(l, testpaths::RealFile(kElite), textures, level);
        for (const VMeshRef& part : l.parts) {
            if (part.nMeshCount == 0) continue;
            const std::string name = Name(part.szObjectName, sizeof part.szObjectName);
            const nlohmann::json* node = NodeNamed(gltf, name + "$lod" + std::to_string(level));
            ASSERT_NE(node, nullptr) << name << " level " << level;
            EXPECT_TRUE(node->contains("mesh"));
            const nlohmann::json* owner = NodeNamed(gltf, name);
            ASSERT_NE(owner, nullptr);
            const size_t index = size_t(node - &gltf["nodes"][0]);
            EXPECT_NE(std::find((*owner)["children"].begin(), (*owner)["children"].end(), index),
                      (*owner)["children"].end());
            ++lodNodes;
        }
    }
    EXPECT_GT(lodNodes, 0);
    const convtest::Validation validation = convtest::Validate({glb});
    SKIP_WITHOUT_VALIDATOR(validation);
    ASSERT_EQ(validation.reports.size(), 1u) << validation.reason;
    EXPECT_EQ(validation.reports[0]["errors"], 0) << validation.reports[0].dump(1);
    EXPECT_EQ(validation.reports[0]["warnings"], 0) << validation.reports[0].dump(1);
}

TEST(RealModder, NothingOfTheGamesDataIsLost) {
    SKIP_WITHOUT_REALDATA();
    testpaths::ScratchFolder out;
    struct Case {
        const char* model;
        bool everyPrimitiveHasUV2; // the file's mesh data stores two sets
        bool somePrimitiveHasUV2;
    };
    const Case cases[] = {
        {"DATA/SHIPS/CIVILIAN/CV_FIGHTER/cv_fighter_dmg_pwing.3db", true, true},
        {"DATA/BASES/KUSARI/ku_kyushu_equip.cmp", false, true},
        {kElite, false, false},
        {"mods/chaos/big_bertha.cmp", false, false},
    };
    std::vector<std::string> files;
    int twoSided = 0, blended = 0, emissive = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        const std::string glb = out / (fw::FileNamePart(c.model) + ".glb");
        const conv::ModelResult r = Convert(testpaths::RealFile(c.model), glb);
        ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
        files.push_back(glb);
        const nlohmann::json gltf = convtest::ReadGltfJson(glb);
        bool every = true, some = false;
        for (const nlohmann::json& mesh : gltf["meshes"])
            for (const nlohmann::json& p : mesh["primitives"]) {
                if (p["mode"] == 1) continue; // a wireframe: positions only
                const bool uv2 = p["attributes"].contains("TEXCOORD_1");
                every = every && uv2;
                some = some || uv2;
                // Every mesh keeps its material, found or not.
                EXPECT_TRUE(p.contains("material"));
            }
        EXPECT_EQ(every, c.everyPrimitiveHasUV2);
        EXPECT_EQ(some, c.somePrimitiveHasUV2);
        // Materials as their type has the game draw them.
        for (const nlohmann::json& m : gltf.value("materials", nlohmann::json::array())) {
            SCOPED_TRACE(m["name"].get<std::string>());
            const nlohmann::json& extras = m["extras"];
            if (extras.value("placeholder", false)) {
                // Its id kept, and a name that hashes to it.
                const std::string id = extras["id"].get<std::string>();
                EXPECT_EQ(m["name"].get<std::string>().substr(0, id.size()), id);
                EXPECT_EQ(NameHash(m["name"].get<std::string>().c_str()),
                          uint32_t(std::stoul(id.substr(2), nullptr, 16)));
                continue;
            }
            const std::string type = extras["type"].get<std::string>();
            const bool two = type.size() > 3 && type.compare(type.size() - 3, 3, "Two") == 0;
            EXPECT_EQ(m.value("doubleSided", false), two);
            twoSided += two ? 1 : 0;
            if (type.find("Ot") != std::string::npos) {
                EXPECT_EQ(m.value("alphaMode", ""), "BLEND");
                ++blended;
            }
            // An emissive colour without emissive texture stays a colour, as stored.
            const nlohmann::json& ec = extras["emissive"];
            if (ec[0].get<double>() + ec[1].get<double>() + ec[2].get<double>() > 0 &&
                type.find("Et") == std::string::npos) {
                EXPECT_FALSE(m.contains("emissiveTexture"));
                for (int k = 0; k < 3; ++k)
                    EXPECT_EQ(m["emissiveFactor"][k], std::min(1.0, ec[k].get<double>())) << k;
                ++emissive;
            }
        }
    }
    EXPECT_GT(twoSided, 0);
    EXPECT_GT(blended, 0);
    EXPECT_GT(emissive, 0);

    // big_bertha lies outside the game's DATA: every material a placeholder by id; with the game's DATA
    // searched too, what its libraries define.
    conv::ConvertOptions withData;
    withData.load.libraryFolders = {testpaths::RealFile("DATA")};
    const std::string bertha = testpaths::RealFile("mods/chaos/big_bertha.cmp");
    const conv::ModelResult alone = Convert(bertha, out / "alone.glb");
    const conv::ModelResult found = Convert(bertha, out / "found.glb", withData);
    EXPECT_EQ(alone.materialsFound, 0);
    EXPECT_EQ(alone.missingMaterials.size(), size_t(alone.materialsWanted));
    EXPECT_GT(found.materialsFound, 0);
    EXPECT_EQ(found.missingMaterials.size(), size_t(found.materialsWanted - found.materialsFound));
    EXPECT_EQ(found.materials, alone.materials); // every material stays, found or a placeholder

    const convtest::Validation validation = convtest::Validate(files);
    SKIP_WITHOUT_VALIDATOR(validation);
    for (const nlohmann::json& report : validation.reports) {
        EXPECT_EQ(report["errors"], 0) << report.dump(1);
        EXPECT_EQ(report["warnings"], 0) << report.dump(1);
    }
}

TEST(RealModder, FlatKeepsEveryTriangleAndNormalSplit) {
    SKIP_WITHOUT_REALDATA();
    testpaths::ScratchFolder out;
    conv::ConvertOptions flat;
    flat.flat = true;
    const conv::ModelResult parts = Convert(testpaths::RealFile(kElite), out / "parts.glb");
    const conv::ModelResult layout = Convert(testpaths::RealFile(kElite), out / "flat.glb", flat);
    ASSERT_EQ(layout.status, conv::ModelStatus::Converted) << layout.message;
    EXPECT_EQ(layout.triangles, 1307u);
    EXPECT_EQ(layout.triangles, parts.triangles);
    // The same corners as the part hierarchy's: the file's normals keep them apart where it splits them.
    EXPECT_EQ(layout.vertices, parts.vertices);
}

TEST(RealModder, EveryModelConvertsEvenWhereThePluginRefusesIt) {
    SKIP_WITHOUT_REALDATA();
    testpaths::ScratchFolder out;
    const std::string shield = testpaths::RealFile("DATA/SHIPS/LIBERTY/LI_ELITE/li_elite_shield.3db");
    CMPDocument plugin;
    LoadOptions options;
    options.writeTextures = false;
    EXPECT_FALSE(PreviewModel(plugin, shield, options));
    EXPECT_EQ(plugin.result.content, ContainerContent::HardpointsOnly);
    const conv::ModelResult r = Convert(shield, out / "shield.glb");
    ASSERT_EQ(r.status, conv::ModelStatus::Converted) << r.message;
    EXPECT_GT(r.hardpoints, 0);
    const nlohmann::json gltf = convtest::ReadGltfJson(out / "shield.glb");
    EXPECT_EQ(gltf["nodes"][0]["name"], "Root");
    for (const std::string& model : testpaths::AllRealFiles(testpaths::RealFileKind::Model)) {
        const conv::ModelResult m = Convert(model, out / "any.glb");
        EXPECT_EQ(m.status, conv::ModelStatus::Converted) << model << ": " << m.message;
    }
}

TEST(RealModder, BlenderOpensLiEliteAtTheGamesSizeWithItsProperties) {
    SKIP_WITHOUT_REALDATA();
    testpaths::ScratchFolder out;
    const std::string model = testpaths::RealFile(kElite);
    std::vector<std::string> files;
    for (const char* name : {"li_elite.glb", "fbx/li_elite.fbx", "dae/li_elite.dae", "obj/li_elite.obj"}) {
        ASSERT_EQ(Convert(model, out / name).status, conv::ModelStatus::Converted) << name;
        files.push_back(out / name);
    }
    conv::ConvertOptions flat, levels;
    flat.flat = true;
    levels.allLevels = true;
    ASSERT_EQ(Convert(model, out / "flat.glb", flat).status, conv::ModelStatus::Converted);
    ASSERT_EQ(Convert(model, out / "levels.glb", levels).status, conv::ModelStatus::Converted);
    files.push_back(out / "flat.glb");
    files.push_back(out / "levels.glb");
    // The root part's size in the game's units, from the scene the converter built.
    conv::ConversionRun run(conv::ConvertOptions{});
    conv::Scene scene;
    ASSERT_EQ(conv::BuildModelScene(model, out.path(), run, scene).status, conv::ModelStatus::Converted);
    // Sorted extents of the root part's meshes: all of them (glTF's one object), or its first (FBX and
    // Collada hang the others below it).
    auto extents = [&](size_t meshes) {
        float low[3] = {1e9f, 1e9f, 1e9f}, high[3] = {-1e9f, -1e9f, -1e9f};
        for (size_t k = 0; k < meshes; ++k) {
            const std::vector<float>& p = scene.meshes[size_t(scene.nodes[0].meshes[k])].positions;
            for (size_t v = 0; v < p.size(); ++v) {
                low[v % 3] = std::min(low[v % 3], p[v]);
                high[v % 3] = std::max(high[v % 3], p[v]);
            }
        }
        std::vector<double> size = {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
        std::sort(size.begin(), size.end());
        return size;
    };
    ASSERT_GT(scene.nodes[0].meshes.size(), 1u);
    const std::vector<double> whole = extents(scene.nodes[0].meshes.size()), first = extents(1);

    const convtest::BlenderView view = convtest::InspectWithBlender(files);
    SKIP_WITHOUT_BLENDER(view);
    ASSERT_EQ(view.files.size(), files.size()) << view.reason;
    int fbxMaterials = 0;
    for (const nlohmann::json& f : view.files) {
        const std::string file = f["file"].get<std::string>();
        SCOPED_TRACE(file);
        const std::string extension = file.substr(file.rfind('.') + 1);
        const bool flatLayout = file.find("flat.glb") != std::string::npos;
        std::map<std::string, const nlohmann::json*> objects;
        int faces = 0, lodFaces = 0;
        for (const nlohmann::json& o : f["objects"]) {
            const std::string name = o["name"].get<std::string>();
            objects[name] = &o;
            // No name that Blender had to number because it was taken.
            const size_t dot = name.rfind('.');
            EXPECT_FALSE(dot != std::string::npos && name.size() - dot == 4 &&
                         std::all_of(name.begin() + long(dot) + 1, name.end(),
                                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
                << name;
            (name.find("$lod") == std::string::npos ? faces : lodFaces) += o.value("faces", 0);
        }
        EXPECT_EQ(faces, 1307); // every triangle, back faces too
        EXPECT_EQ(lodFaces > 0, file.find("levels.glb") != std::string::npos);
        // Images keep the texture's name ("metal03.dds"; formats that name files: the PNG's file name).
        for (const nlohmann::json& image : f["images"]) {
            const std::string name = image.get<std::string>();
            EXPECT_TRUE(name.find(".png") != std::string::npos || name.find(".dds") != std::string::npos ||
                        name.find(".tga") != std::string::npos)
                << image;
        }
        for (const nlohmann::json& m : f["materials"]) {
            EXPECT_EQ(m.value("metallic", 0.0), 0.0) << m["name"];
            if (extension != "fbx") continue;
            // The file's specular (its colour's strongest channel), where glTF has none.
            const auto source = std::find_if(scene.materials.begin(), scene.materials.end(),
                                             [&](const conv::SceneMaterial& s) { return s.name == m["name"]; });
            if (source == scene.materials.end()) continue; // Blender's own default material
            ++fbxMaterials;
            EXPECT_NEAR(m["specular"].get<double>(),
                        std::max({0.0f, source->specular[0], source->specular[1], source->specular[2]}), 1e-6)
                << m["name"];
        }
        if (extension == "obj" || flatLayout) continue;
        // The root part at the game's size (FBX in metres, not centimetres).
        ASSERT_TRUE(objects.count("Root"));
        std::vector<double> dimensions = (*objects["Root"])["dimensions"].get<std::vector<double>>();
        std::sort(dimensions.begin(), dimensions.end());
        const std::vector<double>& size = extension == "glb" ? whole : first;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(dimensions[size_t(i)], size[size_t(i)], 1e-3 * size[2]) << i;
        if (extension != "glb") {
            EXPECT_EQ((*objects["Root_2"])["parent"], "Root");
        }
        // Hardpoints below their parts; their custom properties where the format carries them.
        ASSERT_TRUE(objects.count("HpTorpedo01"));
        const nlohmann::json& torpedo = *objects["HpTorpedo01"];
        EXPECT_EQ(torpedo["parent"], "Root");
        EXPECT_EQ((*objects["HpContrail01"])["parent"], "Li_star_wing_lod1");
        if (extension == "dae") continue; // Blender's Collada reader takes no custom properties
        const nlohmann::json& p = torpedo["properties"];
        EXPECT_EQ(p["hptype"], "rev");
        EXPECT_TRUE(p["hardpoint"].is_boolean() ? p["hardpoint"].get<bool>()
                                                : p["hardpoint"].get<int>() != 0);
        EXPECT_NEAR(p["max"].get<double>(), 45.0, 0.01);
        EXPECT_NEAR(p["min"].get<double>(), -45.0, 0.01);
        EXPECT_EQ(p["axis"], nlohmann::json::array({0.0, 1.0, 0.0}));
        EXPECT_EQ((*objects["baydoor01_lod1"])["properties"]["construct"], "rev");
    }
    EXPECT_GT(fbxMaterials, 0);
}

namespace {

// A glTF node's transform in the whole scene as rows of a 4 x 4 matrix (translation in the fourth
// column), from its TRS or matrix and its parents'.
convtest::Mat GltfWorld(const nlohmann::json& gltf, size_t node) {
    std::vector<int> parentOf(gltf["nodes"].size(), -1);
    for (size_t n = 0; n < gltf["nodes"].size(); ++n)
        for (const nlohmann::json& c : gltf["nodes"][n].value("children", nlohmann::json::array()))
            parentOf.at(c.get<size_t>()) = int(n);
    auto local = [&](int n) {
        const nlohmann::json& j = gltf["nodes"][size_t(n)];
        convtest::Mat m;
        if (j.contains("matrix")) {
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    m.m[r * 4 + c] = j["matrix"][size_t(c * 4 + r)].get<double>();
            return m;
        }
        const std::vector<double> t = j.value("translation", std::vector<double>{0, 0, 0});
        const std::vector<double> q = j.value("rotation", std::vector<double>{0, 0, 0, 1});
        const std::vector<double> s = j.value("scale", std::vector<double>{1, 1, 1});
        return convtest::FromRotation(q.data(), t.data(), s.data());
    };
    return convtest::WorldOf(int(node), local, [&](int n) { return parentOf[size_t(n)]; });
}

} // namespace

// Blender makes a file's first animation active on import: the parts must stand at their rest pose (the
// bay doors shut, the station's doors in place), and a glb that Blender exports again (what LancerEdit
// does with a .blend) must keep every part where the game has it.
TEST(RealModder, BlenderImportsThePartsAtRestAndExportsThemInPlace) {
    SKIP_WITHOUT_REALDATA();
    testpaths::ScratchFolder out;
    const std::vector<std::pair<std::string, std::string>> models = {
        {kElite, out / "li_elite.glb"},
        {"DATA/SOLAR/DOCKABLE/station_small_a_lod.cmp", out / "station_small_a_lod.glb"}};
    std::vector<std::string> files;
    std::map<std::string, conv::Scene> scenes;
    for (const auto& [model, glb] : models) {
        ASSERT_EQ(Convert(testpaths::RealFile(model), glb).status, conv::ModelStatus::Converted) << model;
        conv::ConversionRun run(conv::ConvertOptions{});
        ASSERT_EQ(conv::BuildModelScene(testpaths::RealFile(model), out.path(), run, scenes[glb]).status,
                  conv::ModelStatus::Converted);
        ASSERT_FALSE(scenes[glb].animations.empty()) << model << " has animations to pose its parts";
        files.push_back(glb);
    }
    const convtest::BlenderView view = convtest::InspectWithBlender(files, true);
    SKIP_WITHOUT_BLENDER(view);
    ASSERT_EQ(view.files.size(), files.size()) << view.reason;
    for (const nlohmann::json& f : view.files) {
        const std::string file = f["file"].get<std::string>();
        SCOPED_TRACE(file);
        const conv::Scene& scene = scenes[file];
        std::map<std::string, const nlohmann::json*> objects;
        for (const nlohmann::json& o : f["objects"])
            objects[o["name"].get<std::string>()] = &o;
        const nlohmann::json exported = convtest::ReadGltfJson(f["exported"].get<std::string>());
        std::map<std::string, size_t> exportedNodes;
        for (size_t n = 0; n < exported["nodes"].size(); ++n)
            exportedNodes[exported["nodes"][n].value("name", "")] = n;
        int parts = 0;
        for (size_t n = 0; n < scene.nodes.size(); ++n) {
            if (!scene.nodes[n].isPart) continue;
            const std::string& name = scene.nodes[n].name;
            SCOPED_TRACE(name);
            float rest[16];
            conv::NodeWorldMatrix(scene, int(n), rest);
            const double tolerance = 1e-3 * (1 + std::fabs(rest[3]) + std::fabs(rest[7]) + std::fabs(rest[11]));
            // Blender's space is glTF's turned Z-up: (x, y, z) of glTF is (x, -z, y) of Blender.
            ASSERT_TRUE(objects.count(name));
            const nlohmann::json& m = (*objects[name])["matrix"];
            const int axis[3] = {0, 2, 1};
            const double sign[3] = {1, -1, 1};
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(m[size_t(r)][size_t(c)].get<double>(),
                                sign[r] * sign[c] * rest[axis[r] * 4 + axis[c]], 1e-3)
                        << "rotation " << r << c << " in Blender";
                EXPECT_NEAR(m[size_t(r)][3].get<double>(), sign[r] * rest[axis[r] * 4 + 3], tolerance)
                    << "origin " << r << " in Blender";
            }
            // Blender writes glTF's Y-up space again.
            ASSERT_TRUE(exportedNodes.count(name));
            const convtest::Mat again = GltfWorld(exported, exportedNodes[name]);
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(again.m[r * 4 + c], rest[r * 4 + c], 1e-3) << "exported rotation " << r << c;
                EXPECT_NEAR(again.m[r * 4 + 3], rest[r * 4 + 3], tolerance) << "exported origin " << r;
            }
            ++parts;
        }
        EXPECT_GT(parts, 1);
    }
}
