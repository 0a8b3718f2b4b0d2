// Writes UTF container files (utf/utf_layout.h) from a tree of folders and leaves.
//
// What is written is what the game's own files hold, without their time stamps: each distinct name once
// in the string block (after an empty name at offset 0), each leaf's data on its own (two leaves with the
// same bytes keep two copies, as the game writes them), 4-aligned with zero padding. The same tree gives
// the same bytes.
#pragma once

#include "utf/utf_file.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace utfw {

struct Node {
    std::string name;
    bool leaf = false;
    std::vector<uint8_t> data;
    std::vector<Node> children;

    Node& Add(Node child) {
        children.push_back(std::move(child));
        return children.back();
    }
    // First child whose name is `name`, or null.
    Node* Child(const std::string& name);
};

Node Folder(std::string name, std::vector<Node> children = {});
Node Leaf(std::string name, std::vector<uint8_t> data);
Node TextLeaf(std::string name, const std::string& text); // with a terminating NUL
Node FloatsLeaf(std::string name, std::initializer_list<float> values);

enum class Order {
    DepthFirst, // each folder followed by its subtree
    Reversed,   // records in reverse depth-first order (root still first), to test the parent rule
};

// The file's bytes; the root is written as record 0 whatever its name ("\\" when empty). Names are kept
// byte for byte (a reader takes at most kMaxNameLength of them).
std::vector<uint8_t> Write(const Node& root, Order order = Order::DepthFirst);

// The tree below the node at `index` of a node table, as its links reach it: each record once (a link back
// to a record already taken is left out), absent records left out. Null for an index outside the table.
std::unique_ptr<Node> TreeFromTable(const UTFNodeTable& nodes, int32_t index = 0);

// Little-endian byte building.
class Bytes {
  public:
    Bytes& U8(uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    Bytes& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
    Bytes& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
    Bytes& F32(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    Bytes& Floats(std::initializer_list<float> values) {
        for (float f : values)
            F32(f);
        return *this;
    }
    Bytes& Text(const std::string& s, size_t width) { // fixed-width, NUL-padded
        for (size_t i = 0; i < width; ++i)
            U8(i < s.size() ? uint8_t(s[i]) : 0);
        return *this;
    }
    Bytes& Raw(const std::vector<uint8_t>& more) {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    Bytes& Zeros(size_t n) {
        bytes.insert(bytes.end(), n, 0);
        return *this;
    }
    std::vector<uint8_t> bytes;
};

} // namespace utfw
