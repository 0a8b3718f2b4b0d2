#include "model/document.h"

#include "fw/file_source.h"

#include <cstring>

void SetIdentity(float matrix[16]) {
    for (int i = 0; i < 16; ++i)
        matrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

VMeshRef::VMeshRef() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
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
    hardpoints.RemoveAll();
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
    importLibraries.clear();
    importListings.clear();
}

fw::FileSource& CMPDocument::Files() const {
    return files ? *files : fw::DiskFiles();
}

void CMPDocument::Warn(WarningKind kind, const std::string& subject, const std::string& detail, uint32_t id) {
    for (const LoadWarning& w : warnings)
        if (w.kind == kind && w.id == id && w.subject == subject && w.detail == detail) return;
    warnings.push_back(LoadWarning{kind, subject, detail, id});
}
