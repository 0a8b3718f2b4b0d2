// Binary FBX layout: a 27-byte header ("Kaydara FBX Binary  ", 0, 0x1A, 0, then the version as 32 bits),
// then the top-level nodes, a null record, and the footer. A node: its end offset (from the start of the
// file), the count and byte length of its properties (three 64-bit numbers from version 7500 on, 32-bit
// before), the length of its name (one byte), the name, the properties, then its child nodes, which end
// with a null record: a node header of zero bytes. The footer: 16 bytes of id, zero bytes up to the next
// multiple of 16 (all 16 when aligned already), then 144 bytes (four zero bytes, the version, 120 zero
// bytes, 16 bytes of magic).
#include "convert/fbx_binary.h"

#include <cstring>

namespace conv {

namespace {

constexpr char kMagic[] = "Kaydara FBX Binary  ";
constexpr size_t kHeaderSize = 27;
constexpr size_t kFooterTail = 144;
const uint8_t kFooterId[16] = {0xFA, 0xBC, 0xAB, 0x09, 0xD0, 0xC8, 0xD4, 0x66,
                               0xB1, 0x76, 0xFB, 0x83, 0x1C, 0xF7, 0x26, 0x7E};

struct Node {
    size_t headerAt = 0; // where its name length byte and name begin, after the three numbers
    size_t bodyEnd = 0;  // end of its properties
    uint64_t propertyCount = 0;
    uint64_t propertyBytes = 0;
    std::vector<Node> children;
};

class Tree {
  public:
    Tree(const std::vector<uint8_t>& file, bool wide)
        : m_file(file), m_wide(wide), m_numbers(wide ? 24 : 12) {}

    size_t nullRecord() const { return m_numbers + 1; }

    uint64_t Number(size_t at) const {
        uint64_t v = 0;
        const size_t n = m_wide ? 8 : 4;
        for (size_t i = 0; i < n; ++i)
            v |= uint64_t(m_file[at + i]) << (8 * i);
        return v;
    }

    bool IsNull(size_t at) const {
        if (at + nullRecord() > m_file.size()) return false;
        for (size_t i = 0; i < nullRecord(); ++i)
            if (m_file[at + i]) return false;
        return true;
    }

    bool IsFooter(size_t at) const {
        return at + 16 <= m_file.size() && std::memcmp(&m_file[at], kFooterId, 16) == 0;
    }

    // The nodes of a list from `at` up to `limit` (a parent's end), or up to a null record; `at` is left
    // after the list (and its null record). False for offsets that do not nest.
    bool ParseList(size_t& at, size_t limit, std::vector<Node>& out, int depth, bool topLevel) {
        if (depth > 256) return false;
        while (at < limit) {
            if (IsNull(at)) {
                at += nullRecord();
                return true;
            }
            if (topLevel && IsFooter(at)) return true;
            if (at + nullRecord() > limit) return false;
            const uint64_t end = Number(at);
            Node node;
            node.propertyCount = Number(at + (m_wide ? 8 : 4));
            node.propertyBytes = Number(at + (m_wide ? 16 : 8));
            node.headerAt = at + m_numbers;
            const size_t nameLength = m_file[node.headerAt];
            node.bodyEnd = node.headerAt + 1 + nameLength + node.propertyBytes;
            if (end > limit || end <= at || node.propertyBytes > limit || node.bodyEnd > end) return false;
            size_t child = node.bodyEnd;
            if (!ParseList(child, end, node.children, depth + 1, false) || child != end) return false;
            out.push_back(std::move(node));
            at = size_t(end);
        }
        return !topLevel;
    }

    void Put(std::vector<uint8_t>& out, size_t at, uint64_t v) const {
        const size_t n = m_wide ? 8 : 4;
        for (size_t i = 0; i < n; ++i)
            out[at + i] = uint8_t(v >> (8 * i));
    }

    void Emit(const Node& node, std::vector<uint8_t>& out) const {
        const size_t start = out.size();
        out.resize(start + m_numbers, 0);
        out.insert(out.end(), m_file.begin() + long(node.headerAt), m_file.begin() + long(node.bodyEnd));
        for (const Node& child : node.children)
            Emit(child, out);
        if (!node.children.empty()) out.resize(out.size() + nullRecord(), 0);
        Put(out, start, out.size());
        Put(out, start + (m_wide ? 8 : 4), node.propertyCount);
        Put(out, start + (m_wide ? 16 : 8), node.propertyBytes);
    }

  private:
    const std::vector<uint8_t>& m_file;
    bool m_wide;
    size_t m_numbers;
};

} // namespace

bool AddFbxNullRecords(std::vector<uint8_t>& file, std::string& error) {
    if (file.size() < kHeaderSize || std::memcmp(file.data(), kMagic, sizeof kMagic - 1) != 0) {
        error = "not a binary FBX file";
        return false;
    }
    const uint32_t version =
        uint32_t(file[23]) | uint32_t(file[24]) << 8 | uint32_t(file[25]) << 16 | uint32_t(file[26]) << 24;
    Tree tree(file, version >= 7500);
    std::vector<Node> top;
    size_t at = kHeaderSize;
    if (!tree.ParseList(at, file.size(), top, 0, true)) {
        error = "FBX nodes do not nest as their offsets say";
        return false;
    }
    std::vector<uint8_t> out(file.begin(), file.begin() + long(kHeaderSize));
    for (const Node& node : top)
        tree.Emit(node, out);
    out.resize(out.size() + tree.nullRecord(), 0);
    // The footer's id, its padding for the new position, and its fixed tail.
    if (tree.IsFooter(at) && file.size() >= at + 16 + kFooterTail) {
        out.insert(out.end(), kFooterId, kFooterId + 16);
        out.resize(out.size() + (16 - out.size() % 16), 0);
        out.insert(out.end(), file.end() - long(kFooterTail), file.end());
    } else {
        out.insert(out.end(), file.begin() + long(at), file.end());
    }
    file.swap(out);
    return true;
}

} // namespace conv

namespace conv {

namespace {

uint64_t ReadNumber(const std::vector<uint8_t>& file, size_t at, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i)
        v |= uint64_t(file[at + i]) << (8 * i);
    return v;
}

void PutNumber(std::vector<uint8_t>& out, uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// The byte length of a property's payload at `at` (after its type code), or 0 when it does not fit.
size_t PropertyLength(const std::vector<uint8_t>& file, size_t at, size_t end, char type) {
    auto fits = [&](size_t n) { return at + n <= end ? n : size_t(0); };
    switch (type) {
    case 'C':
        return fits(1);
    case 'Y':
        return fits(2);
    case 'I':
    case 'F':
        return fits(4);
    case 'D':
    case 'L':
        return fits(8);
    case 'S':
    case 'R':
        if (!fits(4)) return 0;
        return fits(4 + size_t(ReadNumber(file, at, 4)));
    case 'f':
    case 'd':
    case 'l':
    case 'i':
    case 'b':
        if (!fits(12)) return 0;
        return fits(12 + size_t(ReadNumber(file, at + 8, 4)));
    default:
        return 0;
    }
}

class Reader {
  public:
    Reader(const std::vector<uint8_t>& file, bool wide) : m_file(file), m_width(wide ? 8 : 4) {}

    size_t nullRecord() const { return 3 * m_width + 1; }

    bool IsNull(size_t at) const {
        if (at + nullRecord() > m_file.size()) return false;
        for (size_t i = 0; i < nullRecord(); ++i)
            if (m_file[at + i]) return false;
        return true;
    }

    // Nodes from `at` up to `limit` or a null record; `at` is left after them (and the null record).
    bool List(size_t& at, size_t limit, std::vector<FbxNode>& out, int depth) {
        if (depth > 256) return false;
        while (at < limit) {
            if (IsNull(at)) {
                at += nullRecord();
                return true;
            }
            if (at + nullRecord() > limit) return false;
            const uint64_t end = ReadNumber(m_file, at, m_width);
            const uint64_t count = ReadNumber(m_file, at + m_width, m_width);
            const uint64_t bytes = ReadNumber(m_file, at + 2 * m_width, m_width);
            const size_t nameAt = at + 3 * m_width;
            const size_t nameLength = m_file[nameAt];
            const size_t propertiesAt = nameAt + 1 + nameLength;
            if (end > limit || end <= at || bytes > limit || propertiesAt + bytes > end) return false;
            FbxNode node;
            node.name.assign(reinterpret_cast<const char*>(&m_file[nameAt + 1]), nameLength);
            size_t p = propertiesAt;
            const size_t propertiesEnd = propertiesAt + size_t(bytes);
            for (uint64_t k = 0; k < count; ++k) {
                if (p >= propertiesEnd) return false;
                FbxProperty property;
                property.type = char(m_file[p]);
                const size_t length = PropertyLength(m_file, p + 1, propertiesEnd, property.type);
                if (length == 0) return false;
                property.bytes.assign(m_file.begin() + long(p + 1), m_file.begin() + long(p + 1 + length));
                node.properties.push_back(std::move(property));
                p += 1 + length;
            }
            if (p != propertiesEnd) return false;
            if (!List(p, size_t(end), node.children, depth + 1) || p != end) return false;
            out.push_back(std::move(node));
            at = size_t(end);
        }
        return true;
    }

  private:
    const std::vector<uint8_t>& m_file;
    size_t m_width;
};

void WriteNode(const FbxNode& node, size_t width, std::vector<uint8_t>& out) {
    const size_t start = out.size();
    out.resize(start + 3 * width, 0);
    out.push_back(uint8_t(node.name.size()));
    out.insert(out.end(), node.name.begin(), node.name.end());
    const size_t propertiesAt = out.size();
    for (const FbxProperty& p : node.properties) {
        out.push_back(uint8_t(p.type));
        out.insert(out.end(), p.bytes.begin(), p.bytes.end());
    }
    const size_t propertyBytes = out.size() - propertiesAt;
    for (const FbxNode& child : node.children)
        WriteNode(child, width, out);
    if (!node.children.empty()) out.resize(out.size() + 3 * width + 1, 0);
    std::vector<uint8_t> header;
    PutNumber(header, out.size(), width);
    PutNumber(header, node.properties.size(), width);
    PutNumber(header, propertyBytes, width);
    std::copy(header.begin(), header.end(), out.begin() + long(start));
}

} // namespace

FbxProperty FbxProperty::String(const std::string& text) {
    FbxProperty p;
    p.type = 'S';
    PutNumber(p.bytes, text.size(), 4);
    p.bytes.insert(p.bytes.end(), text.begin(), text.end());
    return p;
}

FbxProperty FbxProperty::Double(double value) {
    FbxProperty p;
    p.type = 'D';
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    PutNumber(p.bytes, bits, 8);
    return p;
}

FbxProperty FbxProperty::Int(int32_t value) {
    FbxProperty p;
    p.type = 'I';
    PutNumber(p.bytes, uint32_t(value), 4);
    return p;
}

std::string FbxProperty::Text() const {
    if (type != 'S' || bytes.size() < 4) return std::string();
    return std::string(bytes.begin() + 4, bytes.end());
}

double FbxProperty::Number() const {
    if (type != 'D' || bytes.size() != 8) return 0;
    const uint64_t bits = ReadNumber(bytes, 0, 8);
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

FbxNode* FbxNode::Child(const std::string& childName) {
    for (FbxNode& c : children)
        if (c.name == childName) return &c;
    return nullptr;
}

bool ParseFbx(const std::vector<uint8_t>& file, FbxDocument& document, std::string& error) {
    if (file.size() < kHeaderSize || std::memcmp(file.data(), kMagic, sizeof kMagic - 1) != 0) {
        error = "not a binary FBX file";
        return false;
    }
    document = FbxDocument();
    document.version = uint32_t(ReadNumber(file, 23, 4));
    Reader reader(file, document.version >= 7500);
    size_t at = kHeaderSize;
    // The top-level list ends with a null record before the footer.
    if (!reader.List(at, file.size(), document.nodes, 0) || at + 16 + kFooterTail > file.size() ||
        std::memcmp(&file[at], kFooterId, 16) != 0) {
        error = "FBX nodes do not nest as their offsets say, or no footer follows them";
        return false;
    }
    document.footerId.assign(file.begin() + long(at), file.begin() + long(at + 16));
    document.footerTail.assign(file.end() - long(kFooterTail), file.end());
    return true;
}

std::vector<uint8_t> WriteFbx(const FbxDocument& document) {
    const size_t width = document.version >= 7500 ? 8 : 4;
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic - 1);
    out.push_back(0);
    out.push_back(0x1A);
    out.push_back(0);
    PutNumber(out, document.version, 4);
    for (const FbxNode& node : document.nodes)
        WriteNode(node, width, out);
    out.resize(out.size() + 3 * width + 1, 0);
    out.insert(out.end(), document.footerId.begin(), document.footerId.end());
    out.resize(out.size() + (16 - out.size() % 16), 0);
    out.insert(out.end(), document.footerTail.begin(), document.footerTail.end());
    return out;
}

} // namespace conv
