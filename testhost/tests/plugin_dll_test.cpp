// The built DLLs and programs of the Windows build, next to this test program: their import and export
// tables, and the stand-in host library's operations.
#include "host/model_store.h"
#include "plugin/host_binding.h"
#include "testhost/host_stub.h"
#include "testhost/pe_image.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>

namespace {

// Returns the folder of the running program with its trailing separator, so a file name can be
// appended directly. Without a separator, find_last_of gives npos, npos + 1 wraps to 0, and the
// result is empty.
std::string BinFolder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text(path, n);
    return text.substr(0, text.find_last_of("\\/") + 1);
}

// Binary mode keeps the bytes of a DLL unchanged. A file that cannot be opened gives an empty
// string, which the callers notice when ReadPeImage refuses it.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char kPlugIn[] = "msFreelancerCmpImport.dll";

// Returns null if the module has no such export. The step through void (*)() is the form that GCC
// accepts without a warning about incompatible function types.
template <class Function> Function Export(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

TEST(BuiltImages, NeedOnlySystemDlls) {
    for (const char* name : {kPlugIn, "flhoststub.dll", "flhost.exe"}) {
        const std::string text = ReadText(BinFolder() + name);
        PeImageInfo info;
        std::string error;
        ASSERT_TRUE(ReadPeImage(std::vector<uint8_t>(text.begin(), text.end()), info, error))
            << name << ": " << error;
        // 0x14C is 32-bit x86, the machine that a 32-bit host process can load.
        EXPECT_EQ(info.machine, 0x14C) << name;
        // Without this check an empty list would let the loop below pass without testing anything.
        EXPECT_FALSE(info.importedDlls.empty()) << name;
        for (const std::string& dll : info.importedDlls)
            EXPECT_TRUE(IsSystemDll(dll)) << name << " imports " << dll;
        for (const std::string& dll : info.delayLoadedDlls)
            EXPECT_TRUE(IsSystemDll(dll)) << name << " delay-loads " << dll;
    }
}

TEST(BuiltImages, PlugInExportsOnlyCreatePlugIn) {
    const std::string text = ReadText(BinFolder() + kPlugIn);
    PeImageInfo info;
    std::string error;
    ASSERT_TRUE(ReadPeImage(std::vector<uint8_t>(text.begin(), text.end()), info, error)) << error;
    EXPECT_TRUE(info.isDll);
    EXPECT_EQ(info.exportedNames, std::vector<std::string>{"CreatePlugIn"});
    // The function count is checked besides the names, because an export by ordinal alone would
    // raise it without adding a name.
    EXPECT_EQ(info.exportedFunctions, 1u);
    EXPECT_STRCASEEQ(info.exportDllName.c_str(), kPlugIn);
}

// The same calls on a model of the stand-in library (through its exports) and on a model store of this
// program must give the same model.
void Populate(const HostModelOperations& ops, msModel* model) {
    // Most values, such as 0.25 and 12.5, are exact in binary, so they reach the JSON text without
    // rounding.
    const float red[4] = {1, 0, 0, 1}, grey[4] = {0.25f, 0.25f, 0.25f, 1}, white[4] = {1, 1, 1, 0.5f};
    const int material = ops.msModel_AddMaterial(model);
    msMaterial* m = ops.msModel_GetMaterialAt(model, material);
    ops.msMaterial_SetName(m, "hull");
    ops.msMaterial_SetAmbient(m, grey);
    ops.msMaterial_SetDiffuse(m, red);
    ops.msMaterial_SetSpecular(m, white);
    ops.msMaterial_SetEmissive(m, grey);
    ops.msMaterial_SetShininess(m, 12.5f);
    ops.msMaterial_SetTransparency(m, 0.75f);
    ops.msMaterial_SetDiffuseTexture(m, "C:\\TEXTURES\\hull.DDS");
    ops.msMaterial_SetAlphaTexture(m, "C:\\TEXTURES\\hull_a.TGA");
    // A second material left untouched, so the defaults of both sides are compared too.
    ops.msModel_AddMaterial(model);

    const int meshIndex = ops.msModel_AddMesh(model);
    msMesh* mesh = ops.msModel_GetMeshAt(model, meshIndex);
    ops.msMesh_SetName(mesh, "li_elite_lod1");
    ops.msMesh_SetComment(mesh, "part Root");
    // Binds the mesh through the lookup by name instead of the index at hand, so that operation is
    // tested as well.
    ops.msMesh_SetMaterialIndex(mesh, ops.msModel_FindMaterialByName(model, "hull"));
    for (int i = 0; i < 3; ++i) {
        msVertex* v = ops.msMesh_GetVertexAt(mesh, ops.msMesh_AddVertex(mesh));
        // For i = 2 this gives the position (2, -2, 1) and the texture coordinates (0.25, 1). For
        // i = 0 the y value is -0.0, which both sides must write alike.
        const float xyz[3] = {float(i), -float(i), 0.5f * float(i)}, uv[2] = {0.125f * float(i), 1};
        ops.msVertex_SetVertex(v, xyz);
        ops.msVertex_SetTexCoords(v, uv);
    }
    msTriangle* t = ops.msMesh_GetTriangleAt(mesh, ops.msMesh_AddTriangle(mesh));
    const uint16_t indices[3] = {0, 1, 2};
    ops.msTriangle_SetVertexIndices(t, indices);
    ops.msTriangle_SetNormalIndices(t, indices);
    ops.msTriangle_SetSmoothingGroup(t, 7);
    // A mesh without material, vertices or triangles covers the empty lists and the default
    // material index.
    const int second = ops.msModel_AddMesh(model);
    ops.msMesh_SetName(ops.msModel_GetMeshAt(model, second), "no material");
    EXPECT_LT(ops.msModel_FindMaterialByName(model, "absent"), 0);
}

TEST(HostStub, ExportsTheModelStoreOperations) {
    HMODULE stub = LoadLibraryA((BinFolder() + kHostStubDll).c_str());
    ASSERT_NE(stub, nullptr);
    HostModelOperations ops{};
    // BindHostOperations asks for each operation by name, fills ops and returns the names it could
    // not find. missing.front() is evaluated only when the check fails, so the empty list does no
    // harm.
    const std::vector<std::string> missing = BindHostOperations(
        [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(stub, name)); }, ops);
    ASSERT_TRUE(missing.empty()) << missing.front();
    auto create = Export<FlHostCreateModelFunction>(stub, kHostStubCreateModel);
    auto destroy = Export<FlHostDestroyModelFunction>(stub, kHostStubDestroyModel);
    auto json = Export<FlHostModelJsonFunction>(stub, kHostStubModelJson);
    ASSERT_TRUE(create && destroy && json);

    // Created inside the library and later given back to its own destroy function, so memory is
    // freed by the module that allocated it.
    msModel* model = create();
    Populate(ops, model);
    ModelStore local;
    Populate(ModelStoreOperations(), local.handle());
    const std::string expected = ModelStoreToJson(local);

    // With a null buffer of size 0 the call only reports the length, not counting the NUL. The
    // caller then adds one byte for it.
    const size_t length = json(model, nullptr, 0);
    ASSERT_EQ(length, expected.size());
    std::string text(length + 1, '\0');
    EXPECT_EQ(json(model, &text[0], text.size()), length);
    // Drops the NUL that the library wrote, as it would otherwise count in the comparison.
    text.resize(length);
    EXPECT_EQ(text, expected);
    // A buffer that is too small gets 7 characters and a NUL. The full length is still returned,
    // so a caller can tell that the text was cut.
    char cut[8];
    EXPECT_EQ(json(model, cut, sizeof cut), length);
    EXPECT_EQ(std::string(cut), expected.substr(0, sizeof cut - 1));

    // Empties the model but leaves the handle usable: the next call still answers, with the length
    // for an empty store. The memory goes only with destroy, which must run before FreeLibrary
    // unloads its code.
    ops.msModel_Destroy(model);
    EXPECT_EQ(json(model, &text[0], text.size()), ModelStoreToJson(ModelStore()).size());
    destroy(model);
    FreeLibrary(stub);
}

} // namespace
