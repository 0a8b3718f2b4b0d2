/*
 * Keeps a model of meshes and materials in memory behind the host's opaque handles and writes it
 * out as JSON. The functions in namespace store form an operation table, which g_operations starts
 * with and SetHostOperations can replace. Handles are plain addresses of the ModelStore and its
 * elements, cast to the host's types. A caller therefore adds an item, gets its index, asks for
 * the handle at that index and sets fields through it. ModelStoreToJson then reads the filled
 * store without changing it.
 */
#include "host/model_store.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace {

// This is a copy of the table. ModelStoreOperations builds its static table on the first call, so
// it can be called here although it is defined further down.
HostModelOperations g_operations = ModelStoreOperations();

ModelStore* Store(msModel* m) {
    return ModelStore::FromHandle(m);
}
// The cast is unchecked: the handle must be a non-null one from msModel_GetMeshAt. The three casts
// below rest on the same rule for their own types.
StoreMesh* Mesh(msMesh* m) {
    return reinterpret_cast<StoreMesh*>(m);
}
StoreVertex* Vertex(msVertex* v) {
    return reinterpret_cast<StoreVertex*>(v);
}
StoreTriangle* Triangle(msTriangle* t) {
    return reinterpret_cast<StoreTriangle*>(t);
}
StoreMaterial* Material(msMaterial* m) {
    return reinterpret_cast<StoreMaterial*>(m);
}

// Tests the sign before the cast to the unsigned size. With three items 0 to 2 pass, while -1 and
// 3 do not; an empty container accepts no index.
template <class Container> bool InRange(const Container& c, int i) {
    return i >= 0 && size_t(i) < c.size();
}

void Copy4(float* to, const float* from) {
    std::memcpy(to, from, 4 * sizeof(float));
}

} // namespace

const HostModelOperations& HostOperations() {
    return g_operations;
}
// Overwrites the table in place, so a reference obtained earlier from HostOperations sees the new
// operations too.
void SetHostOperations(const HostModelOperations& operations) {
    g_operations = operations;
}

// Material 0 is a real one, hence >= 0. An index outside the meshes gives false instead of reading
// past them.
bool ModelStore::MeshHasMaterial(int mesh) const {
    return InRange(meshes, mesh) && meshes[size_t(mesh)].materialIndex >= 0;
}

// The store's operations, one function per name of the host's list.
namespace store {
// Empties the store but does not delete it: the ModelStore still belongs to whoever made it and
// can be filled again. All mesh, vertex, triangle and material handles are invalid afterwards.
const auto msModel_Destroy = [](msModel* m) {
    if (!m) return;
    Store(m)->meshes.clear();
    Store(m)->materials.clear();
};
const auto msModel_AddMesh = [](msModel* m) {
    Store(m)->meshes.emplace_back();
    return int(Store(m)->meshes.size() - 1);
};
const auto msModel_GetMeshAt = [](msModel* m, int i) -> msMesh* {
    return InRange(Store(m)->meshes, i) ? reinterpret_cast<msMesh*>(&Store(m)->meshes[size_t(i)]) : nullptr;
};
// Linear and case-sensitive. Of several materials with one name the lowest index wins, and a null
// name matches nothing, not even an unnamed material.
const auto msModel_FindMaterialByName = [](msModel* m, const char* name) {
    auto& materials = Store(m)->materials;
    for (size_t i = 0; i < materials.size(); ++i)
        if (name && materials[i].name == name) return int(i);
    return -1;
};
// Does not look for duplicates; a caller that wants unique names has to ask
// msModel_FindMaterialByName first.
const auto msModel_AddMaterial = [](msModel* m) {
    Store(m)->materials.emplace_back();
    return int(Store(m)->materials.size() - 1);
};
const auto msModel_GetMaterialAt = [](msModel* m, int i) -> msMaterial* {
    return InRange(Store(m)->materials, i) ? reinterpret_cast<msMaterial*>(&Store(m)->materials[size_t(i)])
                                           : nullptr;
};
// Null becomes an empty text here and in the other text setters, because assigning a null pointer
// to a std::string is undefined.
const auto msMesh_SetName = [](msMesh* m, const char* t) { Mesh(m)->name = t ? t : ""; };
const auto msMesh_SetComment = [](msMesh* m, const char* t) { Mesh(m)->comment = t ? t : ""; };
// The index is stored unchecked, so it may be set before the material exists; any negative value
// means no material.
const auto msMesh_SetMaterialIndex = [](msMesh* m, int i) { Mesh(m)->materialIndex = i; };
// Vertices and triangles live in vectors, not deques. Adding one may move the others, so fetch the
// handle again after each add instead of keeping it.
const auto msMesh_AddVertex = [](msMesh* m) {
    Mesh(m)->vertices.emplace_back();
    return int(Mesh(m)->vertices.size() - 1);
};
const auto msMesh_GetVertexAt = [](msMesh* m, int i) -> msVertex* {
    return InRange(Mesh(m)->vertices, i) ? reinterpret_cast<msVertex*>(&Mesh(m)->vertices[size_t(i)])
                                         : nullptr;
};
const auto msMesh_AddTriangle = [](msMesh* m) {
    Mesh(m)->triangles.emplace_back();
    return int(Mesh(m)->triangles.size() - 1);
};
const auto msMesh_GetTriangleAt = [](msMesh* m, int i) -> msTriangle* {
    return InRange(Mesh(m)->triangles, i) ? reinterpret_cast<msTriangle*>(&Mesh(m)->triangles[size_t(i)])
                                          : nullptr;
};
const auto msVertex_SetVertex = [](msVertex* v, const float xyz[3]) {
    std::memcpy(Vertex(v)->position, xyz, 3 * sizeof(float));
};
const auto msVertex_SetTexCoords = [](msVertex* v, const float uv[2]) {
    std::memcpy(Vertex(v)->uv, uv, 2 * sizeof(float));
};
// The indices are not compared with the mesh's vertex count, so triangles may be set before their
// vertices are added.
const auto msTriangle_SetVertexIndices = [](msTriangle* t, const uint16_t i[3]) {
    std::memcpy(Triangle(t)->vertices, i, 3 * sizeof(uint16_t));
};
// The flag is what the JSON reports; the normal indices themselves are stored but not written out.
const auto msTriangle_SetNormalIndices = [](msTriangle* t, const uint16_t i[3]) {
    std::memcpy(Triangle(t)->normals, i, 3 * sizeof(uint16_t));
    Triangle(t)->hasNormals = true;
};
const auto msTriangle_SetSmoothingGroup = [](msTriangle* t, uint8_t g) { Triangle(t)->smoothingGroup = g; };
const auto msMaterial_SetName = [](msMaterial* m, const char* t) { Material(m)->name = t ? t : ""; };
const auto msMaterial_SetAmbient = [](msMaterial* m, const float c[4]) { Copy4(Material(m)->ambient, c); };
const auto msMaterial_SetDiffuse = [](msMaterial* m, const float c[4]) { Copy4(Material(m)->diffuse, c); };
const auto msMaterial_SetSpecular = [](msMaterial* m, const float c[4]) { Copy4(Material(m)->specular, c); };
const auto msMaterial_SetEmissive = [](msMaterial* m, const float c[4]) { Copy4(Material(m)->emissive, c); };
const auto msMaterial_SetShininess = [](msMaterial* m, float v) { Material(m)->shininess = v; };
const auto msMaterial_SetTransparency = [](msMaterial* m, float v) { Material(m)->transparency = v; };
const auto msMaterial_SetDiffuseTexture = [](msMaterial* m, const char* t) {
    Material(m)->diffuseTexture = t ? t : "";
};
const auto msMaterial_SetAlphaTexture = [](msMaterial* m, const char* t) {
    Material(m)->alphaTexture = t ? t : "";
};
} // namespace store

const HostModelOperations& ModelStoreOperations() {
    // Each entry of the .def file expands to the function of that name in namespace store. The
    // initialiser is positional, so the order of the entries must follow the order of the table's
    // members, and an entry without a function here does not compile.
    static const HostModelOperations operations = {
#define FL_HOST_OPERATION(result, name, parameters, arguments) store::name,
#include "host/host_operations.def"
#undef FL_HOST_OPERATION
    };
    return operations;
}

namespace {

void AppendNumber(std::string& out, float value) {
    char text[32];
    // Only NaN differs from itself, so the first test catches it.
    if (value != value || value == 1.0f / 0.0f || value == -1.0f / 0.0f) {
        out += "null"; // JSON has no NaN or infinity
        return;
    }
    // The text of "%.9g" (enough digits to read the float back), without the locale and the C library's
    // own formatting.
    const std::to_chars_result end =
        std::to_chars(text, text + sizeof text, double(value), std::chars_format::general, 9);
    out.append(text, end.ptr);
}

// Each byte becomes the code point of the same value.
void AppendString(std::string& out, const std::string& text) {
    out += '"';
    // The bytes must be unsigned: with a signed char, 0xE9 would be negative and fall into the
    // control character branch.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else if (c < 0x80) {
            out += char(c);
        } else {
            // Two-byte UTF-8: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    out += '"';
}

void AppendFloats(std::string& out, const float* values, int count) {
    out += '[';
    for (int i = 0; i < count; ++i) {
        if (i) out += ',';
        AppendNumber(out, values[i]);
    }
    out += ']';
}

} // namespace

std::string ModelStoreToJson(const ModelStore& store) {
    std::string out = "{\"materials\":[";
    bool first = true;
    for (const StoreMaterial& m : store.materials) {
        if (!first) out += ',';
        first = false;
        out += "{\"name\":";
        AppendString(out, m.name);
        out += ",\"ambient\":";
        AppendFloats(out, m.ambient, 4);
        out += ",\"diffuse\":";
        AppendFloats(out, m.diffuse, 4);
        out += ",\"specular\":";
        AppendFloats(out, m.specular, 4);
        out += ",\"emissive\":";
        AppendFloats(out, m.emissive, 4);
        out += ",\"shininess\":";
        AppendNumber(out, m.shininess);
        out += ",\"transparency\":";
        AppendNumber(out, m.transparency);
        out += ",\"diffuse_texture\":";
        AppendString(out, m.diffuseTexture);
        out += ",\"alpha_texture\":";
        AppendString(out, m.alphaTexture);
        out += '}';
    }
    out += "],\"meshes\":[";
    first = true;
    for (const StoreMesh& mesh : store.meshes) {
        if (!first) out += ',';
        first = false;
        out += "{\"name\":";
        AppendString(out, mesh.name);
        out += ",\"comment\":";
        AppendString(out, mesh.comment);
        // All negative indices are written as -1, so "no material" has a single form in the
        // output.
        out += ",\"material\":" + std::to_string(mesh.materialIndex < 0 ? -1 : mesh.materialIndex);
        out += ",\"vertices\":[";
        for (size_t i = 0; i < mesh.vertices.size(); ++i) {
            if (i) out += ',';
            const StoreVertex& v = mesh.vertices[i];
            // One flat array per vertex: x, y, z, u, v.
            float values[5] = {v.position[0], v.position[1], v.position[2], v.uv[0], v.uv[1]};
            AppendFloats(out, values, 5);
        }
        out += "],\"triangles\":[";
        // True only if the mesh has triangles and every one of them was given normals; one
        // triangle without them turns it false for the whole mesh.
        bool normals = !mesh.triangles.empty();
        int smoothing = 0;
        for (size_t i = 0; i < mesh.triangles.size(); ++i) {
            if (i) out += ',';
            const StoreTriangle& t = mesh.triangles[i];
            out += '[' + std::to_string(t.vertices[0]) + ',' + std::to_string(t.vertices[1]) + ',' +
                   std::to_string(t.vertices[2]) + ']';
            normals = normals && t.hasNormals;
            // The first triangle's group stands for the mesh, and a mesh without triangles reports
            // 0. Differing groups further on do not show in the output.
            if (i == 0) smoothing = t.smoothingGroup;
        }
        out += "],\"normals\":";
        out += normals ? "true" : "false";
        out += ",\"smoothing\":" + std::to_string(smoothing) + '}';
    }
    out += "]}";
    return out;
}
