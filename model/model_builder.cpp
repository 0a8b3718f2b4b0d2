/*
 * Builds model containers as node trees, from single leaves up to a whole ship. ShipModel first
 * encodes one mesh data block per level and keeps the unencoded blocks, because the parts'
 * references are computed from them afterwards. A reference finds its block by the hash of the
 * block's folder name, so both take that name from MeshNodeName. Constraint records start out with
 * zeros in the fields of their kind, and ShipModel then writes those fields in place. The image
 * and library builders stand apart; their nodes can be passed in through the ship's extra list.
 */
#include "model/model_builder.h"

#include "model/mesh_encoder.h"
#include "utf/node_path.h"

#include <cstring>

namespace modelbuild {

using utfw::Bytes;

namespace {

std::vector<uint8_t> FloatBytes(const std::vector<float>& values) {
    Bytes b;
    for (float f : values)
        b.F32(f);
    return b.bytes;
}

} // namespace

// Two names of 64 bytes and the origin's 12 make 140, so rotationAt must be at least 140 and size
// at least rotationAt + 36. The gaps are unsigned differences, and smaller arguments would wrap to
// huge counts.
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

// Rev and Pris hold the rotation up to 188, then an axis (12) and two limits (8), which makes 208;
// Sphere has six limits (24) there, which makes 212. Any other kind, known or not, gets the short
// record of 140 + 36 = 176.
size_t ConstraintSize(const std::string& kind) {
    if (kind == "Rev" || kind == "Pris") return 208;
    if (kind == "Sphere") return 212;
    return 176;
}

// The longer records have a 12-byte offset between origin and rotation, which moves the rotation
// from 140 to 152.
size_t ConstraintRotationAt(const std::string& kind) {
    return ConstraintSize(kind) == 176 ? 140 : 152;
}

// The 112 is fixed text that agrees with the format ShipModel chooses, MeshFormat(true, false, 1)
// = 0x112. Another format there needs another name here.
std::string MeshNodeName(const ShipDescription& ship, int level) {
    return "data." + ship.name + ".lod" + std::to_string(level) + "-112.vms";
}

utfw::Node Hardpoint(const std::string& name, std::array<float, 9> orientation, std::array<float, 3> position,
                     bool revolute, float max, float min) {
    Bytes o, p;
    for (float f : orientation)
        o.F32(f);
    p.Floats({position[0], position[1], position[2]});
    utfw::Node hp = utfw::Folder(name, {utfw::Leaf("Orientation", o.bytes), utfw::Leaf("Position", p.bytes)});
    // The axis is fixed to y; max and min are ignored for a hardpoint that is not revolute.
    if (revolute) {
        hp.Add(utfw::Leaf("Axis", Bytes().Floats({0, 1, 0}).bytes));
        hp.Add(utfw::FloatsLeaf("Max", {max}));
        hp.Add(utfw::FloatsLeaf("Min", {min}));
    }
    return hp;
}

utfw::Node MaterialLibrary(const std::vector<MaterialEntry>& materials, const std::string& folderName) {
    utfw::Node library = utfw::Folder(folderName);
    // An empty list or text, or a negative opacity, leaves its entry out altogether instead of
    // writing a zero one. An opacity of 0 is written.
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

// The header's size of 124 is made up of seven fields (28), the reserved 44, the pixel format (32)
// and five closing fields (20). Adding a field means taking its bytes from the zeros.
std::vector<uint8_t> DdsImage(int width, int height, bool dxt1) {
    Bytes b;
    b.Text("DDS ", 4).U32(124);
    b.U32(0x1 | 0x2 | 0x4 | 0x1000 | (dxt1 ? 0x80000 : 0x8)); // caps, height, width, pixel format, size
    b.U32(uint32_t(height)).U32(uint32_t(width));
    // DXT1 gives the size of the whole image, the other form that of one row; the flag above,
    // 0x80000 or 0x8, says which. DXT1 blocks cover 4 x 4 pixels at 8 bytes and are rounded up: 5
    // x 5 pixels need 2 x 2 blocks, 32 bytes.
    b.U32(dxt1 ? uint32_t(((width + 3) / 4) * ((height + 3) / 4) * 8) : uint32_t(width * 4));
    b.U32(0).U32(1);
    b.Zeros(44);
    // pixel format
    b.U32(32);
    if (dxt1) {
        b.U32(0x4).Text("DXT1", 4).U32(0).U32(0).U32(0).U32(0).U32(0);
    } else {
        // The masks put blue in the lowest byte, so the pixels below are written as blue, green,
        // red, alpha.
        b.U32(0x41).U32(0).U32(32).U32(0x00FF0000).U32(0x0000FF00).U32(0x000000FF).U32(0xFF000000);
    }
    b.U32(0x1000).U32(0).U32(0).U32(0).U32(0);
    if (dxt1) {
        // The first colour is pure red and the second pure blue in 5-6-5 bits; the zero indices
        // choose the first for each pixel.
        for (int by = 0; by < (height + 3) / 4; ++by)
            for (int bx = 0; bx < (width + 3) / 4; ++bx)
                b.U16(0xF800).U16(0x001F).U32(0x00000000); // red blocks
    } else {
        // Blue grows with x and green with y, and both wrap after 16 steps, as 16 * 16 = 256 is 0
        // in a byte.
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                b.U8(uint8_t(x * 16)).U8(uint8_t(y * 16)).U8(0x80).U8(0xFF);
    }
    return b.bytes;
}

std::vector<uint8_t> TargaImage(int width, int height, int bitsPerPixel, uint16_t yOrigin) {
    Bytes b;
    // An 18-byte header without id or colour map; type 2 is uncompressed true colour. The last
    // byte gives the alpha bits and leaves the origin flags clear, so the first stored row is the
    // bottom one.
    b.U8(0).U8(0).U8(2).U16(0).U16(0).U8(0).U16(0).U16(yOrigin).U16(uint16_t(width)).U16(uint16_t(height));
    b.U8(uint8_t(bitsPerPixel)).U8(bitsPerPixel == 32 ? 8 : 0);
    const int bytes = bitsPerPixel / 8;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < bytes; ++c)
                b.U8(uint8_t(c == 0 ? x * 10 : c == 1 ? y * 10 : 0x40 + c));
    return b.bytes;
}

// Assigns model only at the very end, so it is untouched on failure. The level count must not be
// negative, as it sizes the vector of blocks.
bool ShipModel(const ShipDescription& ship, utfw::Node& model, std::string& error) {
    using utfw::Folder;
    using utfw::Leaf;
    using utfw::TextLeaf;
    utfw::Node root = Folder("\\");
    // The reference points into the root, so the library is filled before the root gets its next
    // child; cmpnd below is treated likewise.
    utfw::Node& library = root.Add(Folder("VMeshLibrary"));
    const int n = int(ship.parts.size());
    std::vector<MeshBlockContent> blocks(size_t(ship.levels));
    for (int level = 0; level < ship.levels; ++level) {
        MeshBlockContent& block = blocks[size_t(level)];
        block.flags = MeshFormat(true, false, 1);
        for (int k = 0; k < n; ++k) {
            // Each mesh counts its vertices from 0 to 3, since the part's reference supplies the
            // real start, 4 * k. Part 2 thus begins at vertex 8. With six indices per part, 10922
            // parts still fit the block and one more makes the encoder fail.
            block.meshes.push_back({ship.parts[size_t(k)].materialId, 0, 3, 6});
            block.triangles.push_back({{0, 1, 2}});
            block.triangles.push_back({{0, 2, 3}});
            const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
            for (const auto& c : corners) {
                CMPVertex v{};
                v.fPosition[0] = c[0] + ship.parts[size_t(k)].offsetX;
                v.fPosition[1] = c[1] + 100.0f * float(level);
                v.fNormal[2] = 1;
                v.fUV[0] = c[0];
                v.fUV[1] = c[1];
                block.vertices.push_back(v);
            }
        }
        std::vector<uint8_t> bytes = EncodeMeshData(block, &error);
        // Empty can only mean failure: a block without meshes still has its 16-byte header.
        if (bytes.empty()) return false;
        library.Add(Folder(MeshNodeName(ship, level), {Leaf("VMeshData", std::move(bytes))}));
    }

    auto partContent = [&](int k) {
        std::vector<utfw::Node> content;
        if (!ship.parts[size_t(k)].hardpoints.empty())
            content.push_back(Folder("Hardpoints", ship.parts[size_t(k)].hardpoints));
        utfw::Node multi = Folder("MultiLevel");
        for (int level = 0; level < ship.levels; ++level) {
            const uint32_t id = NameHash(MeshNodeName(ship, level).c_str());
            MeshRefRecord ref;
            // The result needs no test here: the encoder has accepted the block, so its counts fit
            // 16 bits, and mesh k and its four vertices were added above.
            MeshRefFor(blocks[size_t(level)], id, uint16_t(k), 1, uint16_t(4 * k), ref);
            multi.Add(Folder("Level" + std::to_string(level),
                             {Folder("VMeshPart", {Leaf("VMeshRef", EncodeMeshRef(ref))})}));
        }
        content.push_back(multi);
        return content;
    };

    // A single model takes only the first part and writes no constraints, though the mesh blocks
    // hold the quads of the other parts too.
    if (ship.single) {
        if (n > 0)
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
                // Overwrites bytes the record already has and stops at its end, so the record
                // never grows.
                auto put = [&](size_t at, const float* values, size_t count) {
                    for (size_t i = 0; i < count && at + 4 * i + 4 <= record.size(); ++i)
                        std::memcpy(&record[at + 4 * i], &values[i], 4);
                };
                // Only the longer records have this gap; in one of 176 bytes the rotation itself
                // starts at 140 and would be overwritten.
                if (record.size() >= 188) put(140, c.offset.data(), 3);
                if (c.kind == "Rev" || c.kind == "Pris") {
                    put(188, c.axis.data(), 3);
                    put(200, c.limits.data(), 2);
                } else if (c.kind == "Sphere") {
                    put(188, c.limits.data(), 6);
                }
                // Records of one kind share a leaf, one after another: two Rev constraints give a
                // single leaf of 416 bytes.
                if (utfw::Node* existing = cons.Child(c.kind)) {
                    existing->data.insert(existing->data.end(), record.begin(), record.end());
                } else {
                    cons.Add(Leaf(c.kind, record));
                }
            }
            cmpnd.Add(cons);
        }
        // The folder name must equal the part's "File name" entry above, which is what ties the
        // two together.
        for (int k = 0; k < n; ++k)
            root.Add(Folder(ship.parts[size_t(k)].fileName, partContent(k)));
    }
    for (const utfw::Node& e : ship.extra)
        root.Add(e);
    model = std::move(root);
    return true;
}

} // namespace modelbuild
