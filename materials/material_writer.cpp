/*
 * Turns a description of materials and textures into a node tree or file bytes, and turns a node
 * table back into such a description. On the way out, checks run beside the building: the first
 * fault found becomes the error text, and the finished library folders join the root only after
 * both are built. On the way in, each material or texture is first copied out of the table as a
 * plain tree. A material's entries are then sorted into typed fields, with whatever would not be
 * rewritten identically kept as raw nodes. The two directions must agree on names, forms and
 * order.
 */
#include "materials/material_writer.h"

#include "fw/paths.h"
#include "materials/materials.h"
#include "utf/leaf_data.h"
#include "utf/node_path.h"
#include "utf/node_walk.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace {

// Both names contain the lower-case parts that reading searches for, "aterial library" and "exture
// library"; changing one without the other would make written folders unfindable.
constexpr const char* kMaterialLibrary = "Material library";
constexpr const char* kTextureLibrary = "Texture library";

utfw::Node U32Leaf(const char* name, uint32_t value) {
    return utfw::Leaf(name, utfw::Bytes().U32(value).bytes);
}

// An empty list would give a leaf with no data, so BuildMaterial tests for empty before it calls
// this.
utfw::Node FloatLeaf(const char* name, const std::vector<float>& values) {
    utfw::Bytes b;
    for (float f : values)
        b.F32(f);
    return utfw::Leaf(name, b.bytes);
}

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

// Why a node name cannot be written as read back; empty when it can.
std::string NameFault(const std::string& name) {
    // A name of exactly kMaxNameLength bytes passes. A NUL is refused because names are also
    // handed on as C strings, as to NameHash, where everything after the NUL would be lost.
    if (name.empty()) return "an empty name";
    if (name.size() > kMaxNameLength)
        return "a name of " + std::to_string(name.size()) + " bytes (at most " +
               std::to_string(kMaxNameLength) + ")";
    if (name.find('\0') != std::string::npos) return "a name holding a NUL byte";
    return std::string();
}

// Only `name` is lower-cased, so `part` must already be in lower case or it can never match.
bool HoldsAnyCase(const std::string& name, const char* part) {
    return fw::LowerAscii(name).find(part) != std::string::npos;
}

// Whether a name anywhere in the tree holds `part` in any case.
bool TreeHoldsAnyCase(const utfw::Node& node, const char* part) {
    if (HoldsAnyCase(node.name, part)) return true;
    for (const utfw::Node& c : node.children)
        if (TreeHoldsAnyCase(c, part)) return true;
    return false;
}

// Compares case exactly, unlike TreeHoldsAnyCase, and looks at the node itself as well as
// everything below it.
bool TreeHolds(const utfw::Node& node, const std::string& part) {
    if (node.name.find(part) != std::string::npos) return true;
    for (const utfw::Node& c : node.children)
        if (TreeHolds(c, part)) return true;
    return false;
}

// The names of a kept subtree, checked as node names.
std::string TreeFault(const utfw::Node& node) {
    // The parent is checked before its children, so the reason reported is the first fault in
    // depth-first order.
    std::string fault = NameFault(node.name);
    if (!fault.empty()) return "an entry with " + fault;
    for (const utfw::Node& c : node.children)
        if (!(fault = TreeFault(c)).empty()) return fault;
    return std::string();
}

std::string ColourFault(const char* entry, const std::vector<float>& colour) {
    // Empty means the colour is not stored and is no fault. Two values for Dc give "Dc of 2 floats
    // (3 or 4)".
    if (colour.empty() || colour.size() == 3 || colour.size() == 4) return std::string();
    return std::string(entry) + " of " + std::to_string(colour.size()) + " floats (3 or 4)";
}

std::string TextFault(const char* entry, const std::string& text) {
    if (text.find('\0') != std::string::npos) return std::string(entry) + " holding a NUL byte";
    return std::string();
}

// Gathers at most one fault, each test running only while none has been found, and touches `node`
// only after all have passed. On failure `error` names the material.
bool BuildMaterial(const LibraryMaterial& m, utfw::Node& node, std::string& error) {
    std::string fault = NameFault(m.name);
    if (fault.empty() && HoldsAnyCase(m.name, "exture library"))
        fault = "a name the decoder takes for the texture library";
    for (const auto& [entry, colour] :
         {std::pair<const char*, const std::vector<float>*>{"Dc", &m.dc}, {"Ac", &m.ac}, {"Ec", &m.ec}})
        if (fault.empty()) fault = ColourFault(entry, *colour);
    if (fault.empty() && m.type) fault = TextFault("Type", *m.type);
    if (fault.empty()) fault = TextFault("Dt_name", m.diffuse.name);
    if (fault.empty()) fault = TextFault("Et_name", m.emissive.name);
    for (const utfw::Node& e : m.entries) {
        if (fault.empty()) fault = TreeFault(e);
        if (fault.empty() && TreeHoldsAnyCase(e, "exture library"))
            fault = "an entry the decoder takes for the texture library";
    }
    if (!fault.empty()) {
        error = "material " + Quoted(m.name) + ": " + fault;
        return false;
    }
    node = utfw::Folder(m.name);
    if (m.type) node.Add(utfw::TextLeaf("Type", *m.type));
    if (!m.dc.empty()) node.Add(FloatLeaf("Dc", m.dc));
    if (!m.ac.empty()) node.Add(FloatLeaf("Ac", m.ac));
    if (!m.ec.empty()) node.Add(FloatLeaf("Ec", m.ec));
    if (m.oc) node.Add(FloatLeaf("Oc", {*m.oc}));
    // Name and flags are independent: a slot with flags but no name still writes its flags leaf,
    // so flags read without a usable name are not lost.
    for (const auto& [slot, prefix] :
         {std::pair<const TextureSlot*, const char*>{&m.diffuse, "Dt"}, {&m.emissive, "Et"}}) {
        if (!slot->name.empty()) node.Add(utfw::TextLeaf(std::string(prefix) + "_name", slot->name));
        if (slot->flags) node.Add(U32Leaf((std::string(prefix) + "_flags").c_str(), *slot->flags));
    }
    for (const utfw::Node& e : m.entries)
        node.Add(e);
    return true;
}

bool BuildMaterials(const std::vector<LibraryMaterial>& materials, const std::vector<utfw::Node>& leaves,
                    utfw::Node& library, std::string& error) {
    library = utfw::Folder(kMaterialLibrary);
    // Points at names inside `materials`, which outlives the map, so that a clash can name both
    // materials.
    std::unordered_map<uint32_t, const std::string*> ids;
    for (const LibraryMaterial& m : materials) {
        utfw::Node node;
        if (!BuildMaterial(m, node, error)) return false;
        // The hash ignores the case of A-Z, so "Metal" and "metal" clash here although the strings
        // differ. A model refers to a material by this id alone, and the decoder fills a record
        // from the first entry that has it.
        const auto [at, added] = ids.emplace(NameHash(m.name.c_str()), &m.name);
        if (!added) {
            error = "materials " + Quoted(*at->second) + " and " + Quoted(m.name) + " have one id";
            return false;
        }
        library.Add(std::move(node));
    }
    for (const utfw::Node& leaf : leaves) {
        std::string fault = leaf.leaf ? NameFault(leaf.name) : "not a leaf";
        if (fault.empty() && HoldsAnyCase(leaf.name, "exture library"))
            fault = "a name the decoder takes for the texture library";
        if (!fault.empty()) {
            error = "material library leaf " + Quoted(leaf.name) + ": " + fault;
            return false;
        }
        library.Add(leaf);
    }
    return true;
}

// Works in three passes: check each texture alone, settle the order, then build the folders while
// checking each name against the images already placed.
bool BuildTextures(const std::vector<LibraryTexture>& textures, bool withMaterials, utfw::Node& library,
                   std::string& error) {
    std::vector<const LibraryTexture*> order;
    std::unordered_set<std::string> names;
    for (const LibraryTexture& t : textures) {
        std::string fault = NameFault(t.name);
        // With materials present, their folder is added to the root ahead of the textures and is
        // found first, so the name is a danger only without them.
        if (fault.empty() && !withMaterials && HoldsAnyCase(t.name, "aterial library"))
            fault = "a name the decoder takes for the material library";
        if (fault.empty() && !names.insert(t.name).second) fault = "written twice";
        // Image names matter only when the images will be written; a texture with pixels gets a
        // fresh MIPS leaf instead.
        for (const utfw::Node& image : t.images)
            if (fault.empty() && t.pixels.width == 0) fault = TreeFault(image);
        if (!fault.empty()) {
            error = "texture " + Quoted(t.name) + ": " + fault;
            return false;
        }
        order.push_back(&t);
    }
    // Looks for a name that lies inside an earlier one. With "metal03.tga.dds" placed before
    // "metal03.tga", a search for the second would stop at the first; sorting by length puts the
    // 11 bytes ahead of the 15. Names of equal length cannot contain each other, as duplicates
    // were refused above, so this order settles every pair.
    bool shadowed = false;
    for (size_t i = 0; i < order.size() && !shadowed; ++i)
        for (size_t j = 0; j < i && !shadowed; ++j)
            shadowed = order[j]->name.find(order[i]->name) != std::string::npos;
    if (shadowed)
        std::stable_sort(order.begin(), order.end(), [](const LibraryTexture* a, const LibraryTexture* b) {
            return a->name.size() < b->name.size();
        });

    library = utfw::Folder(kTextureLibrary);
    for (const LibraryTexture* t : order) {
        // Sorting cannot help when the name lies inside an image of an earlier texture. This
        // covers the leaf made from pixels too: a texture called "MIPS" is refused after any
        // texture holding a MIPS leaf.
        for (const utfw::Node& earlier : library.children) {
            for (const utfw::Node& image : earlier.children)
                if (TreeHolds(image, t->name)) {
                    error = "texture " + Quoted(t->name) + ": found inside the image " + Quoted(image.name) +
                            " of " + Quoted(earlier.name);
                    return false;
                }
        }
        utfw::Node& node = library.Add(utfw::Folder(t->name));
        if (t->pixels.width == 0 && t->pixels.height == 0 && t->pixels.rgba.empty()) {
            node.children = t->images;
            continue;
        }
        std::vector<uint8_t> dds;
        if (!EncodeDds(t->pixels, dds, error)) {
            // EncodeDds leaves its reason in `error`; the texture's name is put in front of it.
            error = "texture " + Quoted(t->name) + ": " + error;
            return false;
        }
        node.Add(utfw::Leaf("MIPS", std::move(dds)));
    }
    return true;
}

// The raw tree below a node; each node once, no deeper than kMaxFindDepth.
void CopyTree(const UTFNodeTable* nodes, int32_t index, utfw::Node& into, std::unordered_set<int32_t>& taken,
              int depth) {
    // The caller has already put `index` into `taken`; this function adds only the nodes below it.
    const UTFNode& n = (*nodes)[size_t(index)];
    into.name = n.name;
    into.leaf = n.isLeaf != 0;
    if (into.leaf) {
        // A leaf without data becomes a leaf of zero bytes.
        if (n.data) into.data.assign(n.data, n.data + n.size);
        return;
    }
    // A folder at the limit is kept, but without its children.
    if (depth >= kMaxFindDepth) return;
    ForEachChild(nodes, index, [&](int32_t c) {
        // Marking a child before descending stops a table whose links form a loop from recursing
        // again, and keeps a node reachable by two ways from being copied twice.
        if ((*nodes)[size_t(c)].absent || !taken.insert(c).second) return;
        utfw::Node child;
        CopyTree(nodes, c, child, taken, depth + 1);
        into.children.push_back(std::move(child));
    });
}

// Text stored as the writer writes it: one NUL, at its end.
bool StoredText(const utfw::Node& entry, std::string& text) {
    const std::vector<uint8_t>& d = entry.data;
    // The search stops short of the last byte and must reach that point without finding a NUL.
    // Bytes 'a', 0 give "a"; 'a', 0, 'b', 0 are refused, since rewriting from the text would drop
    // bytes. A lone NUL is accepted as empty text.
    if (d.empty() || d.back() != 0 || std::find(d.begin(), d.end() - 1, 0) != d.end() - 1) return false;
    text.assign(d.begin(), d.end() - 1);
    return true;
}

bool StoredFloats(const utfw::Node& entry, std::vector<float>& values, size_t minCount, size_t maxCount) {
    const size_t size = entry.data.size();
    // The size must be whole floats within the range: with 3 to 4 allowed, 12 bytes pass, while 14
    // (not a multiple of 4) and 20 (five floats) do not.
    if (size % 4 || size / 4 < minCount || size / 4 > maxCount) return false;
    values.resize(size / 4);
    const LeafData data(entry.data.data(), size);
    data.Floats(0, values.data(), values.size());
    return true;
}

bool StoredU32(const utfw::Node& entry, std::optional<uint32_t>& value) {
    if (entry.data.size() != 4) return false;
    value = LeafData(entry.data.data(), 4).U32(0);
    return true;
}

// Whether the entry goes into its field: the first of its kind, stored in the field's own name and form.
bool TakeEntry(LibraryMaterial& m, const utfw::Node& e) {
    const std::string& n = e.name;
    std::vector<float> floats;
    std::string text;
    if (n == "Type") {
        if (!StoredText(e, text)) return false;
        m.type = text;
    } else if (n == "Dc" || n == "Ac" || n == "Ec") {
        // At least three floats are required, so a colour that was taken is never empty, which
        // would mean not stored.
        if (!StoredFloats(e, floats, 3, 4)) return false;
        (n == "Dc" ? m.dc : n == "Ac" ? m.ac : m.ec) = floats;
    } else if (n == "Oc") {
        if (!StoredFloats(e, floats, 1, 1)) return false;
        m.oc = floats[0];
    } else if (n == "Dt_name" || n == "Et_name") {
        // An empty name would not be written again, so such an entry stays a raw node.
        if (!StoredText(e, text) || text.empty()) return false;
        (n == "Dt_name" ? m.diffuse : m.emissive).name = text;
    } else if (n == "Dt_flags" || n == "Et_flags") {
        return StoredU32(e, (n == "Dt_flags" ? m.diffuse : m.emissive).flags);
    } else {
        return false;
    }
    return true;
}

LibraryMaterial MaterialFromTree(const utfw::Node& node) {
    LibraryMaterial m;
    m.name = node.name;
    // The decoder takes "Type" in any case; the other entries by their exact names.
    std::unordered_set<std::string> seen;
    for (const utfw::Node& e : node.children) {
        // A "TYPE" entry counts as the first of its kind but fails TakeEntry's exact comparison,
        // so it stays raw with its own spelling.
        const std::string kind = fw::EqualsAnyCase(e.name, "Type") ? "Type" : e.name;
        const bool first = seen.insert(kind).second;
        // The first of a kind uses up the field even when it is refused. Were a later one taken
        // instead, it would be written ahead of the refused one, and their order, which decides
        // which value the decoder ends up with, would be reversed.
        if (!(first && e.leaf && TakeEntry(m, e))) m.entries.push_back(e);
    }
    return m;
}

} // namespace

utfw::Node MaterialCountLeaf(size_t materials) {
    return U32Leaf("Material count", uint32_t(materials));
}

bool BuildMaterialLibrary(const MaterialLibraryContent& content, utfw::Node& root, std::string& error) {
    root = utfw::Folder("\\");
    utfw::Node materials, textures;
    // Leaves alone are enough to make a material library folder, so a library without materials
    // keeps them.
    const bool withMaterials = !content.materials.empty() || !content.libraryLeaves.empty();
    if (withMaterials && !BuildMaterials(content.materials, content.libraryLeaves, materials, error))
        return false;
    if (!content.textures.empty() && !BuildTextures(content.textures, withMaterials, textures, error))
        return false;
    // Materials go in before textures; BuildTextures relies on this when it skips its check for
    // "aterial library".
    if (withMaterials) root.Add(std::move(materials));
    if (!content.textures.empty()) root.Add(std::move(textures));
    return true;
}

std::vector<uint8_t> WriteMaterialLibrary(const MaterialLibraryContent& content, std::string& error) {
    utfw::Node root;
    if (!BuildMaterialLibrary(content, root, error)) return {};
    return utfw::Write(root);
}

MaterialLibraryContent ReadMaterialLibraryContent(const UTFNodeTable* nodes) {
    MaterialLibraryContent content;
    if (!nodes || nodes->empty()) return content;
    // Shared by both libraries and all copies below them, and begun with index 0, the root, so
    // that no link back to it is followed.
    std::unordered_set<int32_t> taken{0};
    auto folders = [&](int32_t library, auto take) {
        // A negative index means the library was not found. If both searches land on one folder,
        // the second pass is skipped.
        if (library < 0 || !taken.insert(library).second) return;
        ForEachChild(nodes, library, [&](int32_t c) {
            const UTFNode& n = (*nodes)[size_t(c)];
            if (n.absent || !taken.insert(c).second) return;
            utfw::Node tree;
            // Depth 2 counts the root as 0 and the library folder as 1.
            CopyTree(nodes, c, tree, taken, 2);
            take(std::move(tree));
        });
    };
    folders(FindMaterialLibrary(nodes), [&](utfw::Node tree) {
        if (tree.leaf)
            content.libraryLeaves.push_back(std::move(tree));
        else
            content.materials.push_back(MaterialFromTree(tree));
    });
    folders(FindNodeFrom(nodes, "exture library", 0, kFindFirstComponentAnyCase), [&](utfw::Node tree) {
        if (tree.leaf) return;
        LibraryTexture t;
        t.name = tree.name;
        t.images = std::move(tree.children);
        content.textures.push_back(std::move(t));
    });
    return content;
}
