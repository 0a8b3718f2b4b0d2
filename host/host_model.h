// The host's model operations. The transfers call these functions; behind them stands either the host's
// own model library (bound at run time inside the plug-in) or our in-memory model store.
#pragma once

#include <cstdint>

struct msModel;
struct msMesh;
struct msVertex;
struct msTriangle;
struct msMaterial;

// One function pointer per operation, with the host library's calling convention (cdecl).
struct HostModelOperations {
    void (*msModel_Destroy)(msModel*);
    int (*msModel_AddMesh)(msModel*);
    msMesh* (*msModel_GetMeshAt)(msModel*, int);
    int (*msModel_FindMaterialByName)(msModel*, const char*);
    int (*msModel_AddMaterial)(msModel*);
    msMaterial* (*msModel_GetMaterialAt)(msModel*, int);

    void (*msMesh_SetName)(msMesh*, const char*);
    void (*msMesh_SetComment)(msMesh*, const char*);
    void (*msMesh_SetMaterialIndex)(msMesh*, int);
    // The mesh's material index; negative while it has none (every new mesh).
    int (*msMesh_GetMaterialIndex)(msMesh*);
    int (*msMesh_AddVertex)(msMesh*);
    msVertex* (*msMesh_GetVertexAt)(msMesh*, int);
    int (*msMesh_AddTriangle)(msMesh*);
    msTriangle* (*msMesh_GetTriangleAt)(msMesh*, int);

    void (*msVertex_SetVertex)(msVertex*, const float xyz[3]);
    void (*msVertex_SetTexCoords)(msVertex*, const float uv[2]);

    void (*msTriangle_SetVertexIndices)(msTriangle*, const uint16_t indices[3]);
    void (*msTriangle_SetNormalIndices)(msTriangle*, const uint16_t indices[3]);
    void (*msTriangle_SetSmoothingGroup)(msTriangle*, uint8_t group);

    void (*msMaterial_SetName)(msMaterial*, const char*);
    void (*msMaterial_SetAmbient)(msMaterial*, const float rgba[4]);
    void (*msMaterial_SetDiffuse)(msMaterial*, const float rgba[4]);
    void (*msMaterial_SetSpecular)(msMaterial*, const float rgba[4]);
    void (*msMaterial_SetEmissive)(msMaterial*, const float rgba[4]);
    void (*msMaterial_SetShininess)(msMaterial*, float);
    void (*msMaterial_SetTransparency)(msMaterial*, float);
    void (*msMaterial_SetDiffuseTexture)(msMaterial*, const char*);
    void (*msMaterial_SetAlphaTexture)(msMaterial*, const char*);
};

// The operations in use; by default those of our model store.
const HostModelOperations& HostOperations();
void SetHostOperations(const HostModelOperations& operations);

// Every operation has one entry point that calls through the operations in use.
inline void msModel_Destroy(msModel* m) {
    HostOperations().msModel_Destroy(m);
}
inline int msModel_AddMesh(msModel* m) {
    return HostOperations().msModel_AddMesh(m);
}
inline msMesh* msModel_GetMeshAt(msModel* m, int i) {
    return HostOperations().msModel_GetMeshAt(m, i);
}
inline int msModel_FindMaterialByName(msModel* m, const char* name) {
    return HostOperations().msModel_FindMaterialByName(m, name);
}
inline int msModel_AddMaterial(msModel* m) {
    return HostOperations().msModel_AddMaterial(m);
}
inline msMaterial* msModel_GetMaterialAt(msModel* m, int i) {
    return HostOperations().msModel_GetMaterialAt(m, i);
}
inline void msMesh_SetName(msMesh* m, const char* t) {
    HostOperations().msMesh_SetName(m, t);
}
inline void msMesh_SetComment(msMesh* m, const char* t) {
    HostOperations().msMesh_SetComment(m, t);
}
inline void msMesh_SetMaterialIndex(msMesh* m, int i) {
    HostOperations().msMesh_SetMaterialIndex(m, i);
}
inline int msMesh_GetMaterialIndex(msMesh* m) {
    return HostOperations().msMesh_GetMaterialIndex(m);
}
inline int msMesh_AddVertex(msMesh* m) {
    return HostOperations().msMesh_AddVertex(m);
}
inline msVertex* msMesh_GetVertexAt(msMesh* m, int i) {
    return HostOperations().msMesh_GetVertexAt(m, i);
}
inline int msMesh_AddTriangle(msMesh* m) {
    return HostOperations().msMesh_AddTriangle(m);
}
inline msTriangle* msMesh_GetTriangleAt(msMesh* m, int i) {
    return HostOperations().msMesh_GetTriangleAt(m, i);
}
inline void msVertex_SetVertex(msVertex* v, const float xyz[3]) {
    HostOperations().msVertex_SetVertex(v, xyz);
}
inline void msVertex_SetTexCoords(msVertex* v, const float uv[2]) {
    HostOperations().msVertex_SetTexCoords(v, uv);
}
inline void msTriangle_SetVertexIndices(msTriangle* t, const uint16_t i[3]) {
    HostOperations().msTriangle_SetVertexIndices(t, i);
}
inline void msTriangle_SetNormalIndices(msTriangle* t, const uint16_t i[3]) {
    HostOperations().msTriangle_SetNormalIndices(t, i);
}
inline void msTriangle_SetSmoothingGroup(msTriangle* t, uint8_t g) {
    HostOperations().msTriangle_SetSmoothingGroup(t, g);
}
inline void msMaterial_SetName(msMaterial* m, const char* t) {
    HostOperations().msMaterial_SetName(m, t);
}
inline void msMaterial_SetAmbient(msMaterial* m, const float c[4]) {
    HostOperations().msMaterial_SetAmbient(m, c);
}
inline void msMaterial_SetDiffuse(msMaterial* m, const float c[4]) {
    HostOperations().msMaterial_SetDiffuse(m, c);
}
inline void msMaterial_SetSpecular(msMaterial* m, const float c[4]) {
    HostOperations().msMaterial_SetSpecular(m, c);
}
inline void msMaterial_SetEmissive(msMaterial* m, const float c[4]) {
    HostOperations().msMaterial_SetEmissive(m, c);
}
inline void msMaterial_SetShininess(msMaterial* m, float v) {
    HostOperations().msMaterial_SetShininess(m, v);
}
inline void msMaterial_SetTransparency(msMaterial* m, float v) {
    HostOperations().msMaterial_SetTransparency(m, v);
}
inline void msMaterial_SetDiffuseTexture(msMaterial* m, const char* t) {
    HostOperations().msMaterial_SetDiffuseTexture(m, t);
}
inline void msMaterial_SetAlphaTexture(msMaterial* m, const char* t) {
    HostOperations().msMaterial_SetAlphaTexture(m, t);
}
