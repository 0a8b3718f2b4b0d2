/*
 * Checks how the materials a model asks for are decoded, how their textures are written to disk,
 * and how other files are searched for materials the model lacks. A test builds a node tree in
 * memory, writes it to a file in its own environment, loads it and reads the outcome from the
 * document: the material list, the found and wanted counts, and the bookkeeping counters. Loading
 * has two stages, a preview and then a final load of a chosen level. Most tests run both through
 * the environment's load call, while a few run the preview alone because the final load replaces
 * its search counters.
 */
#include "fw/exceptions.h"
#include "fw/file_system.h"
#include "materials/materials.h"
#include "model/load_options.h"
#include "model/model_loading.h"
#include "tests/support/load_env.h"
#include "tests/support/model_fixtures.h"
#include "utf/node_path.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>

using namespace utfw;
using namespace fixtures;

namespace {

// A single model whose one mesh uses each named material in turn, with the libraries given.
Node ModelUsing(const std::vector<std::string>& materials, std::vector<Node> libraries) {
    // A mesh header carries only the hash of its material name, so the readable name and the
    // colours have to come from a library. The index list holds one triangle over three vertices,
    // and the headers share it by repeating the same 0, 2, 3.
    std::vector<MeshHeader> meshes;
    for (const std::string& m : materials)
        meshes.push_back({NameHash(m.c_str()), 0, 2, 3});
    std::vector<Vertex> v(3);
    Node root = Folder(
        "\\",
        {Folder("VMeshLibrary",
                {Folder("m.lod0.vms", {Leaf("VMeshData", MeshBlock(meshes, {{0, 1, 2}}, 0x112, v))})})});
    // The vector is this function's own copy, so moving its nodes out leaves the caller's library
    // and texture nodes intact.
    for (Node& l : libraries)
        root.Add(std::move(l));
    return root;
}

// Looks up by hash, the one key that exists even when no library defines the material. A material
// that is wanted but not found is therefore still returned, with bDecoded false; nullptr means
// that no mesh asks for the name. The pointer refers into d.materials, so it must not be used
// after the list changes.
const CMPMaterial* Find(const CMPDocument& d, const std::string& name) {
    for (const CMPMaterial& m : d.materials)
        if (m.nMaterialId == NameHash(name.c_str())) return &m;
    return nullptr;
}

// Copies the four components into a vector so that EXPECT_EQ compares values; two plain float
// pointers would be compared by address. The argument must point to at least four floats.
std::vector<float> Color(const float* c) {
    return {c[0], c[1], c[2], c[3]};
}

} // namespace

// Fixes the rules for missing and partial values. An absent colour takes its default, an all-zero
// diffuse counts as absent, and a colour with three components keeps the default for the fourth.
TEST(DecodeMaterials, EntriesDefaultsAndShortColours) {
    LoadEnv env;
    Node library = MaterialLibrary({
        {"Plain"},
        {"Black", "", "", {0, 0, 0, 1}},
        {"Zero", "", "", {0, 0, 0, 0}},
        {"Three",
         "",
         "",
         {0.5f, 0.25f, 0.125f},
         {0.1f, 0.2f, 0.3f, 0.4f},
         {1, 1, 1, 1},
         {0, 0.5f, 0, 1},
         0.5f},
        {"Unused"},
    });
    // an entry name that differs only in case is ignored
    library.Child("Plain")->Add(Leaf("dc", Bytes().Floats({1, 1, 1, 1}).bytes));
    CMPDocument d;
    env.Load(d, env.WriteFile("m.3db", ModelUsing({"Plain", "Black", "Zero", "Three"}, {library})));
    // The count comes from the four meshes, not from the five library entries, so "Unused" neither
    // counts nor appears in the list.
    EXPECT_EQ(d.materialsWanted, 4);
    EXPECT_EQ(d.materialsFound, 4);
    EXPECT_TRUE(d.allMaterialsFound);
    const CMPMaterial* plain = Find(d, "Plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->strName, "Plain");
    EXPECT_EQ(Color(plain->fAmbient), (std::vector<float>{0.2f, 0.2f, 0.2f, 0.2f}));
    EXPECT_EQ(Color(plain->fDiffuse), (std::vector<float>{0.75f, 0.75f, 0.75f, 0.75f}));
    EXPECT_EQ(Color(plain->fSpecular), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(plain->fShininess, 1.0f);
    EXPECT_EQ(plain->fOpacity, 1.0f);
    EXPECT_TRUE(plain->bTransfer);
    EXPECT_TRUE(plain->bDecoded);
    // Alpha 1 is enough to make black a real colour: {0, 0, 0, 1} is kept, while {0, 0, 0, 0}
    // below falls back to 0.75 in all four components.
    EXPECT_EQ(Color(Find(d, "Black")->fDiffuse), (std::vector<float>{0, 0, 0, 1}));
    EXPECT_EQ(Color(Find(d, "Zero")->fDiffuse), (std::vector<float>{0.75f, 0.75f, 0.75f, 0.75f}));
    const CMPMaterial* three = Find(d, "Three");
    // Only three floats were stored, so the fourth stays at the diffuse default of 0.75: {0.5,
    // 0.25, 0.125} becomes {0.5, 0.25, 0.125, 0.75}.
    EXPECT_EQ(Color(three->fDiffuse), (std::vector<float>{0.5f, 0.25f, 0.125f, 0.75f}));
    EXPECT_EQ(Color(three->fAmbient), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(Color(three->fEmissive), (std::vector<float>{0, 0.5f, 0, 1}));
    // Opacity is a value of its own; the 0.75 left in the fourth diffuse component does not reach
    // it.
    EXPECT_EQ(three->fOpacity, 0.5f);
    EXPECT_EQ(Find(d, "Unused"), nullptr);
    EXPECT_EQ(plain->strType, "DcDt");
}

// The type string is passed on as stored and its entry name is matched in any case, unlike the
// "dc" colour entry in the test above. A material folder with no entries still counts as found,
// and its type stays empty instead of taking a default.
TEST(DecodeMaterials, TheTypeAsTheLibraryNamesIt) {
    LoadEnv env;
    MaterialEntry two{"Two"}, glass{"Glass"}, none{"None"};
    two.type = "DcDtTwo";
    glass.type = "DcDtOcOt";
    Node library = MaterialLibrary({two, glass, none});
    library.Child("None")->children.clear();              // no entry at all
    library.Child("Glass")->Child("Type")->name = "type"; // editors write it in small letters too
    CMPDocument d;
    env.Load(d, env.WriteFile("m.3db", ModelUsing({"Two", "Glass", "None"}, {library})));
    ASSERT_EQ(d.materialsFound, 3);
    EXPECT_EQ(Find(d, "Two")->strType, "DcDtTwo");
    EXPECT_EQ(Find(d, "Glass")->strType, "DcDtOcOt");
    EXPECT_EQ(Find(d, "None")->strType, "");
}

TEST(DecodeMaterials, LibraryFolderNamesInAnyCase) {
    for (const char* folder :
         {"Material library", "material library", "Material Library", "MATERIAL LIBRARY"}) {
        // Each spelling gets a fresh environment and document, so a material found in one turn
        // cannot satisfy the next.
        LoadEnv env;
        CMPDocument d;
        env.Load(d, env.WriteFile("m.3db", ModelUsing({"Hull"}, {MaterialLibrary({{"Hull"}}, folder)})));
        EXPECT_EQ(d.materialsFound, 1) << folder;
    }
}

TEST(DecodeMaterials, TheModelsOwnDefinitionWinsOverTheLibraryBesideIt) {
    LoadEnv env;
    // "Hull" is green here and red inside the model, so the colour tells which definition was
    // used. "Extra" exists only here, which forces this library to be read.
    env.WriteFile(
        "m.mat",
        Folder("\\", {MaterialLibrary({{"Hull", "", "", {0, 1, 0, 1}}, {"Extra", "", "", {0, 0, 1, 1}}})}));
    CMPDocument d;
    // Only the preview runs, because filesRead has to show what the preview read. A final load
    // that finds its materials already decoded would report 0.
    PreviewModel(d,
                 env.WriteFile("m.3db", ModelUsing({"Hull", "Extra"},
                                                   {MaterialLibrary({{"Hull", "", "", {1, 0, 0, 1}}})})),
                 env.options);
    EXPECT_EQ(Color(Find(d, "Hull")->fDiffuse), (std::vector<float>{1, 0, 0, 1}));
    EXPECT_EQ(Color(Find(d, "Extra")->fDiffuse), (std::vector<float>{0, 0, 1, 1}));
    EXPECT_EQ(d.bookkeeping.searchStats.filesRead, 1); // the library beside the model, and no search after it
}

TEST(DecodeMaterials, OptionsTurnDecodingAndTheSearchOff) {
    LoadEnv env;
    env.WriteFile("m.mat", Folder("\\", {MaterialLibrary({{"Extra"}})}));
    const std::string path =
        env.WriteFile("m.3db", ModelUsing({"Hull", "Extra"}, {MaterialLibrary({{"Hull"}})}));
    // With the search off, m.mat is not read although it lies beside the model, so only "Hull"
    // from the model's own library is found.
    env.options.search = false;
    CMPDocument d;
    env.Load(d, path);
    EXPECT_EQ(d.materialsFound, 1);
    // The search is still off for this second load. With extraction off as well, not even the
    // model's own library is decoded, but the wanted count stays 2 because it comes from the
    // meshes.
    env.options.extractTextures = false;
    CMPDocument e;
    env.Load(e, path);
    EXPECT_EQ(e.materialsFound, 0);
    EXPECT_EQ(e.materialsWanted, 2);
}

TEST(ExtractTexture, WritesEachImageOnceWithTheTypeItsDataHas) {
    LoadEnv env;
    // The image data decides the extension of the written file, not the name it is stored under:
    // "a.tga" holds DDS data and becomes a.DDS.
    Node textures = TextureLibrary({Texture("a.tga", "MIPS", DdsImage(4, 4)),
                                    Texture("hull.tga", "MIP0", TargaImage(2, 3, 24, 32)),
                                    Texture("lower.dds", "MIPS", DdsImage(4, 4)),
                                    Texture("..\\..\\up.tga", "MIP0", TargaImage(2, 2, 24, 5))});
    Node library = MaterialLibrary({{"A", "a.tga", "hull.tga"},
                                    {"Low", "LOWER.dds"},
                                    {"Up", "..\\..\\up.tga"},
                                    {"None", "missing.tga"}});
    CMPDocument d;
    env.Load(d, env.WriteFile("m.3db", ModelUsing({"A", "Low", "Up", "None"}, {library, textures})));
    const std::string folder = env.texturesFolder();
    EXPECT_EQ(Find(d, "A")->strDiffuseTexture, fw::JoinPath(folder, "a.DDS"));
    // a Targa-only texture keeps its own image although a DDS texture follows it
    EXPECT_EQ(Find(d, "A")->strEmissiveTexture, fw::JoinPath(folder, "hull.TGA"));
    EXPECT_EQ(Find(d, "Low")->strDiffuseTexture,
              fw::JoinPath(folder, "lower.DDS"));                                // third attempt: lower case
    EXPECT_EQ(Find(d, "Up")->strDiffuseTexture, fw::JoinPath(folder, "up.TGA")); // only the file-name part
    // A texture that no library holds leaves the path empty and does not fail the load.
    EXPECT_EQ(Find(d, "None")->strDiffuseTexture, "");
    EXPECT_EQ(testpaths::ReadBytes(fw::JoinPath(folder, "a.DDS")), DdsImage(4, 4));
    EXPECT_EQ(testpaths::ReadBytes(fw::JoinPath(folder, "hull.TGA")),
              TargaImage(2, 3, 24, 32));          // y origin 32: as stored
    EXPECT_EQ(fw::ListFolder(folder).size(), 4u); // no temporary file left
    EXPECT_EQ(d.bookkeeping.texturesWritten, 4);

    // a second import writes nothing and keeps the file already there
    testpaths::WriteBytes(fw::JoinPath(folder, "a.DDS"), {'k', 'e', 'p', 't'});
    // A new document has no memory of the first import, so what stops the writing is the file on
    // disk. Its four bytes are not even a DDS image: existence alone is enough, and the content is
    // not compared.
    CMPDocument e;
    env.Load(e, d.modelPath);
    EXPECT_EQ(e.bookkeeping.texturesWritten, 0);
    EXPECT_EQ(testpaths::ReadBytes(fw::JoinPath(folder, "a.DDS")).size(), 4u);
}

// Names Windows keeps for devices, and names as long as a name can be: the import still writes them all.
TEST(ExtractTexture, DeviceNamesAndLongNamesBecomeFilesThatCanBeWritten) {
    LoadEnv env;
    // As long as the file system takes: 240 characters of a name elsewhere, the whole path's 259 on
    // Windows. A temporary name built from the name would not fit.
#ifdef _WIN32
    const size_t length = std::min<size_t>(240, 259 - fw::AbsolutePath(env.texturesFolder()).size() - 1 - 4);
#else
    const size_t length = 240;
#endif
    // On Windows, a folder path of 60 characters gives min(240, 259 - 60 - 1 - 4) = 194, where 1
    // is the separator and 4 the extension. Elsewhere the file name is 240 + 4 = 244 characters,
    // close to the usual limit of 255.
    const std::string longName = std::string(length, 'l') + ".tga";
    Node textures = TextureLibrary({Texture("CON.tga", "MIPS", DdsImage(4, 4)),
                                    Texture("nul.x.tga", "MIPS", DdsImage(4, 4)),
                                    Texture(longName, "MIPS", DdsImage(4, 4))});
    Node library = MaterialLibrary({{"A", "CON.tga"}, {"B", "nul.x.tga"}, {"C", longName}});
    CMPDocument d;
    ASSERT_TRUE(env.Load(d, env.WriteFile("m.3db", ModelUsing({"A", "B", "C"}, {library, textures}))));
    const std::string folder = env.texturesFolder();
    // The underscore takes the name out of the reserved set. "nul.x" needs it too, since Windows
    // looks only at the part before the first dot and ignores case. The same names are expected on
    // every platform.
    EXPECT_EQ(Find(d, "A")->strDiffuseTexture, fw::JoinPath(folder, "_CON.DDS"));
    EXPECT_EQ(Find(d, "B")->strDiffuseTexture, fw::JoinPath(folder, "_nul.x.DDS"));
    EXPECT_EQ(Find(d, "C")->strDiffuseTexture, fw::JoinPath(folder, std::string(length, 'l') + ".DDS"));
    EXPECT_EQ(d.bookkeeping.texturesWritten, 3);
    EXPECT_EQ(fw::ListFolder(folder).size(), 3u);
}

TEST(ExtractTexture, TargaRowsAreReversedWhenTheYOriginIsZero) {
    LoadEnv env;
    std::vector<uint8_t> stored = TargaImage(3, 4, 24, 0);
    std::vector<uint8_t> cut = TargaImage(3, 4, 24, 0);
    // The header promises 4 rows of 9 bytes, 36 in all, but 35 are left. Reversing rows would read
    // past the end, so the image has to come out byte for byte as it went in.
    cut.resize(cut.size() - 1); // pixel block does not fit: written unchanged
    Bytes mapped;
    // An 18-byte Targa header: a 2-byte ID, a colour map of 2 entries of 24 bits, and an image of
    // 2 by 2 pixels at 8 bits, with the last byte 0 for a bottom-up image.
    mapped.U8(2).U8(1).U8(1).U16(0).U16(2).U8(24).U16(0).U16(0).U16(2).U16(2).U8(8).U8(0);
    // The pixels start after the ID and the map, at 18 + 2 + 2 * 3 = 26. The rows are {0, 1} and
    // {1, 0}, and 0xEE lies beyond the image.
    mapped.U8('I').U8('D').U8(1).U8(2).U8(3).U8(4).U8(5).U8(6).U8(0).U8(1).U8(1).U8(0).U8(0xEE);
    Node textures = TextureLibrary({Texture("rows.tga", "MIP0", stored), Texture("cut.tga", "MIP0", cut),
                                    Texture("map.tga", "MIP0", mapped.bytes)});
    // Neither level of this folder exists yet, so the load has to create both.
    env.options.texturesFolder = env.Path("two/levels");
    CMPDocument d;
    env.Load(
        d, env.WriteFile("m.3db",
                         ModelUsing({"A", "B", "C"},
                                    {MaterialLibrary({{"A", "rows.tga"}, {"B", "cut.tga"}, {"C", "map.tga"}}),
                                     textures})));
    std::vector<uint8_t> written = testpaths::ReadBytes(Find(d, "A")->strDiffuseTexture);
    ASSERT_EQ(written.size(), stored.size());
    // Three pixels of 3 bytes each, with no padding between rows.
    const size_t row = 9;
    // Row r of the written file must equal row 3 - r of the stored one. For r = 0 and b = 0, byte
    // 18 is compared with byte 18 + 3 * 9 = 45.
    for (size_t r = 0; r < 4; ++r)
        for (size_t b = 0; b < row; ++b)
            EXPECT_EQ(written[18 + r * row + b], stored[18 + (3 - r) * row + b]);
    EXPECT_EQ(testpaths::ReadBytes(Find(d, "B")->strDiffuseTexture), cut);
    // colour map: header, ID and map unchanged, rows of one byte reversed, the trailing byte dropped
    std::vector<uint8_t> map = testpaths::ReadBytes(Find(d, "C")->strDiffuseTexture);
    const std::vector<uint8_t> expected = {'I', 'D', 1, 2, 3, 4, 5, 6, 1, 0, 0, 1};
    ASSERT_EQ(map.size(), 18u + expected.size());
    EXPECT_EQ(std::vector<uint8_t>(map.begin() + 18, map.end()), expected);
}

TEST(ExtractTexture, AnEmptyFolderSettingMeansTheDefaultFolder) {
    LoadEnv env;
    env.options.texturesFolder.clear();
    const std::string cwd = fw::CurrentFolder();
    const std::string folder = fw::AbsolutePath(kDefaultTexturesFolder);
    // Has to be asked before the load, which creates the folder. The answer decides whether the
    // cleanup may remove it.
    const bool folderWasThere = fw::FolderExists(folder);
    CMPDocument d;
    env.Load(d, env.WriteFile("m.3db", ModelUsing({"A"}, {MaterialLibrary({{"A", "emptyfolder.tga"}}),
                                                          TextureLibrary({Texture("emptyfolder.tga", "MIPS",
                                                                                  DdsImage(4, 4))})})));
    const std::string expected = fw::JoinPath(fw::AbsolutePath(kDefaultTexturesFolder), "emptyfolder.DDS");
    EXPECT_EQ(Find(d, "A")->strDiffuseTexture, expected);
    EXPECT_TRUE(fw::FileExists(expected));
    // The file goes first because std::filesystem::remove deletes a folder only when it is empty.
    // This test writes to the real default folder and not to the scratch one, so it must clean up
    // after itself.
    std::remove(expected.c_str());
    if (!folderWasThere) std::filesystem::remove(std::filesystem::u8path(folder));
    EXPECT_EQ(fw::CurrentFolder(), cwd);
}

// The preview into a textures folder that cannot be made (a file stands in its path) fails at the first
// texture; the final load into a folder that can be written writes every texture, that one included, and
// each material refers to its file.
TEST(ExtractTexture, ATextureThatCouldNotBeWrittenIsWrittenByTheNextLoad) {
    LoadEnv env;
    const std::string blocker = env.Path("blocker");
    testpaths::WriteBytes(blocker, {'x'});
    // A plain file cannot contain a folder, so creating this path fails whatever rights the test
    // runs with.
    env.options.texturesFolder = fw::JoinPath(blocker, "textures");
    CMPDocument d;
    const std::string model = env.WriteFile(
        "m.3db", ModelUsing({"A", "B"}, {MaterialLibrary({{"A", "a.tga", "glow.tga"}, {"B", "b.tga"}}),
                                         TextureLibrary({Texture("a.tga", "MIPS", DdsImage(4, 4)),
                                                         Texture("glow.tga", "MIPS", DdsImage(4, 4)),
                                                         Texture("b.tga", "MIPS", DdsImage(8, 8))})}));
    EXPECT_THROW(PreviewModel(d, model, env.options), CFileException);
    ASSERT_NE(Find(d, "A"), nullptr);
    // The failed material stays in the list but is not marked as decoded or counted as found,
    // which is what lets the next load take it up again.
    EXPECT_FALSE(Find(d, "A")->bDecoded);
    EXPECT_EQ(d.materialsFound, 0);

    LoadOptions good = env.options;
    good.texturesFolder = env.texturesFolder();
    // The options must be applied before the level is loaded; otherwise the final load would still
    // use the blocked folder.
    ApplyOptions(d, good);
    LoadChosenLevel(d, 0);
    EXPECT_TRUE(d.result.ok());
    const std::string folder = env.texturesFolder();
    const struct {
        const char* material;
        const char* diffuse;
        const char* emissive;
    } cases[] = {{"A", "a.DDS", "glow.DDS"}, {"B", "b.DDS", nullptr}};
    for (const auto& c : cases) {
        const CMPMaterial* m = Find(d, c.material);
        ASSERT_NE(m, nullptr) << c.material;
        EXPECT_TRUE(m->bDecoded) << c.material;
        EXPECT_EQ(m->strDiffuseTexture, fw::JoinPath(folder, c.diffuse)) << c.material;
        // "B" names no emissive texture, so its path must stay empty and not pick up one from "A".
        EXPECT_EQ(m->strEmissiveTexture, c.emissive ? fw::JoinPath(folder, c.emissive) : "") << c.material;
        EXPECT_TRUE(fw::FileExists(fw::JoinPath(folder, c.diffuse))) << c.material;
    }
    EXPECT_EQ(d.materialsFound, 2);
    // a.DDS, glow.DDS and b.DDS: the failed attempt of the preview adds nothing to the count.
    EXPECT_EQ(d.bookkeeping.texturesWritten, 3);
}

TEST(ExtractTexture, OffWritesNothing) {
    LoadEnv env;
    CMPDocument d;
    env.Load(d,
             env.WriteFile("m.3db",
                           ModelUsing({"A"}, {MaterialLibrary({{"A", "a.tga"}}),
                                              TextureLibrary({Texture("a.tga", "MIPS", DdsImage(4, 4))})})));
    // Set on the document, after a load that had extraction on. The texture is present in the
    // tree, so the empty result comes from the option alone.
    d.options[kOptExtractTextures] = false;
    EXPECT_EQ(ExtractTexture(d, "a.tga", d.nodes.get()), "");
}

TEST(SearchResourceFiles, WalksUpToDataReadingEachFileOnce) {
    LoadEnv env;
    // DATA/SHIPS/X/ship.3db uses four materials:
    //   DATA/SHIPS/X/lib/a.mat      -> A
    //   DATA/SHIPS/X/lib/b.MAT      (capital extension: not read)
    //   DATA/SHIPS/shared.txm       -> B
    //   DATA/SHIPS/Y/y.mat.old      -> C
    //   DATA/top.3db                -> D
    //   outside DATA: never searched
    env.WriteFile("SHIPS/X/lib/a.mat", Folder("\\", {MaterialLibrary({{"A"}})}));
    // Holds B, C and D on purpose: if it were read, those materials would be found here and fewer
    // files would be read further up.
    env.WriteFile("SHIPS/X/lib/b.MAT", Folder("\\", {MaterialLibrary({{"B"}, {"C"}, {"D"}})}));
    env.WriteFile("SHIPS/shared.txm", Folder("\\", {MaterialLibrary({{"B"}})}));
    env.WriteFile("SHIPS/Y/y.mat.old", Folder("\\", {MaterialLibrary({{"C"}})}));
    env.WriteFile("top.3db", Folder("\\", {MaterialLibrary({{"D"}})}));
    testpaths::WriteBytes(fw::JoinPath(env.scratch.path(), "outside.mat"),
                          Write(Folder("\\", {MaterialLibrary({{"E"}})})));
    // "E" is defined only outside DATA. It stays unfound and so keeps the search going through
    // every folder up to DATA instead of ending at D.
    const std::string model = env.WriteFile("SHIPS/X/ship.3db", ModelUsing({"A", "B", "C", "D", "E"}, {}));
    const std::string cwd = fw::CurrentFolder();
    CMPDocument d;
    env.Load(d, model);
    EXPECT_EQ(fw::CurrentFolder(), cwd);
    EXPECT_EQ(d.materialsFound, 4);
    EXPECT_EQ(Find(d, "E")->bDecoded, false);
    // preview and final load each read: a.mat, shared.txm, y.mat.old, top.3db once
    EXPECT_EQ(d.bookkeeping.searchStats.filesRead, 4);
    EXPECT_EQ(d.bookkeeping.searchStats.foldersSearched,
              5); // X, X/lib, SHIPS, SHIPS/Y, DATA; nothing above DATA
}

TEST(SearchResourceFiles, StopsAsSoonAsEveryMaterialIsFound) {
    LoadEnv env;
    // Any one of the three files would do. The two in X show that the search stops within a
    // folder, and c.mat that it does not go on to the folder above.
    env.WriteFile("X/a.mat", Folder("\\", {MaterialLibrary({{"A"}})}));
    env.WriteFile("X/b.mat", Folder("\\", {MaterialLibrary({{"A"}})}));
    env.WriteFile("c.mat", Folder("\\", {MaterialLibrary({{"A"}})}));
    CMPDocument d;
    env.Load(d, env.WriteFile("X/m.3db", ModelUsing({"A"}, {})));
    EXPECT_EQ(d.bookkeeping.searchStats.filesRead, 0); // the final load: found at the preview, kept
    CMPDocument e;
    e.ClearDocument();
    // A preview on its own shows the search that the full load above no longer reports: one file
    // from X is read, and the other two are left alone.
    PreviewModel(e, d.modelPath, env.options);
    EXPECT_EQ(e.bookkeeping.searchStats.filesRead, 1);
    EXPECT_TRUE(e.allMaterialsFound);
}
