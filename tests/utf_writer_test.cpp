/*
 * Checks that trees survive being written and read back, and that the written bytes keep a fixed
 * layout. Each round trip goes from a tree through Write to bytes, then through a buffer and a
 * node table to a second tree, which Difference compares with the first. ExpectGameLayout looks at
 * the raw bytes without the reader, so an error shared by reader and writer can still show.
 * Further tests cover equal leaf data and links that loop or lead nowhere.
 */
#include "tests/support/test_paths.h"
#include "utf/utf_file.h"
#include "utf/utf_writer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace utfw;

namespace {

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The tree a written file reads back as.
std::unique_ptr<Node> ReadBack(const std::vector<uint8_t>& bytes, size_t* records = nullptr) {
    // Null when the bytes are not accepted as a container. The buffer and the table end with this
    // function, so callers get the tree and the record count but no pointers into either.
    auto buffer = UTFBufferFromBytes(bytes.data(), bytes.size());
    if (!buffer) return nullptr;
    UTFTableReport report;
    auto nodes = BuildNodeTable(buffer.get(), &report);
    // This does not stop the function: a damaged table fails the test, yet its tree is still
    // returned for the comparisons that follow.
    EXPECT_FALSE(report.damaged());
    // Counts the table's records, whether or not a link reaches them, so a caller can notice
    // records that the tree lacks.
    if (records) *records = nodes->size();
    return TreeFromTable(*nodes);
}

size_t CountNodes(const Node& node) {
    size_t n = 1;
    for (const Node& c : node.children)
        n += CountNodes(c);
    return n;
}

// Where the trees first differ ("" when alike), as a path of names.
std::string Difference(const Node& a, const Node& b, const std::string& path = "") {
    // The root's own name is a backslash, so a difference in the data of a1 under A reads "\\\A\a1
    // (data)".
    const std::string here = path + "\\" + a.name;
    if (a.name != b.name) return here + " (name " + b.name + ")";
    if (a.leaf != b.leaf) return here + " (leaf or folder)";
    if (a.data != b.data) return here + " (data)";
    // Equal counts make the index below valid in both trees. Children are compared by position, so
    // a changed order counts as a difference.
    if (a.children.size() != b.children.size()) return here + " (children)";
    for (size_t i = 0; i < a.children.size(); ++i) {
        std::string d = Difference(a.children[i], b.children[i], here);
        if (!d.empty()) return d;
    }
    return "";
}

// What every written file holds whatever its tree: the header's fixed fields, names once each, leaves'
// data 4-aligned with zero padding and their sizes.
void ExpectGameLayout(const std::vector<uint8_t>& b, const std::string& what) {
    // The fixed offsets below are read without a range check. A failed ASSERT leaves this function
    // but not the test that called it.
    ASSERT_GE(b.size(), size_t(kUTFHeaderSize)) << what;
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "UTF ") << what;
    EXPECT_EQ(U32(b, 4), 0x101u) << what;
    EXPECT_EQ(U32(b, 8), 56u) << what;
    EXPECT_EQ(U32(b, 16), 0u) << what;
    EXPECT_EQ(U32(b, 20), 44u) << what;
    for (size_t at = 40; at < 56; ++at)
        EXPECT_EQ(b[at], 0) << what << ": header byte " << at;
    // Six records, for example, take 264 bytes, which puts the strings at 56 + 264 = 320. The used
    // size counts the names with their terminators, the full size also the padding behind them.
    const uint32_t records = U32(b, 12) / 44, strings = U32(b, 24), stringSize = U32(b, 28),
                   used = U32(b, 32), data = U32(b, 36);
    EXPECT_EQ(strings, 56 + 44 * records) << what;
    EXPECT_LE(used, stringSize) << what;
    EXPECT_EQ(stringSize % 4, 0u) << what;
    EXPECT_EQ(data, strings + stringSize) << what;
    ASSERT_LE(size_t(data), b.size()) << what;
    // The string block: an empty name first, then names that differ from each other.
    std::set<std::string> names;
    // Each round takes one name up to its zero byte and goes on behind that byte. The bound is the
    // used size, because padding zeros would otherwise count as further empty names.
    for (size_t at = strings; at < strings + used;) {
        size_t end = at;
        while (end < strings + used && b[end])
            ++end;
        const std::string name(b.begin() + long(at), b.begin() + long(end));
        EXPECT_TRUE(names.insert(name).second) << what << ": name stored twice: " << name;
        if (at == strings) {
            EXPECT_EQ(name, "") << what;
        }
        at = end + 1;
    }
    for (size_t at = strings + used; at < data; ++at)
        EXPECT_EQ(b[at], 0) << what;
    for (uint32_t r = 0; r < records; ++r) {
        const size_t at = 56 + 44 * size_t(r);
        // 0x80 marks a leaf and 0x10 a folder; no other bits may be set beside them.
        const uint32_t flags = U32(b, at + 8);
        EXPECT_TRUE(flags == 0x80 || flags == 0x10) << what << ": record " << r;
        EXPECT_EQ(U32(b, at + 12), 0u) << what;
        for (size_t stamp = 32; stamp < 44; ++stamp)
            EXPECT_EQ(b[at + stamp], 0) << what << ": record " << r;
        EXPECT_LT(U32(b, at + 4), used) << what;
        // In a folder's record the field at 16 is a link to the first child, so the data checks
        // below would misread it.
        if (flags != 0x80) continue;
        const uint32_t offset = U32(b, at + 16), size = U32(b, at + 24), allocated = U32(b, at + 20);
        EXPECT_EQ(offset % 4, 0u) << what << ": record " << r;
        // Rounds up to a multiple of 4: a size of 5 gives 8 / 4 * 4 = 8, and a size of 0 stays 0.
        EXPECT_EQ(allocated, (size + 3) / 4 * 4) << what << ": record " << r;
        EXPECT_EQ(U32(b, at + 28), size) << what << ": record " << r;
        // Must hold before the padding is read. The sum is made in size_t, as the three 32-bit
        // values could wrap.
        ASSERT_LE(size_t(data) + offset + allocated, b.size()) << what;
        for (uint32_t k = size; k < allocated; ++k)
            EXPECT_EQ(b[data + offset + k], 0) << what << ": padding of record " << r;
    }
}

} // namespace

TEST(WriteUTF, EveryRealContainerReadsBackAsTheSameTree) {
    SKIP_WITHOUT_REALDATA();
    const std::vector<std::string> files = testpaths::AllRealContainers();
    ASSERT_FALSE(files.empty());
    for (const std::string& path : files) {
        auto buffer = ReadUTFFile(path);
        ASSERT_NE(buffer, nullptr) << path;
        auto nodes = BuildNodeTable(buffer.get());
        auto tree = TreeFromTable(*nodes);
        ASSERT_NE(tree, nullptr) << path;
        // Every named record is in the tree; the unnamed ones are free records no link reaches (one
        // exporter's files keep a chain of them).
        size_t named = 0;
        for (const UTFNode& n : *nodes)
            named += n.nameLength > 0;
        EXPECT_EQ(CountNodes(*tree), named) << path << ": named records the links do not reach";

        const std::vector<uint8_t> written = Write(*tree);
        ExpectGameLayout(written, path);
        size_t records = 0;
        auto again = ReadBack(written, &records);
        ASSERT_NE(again, nullptr) << path;
        // Equal to the named count and not to the size of the source table, because unnamed
        // records are not carried over.
        EXPECT_EQ(records, named) << path;
        EXPECT_EQ(Difference(*tree, *again), "") << path;
        // Writing the tree that was read back must give the same bytes, so nothing the writer uses
        // is lost on the way.
        EXPECT_EQ(Write(*again), written) << path;
        // The game stores each distinct name once too: the string blocks hold the same names.
        std::set<std::string> original, ours;
        for (const UTFNode& n : *nodes)
            if (n.nameLength > 0) original.insert(n.name);
        auto writtenBuffer = UTFBufferFromBytes(written.data(), written.size());
        auto table = BuildNodeTable(writtenBuffer.get());
        // Unnamed records are not skipped here: a written file has none, and an empty name would
        // make the sets differ.
        for (const UTFNode& n : *table)
            ours.insert(n.name);
        EXPECT_EQ(original, ours) << path;
    }
}

TEST(WriteUTF, TreesReadBackAsWrittenInBothOrders) {
    std::string longName(kMaxNameLength, 'n');
    // A name cut short by even one byte would lose the Z and differ.
    longName.back() = 'Z';
    // Names with bytes above 0x7F (Latin-1 and UTF-8 alike) are kept byte for byte.
    const std::string latin1 = "Sch\xF6n\xE9", utf8 = "\xC3\xA9t\xC3\xA9";
    const std::vector<uint8_t> same = {1, 2, 3, 4, 5};
    struct Case {
        const char* what;
        Node root;
    };
    const Case cases[] = {
        {"root alone", Folder("\\")},
        {"empty root name", Folder("", {Leaf("a", {7})})},
        {"empty folders",
         Folder("\\", {Folder("e1"), Folder("f", {Folder("e2"), Folder("e3", {Folder("e4")})})})},
        {"data of every size mod 4",
         Folder("\\", {Leaf("0", {}), Leaf("1", {1}), Leaf("2", {1, 2}), Leaf("3", {1, 2, 3}),
                       Leaf("4", {1, 2, 3, 4}), Leaf("5", {1, 2, 3, 4, 5})})},
        {"two leaves with the same bytes", Folder("\\", {Leaf("a", same), Folder("f", {Leaf("b", same)})})},
        {"names repeated in folders",
         Folder("\\", {Folder("Level0", {Leaf("VMeshRef", {1})}), Folder("Level1", {Leaf("VMeshRef", {2})}),
                       Folder("Level0", {Leaf("Level0", {3})})})},
        {"long and non-ASCII names",
         Folder("\\", {Leaf(longName, {1}), Folder(latin1, {Leaf(utf8, {2, 3})}), Leaf("\x7F\x80\xFF", {})})},
        {"deep",
         Folder("\\", {Folder("1", {Folder("2", {Folder("3", {Folder("4", {TextLeaf("t", "x")})})})})})},
    };
    for (const Case& c : cases) {
        for (Order order : {Order::DepthFirst, Order::Reversed}) {
            const std::string what =
                std::string(c.what) + (order == Order::Reversed ? ", reversed" : ", depth-first");
            const std::vector<uint8_t> bytes = Write(c.root, order);
            ExpectGameLayout(bytes, what);
            // Equal trees must give equal bytes, which would fail if padding or spare fields were
            // left unset.
            EXPECT_EQ(Write(c.root, order), bytes) << what;
            if (order == Order::Reversed) continue; // the parent rule does not hold for every tree
            auto back = ReadBack(bytes);
            ASSERT_NE(back, nullptr) << what;
            Node expected = c.root;
            // An empty root name comes back as a backslash, so the expected tree is changed to
            // match.
            if (expected.name.empty()) expected.name = "\\";
            EXPECT_EQ(Difference(expected, *back), "") << what;
        }
    }
}

TEST(WriteUTF, LeavesWithTheSameBytesKeepACopyEachAsTheGameWritesThem) {
    const std::vector<uint8_t> same = {9, 8, 7, 6, 5, 4};
    const std::vector<uint8_t> b = Write(Folder("\\", {Leaf("a", same), Leaf("b", same), Leaf("c", {})}));
    auto buffer = UTFBufferFromBytes(b.data(), b.size());
    auto nodes = BuildNodeTable(buffer.get());
    ASSERT_EQ(nodes->size(), 4u);
    EXPECT_NE((*nodes)[1].data, (*nodes)[2].data);
    EXPECT_EQ(std::vector<uint8_t>((*nodes)[2].data, (*nodes)[2].data + (*nodes)[2].size), same);
    // Six bytes are padded to 8, so two copies take 16 and the empty leaf adds nothing. One shared
    // copy would end the file after 8.
    EXPECT_EQ(b.size(), U32(b, 36) + 2 * 8u);
}

TEST(TreeFromTable, DamagedLinksGiveEachRecordOnce) {
    // root -> A(a1, a2), B
    std::vector<uint8_t> b =
        Write(Folder("\\", {Folder("A", {Leaf("a1", {1}), Leaf("a2", {2})}), Leaf("B", {3})}));
    auto put = [&b](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    // Records are root 0, A 1, a1 2, a2 3 and B 4; a link is stored as 44 times the record index.
    put(56 + 44 * 3 + 0, 44 * 2);   // a2's next: a1, a loop
    put(56 + 44 * 4 + 4, 0xFFFFFF); // B's name outside the file: absent
    auto buffer = UTFBufferFromBytes(b.data(), b.size());
    auto nodes = BuildNodeTable(buffer.get());
    auto tree = TreeFromTable(*nodes);
    ASSERT_NE(tree, nullptr);
    // B is gone because its record is absent, and the loop ends after a2 because a1 has been taken
    // already.
    ASSERT_EQ(tree->children.size(), 1u);
    EXPECT_EQ(tree->children[0].name, "A");
    ASSERT_EQ(tree->children[0].children.size(), 2u);
    EXPECT_EQ(tree->children[0].children[1].name, "a2");
    // The second argument is the record to start from; one past the last record gives null, as
    // does an absent record.
    EXPECT_EQ(TreeFromTable(*nodes, int32_t(nodes->size())), nullptr);
    EXPECT_EQ(TreeFromTable(*nodes, 4), nullptr); // absent
}
