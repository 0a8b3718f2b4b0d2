/*
 * Adds hardpoints to the host model as one-triangle meshes, each placed by its part's matrix times
 * its own. Markers can be added part by part with AddHardpointMarkers or together with
 * AddAllHardpointMarkers; both end in AddMarker. The two group functions add nothing when the
 * import mode is model only, while AddHardpointMarker leaves that choice to its caller.
 */
#include "fw/exceptions.h"
#include "fw/work_counter.h"
#include "host/transfer.h"
#include "model/decoders.h"

#include <cstdio>

namespace {

// The marker in the hardpoint's frame: an arrow head in its x-z plane pointing along -z.
constexpr float kMarker[3][3] = {{0.125f, 0, 0.125f}, {0, 0, -0.25f}, {-0.125f, 0, 0.125f}};

// Builds the mesh comment and drops everything from the last underscore on. A revolute hardpoint
// with limits 45 and -45 on part "wing_a" gives "Max 45", "Min -45" and "Part wing" on separate
// lines; "a_b_c" keeps "a_b".
std::string MarkerComment(const CMPDocument& document, const HPNode& hardpoint) {
    std::string text;
    if (hardpoint.bRevolute) {
        char limits[64];
        std::snprintf(limits, sizeof limits, "Max %d\r\nMin %d\r\n", int(hardpoint.nMax),
                      int(hardpoint.nMin));
        text = limits;
    }
    text += "Part ";
    text += document.parts[hardpoint.nPart].szFileName;
    size_t cut = text.rfind('_');
    return cut == std::string::npos ? text : text.substr(0, cut);
}

void AddMarker(msModel* model, CMPDocument& document, const HPNode& hardpoint, const float part[16]) {
    float w[16];
    // The product takes a point from the hardpoint's frame through the part's frame into the
    // model's. It is read by rows with the translation in elements 3, 7 and 11, so a pure shift of
    // 10 along x puts the tip at (10, 0, -0.25).
    MultiplyMatrix(part, hardpoint.fMatrix, w);

    msMesh* mesh = msModel_GetMeshAt(model, msModel_AddMesh(model));
    msMesh_SetName(mesh, hardpoint.szName);
    if (document.parts.GetSize() > 1) msMesh_SetComment(mesh, MarkerComment(document, hardpoint).c_str());
    uint16_t indices[3];
    for (int k = 0; k < 3; ++k) {
        const float* p = kMarker[k];
        float position[3];
        for (int row = 0; row < 3; ++row)
            position[row] =
                w[row * 4] * p[0] + w[row * 4 + 1] * p[1] + w[row * 4 + 2] * p[2] + w[row * 4 + 3];
        indices[k] = uint16_t(msMesh_AddVertex(mesh));
        msVertex_SetVertex(msMesh_GetVertexAt(mesh, indices[k]), position);
    }
    msTriangle* triangle = msMesh_GetTriangleAt(mesh, msMesh_AddTriangle(mesh));
    msTriangle_SetVertexIndices(triangle, indices);
    msTriangle_SetNormalIndices(triangle, indices);
    // Groups follow the part number from 1 and wrap in a byte: part 0 gets 1, part 254 gets 255,
    // part 255 gets 0.
    msTriangle_SetSmoothingGroup(triangle, uint8_t((hardpoint.nPart + 1) % 256));
}

} // namespace

void AddHardpointMarkers(msModel* model, CMPDocument& document, int part) {
    if (document.importMode == kImportModel) return;
    const int count = document.hardpoints.GetSize();
    fw::CountWork(fw::Work::HardpointsVisited, uint64_t(count));
    float world[16];
    bool composed = false;
    for (int i = 0; i < count; ++i) {
        const HPNode hardpoint = document.hardpoints[i];
        if (hardpoint.nPart != part) continue;
        // The part's matrix is composed at its first hardpoint only, so a part without hardpoints
        // costs no matrix products.
        if (!composed) ComposePartMatrix(document, part, world);
        composed = true;
        AddMarker(model, document, hardpoint, world);
    }
}

void AddAllHardpointMarkers(CMPDocument& document, msModel* model) {
    if (document.importMode == kImportModel) return;
    const int count = document.hardpoints.GetSize();
    if (count == 0) return;
    fw::CountWork(fw::Work::HardpointsVisited, uint64_t(count));
    // All part matrices are composed once up front, which spares composing a part's chain again
    // for each of its hardpoints.
    const std::vector<std::array<float, 16>> world = ComposePartMatrices(document);
    for (int i = 0; i < count; ++i) {
        const int part = document.hardpoints[i].nPart;
        // The vector's own indexing does not check its range, so the part number is checked before
        // it is used.
        if (part < 0 || part >= document.parts.GetSize())
            throw CInvalidArgException("array index out of range");
        AddHardpointMarker(model, document, i, world[size_t(part)].data());
    }
}

void AddHardpointMarker(msModel* model, CMPDocument& document, int hardpoint, const float partWorld[16]) {
    const HPNode copy = document.hardpoints[hardpoint];
    AddMarker(model, document, copy, partWorld);
}
