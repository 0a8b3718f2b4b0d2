/*
 * Checks how the bytes of a UTF container become a node table, for well-formed input and for
 * damaged input. Several tests write a small tree to bytes, overwrite chosen little-endian fields
 * by offset, load the result into a buffer and compare the table's records with fixed
 * expectations. The offsets are worked out by hand from a 56-byte header followed by 44-byte
 * records, so a change of layout in the writer shifts them. A record's data points into the
 * buffer, which therefore has to outlive its use.
 */
#include "tests/support/test_paths.h"
#include "utf/utf_file.h"
#include "utf/utf_writer.h"

#include <gtest/gtest.h>

using namespace utfw;

namespace {

std::unique_ptr<UTFBuffer> FromBytes(const std::vector<uint8_t>& b) {
    return UTFBufferFromBytes(b.data(), b.size());
}

// Stores the low byte first, so 100 becomes 64 00 00 00 in hex. The range is not checked: at + 4
// must not pass the end of b.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// root -> A(folder: a1 leaf, a2 leaf), B(leaf), C(folder, empty)
Node SmallTree() {
    return Folder("\\",
                  {Folder("A", {TextLeaf("a1", "x"), Leaf("a2", {})}), Leaf("B", {1, 2, 3}), Folder("C")});
}

} // namespace

TEST(ReadUTFFile, RejectsMissingShortAndWrongSignatures) {
    testpaths::ScratchFolder folder;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"empty", {}, false},
        {"three", {'U', 'T', 'F'}, false},
        {"lower", {'u', 't', 'f', ' ', 0, 0}, false},
        {"nul", {'U', 'T', 'F', 0, 0, 0}, false},
        {"good", {'U', 'T', 'F', ' '}, true},
    };
    for (const Case& c : cases) {
        testpaths::WriteBytes(folder / c.name, c.bytes);
        auto buffer = ReadUTFFile(folder / c.name);
        EXPECT_EQ(buffer != nullptr, c.accepted) << c.name;
        if (buffer) {
            EXPECT_EQ(buffer->size(), c.bytes.size());
        }
    }
    EXPECT_EQ(ReadUTFFile(folder / "missing"), nullptr);
    EXPECT_EQ(BuildNodeTable(nullptr), nullptr);
}

TEST(BuildNodeTable, DepthFirstRecordsGiveEveryParentAndLink) {
    auto buffer = FromBytes(Write(SmallTree()));
    auto nodes = BuildNodeTable(buffer.get());
    ASSERT_EQ(nodes->size(), 6u);
    const UTFNodeTable& t = *nodes;
    const char* names[] = {"\\", "A", "a1", "a2", "B", "C"};
    // The root is its own parent, so 0 stands for the root itself and for the nodes directly
    // beneath it.
    const int parents[] = {0, 0, 1, 1, 0, 0};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_STREQ(t[i].name, names[i]);
        EXPECT_EQ(t[i].parent, parents[i]) << names[i];
    }
    // Links are record indexes and 0 means none, which is unambiguous because no link of a
    // well-formed tree leads to the root.
    EXPECT_EQ(t[0].child, 1);
    EXPECT_EQ(t[1].next, 4);
    EXPECT_EQ(t[4].next, 5);
    EXPECT_EQ(t[5].next, 0);
    EXPECT_EQ(t[5].child, 0); // folder without children
    EXPECT_EQ(t[2].isLeaf, 0x80u);
    EXPECT_EQ(t[1].isLeaf, 0u);
    // One letter and its terminating zero.
    EXPECT_EQ(t[2].size, 2u);
    EXPECT_STREQ(reinterpret_cast<const char*>(t[2].data), "x");
    // a leaf of size 0 has child -1 and data at its offset
    EXPECT_EQ(t[3].size, 0u);
    EXPECT_EQ(t[3].child, -1);
    EXPECT_NE(t[3].data, nullptr);
    EXPECT_EQ(t[4].size, 3u);
    EXPECT_EQ(t[4].data[2], 3);
}

TEST(BuildNodeTable, OutOfOrderRecordsFollowTheParentRule) {
    // Records reversed: each later sibling is processed before the one that names it, so it keeps the
    // parent that its previous sibling had at that moment.
    auto buffer = FromBytes(Write(SmallTree(), Order::Reversed));
    auto nodes = BuildNodeTable(buffer.get());
    ASSERT_EQ(nodes->size(), 6u);
    int a = -1, a2 = -1, b = -1;
    for (size_t i = 0; i < nodes->size(); ++i) {
        if (std::string((*nodes)[i].name) == "A") a = int(i);
        if (std::string((*nodes)[i].name) == "a2") a2 = int(i);
        if (std::string((*nodes)[i].name) == "B") b = int(i);
    }
    ASSERT_GE(a, 0);
    EXPECT_EQ((*nodes)[size_t(a)].parent, 0);
    EXPECT_EQ((*nodes)[size_t(a2)].parent, 0); // stale: copied from a1 before a1 got its parent
    EXPECT_EQ((*nodes)[size_t(b)].parent, 0);
}

TEST(BuildNodeTable, NodeBlockOf100BytesGivesTwoNodes) {
    std::vector<uint8_t> b = Write(SmallTree());
    // 100 / 44 gives two whole records and leaves 12 bytes over. 43 is one byte short of a first
    // record, which gives an empty table and not a null one.
    Put32(b, 12, 100);
    auto nodes = BuildNodeTable(FromBytes(b).get());
    EXPECT_EQ(nodes->size(), 2u);
    Put32(b, 12, 43);
    EXPECT_EQ(BuildNodeTable(FromBytes(b).get())->size(), 0u);
}

TEST(BuildNodeTable, RangesOutsideTheFileAreAbsentOrCut) {
    const std::vector<uint8_t> good = Write(SmallTree());
    // Field f of record r lies at 56 + 44 * r + f, so the name offset of record 2 is at 56 + 88 +
    // 4 = 148.
    const size_t nodeBlock = 56;
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        size_t expectedCount;
        int absentNode; // -1: none
    };
    // A block start of 0xFFFFFF00 plus the 264 bytes of six records wraps to 8 in 32 bits, so a
    // sum in that width would look as if it lay inside the file. With the huge block size the
    // count stays 6, as the strings and data behind the records are shorter than a seventh record.
    const Case cases[] = {
        {"node block past end", 8, 0xFFFFFF00u, 0, -1},
        {"node block size past end", 12, 0x7FFFFFFFu, 6, -1}, // only records inside the file
        {"name past end", nodeBlock + 44 * 2 + 4, 0x00FFFFFFu, 6, 2},
        {"data past end", nodeBlock + 44 * 4 + 16, 0x00FFFFFFu, 6, 4},
        {"data size past end", nodeBlock + 44 * 4 + 24, 0xFFFFFFF0u, 6, 4},
        {"string block past end", 24, 0xFFFFFFF0u, 6, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        Put32(b, c.at, c.value);
        auto buffer = FromBytes(b);
        auto nodes = BuildNodeTable(buffer.get());
        ASSERT_EQ(nodes->size(), c.expectedCount) << c.what;
        if (c.absentNode >= 0) {
            // An absent record keeps its place in the table, so the indexes of the others still
            // hold.
            const UTFNode& n = (*nodes)[size_t(c.absentNode)];
            EXPECT_TRUE(n.absent) << c.what;
            EXPECT_EQ(n.data, nullptr) << c.what;
            EXPECT_STREQ(n.name, "") << c.what;
        }
        for (const UTFNode& n : *nodes) {
            EXPECT_LT(size_t(n.next), nodes->size()) << c.what;
            // The child of a leaf is left out because an empty leaf has -1, which becomes a huge
            // number as size_t.
            if (!n.isLeaf) {
                EXPECT_LT(size_t(n.child), nodes->size()) << c.what;
            }
            if (n.data) {
                EXPECT_LE(n.data + n.size, buffer->data() + buffer->size()) << c.what;
            }
        }
    }
}

TEST(BuildNodeTable, LinksOutsideTheTableReadAsNone) {
    std::vector<uint8_t> b = Write(SmallTree());
    Put32(b, 56 + 44 * 1 + 0, 44 * 1000); // A's next sibling far away
    Put32(b, 56 + 44 * 5 + 16, 44 * 77);  // C's first child far away
    // The buffer ends with this statement, so the lines below read link indexes and no data.
    auto nodes = BuildNodeTable(FromBytes(b).get());
    EXPECT_EQ((*nodes)[1].next, 0);
    EXPECT_EQ((*nodes)[5].child, 0);
}

TEST(BuildNodeTable, NamesWithoutAnEndInsideTheStringBlockAreAbsent) {
    Node root = Folder("\\", {Leaf("tail", {1, 2}), Leaf("kept", {})});
    std::vector<uint8_t> b = Write(root);
    const uint32_t strings = U32(b, 24), stringsSize = U32(b, 28);
    // the first leaf's name at the last byte of the file, a letter (in the data block, past the strings)
    Put32(b, 56 + 44 + 4, uint32_t(b.size() - 1 - strings));
    b.back() = 'Z';
    // the second's at the string block's last byte, made a letter: its end would lie past the block
    Put32(b, 56 + 2 * 44 + 4, stringsSize - 1);
    // The names take 1 + 2 + 5 + 5 = 13 bytes and the block's size is a multiple of 4, so this
    // byte is padding and no stored name changes.
    b[strings + stringsSize - 1] = 'Y';
    auto buffer = FromBytes(b);
    UTFTableReport report;
    auto nodes = BuildNodeTable(buffer.get(), &report);
    EXPECT_TRUE((*nodes)[1].absent);
    EXPECT_TRUE((*nodes)[2].absent);
    EXPECT_STREQ((*nodes)[2].name, "");
    EXPECT_EQ(report.absentNodes, 2u);
    EXPECT_FALSE((*nodes)[0].absent);
}
