/*
 * Builds in memory the bytes of models and collision surfaces, scaled by counts the caller gives.
 * A model starts as a tree of nodes that utfw::Write turns into bytes. Where several nodes are to
 * reach one record or one run of data, the tree is written with small placeholders first, and
 * Records then rewrites links, offsets and sizes in the finished bytes; record numbers and offsets
 * exist only once the file is written. Surfaces have no node tree: they are laid down field by
 * field, with their offsets worked out beforehand.
 */
#include "tests/support/hostile_files.h"

#include "tests/support/model_fixtures.h"
#include "utf/utf_file.h"

#include <cmath>
#include <cstdio>
#include <unordered_map>

using utfw::Folder;
using utfw::Leaf;
using utfw::Node;
using utfw::TextLeaf;

namespace hostile {

namespace {

// The records of a written file, found by name (the first of each name) and patched in place. Record
// fields: next sibling at 0, child or data offset at 16, data sizes at 20, 24 and 28.
class Records {
  public:
    // Holds a reference to the caller's bytes, so the vector must outlive this object. Names are
    // read once, before any patch; a patch overwrites fields and never moves a record, so the
    // record numbers stay good afterwards.
    explicit Records(std::vector<uint8_t>& bytes) : m_bytes(bytes) {
        m_nodeBlock = Get(8);
        auto buffer = UTFBufferFromBytes(bytes.data(), bytes.size());
        auto nodes = BuildNodeTable(buffer.get());
        for (size_t i = 0; i < nodes->size(); ++i)
            m_named.emplace((*nodes)[i].name, int32_t(i));
    }
    // Gives -1 for a name the file lacks. The other methods take the number unchecked, so ask only
    // for names known to be written. A node whose name repeats has to be reached through a parent
    // or neighbour with a name of its own.
    int32_t Named(const std::string& name) const {
        auto found = m_named.find(name);
        return found == m_named.end() ? -1 : found->second;
    }
    // For folders only, as a leaf keeps its data offset in the same field. The link is a byte
    // offset within the node block and a record takes 44 bytes, so 132 means record 3.
    int32_t Child(int32_t record) const { return int32_t(Field(record, 16) / 44); }
    void SetChild(int32_t record, int32_t child) { SetField(record, 16, uint32_t(child) * 44); }
    // The leaf takes the other leaf's data, `shorterBy` bytes fewer of it.
    void ShareData(int32_t leaf, int32_t with, uint32_t shorterBy = 0) {
        SetField(leaf, 16, Field(with, 16));
        const uint32_t size = Field(with, 24);
        // A cut larger than the data gives 0 instead of wrapping to a huge unsigned size: 100
        // bytes less 8 become 92, less 120 become 0.
        for (size_t at : {20, 24, 28})
            SetField(leaf, at, size > shorterBy ? size - shorterBy : 0);
    }

  private:
    // Assembled lowest byte first, so the host's byte order and alignment do not matter.
    uint32_t Get(size_t at) const {
        return uint32_t(m_bytes[at]) | uint32_t(m_bytes[at + 1]) << 8 | uint32_t(m_bytes[at + 2]) << 16 |
               uint32_t(m_bytes[at + 3]) << 24;
    }
    uint32_t Field(int32_t record, size_t at) const { return Get(m_nodeBlock + size_t(record) * 44 + at); }
    void SetField(int32_t record, size_t at, uint32_t value) {
        for (size_t k = 0; k < 4; ++k)
            m_bytes[m_nodeBlock + size_t(record) * 44 + at + k] = uint8_t(value >> (8 * k));
    }

    std::vector<uint8_t>& m_bytes;
    size_t m_nodeBlock = 0;
    std::unordered_map<std::string, int32_t> m_named;
};

// The format must take exactly one int. Distinct numbers give distinct names, which the lookups in
// Records depend on.
std::string Numbered(const char* format, int k) {
    char text[64];
    std::snprintf(text, sizeof text, format, k);
    return text;
}

// "MultiLevel\Level0\VMeshPart\VMeshRef" for a reference to the whole of the block.
Node LevelZero(uint32_t libraryId, uint16_t vertices, uint16_t indices, uint16_t meshes) {
    return Folder(
        "MultiLevel",
        {Folder("Level0", {Folder("VMeshPart", {Leaf("VMeshRef", fixtures::MeshRef(libraryId, 0, vertices, 0,
                                                                                   indices, 0, meshes))})})});
}

// The counts fit one quad block: 4 vertices, 6 indices (two triangles), 1 mesh.
Node QuadPart(uint32_t libraryId) {
    return LevelZero(libraryId, 4, 6, 1);
}

Node CmpndEntry(int k, const std::string& objectName, const std::string& fileName) {
    return Folder(Numbered("Part%05d", k),
                  {TextLeaf("Object name", objectName), TextLeaf("File name", fileName)});
}

} // namespace

std::string MeshNodeName(int i) {
    return Numbered("m%05d.lod0.vms", i);
}

std::vector<uint8_t> SharedBlockModel(int meshNodes, uint16_t flags, uint16_t vertexCount,
                                      BlockSharing sharing, uint16_t meshCount) {
    // One triangle per mesh where the format stores vertices to make it of.
    const bool triangles = vertexCount >= 3 && (flags & 0xF52) != 0;
    std::vector<fixtures::MeshHeader> meshes(meshCount);
    std::vector<std::array<uint16_t, 3>> corners;
    for (fixtures::MeshHeader& m : meshes) {
        m.numIndices = triangles ? 3 : 0;
        // The last vertex used, not a count: 2 covers vertices 0 to 2.
        m.endVertex = triangles ? 2 : 0;
        if (triangles) corners.push_back({0, 1, 2});
    }
    std::vector<fixtures::Vertex> vertices(vertexCount);
    for (size_t v = 0; v < vertices.size(); ++v)
        vertices[v].position[0] = float(v);
    const std::vector<uint8_t> block = fixtures::MeshBlock(meshes, corners, flags, vertices);

    Node library = Folder("VMeshLibrary");
    // When the block is shared, only the first node carries it; the others get a one-byte leaf, so
    // the file stays small however many nodes there are.
    for (int i = 0; i < meshNodes; ++i)
        library.Add(Folder(
            MeshNodeName(i),
            {Leaf("VMeshData", i == 0 || sharing == BlockSharing::None ? block : std::vector<uint8_t>{0})}));
    const uint32_t last = fixtures::NameHashOf(MeshNodeName(meshNodes - 1));
    // The reference's index total is 16 bits wide, so with triangles it holds for up to 21845
    // meshes (3 * 21845 = 65535).
    std::vector<uint8_t> bytes = utfw::Write(
        Folder("\\", {library, LevelZero(last, vertexCount, uint16_t(3 * corners.size()), meshCount)}));
    if (sharing == BlockSharing::None) return bytes;

    Records records(bytes);
    const int32_t firstNode = records.Named(MeshNodeName(0));
    const int32_t firstLeaf = records.Child(firstNode);
    // SameLeaf redirects the folder's link and leaves its own leaf record unreached. The other
    // kinds keep each leaf and change where its data lies; for Overlapping, leaf 3 ends 12 bytes
    // before the first leaf does.
    for (int i = 1; i < meshNodes; ++i) {
        const int32_t node = records.Named(MeshNodeName(i));
        if (sharing == BlockSharing::SameLeaf)
            records.SetChild(node, firstLeaf);
        else
            records.ShareData(records.Child(node), firstLeaf,
                              sharing == BlockSharing::Overlapping ? uint32_t(4 * i) : 0);
    }
    return bytes;
}

std::vector<uint8_t> SameNamedMeshNodesModel(int meshNodes, int parts, const std::string& objectPrefix) {
    Node library = Folder("VMeshLibrary");
    for (int i = 0; i < meshNodes; ++i)
        library.Add(Folder("same.lod0.vms", {Leaf("VMeshData", fixtures::QuadBlock(0, float(i)))}));
    Node root = Folder("\\", {library});
    Node cmpnd = Folder("Cmpnd");
    // All the mesh nodes hash to this one id, so the parts' references cannot tell them apart.
    const uint32_t id = fixtures::NameHashOf("same.lod0.vms");
    for (int k = 0; k < parts; ++k) {
        const std::string file = Numbered("p%05d.3db", k);
        cmpnd.Add(CmpndEntry(k, objectPrefix + std::to_string(k), file));
        root.Add(Folder(file, {QuadPart(id)}));
    }
    // Goes in after the mesh library and ahead of the parts' file nodes, which the loop has
    // already added.
    root.children.insert(root.children.begin() + 1, cmpnd);
    return utfw::Write(root);
}

std::vector<uint8_t> OneSubModelPartsModel(int parts, int meshes, int triangles) {
    const std::string mesh = "one.lod0.vms";
    const uint16_t indices = uint16_t(3 * triangles);
    // Every mesh has the same header and its own run of indices. With 2 meshes of 5 triangles,
    // each header says 15 indices, the block holds 10 triangles, and the reference below spans 30
    // indices over the same 3 vertices. That product has to fit in 16 bits.
    std::vector<fixtures::MeshHeader> headers(static_cast<size_t>(meshes), {0, 0, 2, indices});
    std::vector<std::array<uint16_t, 3>> corners(static_cast<size_t>(meshes * triangles), {0, 1, 2});
    Node root = Folder("\\", {Folder("VMeshLibrary", {Folder(mesh, {Leaf("VMeshData",
                                                                      fixtures::MeshBlock(headers, corners, 0x002,
                                                                                          std::vector<fixtures::Vertex>(3)))})})});
    Node cmpnd = Folder("Cmpnd");
    for (int k = 0; k < parts; ++k)
        cmpnd.Add(CmpndEntry(k, k == 0 ? "Root" : Numbered("Part%05d", k), "one.3db"));
    root.Add(cmpnd);
    root.Add(Folder("one.3db", {LevelZero(fixtures::NameHashOf(mesh), 3, uint16_t(indices * meshes),
                                          uint16_t(meshes))}));
    return utfw::Write(root);
}

std::vector<uint8_t> SharedHardpointsModel(int parts, int hardpoints, HardpointSharing sharing) {
    const std::string mesh = "hp.lod0.vms";
    const uint32_t id = fixtures::NameHashOf(mesh);
    Node fixed = Folder("Fixed");
    for (int j = 0; j < hardpoints; ++j)
        fixed.Add(fixtures::Hardpoint(Numbered("Hp%05d", j), {1, 0, 0, 0, 1, 0, 0, 0, 1}, {float(j), 0, 0}));

    Node root =
        Folder("\\", {Folder("VMeshLibrary", {Folder(mesh, {Leaf("VMeshData", fixtures::QuadBlock(0))})})});
    Node cmpnd = Folder("Cmpnd");
    for (int k = 0; k < parts; ++k) {
        std::string file = "shared.3db";
        if (sharing == HardpointSharing::LinkedKinds) file = Numbered("f%05d.3db", k);
        // No folder added below bears this name; the one with the hardpoints is called
        // "holder.3db".
        if (sharing == HardpointSharing::NotFound) file = "\\";
        cmpnd.Add(CmpndEntry(k, Numbered("Part%05d", k), file));
    }
    root.Add(cmpnd);
    if (sharing == HardpointSharing::LinkedKinds) {
        // Each later part gets an empty kind folder with a unique name. "Hardpoints" repeats in
        // every part, so a lookup by that name would find only the first; the unique child is what
        // leads to the right one.
        for (int k = 0; k < parts; ++k)
            root.Add(Folder(
                Numbered("f%05d.3db", k),
                {Folder("Hardpoints", {k == 0 ? fixed : Folder(Numbered("Kind%05d", k))}), QuadPart(id)}));
    } else {
        root.Add(Folder(sharing == HardpointSharing::NotFound ? "holder.3db" : "shared.3db",
                        {Folder("Hardpoints", {fixed}), QuadPart(id)}));
    }
    std::vector<uint8_t> bytes = utfw::Write(root);
    if (sharing != HardpointSharing::LinkedKinds) return bytes;

    Records records(bytes);
    const int32_t kind = records.Named("Fixed");
    for (int k = 1; k < parts; ++k) {
        // The part's Hardpoints folder is the parent of its own kind folder, the record before it.
        const int32_t own = records.Named(Numbered("Kind%05d", k));
        // Relinks the Hardpoints folder itself, so the part's own kind folder drops out of the
        // tree and "Fixed" gains another parent.
        records.SetChild(own - 1, kind);
    }
    return bytes;
}

std::string TextureMaterialName(int k) {
    return Numbered("mat%05d", k);
}

std::vector<uint8_t> SharedTextureModel(int textures, size_t imageBytes, bool shared) {
    // Reckons 4 bytes a pixel for a square image: 4096 bytes give a side of 32. The lower bound of
    // 1 keeps a tiny or zero request from making an empty image.
    const int side = std::max(1, int(std::sqrt(double(imageBytes) / 4)));
    const std::vector<uint8_t> image = fixtures::DdsImage(side, side);
    // One mesh per texture, without triangles, is there to carry a material id, so that each
    // material is asked for by the model.
    std::vector<fixtures::MeshHeader> meshes(static_cast<size_t>(textures));
    std::vector<fixtures::MaterialEntry> materials;
    std::vector<Node> folders;
    for (int k = 0; k < textures; ++k) {
        const std::string texture = Numbered("t%05d.dds", k);
        meshes[size_t(k)].materialId = fixtures::NameHashOf(TextureMaterialName(k));
        materials.push_back({TextureMaterialName(k), texture, "", {}, {}, {}, {}, -1});
        folders.push_back(
            fixtures::Texture(texture, "MIPS", k == 0 || !shared ? image : std::vector<uint8_t>{0}));
    }
    std::vector<uint8_t> bytes = utfw::Write(Folder(
        "\\",
        {Folder("VMeshLibrary",
                {Folder("t.lod0.vms", {Leaf("VMeshData", fixtures::MeshBlock(meshes, {}, 0x112, {}))})}),
         fixtures::MaterialLibrary(materials), fixtures::TextureLibrary(folders)}));
    if (!shared) return bytes;

    Records records(bytes);
    // The image leaves are all named "MIPS", so each is reached as the child of its texture
    // folder, whose name is unique.
    const int32_t first = records.Child(records.Named(Numbered("t%05d.dds", 0)));
    for (int k = 1; k < textures; ++k)
        records.ShareData(records.Child(records.Named(Numbered("t%05d.dds", k))), first);
    return bytes;
}

std::vector<uint8_t> EmptyPartsSurface(int parts) {
    utfw::Bytes out;
    out.Text("vers", 4).F32(2.0f);
    // Each part is its number and a zero, so 3 parts make a file of 8 + 24 = 32 bytes.
    for (int k = 0; k < parts; ++k)
        out.U32(uint32_t(k)).U32(0);
    return out.bytes;
}

std::vector<uint8_t> ManyHullsSurface(int hulls, int triangles) {
    // Offsets count from the end of the first 24 bytes, after the surface's size field. For 2
    // hulls of 1 triangle, a hull takes 32 bytes, the vertices start at 48 + 64 = 112, and the end
    // is 112 + 48 + 28 = 188. Changing what is written for a record means changing its size here
    // too.
    const size_t header = 48, hull = 16 + 16 * size_t(triangles), vertices = 3 * 16, node = 28;
    const size_t treeStart = header + size_t(hulls) * hull, end = treeStart + vertices + node;
    utfw::Bytes out;
    out.Text("vers", 4).F32(2.0f).U32(0).U32(1).Text("surf", 4).U32(uint32_t(end));
    // The end shares its word with a low byte, which leaves it 24 bits: the surface must stay
    // below 16 MiB.
    out.Floats({0, 0, 0, 1, 1, 1, 1}).U32(250 | uint32_t(end) << 8).U32(uint32_t(treeStart + vertices));
    out.Zeros(12);
    for (int h = 0; h < hulls; ++h) {
        // Every hull's offset leads to the vertices, which the last one's points just past itself.
        out.U32(uint32_t(treeStart - header - size_t(h) * hull)).U32(uint32_t(h));
        out.U32(4u | uint32_t(3 + 3 * triangles / 2) << 8).U16(uint16_t(triangles)).U16(0);
        // All triangles use vertices 0, 1 and 2, so more of them lengthen the hulls but never the
        // vertex list.
        for (int t = 0; t < triangles; ++t) {
            out.U32(uint32_t(t));
            for (uint16_t v = 0; v < 3; ++v)
                out.U16(v).U16(0);
        }
    }
    for (int v = 0; v < 3; ++v)
        out.Floats({float(v), 0, 0}).U32(0);
    // The single 28-byte node that the header's second offset leads to.
    out.U32(0).U32(0).Floats({0, 0, 0, 1}).U8(250).U8(250).U8(250).U8(0);
    return out.bytes;
}

} // namespace hostile
