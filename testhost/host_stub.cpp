// Every export forwards to the model store's operation of the same name. The exported names are given by
// host_stub.def: the C++ entry points of host_model.h already use those names inside our code.
#include "testhost/host_stub.h"

#include "host/model_store.h"

#include <cstring>

namespace {
const HostModelOperations& Ops() {
    return ModelStoreOperations();
}
} // namespace

#define FL_STUB extern "C"

FL_STUB void stub_msModel_Destroy(msModel* m) {
    Ops().msModel_Destroy(m);
}
FL_STUB int stub_msModel_AddMesh(msModel* m) {
    return Ops().msModel_AddMesh(m);
}
FL_STUB msMesh* stub_msModel_GetMeshAt(msModel* m, int i) {
    return Ops().msModel_GetMeshAt(m, i);
}
FL_STUB int stub_msModel_FindMaterialByName(msModel* m, const char* name) {
    return Ops().msModel_FindMaterialByName(m, name);
}
FL_STUB int stub_msModel_AddMaterial(msModel* m) {
    return Ops().msModel_AddMaterial(m);
}
FL_STUB msMaterial* stub_msModel_GetMaterialAt(msModel* m, int i) {
    return Ops().msModel_GetMaterialAt(m, i);
}

FL_STUB void stub_msMesh_SetName(msMesh* m, const char* t) {
    Ops().msMesh_SetName(m, t);
}
FL_STUB void stub_msMesh_SetComment(msMesh* m, const char* t) {
    Ops().msMesh_SetComment(m, t);
}
FL_STUB void stub_msMesh_SetMaterialIndex(msMesh* m, int i) {
    Ops().msMesh_SetMaterialIndex(m, i);
}
FL_STUB int stub_msMesh_GetMaterialIndex(msMesh* m) {
    return Ops().msMesh_GetMaterialIndex(m);
}
FL_STUB int stub_msMesh_AddVertex(msMesh* m) {
    return Ops().msMesh_AddVertex(m);
}
FL_STUB msVertex* stub_msMesh_GetVertexAt(msMesh* m, int i) {
    return Ops().msMesh_GetVertexAt(m, i);
}
FL_STUB int stub_msMesh_AddTriangle(msMesh* m) {
    return Ops().msMesh_AddTriangle(m);
}
FL_STUB msTriangle* stub_msMesh_GetTriangleAt(msMesh* m, int i) {
    return Ops().msMesh_GetTriangleAt(m, i);
}

FL_STUB void stub_msVertex_SetVertex(msVertex* v, const float xyz[3]) {
    Ops().msVertex_SetVertex(v, xyz);
}
FL_STUB void stub_msVertex_SetTexCoords(msVertex* v, const float uv[2]) {
    Ops().msVertex_SetTexCoords(v, uv);
}

FL_STUB void stub_msTriangle_SetVertexIndices(msTriangle* t, const uint16_t i[3]) {
    Ops().msTriangle_SetVertexIndices(t, i);
}
FL_STUB void stub_msTriangle_SetNormalIndices(msTriangle* t, const uint16_t i[3]) {
    Ops().msTriangle_SetNormalIndices(t, i);
}
FL_STUB void stub_msTriangle_SetSmoothingGroup(msTriangle* t, uint8_t g) {
    Ops().msTriangle_SetSmoothingGroup(t, g);
}

FL_STUB void stub_msMaterial_SetName(msMaterial* m, const char* t) {
    Ops().msMaterial_SetName(m, t);
}
FL_STUB void stub_msMaterial_SetAmbient(msMaterial* m, const float c[4]) {
    Ops().msMaterial_SetAmbient(m, c);
}
FL_STUB void stub_msMaterial_SetDiffuse(msMaterial* m, const float c[4]) {
    Ops().msMaterial_SetDiffuse(m, c);
}
FL_STUB void stub_msMaterial_SetSpecular(msMaterial* m, const float c[4]) {
    Ops().msMaterial_SetSpecular(m, c);
}
FL_STUB void stub_msMaterial_SetEmissive(msMaterial* m, const float c[4]) {
    Ops().msMaterial_SetEmissive(m, c);
}
FL_STUB void stub_msMaterial_SetShininess(msMaterial* m, float v) {
    Ops().msMaterial_SetShininess(m, v);
}
FL_STUB void stub_msMaterial_SetTransparency(msMaterial* m, float v) {
    Ops().msMaterial_SetTransparency(m, v);
}
FL_STUB void stub_msMaterial_SetDiffuseTexture(msMaterial* m, const char* t) {
    Ops().msMaterial_SetDiffuseTexture(m, t);
}
FL_STUB void stub_msMaterial_SetAlphaTexture(msMaterial* m, const char* t) {
    Ops().msMaterial_SetAlphaTexture(m, t);
}

FL_STUB msModel* flhost_CreateModel() {
    return (new ModelStore)->handle();
}

FL_STUB void flhost_DestroyModel(msModel* m) {
    delete ModelStore::FromHandle(m);
}

FL_STUB size_t flhost_ModelJson(msModel* m, char* out, size_t capacity) {
    const std::string json = m ? ModelStoreToJson(*ModelStore::FromHandle(m)) : std::string("null");
    if (out && capacity) {
        const size_t n = json.size() < capacity ? json.size() : capacity - 1;
        std::memcpy(out, json.data(), n);
        out[n] = '\0';
    }
    return json.size();
}
