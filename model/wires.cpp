// Wire data leaf ("VWireData"):
//   0  u32    header size, 16
//   4  u32    mesh library id of the block (name hash of its mesh node)
//   8  u16    vertex offset O into the block's vertices
//   10 u16    vertex count (not read)
//   12 u16    index count N, two per segment
//   14 u16    highest vertex used (not read)
//   16 2*N    u16 indices, vertex O + index of the block
#include "model/wires.h"

#include "fw/paths.h"
#include "model/decoders.h"
#include "utf/find_many.h"
#include "utf/leaf_data.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace {

constexpr uint32_t kWireHeaderSize = 16;
constexpr uint32_t kPositionFlag = 0x002;

// The vertices of a mesh data block (see mesh_data.cpp): where they begin, their size and how many the
// leaf holds whole.
struct BlockVertices {
    LeafData data;
    size_t start = 0;
    size_t stride = 0;
    uint32_t count = 0;
};

bool VerticesOf(const LeafData& block, BlockVertices& out) {
    const uint32_t flags = block.U16(12);
    const int stride = VertexSize(flags);
    if (!block.Has(0, 16) || stride <= 0 || !(flags & kPositionFlag)) return false;
    out.data = block;
    out.start = 16 + 12 * size_t(block.U16(8)) + 2 * size_t(block.U16(10));
    out.stride = size_t(stride);
    const size_t room = block.size() > out.start ? (block.size() - out.start) / out.stride : 0;
    out.count = uint32_t(std::min<size_t>(block.U16(14), room));
    return true;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(value));
    return text;
}

// The data leaf of each mesh node of the mesh library, by the node's name hash (the first of a hash).
std::unordered_map<uint32_t, int32_t> BlocksOfLibrary(const UTFNodeTable* nodes, int32_t library) {
    std::unordered_map<uint32_t, int32_t> blocks;
    ForEachChild(nodes, library, [&](int32_t c) {
        const UTFNode& mesh = (*nodes)[size_t(c)];
        if (!IsFolderWithChildren(nodes, c)) return;
        const UTFNode& leaf = (*nodes)[size_t(mesh.child)];
        if (leaf.isLeaf && leaf.data) blocks.emplace(NameHash(mesh.name), mesh.child);
    });
    return blocks;
}

// The "VWireData" leaf of a part folder's "VMeshWire" folder, or -1.
int32_t WireLeafOf(const UTFNodeTable* nodes, int32_t folder) {
    int32_t found = -1;
    ForEachChild(
        nodes, folder,
        [&](int32_t c) {
            if (found >= 0 || !fw::EqualsAnyCase((*nodes)[size_t(c)].name, "VMeshWire")) return;
            ForEachChild(
                nodes, c,
                [&](int32_t w) {
                    const UTFNode& leaf = (*nodes)[size_t(w)];
                    if (found < 0 && leaf.isLeaf && fw::EqualsAnyCase(leaf.name, "VWireData")) found = w;
                },
                true);
        },
        true);
    return found;
}

} // namespace

std::vector<PartWire> DecodeWires(const CMPDocument& document, std::vector<std::string>& warnings) {
    std::vector<PartWire> wires;
    const UTFNodeTable* nodes = document.nodes.get();
    const int count = document.parts.GetSize();
    if (!nodes || nodes->empty() || count == 0) return wires;

    // Each part's folder: the node its file name finds from the root in a compound model, the root in a
    // single one.
    std::vector<int32_t> folders(size_t(count), 0);
    if (FindNodeFrom(nodes, "Cmpnd", 1) >= 0) {
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i)
            names.emplace_back(document.parts[i].szFileName);
        folders = FindEach(nodes, names, 0);
    }
    int32_t library = document.meshLibraryNode;
    if (!IsFolderWithChildren(nodes, library)) library = FindNodeFrom(nodes, "VMeshLibrary", 1);
    std::unordered_map<uint32_t, int32_t> blocks;
    bool blocksRead = false;

    for (int i = 0; i < count; ++i) {
        const int32_t folder = folders[size_t(i)];
        if (!IsNode(nodes, folder) || (*nodes)[size_t(folder)].isLeaf) continue;
        const int32_t leafIndex = WireLeafOf(nodes, folder);
        if (leafIndex < 0) continue;
        if (!blocksRead) {
            blocks = BlocksOfLibrary(nodes, library);
            blocksRead = true;
        }
        const std::string subject = std::string("wireframe of part ") + document.parts[i].szObjectName;
        const LeafData leaf((*nodes)[size_t(leafIndex)]);
        if (!leaf.Has(0, kWireHeaderSize) || leaf.U32(0) != kWireHeaderSize) {
            warnings.push_back(subject + " left out: its data has no 16-byte header");
            continue;
        }
        PartWire wire;
        wire.part = i;
        wire.blockId = leaf.U32(4);
        const auto block = blocks.find(wire.blockId);
        BlockVertices vertices;
        if (block == blocks.end() || !VerticesOf(LeafData((*nodes)[size_t(block->second)]), vertices)) {
            warnings.push_back(
                subject + " left out: mesh data block " + Hex(wire.blockId) +
                (block == blocks.end() ? " is not in the mesh library" : " holds no positions"));
            continue;
        }
        const uint32_t offset = leaf.U16(8);
        const uint32_t stored = leaf.U16(12);
        const uint32_t held = uint32_t(std::min<size_t>(stored, (leaf.size() - kWireHeaderSize) / 2));
        if (held < stored)
            warnings.push_back(subject + ": its data is cut short, " + std::to_string(held / 2) + " of " +
                               std::to_string(stored / 2) + " segments read");
        std::unordered_map<uint32_t, uint32_t> local; // block vertex -> position in wire.positions
        size_t outside = 0;
        wire.indices.reserve(held & ~1u);
        for (uint32_t k = 0; k + 1 < held; k += 2) {
            const uint32_t ends[2] = {offset + leaf.U16(kWireHeaderSize + 2 * k),
                                      offset + leaf.U16(kWireHeaderSize + 2 * k + 2)};
            if (ends[0] >= vertices.count || ends[1] >= vertices.count) {
                ++outside;
                continue;
            }
            for (uint32_t v : ends) {
                const auto added = local.emplace(v, uint32_t(wire.positions.size() / 3));
                if (added.second) {
                    const size_t at = vertices.start + vertices.stride * v;
                    for (int c = 0; c < 3; ++c) {
                        const float p = vertices.data.F32(at + 4 * size_t(c));
                        wire.positions.push_back(std::isfinite(p) ? p + 0.0f : 0.0f);
                    }
                }
                wire.indices.push_back(added.first->second);
            }
        }
        if (outside > 0)
            warnings.push_back(subject + ": " + std::to_string(outside) +
                               " segments left out, a vertex lies outside mesh data block " +
                               Hex(wire.blockId));
        if (!wire.indices.empty()) wires.push_back(std::move(wire));
    }
    return wires;
}
