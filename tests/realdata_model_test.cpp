#include "fw/file_system.h"
#include "materials/library_index.h"
#include "model/decoders.h"
#include "model/load_options.h"
#include "model/model_loading.h"
#include "tests/support/load_env.h"
#include "utf/node_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

const char* const kElite = "DATA/SHIPS/LIBERTY/LI_ELITE/li_elite.cmp";

// Files outside the game's DATA tree are loaded from a copy below the scratch folder's DATA folder, so the
// library search for what they lack ends there instead of walking the folders above the real data.
std::string Hermetic(LoadEnv& env, const std::string& relative) {
    if (relative.compare(0, 5, "DATA/") == 0) return testpaths::RealFile(relative);
    const std::string copy = env.Path(relative);
    testpaths::WriteBytes(copy, testpaths::ReadBytes(testpaths::RealFile(relative)));
    testpaths::MakeOld(copy); // as the game's files are
    return copy;
}

bool IsIdentity(const float m[16]) {
    for (int i = 0; i < 16; ++i)
        if (m[i] != ((i % 5 == 0) ? 1.0f : 0.0f)) return false;
    return true;
}

} // namespace

TEST(RealModels, EliteLevelZeroAsAModderSeesIt) {
    SKIP_WITHOUT_REALDATA();
    LoadEnv env;
    CMPDocument d;
    ASSERT_TRUE(env.Load(d, testpaths::RealFile(kElite), 0));
    ASSERT_EQ(d.parts.GetSize(), 9);
    EXPECT_EQ(d.parts[0].nNameHash, NameHash("Root"));
    EXPECT_EQ(d.parts[0].pParent, nullptr);
    EXPECT_EQ(d.hardpoints.GetSize(), 37);
    EXPECT_EQ(d.materials.GetSize(), 10);
    EXPECT_EQ(d.materialsWanted, 10);
    EXPECT_EQ(d.materialsFound, 10);
    EXPECT_TRUE(d.allMaterialsFound);

    // the textures, one file each, written as .DDS into the textures folder
    std::set<std::string> textures;
    int textured = 0;
    for (const CMPMaterial& m : d.materials) {
        EXPECT_TRUE(m.bDecoded) << m.strName;
        if (m.strDiffuseTexture.empty()) continue; // the glass has none
        ++textured;
        EXPECT_EQ(fw::ParentFolder(m.strDiffuseTexture), env.texturesFolder());
        EXPECT_EQ(m.strDiffuseTexture.substr(m.strDiffuseTexture.size() - 4), ".DDS");
        textures.insert(m.strDiffuseTexture);
    }
    EXPECT_EQ(textured, 9);
    EXPECT_EQ(textures.size(), 5u);
    EXPECT_EQ(fw::ListFolder(env.texturesFolder()).size(), textures.size());
    EXPECT_EQ(d.bookkeeping.texturesWritten, int(textures.size()));

    // every part but the root is placed by a constraint under a parent
    int placed = 0;
    for (int i = 1; i < d.parts.GetSize(); ++i) {
        EXPECT_NE(d.parts[i].pParent, nullptr) << d.parts[i].szFileName;
        if (!IsIdentity(d.parts[i].fMatrix)) ++placed;
    }
    EXPECT_GT(placed, 0);
    for (int i = 0; i < d.parts.GetSize(); ++i) {
        const VMeshRef& p = d.parts[i];
        ASSERT_GT(p.nMeshCount, 0u) << p.szFileName;
        EXPECT_LE(p.nStartMesh + p.nMeshCount, uint32_t(d.meshes.GetSize())) << p.szFileName;
    }
    for (const HPNode& hp : d.hardpoints) {
        EXPECT_EQ(hp.szName[0], '!');
        EXPECT_LT(hp.nPart, d.parts.GetSize());
        EXPECT_EQ(hp.fMatrix[15], 1.0f);
    }
}

TEST(RealModels, EliteOtherLevelsLoad) {
    SKIP_WITHOUT_REALDATA();
    LoadEnv env;
    CMPDocument d;
    ASSERT_TRUE(env.Load(d, testpaths::RealFile(kElite), 0));
    EXPECT_EQ(FindLevelNodes(d).size(), 3u);
    const int levelZeroTriangles = d.triangles.GetSize();
    for (int level : {1, 2}) {
        LoadChosenLevel(d, level);
        EXPECT_GT(d.parts.GetSize(), 0) << level;
        EXPECT_GT(d.triangles.GetSize(), 0) << level;
        EXPECT_LT(d.triangles.GetSize(), levelZeroTriangles) << level;
        EXPECT_EQ(d.hardpoints.GetSize(), 37) << level;
    }
}

TEST(RealModels, SphereConstraintsOfTheKusariBase) {
    SKIP_WITHOUT_REALDATA();
    LoadEnv env;
    CMPDocument d;
    ASSERT_TRUE(env.Load(d, testpaths::RealFile("DATA/BASES/KUSARI/ku_kyushu_equip.cmp")));
    // every part below the root is joined by a Fix or Sphere record; read with the wrong size, the
    // Sphere records would misalign and name no part
    int withParent = 0;
    for (int i = 0; i < d.parts.GetSize(); ++i) {
        if (d.parts[i].pParent) ++withParent;
        for (int k = 0; k < 9; ++k)
            EXPECT_LE(std::abs(d.parts[i].fRotation[k]), 1.0001f) << d.parts[i].szFileName;
    }
    EXPECT_EQ(withParent, d.parts.GetSize() - 1);
    EXPECT_EQ(d.materialsFound, d.materialsWanted); // embedded textures
}

TEST(RealModels, FilesOfOtherEditorsAndMods) {
    SKIP_WITHOUT_REALDATA();
    struct Case {
        const char* file;
        int parts;
        bool allMaterials;
    };
    const Case cases[] = {
        {"mods/chaos/chaos_gravity_gun.cmp", 2, true}, // Exporter Version first, small-letter library names
        {"mods/librelancer/monkey.3db", 1, true},
        {"mods/chaos/big_bertha.cmp", 5, false}, // its libraries are not part of the data
        {"DATA/EQUIPMENT/MODELS/CARTS/br_cart.3db", 1, true},
    };
    for (const Case& c : cases) {
        LoadEnv env;
        CMPDocument d;
        EXPECT_TRUE(env.Load(d, Hermetic(env, c.file))) << c.file;
        EXPECT_EQ(d.parts.GetSize(), c.parts) << c.file;
        EXPECT_GT(d.triangles.GetSize(), 0) << c.file;
        EXPECT_EQ(d.materialsFound == d.materialsWanted, c.allMaterials) << c.file;
    }
}

TEST(RealModels, ShortDataOfTheGamesFiles) {
    SKIP_WITHOUT_REALDATA();
    // Somewhere in the real data a hardpoint lacks Position and "Dc" entries hold three floats; both load.
    int hardpoints = 0;
    const std::string root = testpaths::RealData();
    for (const std::string& file : testpaths::AllRealFiles()) {
        if (testpaths::KindOfRealFile(file) != testpaths::RealFileKind::Model) continue;
        std::string relative = file.substr(root.size() + 1);
        std::replace(relative.begin(), relative.end(), '\\', '/');
        LoadEnv env;
        CMPDocument d;
        const std::string path = Hermetic(env, relative);
        env.Load(d, path);
        for (const HPNode& hp : d.hardpoints) {
            EXPECT_EQ(hp.fMatrix[12], 0.0f) << path;
            EXPECT_EQ(hp.fMatrix[15], 1.0f) << path;
            ++hardpoints;
        }
        for (const CMPMaterial& m : d.materials) {
            if (!m.bDecoded) continue;
            for (float c : m.fDiffuse)
                EXPECT_TRUE(c >= 0 && c <= 1) << path << " " << m.strName;
        }
    }
    EXPECT_GT(hardpoints, 100);
}

// The library index changes what the search reads, never what it finds: every real model loads the same
// materials with the index empty (it is filled), and again with it filled (unchanged files that hold no
// wanted material are passed over).
TEST(RealModels, TheLibraryIndexFindsWhatTheSearchFinds) {
    SKIP_WITHOUT_REALDATA();
    auto describe = [](const CMPDocument& d) {
        std::string text;
        for (const CMPMaterial& m : d.materials) {
            text += m.strName + "|" + m.strType + "|" + m.strDiffuseTexture + "|" + m.strEmissiveTexture +
                    "|" + std::to_string(m.bDecoded) + "|" + std::to_string(m.fOpacity);
            for (const float* c : {m.fAmbient, m.fDiffuse, m.fSpecular, m.fEmissive})
                for (int k = 0; k < 4; ++k)
                    text += " " + std::to_string(c[k]);
            text += "\n";
        }
        return text + std::to_string(d.materialsFound) + "/" + std::to_string(d.materialsWanted);
    };
    int passedOver = 0;
    for (const std::string& file : testpaths::AllRealFiles(testpaths::RealFileKind::Model)) {
        std::string relative = file.substr(testpaths::RealData().size() + 1);
        std::replace(relative.begin(), relative.end(), '\\', '/'); // as the real files are named here
        LoadEnv env;
        const std::string path = Hermetic(env, relative);
        CMPDocument plain;
        env.Load(plain, path);
        auto index = std::make_shared<LibraryIndex>();
        env.options.libraryIndex = index;
        for (const char* round : {"filling the index", "with the index filled"}) {
            CMPDocument indexed;
            const bool previewed = PreviewModel(indexed, path, env.options);
            passedOver += indexed.bookkeeping.searchStats.filesPassedOver;
            if (previewed) LoadChosenLevel(indexed, 0);
            EXPECT_EQ(describe(indexed), describe(plain)) << relative << ", " << round;
        }
    }
    EXPECT_GT(passedOver, 0); // the elite's damage models, which hold no material the ship wants
}

// The final load of the level the preview loaded keeps the preview's meshes: every real model ends as it
// does when its meshes are decoded again.
TEST(RealModels, TheFinalLoadOfThePreviewsLevelEndsAsADecodingAgainWould) {
    SKIP_WITHOUT_REALDATA();
    auto describe = [](const CMPDocument& d) {
        std::string text = std::to_string(int(d.result.kind)) + " " + std::to_string(d.warnings.size()) +
                           " " + std::to_string(d.bookkeeping.searchStats.filesRead) + " " +
                           std::to_string(d.allMaterialsFound);
        auto bytes = [&](const void* data, size_t size) {
            text.append(static_cast<const char*>(data), size);
            text += '|';
        };
        bytes(d.meshes.GetData(), sizeof(CMPMesh) * size_t(d.meshes.GetSize()));
        bytes(d.triangles.GetData(), sizeof(CMPTriangle) * size_t(d.triangles.GetSize()));
        bytes(d.vertices.GetData(), sizeof(CMPVertex) * size_t(d.vertices.GetSize()));
        for (const VMeshRef& p : d.parts)
            text += std::to_string(p.nNameHash) + "/" + std::to_string(p.nMeshCount) + " ";
        text += std::to_string(d.hardpoints.GetSize()) + " " + std::to_string(d.materials.GetSize());
        for (const CMPMaterial& m : d.materials)
            text += m.strName + m.strDiffuseTexture + std::to_string(m.bDecoded);
        return text;
    };
    for (const std::string& file : testpaths::AllRealFiles(testpaths::RealFileKind::Model)) {
        std::string relative = file.substr(testpaths::RealData().size() + 1);
        std::replace(relative.begin(), relative.end(), '\\', '/');
        for (bool search : {false, true}) {
            LoadEnv env;
            env.options.search = search;
            const std::string path = Hermetic(env, relative);
            CMPDocument kept, again;
            if (!PreviewModel(kept, path, env.options)) continue;
            ASSERT_TRUE(PreviewModel(again, path, env.options)) << relative;
            again.previewedLevel = -1; // as if the geometry had changed since
            LoadChosenLevel(kept, 0);
            LoadChosenLevel(again, 0);
            EXPECT_EQ(describe(kept), describe(again)) << relative << (search ? ", search on" : "");
        }
    }
}
