/*
 * Builds container files from a tree in memory and turns a node table back into such a tree. Write
 * lists the tree depth-first, gives the nodes their records, collects names and data in record
 * order, and fills in header and records once the blocks' sizes are known. TreeFromTable copies
 * names and data out, so its tree does not depend on the table or its buffer afterwards.
 */
#include "utf/utf_writer.h"

#include <cstring>
#include <map>

namespace utfw {

// Looks among the direct children, case kept, and gives the first of that name or null. The
// pointer leads into the list itself, so adding children may leave it dangling.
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
    // The NUL counts as data: "abc" makes a leaf of 4 bytes.
    data.push_back(0);
    return Leaf(std::move(name), std::move(data));
}

Node FloatsLeaf(std::string name, std::initializer_list<float> values) {
    Bytes b;
    b.Floats(values);
    return Leaf(std::move(name), b.bytes);
}

namespace {

struct Flat {
    const Node* node;
    int firstChild = -1; // flat indices, -1 = none
    int next = -1;
};

// Places a node before its children and a child's whole subtree before its next sibling: for a
// root with A, holding A1, and B the order is root 0, A 1, A1 2, B 3, so A has firstChild 2 and
// next 3. Entries are reached by index, as the recursion grows the vector and could break
// references.
void Flatten(const Node& node, std::vector<Flat>& out) {
    const size_t me = out.size();
    out.push_back({&node});
    int previous = -1;
    for (const Node& c : node.children) {
        const int at = int(out.size());
        if (previous < 0)
            out[me].firstChild = at;
        else
            out[size_t(previous)].next = at;
        previous = at;
        Flatten(c, out);
    }
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

size_t Aligned(size_t size) {
    return (size + kUTFAlignment - 1) / kUTFAlignment * kUTFAlignment;
}

} // namespace

std::vector<uint8_t> Write(const Node& root, Order order) {
    std::vector<Flat> flat;
    Flatten(root, flat);
    const size_t n = flat.size();
    // The record of each flat node, and the flat node of each record.
    std::vector<size_t> slot(n), atSlot(n);
    for (size_t i = 0; i < n; ++i) {
        // Reversed keeps the root in record 0 and turns the rest round: with n = 4, nodes 1, 2, 3
        // get records 3, 2, 1. The root has to stay first, since link offset 0 means none.
        slot[i] = (order == Order::Reversed && i > 0) ? n - i : i;
        atSlot[slot[i]] = i;
    }
    auto recordOffset = [&](int index) {
        return index < 0 ? 0 : uint32_t(slot[size_t(index)] * kUTFRecordSize);
    };

    // Names in the order of the records, each once, after an empty one.
    std::vector<uint8_t> strings(1, 0);
    std::map<std::string, uint32_t> nameOffsets{{std::string(), 0}};
    std::vector<uint32_t> nameAt(n);
    // Data in the order of the records, each leaf's own.
    std::vector<uint8_t> data;
    std::vector<uint32_t> dataAt(n, 0);
    for (size_t r = 0; r < n; ++r) {
        const size_t i = atSlot[r];
        const Node& node = *flat[i].node;
        const std::string& name = (i == 0 && node.name.empty()) ? std::string("\\") : node.name;
        // The offset is taken before the name is appended and is stored if the name is new: "A"
        // goes to 1, "BC" to 3, and a second "A" gets 1 again.
        auto known = nameOffsets.emplace(name, uint32_t(strings.size()));
        if (known.second) {
            strings.insert(strings.end(), name.begin(), name.end());
            strings.push_back(0);
        }
        nameAt[i] = known.first->second;
        if (node.leaf) {
            dataAt[i] = uint32_t(data.size());
            data.insert(data.end(), node.data.begin(), node.data.end());
            // Padding after the leaf puts the next one on a multiple of 4: after 5 bytes at 0 it
            // starts at 8.
            data.resize(Aligned(data.size()), 0);
        }
    }
    const size_t stringsUsed = strings.size();
    strings.resize(Aligned(stringsUsed), 0);

    const size_t nodeBlock = kUTFHeaderSize;
    const size_t nodeSize = n * kUTFRecordSize;
    const size_t stringBlock = nodeBlock + nodeSize;
    // Aligned without padding of its own, as 56, 44 and the padded strings are multiples of 4: 3
    // records and 10 bytes of names give a string block at 188 and a data block at 200.
    const size_t dataBlock = stringBlock + strings.size();
    std::vector<uint8_t> file(dataBlock + data.size(), 0);
    std::memcpy(file.data(), kUTFSignature, sizeof kUTFSignature);
    Put32(file, kUTFHeaderVersion, kUTFVersion);
    Put32(file, kUTFHeaderNodeBlock, uint32_t(nodeBlock));
    Put32(file, kUTFHeaderNodeBlockSize, uint32_t(nodeSize));
    Put32(file, kUTFHeaderRecordSize, kUTFRecordSize);
    Put32(file, kUTFHeaderStringBlock, uint32_t(stringBlock));
    Put32(file, kUTFHeaderStringBlockSize, uint32_t(strings.size()));
    Put32(file, kUTFHeaderStringBytesUsed, uint32_t(stringsUsed));
    Put32(file, kUTFHeaderDataBlock, uint32_t(dataBlock));

    for (size_t i = 0; i < n; ++i) {
        const Flat& f = flat[i];
        const size_t r = nodeBlock + slot[i] * kUTFRecordSize;
        Put32(file, r + kUTFRecordNext, recordOffset(f.next));
        Put32(file, r + kUTFRecordName, nameAt[i]);
        if (f.node->leaf) {
            const uint32_t size = uint32_t(f.node->data.size());
            Put32(file, r + kUTFRecordFlags, kUTFLeafFlag);
            Put32(file, r + kUTFRecordLink, dataAt[i]);
            Put32(file, r + kUTFRecordAllocated, uint32_t(Aligned(size)));
            Put32(file, r + kUTFRecordDataSize, size);
            Put32(file, r + kUTFRecordUncompressedSize, size);
        } else {
            Put32(file, r + kUTFRecordFlags, kUTFFolderFlag);
            Put32(file, r + kUTFRecordLink, recordOffset(f.firstChild));
        }
    }
    std::memcpy(file.data() + stringBlock, strings.data(), strings.size());
    // data() of an empty vector may be null, which memcpy does not allow even for 0 bytes.
    if (!data.empty()) std::memcpy(file.data() + dataBlock, data.data(), data.size());
    return file;
}

std::unique_ptr<Node> TreeFromTable(const UTFNodeTable& nodes, int32_t index) {
    if (index < 0 || size_t(index) >= nodes.size() || nodes[size_t(index)].absent) return nullptr;
    // The records in the order they are reached, each once, and the children each has.
    std::vector<bool> taken(nodes.size(), false);
    std::vector<std::vector<int32_t>> children(nodes.size());
    std::vector<int32_t> reached{index}, pending{index};
    taken[size_t(index)] = true;
    // A worklist in place of recursion, so deep nesting does not use up the stack.
    while (!pending.empty()) {
        const int32_t folder = pending.back();
        pending.pop_back();
        const UTFNode& f = nodes[size_t(folder)];
        if (f.isLeaf) continue;
        for (int32_t c = f.child; c > 0 && size_t(c) < nodes.size() && !taken[size_t(c)];
             c = nodes[size_t(c)].next) {
            taken[size_t(c)] = true;
            // Its link is still followed, so the siblings behind it are kept.
            if (nodes[size_t(c)].absent) continue;
            children[size_t(folder)].push_back(c);
            reached.push_back(c);
            pending.push_back(c);
        }
    }
    // Built from the last reached on: a record's children are built before it.
    std::vector<Node> built(nodes.size());
    for (size_t k = reached.size(); k-- > 0;) {
        const int32_t i = reached[k];
        const UTFNode& u = nodes[size_t(i)];
        Node& node = built[size_t(i)];
        node.name.assign(u.name, u.nameLength ? u.nameLength : std::strlen(u.name));
        node.leaf = u.isLeaf != 0;
        if (node.leaf && u.data) node.data.assign(u.data, u.data + u.size);
        // The children can be moved out because taken lets a record into one folder's list at
        // most.
        for (int32_t c : children[size_t(i)])
            node.children.push_back(std::move(built[size_t(c)]));
    }
    return std::make_unique<Node>(std::move(built[size_t(index)]));
}

} // namespace utfw
