/*
 * Turns a tree of nodes into the bytes of a UTF container, with helpers that build folders and
 * leaves of raw, text or float data. Write flattens the tree depth-first, assigns record slots,
 * gathers names and leaf data into two blocks, and then lays out header, records, names and data
 * in that order. Records link to one another by byte offset within the record block, so all slots
 * are settled before the first record is written.
 */
#include "tests/support/utf_writer.h"

#include <algorithm>

namespace utfw {

// Looks at direct children only. The pointer goes stale when Add makes the children vector grow.
Node* Node::Child(const std::string& childName) {
    for (Node& c : children)
        if (c.name == childName) return &c;
    return nullptr;
}

Node Folder(std::string name, std::vector<Node> children) {
    Node n;
    n.name = std::move(name);
    n.children = std::move(children);
    return n;
}

Node Leaf(std::string name, std::vector<uint8_t> data) {
    Node n;
    n.name = std::move(name);
    n.leaf = true;
    n.data = std::move(data);
    return n;
}

Node TextLeaf(std::string name, const std::string& text) {
    std::vector<uint8_t> data(text.begin(), text.end());
    data.push_back(0);
    return Leaf(std::move(name), std::move(data));
}

Node FloatsLeaf(std::string name, std::initializer_list<float> values) {
    Bytes b;
    b.Floats(values);
    return Leaf(std::move(name), b.bytes);
}

namespace {

// One node in depth-first order. It points into the caller's tree, which must stay unchanged while
// the list is in use; the root's parent is -1.
struct Flat {
    const Node* node;
    int parent;
    std::vector<int> children; // flat indices
};

void Flatten(const Node& node, int parent, std::vector<Flat>& out) {
    int me = int(out.size());
    out.push_back({&node, parent, {}});
    for (const Node& c : node.children) {
        // Reached by index, not by a kept reference, because the recursion grows the vector and
        // may move its elements. The current size is the index the child is about to get.
        out[size_t(me)].children.push_back(int(out.size()));
        Flatten(c, me, out);
    }
}

// Writes the low byte first whatever the host's byte order; four bytes from `at` must already
// exist.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

} // namespace

std::vector<uint8_t> Write(const Node& root, Order order) {
    std::vector<Flat> flat;
    Flatten(root, -1, flat);
    const size_t n = flat.size();
    // record position of each flat node
    std::vector<size_t> slot(n);
    // With four nodes, Reversed gives slots 0, 3, 2, 1: the root keeps slot 0 and the rest run
    // backwards.
    for (size_t i = 0; i < n; ++i)
        slot[i] = (order == Order::Reversed && i > 0) ? n - i : i;

    std::vector<uint8_t> strings;
    std::vector<uint32_t> nameAt(n);
    for (size_t i = 0; i < n; ++i) {
        // Offsets count from the start of the string block; equal names are stored once per node.
        nameAt[i] = uint32_t(strings.size());
        std::string name = (i == 0 && flat[i].node->name.empty()) ? "\\" : flat[i].node->name;
        strings.insert(strings.end(), name.begin(), name.end());
        strings.push_back(0);
    }
    std::vector<uint8_t> data;
    std::vector<uint32_t> dataAt(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (!flat[i].node->leaf) continue;
        dataAt[i] = uint32_t(data.size());
        data.insert(data.end(), flat[i].node->data.begin(), flat[i].node->data.end());
        // Padding starts the next leaf on a multiple of four within the data block. The record
        // keeps the unpadded size: a 5-byte leaf takes 8 bytes and reports 5.
        while (data.size() % 4)
            data.push_back(0);
    }

    const size_t header = 56;
    const size_t nodeBlock = header;
    const size_t nodeSize = n * 44;
    const size_t stringBlock = nodeBlock + nodeSize;
    // For a root "\" and one child "a", records end at 56 + 88 = 144, the names take 4 bytes, and
    // data starts at 148.
    const size_t dataBlock = stringBlock + strings.size();
    // Filled with zeros, so record and header fields not set below read as 0.
    std::vector<uint8_t> file(dataBlock + data.size(), 0);
    std::memcpy(file.data(), "UTF ", 4);
    Put32(file, 4, 0x101);
    Put32(file, 8, uint32_t(nodeBlock));
    Put32(file, 12, uint32_t(nodeSize));
    Put32(file, 16, 0);
    Put32(file, 20, 44);
    Put32(file, 24, uint32_t(stringBlock));
    Put32(file, 28, uint32_t(strings.size()));
    Put32(file, 32, uint32_t(strings.size()));
    Put32(file, 36, uint32_t(dataBlock));

    for (size_t i = 0; i < n; ++i) {
        const Flat& f = flat[i];
        size_t r = nodeBlock + slot[i] * 44;
        // next sibling
        uint32_t next = 0;
        if (f.parent >= 0) {
            const auto& sibs = flat[size_t(f.parent)].children;
            auto it = std::find(sibs.begin(), sibs.end(), int(i));
            if (it + 1 != sibs.end()) next = uint32_t(slot[size_t(*(it + 1))] * 44);
        }
        Put32(file, r + 0, next);
        Put32(file, r + 4, nameAt[i]);
        if (f.node->leaf) {
            Put32(file, r + 8, 0x80);
            Put32(file, r + 16, dataAt[i]);
            Put32(file, r + 20, uint32_t(f.node->data.size()));
            Put32(file, r + 24, uint32_t(f.node->data.size()));
            Put32(file, r + 28, uint32_t(f.node->data.size()));
        } else {
            Put32(file, r + 8, 0x10);
            Put32(file, r + 16, f.children.empty() ? 0 : uint32_t(slot[size_t(f.children[0])] * 44));
        }
    }
    std::memcpy(file.data() + stringBlock, strings.data(), strings.size());
    // An empty vector may give a null pointer, which memcpy must not receive even for zero bytes.
    if (!data.empty()) std::memcpy(file.data() + dataBlock, data.data(), data.size());
    return file;
}

} // namespace utfw
