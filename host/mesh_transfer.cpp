/*
 * Turns the parts of a loaded document into host meshes and has their hardpoint markers added.
 * TransferPart composes the transform of one part and serves that part alone; TransferParts
 * composes the transforms of all parts at once and groups the hardpoints by part before its loop.
 * Both go through TransferPartMeshes, which hands the triangles of each part mesh to a
 * HostMeshWriter. The writer copies three vertices per triangle into the host and opens a further
 * host mesh when the present one is full.
 */
#include "fw/work_counter.h"
#include "host/transfer.h"
#include "model/decoders.h"
#include "model/part_meshes.h"

#include <optional>

namespace {

// Applies the upper three rows of a row-major 4 by 4 matrix to a point, with the translation in
// w[3], w[7] and w[11]; the last row is not read. `out` must not overlap `p`, because out[0] is
// written before p[0] is read for the next row.
void Transform(const float w[16], const float p[3], float out[3]) {
    for (int row = 0; row < 3; ++row)
        out[row] = w[row * 4] * p[0] + w[row * 4 + 1] * p[1] + w[row * 4 + 2] * p[2] + w[row * 4 + 3];
}

class HostMeshWriter {
  public:
    // material: name of the host material to bind, or null for none.
    HostMeshWriter(msModel* model, std::string name, const char* material, uint8_t group)
        : m_model(model), m_name(std::move(name)), m_material(material), m_group(group) {
        // Opens the first mesh at once, so m_mesh is set before AddTriangle runs, and a writer
        // given no triangle still leaves a named, empty mesh in the host.
        Start();
    }

    void AddTriangle(const CMPVertex* corners[3], const float* transform, bool normals) {
        // Checked before the first corner, so a triangle is not split between two meshes. 65535 is
        // 3 * 21845: a mesh takes 21845 triangles and its highest index, 65534, still fits in
        // uint16_t.
        if (m_vertices + 3 > kMaxHostMeshVertices) Start();
        uint16_t indices[3];
        for (int k = 0; k < 3; ++k) {
            float position[3];
            if (transform)
                Transform(transform, corners[k]->fPosition, position);
            else
                for (int c = 0; c < 3; ++c)
                    position[c] = corners[k]->fPosition[c];
            indices[k] = uint16_t(msMesh_AddVertex(m_mesh));
            msVertex* vertex = msMesh_GetVertexAt(m_mesh, indices[k]);
            msVertex_SetVertex(vertex, position);
            msVertex_SetTexCoords(vertex, corners[k]->fUV);
        }
        m_vertices += 3;
        msTriangle* triangle = msMesh_GetTriangleAt(m_mesh, msMesh_AddTriangle(m_mesh));
        msTriangle_SetVertexIndices(triangle, indices);
        if (normals) msTriangle_SetNormalIndices(triangle, indices);
        msTriangle_SetSmoothingGroup(triangle, m_group);
    }

  private:
    void Start() {
        m_mesh = msModel_GetMeshAt(m_model, msModel_AddMesh(m_model));
        msMesh_SetName(m_mesh, m_name.c_str());
        // A new mesh has no material yet.
        if (m_material)
            msMesh_SetMaterialIndex(m_mesh, msModel_FindMaterialByName(m_model, m_material));
        m_vertices = 0;
    }

    msModel* m_model;
    msMesh* m_mesh = nullptr;
    std::string m_name;
    // Borrowed, not copied: the string must outlive the writer, since Start looks the name up
    // again for each further mesh.
    const char* m_material;
    uint8_t m_group;
    int m_vertices = 0;
};

} // namespace

std::string PartMeshName(const char* fileName) {
    std::string name = fileName;
    // "a_b_c" gives "a_b", "abc" stays whole, and a name whose single '_' comes first gives an
    // empty one.
    size_t cut = name.rfind('_');
    return cut == std::string::npos ? name : name.substr(0, cut);
}

namespace {

// The part's meshes, moved by `world` (its transform in the model) when "Unpack" is on.
void TransferPartMeshes(CMPDocument& document, int part, const float world[16], msModel* model) {
    const VMeshRef& ref = document.parts[part];
    const float* transform = document.options[kOptUnpack] ? world : nullptr;
    const std::string name = PartMeshName(ref.szFileName);
    // Part 0 gets group 1 and part 254 group 255; part 255 wraps to 0, so parts 256 apart share a
    // group.
    const uint8_t group = uint8_t((part + 1) % 256);
    std::optional<HostMeshWriter> writer;
    ForEachPartMesh(
        document, part,
        [&](uint32_t, const CMPMesh& mesh) {
            // Only materials that the host received are bound, by name.
            const char* material = nullptr;
            if (mesh.nMaterialId != 0) {
                const CMPMaterial& m = document.materials[mesh.nMaterialIndex];
                if (m.nHostIndex >= 0) material = m.strName.c_str();
            }
            // Ends the writer of the previous part mesh and starts one for this mesh. The triangle
            // callback below dereferences `writer`, so it relies on this callback having run
            // first.
            writer.emplace(model, name, material, group);
        },
        [&](const CMPMesh& mesh, const CMPVertex* corners[3]) {
            writer->AddTriangle(corners, transform, (mesh.nFlags & 0x010) != 0);
        });
}

} // namespace

void TransferPart(CMPDocument& document, int part, msModel* model) {
    if (document.importMode != kImportHardpoints) {
        float w[16];
        ComposePartMatrix(document, part, w);
        TransferPartMeshes(document, part, w, model);
    }
    if (document.importMode != kImportModel && !document.options[kOptImportHPLast])
        AddHardpointMarkers(model, document, part);
}

void TransferParts(CMPDocument& document, msModel* model) {
    const int count = document.parts.GetSize();
    const std::vector<std::array<float, 16>> world = ComposePartMatrices(document);
    // Each part's hardpoints in the array's order, as AddHardpointMarkers adds them: of[first[p] ..
    // first[p + 1]).
    const bool markers = document.importMode != kImportModel && !document.options[kOptImportHPLast];
    // Grouping by counting: sizes are counted one slot up, then summed into start positions. With
    // three parts and hardpoints of parts 2, 0, 2 the counts 0 1 0 2 become first = 0 1 1 3, and
    // `of` becomes 1 0 2.
    std::vector<int> first(size_t(count) + 1, 0), of;
    if (markers) {
        const int hardpoints = document.hardpoints.GetSize();
        fw::CountWork(fw::Work::HardpointsVisited, 2 * uint64_t(hardpoints));
        for (int i = 0; i < hardpoints; ++i) {
            const int p = document.hardpoints[i].nPart;
            if (p >= 0 && p < count) ++first[size_t(p) + 1];
        }
        for (size_t p = 0; p < size_t(count); ++p)
            first[p + 1] += first[p];
        of.resize(size_t(first[size_t(count)]));
        // Write positions that move on as the slots fill, while `first` keeps the bounds that the
        // transfer loop reads.
        std::vector<int> next(first.begin(), first.end() - 1);
        for (int i = 0; i < hardpoints; ++i) {
            const int p = document.hardpoints[i].nPart;
            // Must be the same test as in the counting pass, or the slots would not match the
            // counts; a hardpoint with a part number out of range gets no marker here.
            if (p >= 0 && p < count) of[size_t(next[size_t(p)]++)] = i;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (document.importMode != kImportHardpoints)
            TransferPartMeshes(document, i, world[size_t(i)].data(), model);
        if (!markers) continue;
        for (int k = first[size_t(i)]; k < first[size_t(i) + 1]; ++k)
            AddHardpointMarker(model, document, of[size_t(k)], world[size_t(i)].data());
    }
    if (document.options[kOptImportHPLast]) AddAllHardpointMarkers(document, model);
}
