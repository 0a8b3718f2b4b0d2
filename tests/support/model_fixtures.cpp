#include "tests/support/model_fixtures.h"

#include <cmath>
#include <cstring>

namespace fixtures {

using utfw::Bytes;

std::vector<uint8_t> MeshBlock(const std::vector<MeshHeader>& meshes,
                               const std::vector<std::array<uint16_t, 3>>& triangles, uint16_t flags,
                               const std::vector<Vertex>& vertices) {
    Bytes b;
    b.U32(0x00000001).U32(0x00000004); // format words, not read
    b.U16(uint16_t(meshes.size()))
        .U16(uint16_t(triangles.size() * 3))
        .U16(flags)
        .U16(uint16_t(vertices.size()));
    for (const MeshHeader& m : meshes)
        b.U32(m.materialId).U16(m.startVertex).U16(m.endVertex).U16(m.numIndices).U16(0xCC);
    for (const auto& t : triangles)
        b.U16(t[0]).U16(t[1]).U16(t[2]);
    const int pairs = (flags >> 8) & 0xF;
    for (const Vertex& v : vertices) {
        if (flags & 0x002) b.Floats({v.position[0], v.position[1], v.position[2]});
        if (flags & 0x010) b.Floats({v.normal[0], v.normal[1], v.normal[2]});
        if (flags & 0x040) b.U32(v.color);
        for (int p = 0; p < pairs; ++p) {
            if (p == 0)
                b.Floats({v.uv[0], v.uv[1]});
            else
                b.Floats({v.uv2[0], v.uv2[1]});
        }
    }
    return b.bytes;
}

std::vector<uint8_t> MeshRef(uint32_t libraryId, uint16_t startVertex, uint16_t vertexCount,
                             uint16_t startIndex, uint16_t indexCount, uint16_t startMesh,
                             uint16_t meshCount) {
    Bytes b;
    b.U32(60)
        .U32(libraryId)
        .U16(startVertex)
        .U16(vertexCount)
        .U16(startIndex)
        .U16(indexCount)
        .U16(startMesh)
        .U16(meshCount);
    b.Floats({1, -1, 1, -1, 1, -1, 0, 0, 0, 1}); // bounds, centre, radius
    return b.bytes;
}

std::vector<uint8_t> ConstraintRecord(const std::string& parent, const std::string& child,
                                      std::array<float, 3> origin, std::array<float, 9> rotation, size_t size,
                                      size_t rotationAt) {
    Bytes b;
    b.Text(parent, 64).Text(child, 64);
    b.Floats({origin[0], origin[1], origin[2]});
    b.Zeros(rotationAt - 140);
    for (float f : rotation)
        b.F32(f);
    b.Zeros(size - b.bytes.size());
    return b.bytes;
}

utfw::Node Hardpoint(const std::string& name, std::array<float, 9> orientation, std::array<float, 3> position,
                     bool revolute, float max, float min) {
    Bytes o, p;
    for (float f : orientation)
        o.F32(f);
    p.Floats({position[0], position[1], position[2]});
    utfw::Node hp = utfw::Folder(name, {utfw::Leaf("Orientation", o.bytes), utfw::Leaf("Position", p.bytes)});
    if (revolute) {
        hp.Add(utfw::Leaf("Axis", Bytes().Floats({0, 1, 0}).bytes));
        hp.Add(utfw::FloatsLeaf("Max", {max}));
        hp.Add(utfw::FloatsLeaf("Min", {min}));
    }
    return hp;
}

static std::vector<uint8_t> FloatBytes(const std::vector<float>& values) {
    Bytes b;
    for (float f : values)
        b.F32(f);
    return b.bytes;
}

utfw::Node MaterialLibrary(const std::vector<MaterialEntry>& materials, const std::string& folderName) {
    utfw::Node library = utfw::Folder(folderName);
    for (const MaterialEntry& m : materials) {
        utfw::Node node = utfw::Folder(m.name);
        node.Add(utfw::TextLeaf("Type", m.type));
        if (!m.diffuse.empty()) node.Add(utfw::Leaf("Dc", FloatBytes(m.diffuse)));
        if (!m.ambient.empty()) node.Add(utfw::Leaf("Ac", FloatBytes(m.ambient)));
        if (!m.specular.empty()) node.Add(utfw::Leaf("Sc", FloatBytes(m.specular)));
        if (!m.emissive.empty()) node.Add(utfw::Leaf("Ec", FloatBytes(m.emissive)));
        if (m.opacity >= 0) node.Add(utfw::FloatsLeaf("Oc", {m.opacity}));
        if (!m.emissiveTexture.empty()) node.Add(utfw::TextLeaf("Et_name", m.emissiveTexture));
        if (!m.diffuseTexture.empty()) node.Add(utfw::TextLeaf("Dt_name", m.diffuseTexture));
        library.Add(node);
    }
    return library;
}

utfw::Node Texture(const std::string& name, const std::string& leaf, std::vector<uint8_t> image) {
    return utfw::Folder(name, {utfw::Leaf(leaf, std::move(image))});
}

utfw::Node TextureLibrary(std::vector<utfw::Node> textures, const std::string& folderName) {
    return utfw::Folder(folderName, std::move(textures));
}

std::vector<uint8_t> DdsImage(int width, int height, bool dxt1) {
    Bytes b;
    b.Text("DDS ", 4).U32(124);
    b.U32(0x1 | 0x2 | 0x4 | 0x1000 | (dxt1 ? 0x80000 : 0x8)); // caps, height, width, pixel format, size
    b.U32(uint32_t(height)).U32(uint32_t(width));
    b.U32(dxt1 ? uint32_t(((width + 3) / 4) * ((height + 3) / 4) * 8) : uint32_t(width * 4));
    b.U32(0).U32(1);
    b.Zeros(44);
    // pixel format
    b.U32(32);
    if (dxt1) {
        b.U32(0x4).Text("DXT1", 4).U32(0).U32(0).U32(0).U32(0).U32(0);
    } else {
        b.U32(0x41).U32(0).U32(32).U32(0x00FF0000).U32(0x0000FF00).U32(0x000000FF).U32(0xFF000000);
    }
    b.U32(0x1000).U32(0).U32(0).U32(0).U32(0);
    if (dxt1) {
        for (int by = 0; by < (height + 3) / 4; ++by)
            for (int bx = 0; bx < (width + 3) / 4; ++bx)
                b.U16(0xF800).U16(0x001F).U32(0x00000000); // red blocks
    } else {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                b.U8(uint8_t(x * 16)).U8(uint8_t(y * 16)).U8(0x80).U8(0xFF);
    }
    return b.bytes;
}

std::vector<uint8_t> TargaImage(int width, int height, int bitsPerPixel, uint16_t yOrigin) {
    Bytes b;
    b.U8(0).U8(0).U8(2).U16(0).U16(0).U8(0).U16(0).U16(yOrigin).U16(uint16_t(width)).U16(uint16_t(height));
    b.U8(uint8_t(bitsPerPixel)).U8(bitsPerPixel == 32 ? 8 : 0);
    const int bytes = bitsPerPixel / 8;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < bytes; ++c)
                b.U8(uint8_t(c == 0 ? x * 10 : c == 1 ? y * 10 : 0x40 + c));
    return b.bytes;
}

std::vector<uint8_t> QuadBlock(uint32_t materialId, float offsetX, uint16_t flags) {
    std::vector<Vertex> v(4);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        v[size_t(i)].position[0] = corners[i][0] + offsetX;
        v[size_t(i)].position[1] = corners[i][1];
        v[size_t(i)].uv[0] = corners[i][0];
        v[size_t(i)].uv[1] = corners[i][1];
    }
    return MeshBlock({{materialId, 0, 3, 6}}, {{0, 1, 2}, {0, 2, 3}}, flags, v);
}

} // namespace fixtures

namespace fixtures {

size_t ConstraintSize(const std::string& kind) {
    if (kind == "Rev" || kind == "Pris") return 208;
    if (kind == "Sphere") return 212;
    return 176;
}

size_t ConstraintRotationAt(const std::string& kind) {
    return ConstraintSize(kind) == 176 ? 140 : 152;
}

std::string MeshNodeName(const ShipFixture& ship, int level) {
    return "data." + ship.name + ".lod" + std::to_string(level) + "-112.vms";
}

uint32_t NameHashOf(const std::string& text) {
    // the game's name hash, computed here so the fixtures do not depend on the code under test
    static uint32_t table[256];
    static bool built = false;
    if (!built) {
        for (int i = 0; i < 256; ++i) {
            int32_t v = i;
            for (int k = 0; k < 8; ++k) {
                int32_t s = int32_t(uint32_t(v) >> 1) | (v & int32_t(0x80000000u));
                v = (v & 1) ? int32_t(uint32_t(s) ^ 0xEDB88320u) : s;
            }
            table[i] = uint32_t(v);
        }
        built = true;
    }
    uint32_t h = 0xFFFFFFFFu;
    for (unsigned char c : text) {
        if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
        h = (h >> 8) ^ table[(c ^ h) & 0xFF];
    }
    return ~h;
}

utfw::Node ShipModel(const ShipFixture& ship) {
    using utfw::Folder;
    using utfw::Leaf;
    using utfw::TextLeaf;
    utfw::Node root = Folder("\\");
    utfw::Node& library = root.Add(Folder("VMeshLibrary"));
    const int n = int(ship.parts.size());
    for (int level = 0; level < ship.levels; ++level) {
        std::vector<MeshHeader> meshes;
        std::vector<std::array<uint16_t, 3>> triangles;
        std::vector<Vertex> vertices;
        for (int k = 0; k < n; ++k) {
            meshes.push_back({ship.parts[size_t(k)].materialId, 0, 3, 6});
            triangles.push_back({0, 1, 2});
            triangles.push_back({0, 2, 3});
            const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (const auto& c : corners) {
                Vertex v;
                v.position[0] = c[0] + ship.parts[size_t(k)].offsetX;
                v.position[1] = c[1] + 100.0f * float(level);
                v.uv[0] = c[0];
                v.uv[1] = c[1];
                vertices.push_back(v);
            }
        }
        library.Add(Folder(MeshNodeName(ship, level),
                           {Leaf("VMeshData", MeshBlock(meshes, triangles, 0x112, vertices))}));
    }

    auto partContent = [&](int k) {
        std::vector<utfw::Node> content;
        if (!ship.parts[size_t(k)].hardpoints.empty())
            content.push_back(Folder("Hardpoints", ship.parts[size_t(k)].hardpoints));
        utfw::Node multi = Folder("MultiLevel");
        for (int level = 0; level < ship.levels; ++level) {
            uint32_t id = NameHashOf(MeshNodeName(ship, level));
            multi.Add(
                Folder("Level" + std::to_string(level),
                       {Folder("VMeshPart", {Leaf("VMeshRef", MeshRef(id, uint16_t(4 * k), 4, uint16_t(6 * k),
                                                                      6, uint16_t(k), 1))})}));
        }
        content.push_back(multi);
        return content;
    };

    if (ship.single) {
        for (utfw::Node& c : partContent(0))
            root.Add(std::move(c));
    } else {
        utfw::Node& cmpnd = root.Add(Folder("Cmpnd"));
        for (int k = 0; k < n; ++k) {
            const ShipPart& p = ship.parts[size_t(k)];
            cmpnd.Add(Folder(k == 0 ? "Root" : "Part_" + p.objectName,
                             {TextLeaf("Object name", p.objectName), TextLeaf("File name", p.fileName),
                              Leaf("Index", utfw::Bytes().U32(uint32_t(k)).bytes)}));
        }
        if (!ship.constraints.empty()) {
            utfw::Node cons = Folder("Cons");
            for (const ShipConstraint& c : ship.constraints) {
                std::vector<uint8_t> record =
                    ConstraintRecord(c.parent, c.child, c.origin, c.rotation, ConstraintSize(c.kind),
                                     ConstraintRotationAt(c.kind));
                auto put = [&](size_t at, const float* values, size_t count) {
                    for (size_t i = 0; i < count && at + 4 * i + 4 <= record.size(); ++i)
                        std::memcpy(&record[at + 4 * i], &values[i], 4);
                };
                if (record.size() >= 188) put(140, c.offset.data(), 3);
                if (c.kind == "Rev" || c.kind == "Pris") {
                    put(188, c.axis.data(), 3);
                    put(200, c.limits.data(), 2);
                } else if (c.kind == "Sphere") {
                    put(188, c.limits.data(), 6);
                }
                if (utfw::Node* existing = cons.Child(c.kind)) {
                    existing->data.insert(existing->data.end(), record.begin(), record.end());
                } else {
                    cons.Add(Leaf(c.kind, record));
                }
            }
            cmpnd.Add(cons);
        }
        for (int k = 0; k < n; ++k)
            root.Add(Folder(ship.parts[size_t(k)].fileName, partContent(k)));
    }
    for (const utfw::Node& e : ship.extra)
        root.Add(e);
    return root;
}

ShipFixture ChainShip(int parts, int hardpoints) {
    ShipFixture ship;
    ship.name = "chain";
    const float c = std::cos(0.03f), s = std::sin(0.03f);
    for (int i = 0; i < parts; ++i) {
        ShipPart part;
        part.objectName = i == 0 ? "Root" : "P" + std::to_string(i);
        part.fileName = "chain_p" + std::to_string(i) + ".3db";
        if (hardpoints > 0) {
            utfw::Node fixed = utfw::Folder("Fixed");
            for (int k = 0; k < hardpoints; ++k)
                fixed.Add(Hardpoint("HpP" + std::to_string(i) + "_" + std::to_string(k),
                                    {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0.5f, float(k)}));
            part.hardpoints.push_back(std::move(fixed));
        }
        if (i > 0) {
            ShipConstraint joint;
            joint.parent = ship.parts.back().objectName;
            joint.child = part.objectName;
            joint.origin = {0.01f, 0, 0};
            joint.rotation = {c, -s, 0, s, c, 0, 0, 0, 1};
            ship.constraints.push_back(joint);
        }
        ship.parts.push_back(std::move(part));
    }
    return ship;
}

} // namespace fixtures
