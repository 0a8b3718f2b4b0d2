// Walking the geometry of one part: the meshes its mesh reference selects and their triangles.
#pragma once

#include "fw/exceptions.h"
#include "model/document.h"

#include <climits>

namespace part_meshes {

// Element access with an index computed in 64 bits; outside the array raises CInvalidArgException.
template <class Array> auto& At(Array& array, long long index) {
    if (index < 0 || index > INT_MAX) throw CInvalidArgException("array index out of range");
    return array[int(index)];
}

} // namespace part_meshes

// Visits the meshes of a part's mesh reference in order, and after each mesh its triangles:
//   onMesh(j, mesh) for mesh j (element nStartMesh + j of meshes);
//   onTriangle(mesh, corners) for each of its nNumIndices / 3 triangles, which follow each other in
//   triangles from nStartIndex / 3 on; corner k is vertex nStartVertex + mesh.nStartVertex + nIndex[k].
// A mesh, triangle or vertex outside the document's arrays raises CInvalidArgException where it is met.
template <class OnMesh, class OnTriangle>
void ForEachPartMesh(const CMPDocument& document, int part, OnMesh&& onMesh, OnTriangle&& onTriangle) {
    using part_meshes::At;
    const VMeshRef& ref = document.parts[part];
    long long cursor = ref.nStartIndex / 3;
    for (uint32_t j = 0; j < ref.nMeshCount; ++j) {
        const CMPMesh mesh = At(document.meshes, (long long)ref.nStartMesh + j);
        const int n = mesh.nNumIndices / 3;
        onMesh(j, mesh);
        const long long base = (long long)ref.nStartVertex + mesh.nStartVertex;
        for (int t = 0; t < n; ++t) {
            const CMPTriangle& triangle = At(document.triangles, cursor + t);
            const CMPVertex* corners[3];
            for (int k = 0; k < 3; ++k)
                corners[k] = &At(document.vertices, base + triangle.nIndex[k]);
            onTriangle(mesh, corners);
        }
        cursor += n;
    }
}
