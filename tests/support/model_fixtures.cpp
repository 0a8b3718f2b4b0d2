/*
 * Turns small descriptions of meshes and ships into the bytes or node trees that the tests load.
 * MeshBlock is the low-level writer and QuadBlock calls it with a ready-made quad, while MeshRef
 * writes the separate record that selects ranges of such a block. ChainShip only fills in a
 * description; ShipModel passes one to the core's builder and yields the node tree. NameHashOf
 * stands apart and fills its lookup table on the first call.
 */
#include "tests/support/model_fixtures.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace fixtures {

using utfw::Bytes;

// Counts are cut to 16 bits, so 21845 triangles (65535 indices) are the most that fit. Mesh ranges
// and indices are written as given, so the caller must keep them consistent with the vertices.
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
    // Bits 8 to 11 hold the number of texture pairs. Flags 0x112 give one pair, so a vertex takes
    // 12 + 12 + 8 = 32 bytes.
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
    // The record starts with its own size: 4 + 4 + 6 * 2 + 10 * 4 = 60 bytes.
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

std::vector<uint8_t> QuadBlock(uint32_t materialId, float offsetX, uint16_t flags) {
    std::vector<Vertex> v(4);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        v[size_t(i)].position[0] = corners[i][0] + offsetX;
        v[size_t(i)].position[1] = corners[i][1];
        v[size_t(i)].uv[0] = corners[i][0];
        v[size_t(i)].uv[1] = corners[i][1];
    }
    // The mesh spans vertices 0 to 3 inclusive with six indices; both triangles wind the same way
    // and share the diagonal 0-2.
    return MeshBlock({{materialId, 0, 3, 6}}, {{0, 1, 2}, {0, 2, 3}}, flags, v);
}

} // namespace fixtures

namespace fixtures {

uint32_t NameHashOf(const std::string& text) {
    // the game's name hash, computed here so the fixtures do not depend on the code under test
    static uint32_t table[256];
    static bool built = false;
    if (!built) {
        for (int i = 0; i < 256; ++i) {
            int32_t v = i;
            for (int k = 0; k < 8; ++k) {
                // The right shift keeps the sign bit, so the entries differ from those of a table
                // built with plain logical shifts.
                int32_t s = int32_t(uint32_t(v) >> 1) | (v & int32_t(0x80000000u));
                v = (v & 1) ? int32_t(uint32_t(s) ^ 0xEDB88320u) : s;
            }
            table[i] = uint32_t(v);
        }
        built = true;
    }
    uint32_t h = 0xFFFFFFFFu;
    for (unsigned char c : text) {
        // Only ASCII capitals are folded; other bytes enter the hash unchanged.
        if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
        h = (h >> 8) ^ table[(c ^ h) & 0xFF];
    }
    return ~h;
}

utfw::Node ShipModel(const ShipFixture& ship) {
    utfw::Node model;
    std::string error;
    if (!modelbuild::ShipModel(ship, model, error)) {
        std::fprintf(stderr, "fixture ship %s: %s\n", ship.name.c_str(), error.c_str());
        std::abort();
    }
    return model;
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
            // The last part in the list is still the previous one, because the new part is
            // appended after its joint. Three parts give the joints Root-P1 and P1-P2.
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
