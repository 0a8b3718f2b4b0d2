/*
 * Gives model parts and documents their starting state, empties a document for reuse, and keeps
 * its warnings and input byte count free of repeats. Clearing starts a new budget number, which
 * makes files counted earlier count again.
 */
#include "model/document.h"

#include "fw/file_source.h"

#include <cstring>

void SetIdentity(float matrix[16]) {
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(matrix, kIdentity, sizeof kIdentity);
}

VMeshRef::VMeshRef() {
    // Zeroes the whole object, pParent included, so it must come before the identity values below.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    // Indices 0, 4 and 8 are the diagonal of the 3x3 rotation.
    for (int i = 0; i < 9; ++i)
        fRotation[i] = (i % 4 == 0) ? 1.0f : 0.0f;
    SetIdentity(fMatrix);
}

CMPDocument::CMPDocument() {
    hardpoints.SetSize(0, 50);
}

CMPDocument::~CMPDocument() {
    ClearDocument();
}

void CMPDocument::ClearDocument() {
    materialsWanted = 0;
    materialsFound = 0;
    bookkeeping.ClearBudget();
    hardpoints.RemoveAll();
    hardpointNodes.clear();
    materials.RemoveAll();
    meshes.RemoveAll();
    triangles.RemoveAll();
    vertices.RemoveAll();
    parts.RemoveAll();
    nodes.reset();
    fileData.reset();
    meshLibraryIds.RemoveAll();
    meshCount = triangleCount = vertexCount = 0;
    meshStart = triangleStart = vertexStart = 0;
    meshLibraryNode = -1;
    result = LoadResult();
    warnings.clear();
    levelFound = false;
    previewedLevel = -1;
    previewedWith.clear();
    previewedMaterialLibrary = -1;
    searchedEverywhere = false;
    importListings.clear();
    importKeys.clear();
}

fw::FileSource& CMPDocument::Files() const {
    return loadOptions.files ? *loadOptions.files : fw::DiskFiles();
}

void CMPDocument::Warn(WarningKind kind, const std::string& subject, const std::string& detail, uint32_t id) {
    // The key set is rebuilt whenever its size differs from the list's, as after ClearDocument,
    // which empties warnings but not the keys.
    if (m_warningKeys.size() != warnings.size()) {
        m_warningKeys.clear();
        for (const LoadWarning& w : warnings)
            m_warningKeys.emplace(int(w.kind), w.id, w.subject, w.detail);
    }
    if (!m_warningKeys.emplace(int(kind), id, subject, detail).second) return;
    warnings.push_back(LoadWarning{kind, subject, detail, id});
}

void LoadBookkeeping::CountInput(ImportKey& file, uint64_t bytes) {
    // A file already stamped with the current budget adds its bytes only once.
    if (file.countedIn == budget) return;
    file.countedIn = budget;
    inputBytes += bytes;
}

void LoadBookkeeping::ClearBudget() {
    inputBytes = 0;
    ++budget;
    textureBytesWritten = 0;
    textureLimitReached = false;
    texturesHanded.clear();
}
