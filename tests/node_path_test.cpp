#include "tests/support/test_paths.h"
#include "utf/find_many.h"
#include "utf/node_order.h"
#include "utf/node_path.h"
#include "utf/utf_writer.h"

#include <gtest/gtest.h>

using namespace utfw;

namespace {

struct Loaded {
    std::unique_ptr<UTFBuffer> buffer;
    std::unique_ptr<UTFNodeTable> nodes;
    int32_t Index(const char* name) const {
        for (size_t i = 0; i < nodes->size(); ++i)
            if (std::string((*nodes)[i].name) == name) return int32_t(i);
        return -2;
    }
    int32_t Find(const char* path, int32_t start = 1, unsigned flags = kFindDefault) const {
        return FindNodeFrom(nodes.get(), path, start, flags);
    }
};

Loaded Load(const Node& root) {
    std::vector<uint8_t> bytes = Write(root);
    Loaded l;
    l.buffer = UTFBufferFromBytes(bytes.data(), bytes.size());
    l.nodes = BuildNodeTable(l.buffer.get());
    return l;
}

Node ModelTree() {
    return Folder("\\", {Folder("VMeshLibrary", {Folder("ship.lod0.vms", {Leaf("VMeshData", {1})})}),
                         Folder("Cmpnd", {Folder("Root", {TextLeaf("File name", "ship.3db")})})});
}

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

} // namespace

TEST(FindNode, PathsMatchByContainmentAtAnyDepth) {
    Loaded l = Load(ModelTree());
    const int32_t fileName = l.Index("File name");
    struct Case {
        const char* path;
        int32_t expected;
    };
    const Case cases[] = {
        {"Cmpnd\nRoot\nFile name", fileName},
        {"Cmpnd\nFile name", fileName}, // the intermediate level is skipped
        {"cmpnd\nRoot", -1},            // case matters
        {"mpnd", l.Index("Cmpnd")},
        {"lod0", l.Index("ship.lod0.vms")},
        {"", 1},                     // empty path: the start node
        {"Cmpnd\nRoot\n", fileName}, // ends in a line feed: the folder's first child
        {"VMeshLibrary\nMissing", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(l.Find(c.path), c.expected) << c.path;
}

TEST(FindNode, DescendantsOfAnEarlierFolderAreSearchedFirst) {
    Loaded l = Load(Folder("\\", {Folder("A", {Folder("deep", {Leaf("xkey", {})})}), Leaf("key", {})}));
    EXPECT_EQ(l.Find("key"), l.Index("xkey"));
}

TEST(FindNode, SiblingsContainingTheSameComponentEachConsumeOne) {
    // F-leaf then F-folder with a child; the path "F\nchild" returns the folder itself.
    Loaded l = Load(Folder("\\", {Leaf("F1", {}), Folder("F2", {Leaf("child", {})})}));
    EXPECT_EQ(l.Find("F\nchild"), l.Index("F2"));
}

TEST(FindNode, APathCanRunOutOnTheComponentAChainBeganWith) {
    // "A" matches the folder, its first child takes the empty component and hands "Z" on; its sibling is
    // still compared with the empty component, matches, and the path has run out there: no "Z" needed.
    Loaded l = Load(Folder("\\", {Folder("A", {Leaf("p", {}), Leaf("q", {})}), Leaf("Z", {})}));
    ASSERT_TRUE(InWalkOrder(*l.nodes));
    EXPECT_EQ(l.Find("A\n\nZ", 0), l.Index("q"));
}

TEST(FindNode, AFolderWithoutChildrenEndsItsChain) {
    Loaded l = Load(Folder("\\", {Folder("empty"), Leaf("target", {})}));
    EXPECT_EQ(l.Find("target"), -1);
}

TEST(FindNode, PassingOverEmptyFoldersSearchesOnInTheSameOrder) {
    // An empty "Level0" in one part folder before the real one of another, and an empty one before a sibling.
    Loaded l = Load(
        Folder("\\", {Folder("a.3db", {Folder("MultiLevel", {Folder("Level0")})}),
                      Folder("MultiLevel", {Folder("Level0"), Folder("Level0x", {Leaf("VMeshRef", {1})})})}));
    const int32_t emptyFirst = 3, emptySecond = 5;
    EXPECT_EQ(l.Find("Level0", 0), emptyFirst);
    EXPECT_EQ(l.Find("Level0", 0, kFindPassOverEmptyFolders), l.Index("Level0x"));
    EXPECT_EQ(l.Find("Level0", emptySecond, kFindPassOverEmptyFolders), l.Index("Level0x"));
    EXPECT_EQ(l.Find("Level0\nVMeshRef", 0, kFindPassOverEmptyFolders), l.Index("VMeshRef"));
    EXPECT_EQ(l.Find("VMeshRef", emptySecond), -1); // without the flag the empty folder ends its chain
}

TEST(FindNode, NullTableLeavesTheIndexAndBadStartsFindNothing) {
    int32_t index = 5;
    FindNode(nullptr, "x", index);
    EXPECT_EQ(index, 5);
    Loaded l = Load(ModelTree());
    EXPECT_EQ(l.Find("Cmpnd", 1000), -1);
    EXPECT_EQ(l.Find("Cmpnd", -3), -1);
}

TEST(FindNode, LongComponentsCompareTheirFirst255Characters) {
    std::string name(255, 'n');
    // Names hold at most 255 characters: a longer one is absent and matches nothing.
    Loaded l = Load(Folder("\\", {Leaf(name, {}), Leaf(name + "tail", {})}));
    EXPECT_EQ(l.Find((name + "different").c_str()), 1);
    EXPECT_EQ(l.Find((std::string(254, 'n') + "x").c_str()), -1);
    EXPECT_TRUE((*l.nodes)[2].absent);
    EXPECT_EQ(l.Find("tail"), -1);
}

TEST(FindNode, FirstComponentAnyCaseOnlyWhenAsked) {
    Loaded l = Load(Folder("\\", {Folder("MATERIAL LIBRARY", {Folder("Hull", {Leaf("Dc", {})})})}));
    EXPECT_EQ(l.Find("aterial library"), -1);
    EXPECT_EQ(l.Find("aterial library", 1, kFindFirstComponentAnyCase), 1);
    EXPECT_EQ(l.Find("aterial library\nHull", 1, kFindFirstComponentAnyCase), 2);
    EXPECT_EQ(l.Find("aterial library\nhull", 1, kFindFirstComponentAnyCase), -1); // later ones keep case
}

TEST(FindNode, CyclicChainsEnd) {
    std::vector<uint8_t> bytes =
        Write(Folder("\\", {Folder("A", {Leaf("a", {})}), Folder("B", {Leaf("b", {})})}));
    // B's next sibling back to A, and b's... B's child pointing at the root: loops both ways
    Put32(bytes, 56 + 44 * 3 + 0, 44 * 1);
    Put32(bytes, 56 + 44 * 4 + 0, 44 * 3);
    auto buffer = UTFBufferFromBytes(bytes.data(), bytes.size());
    auto nodes = BuildNodeTable(buffer.get());
    EXPECT_EQ(FindNodeFrom(nodes.get(), "missing", 1), -1);
    EXPECT_EQ(FindNodeFrom(nodes.get(), "missing", 0), -1);
}

TEST(NameHash, CheckValuesOfTheGamesTable) {
    EXPECT_EQ(NameHashTableEntry(1), 0x09073096u);
    EXPECT_EQ(NameHashTableEntry(2), 0x120E612Cu);
    EXPECT_EQ(NameHashTableEntry(128), 0xEDB88320u);
    EXPECT_EQ(NameHashTableEntry(255), 0x0702EF8Du);
    EXPECT_EQ(NameHash(""), 0u);
    EXPECT_EQ(NameHash("abc"), 0xEBB055C2u);
    EXPECT_EQ(NameHash("ABC"), 0xEBB055C2u);
    EXPECT_EQ(NameHash("Root"), NameHash("root"));
    // identifiers of the game's files
    EXPECT_EQ(NameHash("data.ships.liberty.li_elite.li_elite.lod0-112.vms"), 0xE188C9BBu);
    EXPECT_EQ(NameHash("Root"), 0x12688F2Du);
    EXPECT_EQ(NameHash("metal03"), 0x1B4B96E1u);
}

namespace {

// FindEach must give FindNodeFrom's answer for every component and start.
void ExpectFindEachAgrees(const UTFNodeTable* nodes, const std::vector<std::string>& components,
                          const std::string& what) {
    for (int32_t start : {0, 1, 2}) {
        const std::vector<int32_t> many = FindEach(nodes, components, start);
        ASSERT_EQ(many.size(), components.size());
        for (size_t i = 0; i < components.size(); ++i)
            EXPECT_EQ(many[i], FindNodeFrom(nodes, components[i].c_str(), start))
                << what << ": \"" << components[i] << "\" from " << start;
    }
}

// Every name, pieces of names (overlapping ones, prefixes and suffixes of each other), and a few that
// occur nowhere or span lines.
std::vector<std::string> ComponentsOf(const UTFNodeTable& nodes) {
    std::vector<std::string> components = {
        "", "zzz-none", "a", "lod", "Cmpnd\nRoot", std::string(300, 'n'), "A\n\nZ\n", "A\n\nZ"};
    for (const UTFNode& n : nodes) {
        const std::string name = n.name;
        components.push_back(name);
        if (name.size() > 3) {
            components.push_back(name.substr(1));
            components.push_back(name.substr(0, name.size() - 2));
            components.push_back(name.substr(name.size() / 2, 3));
        }
    }
    return components;
}

// Trees for the searches: empty folders that end chains (and pass-over candidates), names that contain
// one another, depth, and one name in two cases.
struct SearchTree {
    const char* what;
    Node root;
};
std::vector<SearchTree> SearchTrees() {
    return {
        {"model", ModelTree()},
        {"empty folders", Folder("\\", {Folder("A", {Folder("empty"), Leaf("after", {})}), Folder("lone"),
                                        Folder("B", {Leaf("b", {}), Folder("Level0"), Leaf("Level0x", {})}),
                                        Leaf("later", {})})},
        {"overlapping names", Folder("\\", {Leaf("abcd", {}), Folder("bc", {Leaf("abc", {}), Leaf("cd", {})}),
                                            Leaf("bcd", {}), Leaf("d", {})})},
        {"deep",
         Folder("\\", {Folder("x", {Folder("y", {Folder("z", {Leaf("leaf", {})})})}), Leaf("y", {})})},
        {"a path that runs out in a subtree without its last component",
         Folder("\\", {Folder("A", {Leaf("p", {}), Leaf("q", {})}), Leaf("Z", {})})},
        {"letters in both cases",
         Folder("\\", {Folder("Material Library", {Leaf("MAT_a9", {})}), Leaf("material library", {})})},
    };
}

} // namespace

TEST(FindEach, GivesFindNodesAnswerForEveryComponent) {
    for (const SearchTree& c : SearchTrees()) {
        Loaded l = Load(c.root);
        ExpectFindEachAgrees(l.nodes.get(), ComponentsOf(*l.nodes), c.what);
    }
    // A chain that loops back: the walk gives way to FindNode's own.
    std::vector<uint8_t> bytes =
        Write(Folder("\\", {Folder("A", {Leaf("a", {})}), Folder("B", {Leaf("b", {})})}));
    Put32(bytes, 56 + 44 * 3 + 0, 44 * 1);
    auto buffer = UTFBufferFromBytes(bytes.data(), bytes.size());
    auto nodes = BuildNodeTable(buffer.get());
    ExpectFindEachAgrees(nodes.get(), ComponentsOf(*nodes), "loop");
    EXPECT_EQ(FindEach(nullptr, {"x"}, 4), std::vector<int32_t>{4});
}

TEST(FindEach, AgreesWithFindNodeOnTheGamesFiles) {
    SKIP_WITHOUT_REALDATA();
    for (const std::string& path : testpaths::AllRealContainers()) {
        auto buffer = ReadUTFFile(path);
        ASSERT_NE(buffer, nullptr) << path;
        auto nodes = BuildNodeTable(buffer.get());
        ExpectFindEachAgrees(nodes.get(), ComponentsOf(*nodes), path);
    }
}

namespace {

// The table as it would be without its walk order, so that every search walks the links.
UTFNodeTable Unmarked(const UTFNodeTable& nodes) {
    UTFNodeTable copy = nodes;
    for (UTFNode& n : copy) {
        n.following = 0;
        n.after = 0;
    }
    return copy;
}

// Searches over a table in walk order give the answers of the walk itself, for every flag and start.
void ExpectRunsAgreeWithWalks(const UTFNodeTable& nodes, const std::vector<int32_t>& starts,
                              const std::string& what) {
    ASSERT_TRUE(InWalkOrder(nodes)) << what;
    const UTFNodeTable walked = Unmarked(nodes);
    ASSERT_FALSE(InWalkOrder(walked));
    const std::vector<std::string> components = ComponentsOf(nodes);
    for (int32_t start : starts) {
        for (unsigned flags : {unsigned(kFindDefault), unsigned(kFindFirstComponentAnyCase),
                               unsigned(kFindPassOverEmptyFolders)})
            for (const std::string& c : components)
                ASSERT_EQ(FindNodeFrom(&nodes, c.c_str(), start, flags),
                          FindNodeFrom(&walked, c.c_str(), start, flags))
                    << what << ": \"" << c << "\" from " << start << ", flags " << flags;
        bool limited = true, walkLimited = true;
        EXPECT_EQ(FindEach(&nodes, components, start, &limited),
                  FindEach(&walked, components, start, &walkLimited))
            << what << " from " << start;
        EXPECT_EQ(limited, walkLimited) << what << " from " << start;
        // A few at a time, in one run: each as the walk finds it.
        for (size_t k = 0; k + 3 <= components.size(); k += 3) {
            const FewComponents few{components[k].c_str(), components[k + 1].c_str(),
                                    components[k + 2].c_str()};
            int32_t found[3];
            FindEachOf(&nodes, few, 3, start, found);
            for (size_t i = 0; i < 3; ++i)
                ASSERT_EQ(found[i], FindNodeFrom(&walked, components[k + i].c_str(), start))
                    << what << ": \"" << components[k + i] << "\" among three from " << start;
        }
    }
}

std::vector<int32_t> EveryStart(const UTFNodeTable& nodes) {
    std::vector<int32_t> starts;
    for (int32_t i = 0; i < int32_t(nodes.size()); ++i)
        starts.push_back(i);
    return starts;
}

} // namespace

TEST(WalkOrder, TablesInEitherRecordOrderRunAsTheWalkWould) {
    for (const SearchTree& c : SearchTrees())
        for (Order order : {Order::DepthFirst, Order::Reversed}) {
            const std::vector<uint8_t> bytes = Write(c.root, order);
            auto buffer = UTFBufferFromBytes(bytes.data(), bytes.size());
            auto nodes = BuildNodeTable(buffer.get());
            // Reversed records can leave a sibling naming another parent (the parent rule), which ends the
            // walk's chain there; the walk then leaves nodes out and the table is walked.
            if (order == Order::Reversed && !InWalkOrder(*nodes)) continue;
            ExpectRunsAgreeWithWalks(*nodes, EveryStart(*nodes),
                                     std::string(c.what) + (order == Order::Reversed ? ", reversed" : ""));
        }
}

TEST(WalkOrder, TablesTheWalkCannotOrderAreWalked) {
    // A sibling link back to an earlier folder, a folder that holds itself, and a node no walk reaches.
    std::vector<uint8_t> loop =
        Write(Folder("\\", {Folder("A", {Leaf("a", {})}), Folder("B", {Leaf("b", {})})}));
    Put32(loop, 56 + 44 * 3 + 0, 44 * 1);
    std::vector<uint8_t> itself = Write(Folder("\\", {Folder("A", {Leaf("a", {})})}));
    Put32(itself, 56 + 44 * 1 + 16, 44 * 1);
    std::vector<uint8_t> unreached = Write(Folder("\\", {Leaf("a", {}), Leaf("b", {})}));
    Put32(unreached, 56 + 44 * 1 + 0, 0); // "a" no longer leads to "b"
    for (const auto* bytes : {&loop, &itself, &unreached}) {
        auto buffer = UTFBufferFromBytes(bytes->data(), bytes->size());
        auto nodes = BuildNodeTable(buffer.get());
        EXPECT_FALSE(InWalkOrder(*nodes));
    }
    UTFNodeTable none;
    MarkWalkOrder(none);
    EXPECT_FALSE(InWalkOrder(none));
}

TEST(WalkOrder, TheGamesFilesRunAsTheWalkWould) {
    SKIP_WITHOUT_REALDATA();
    int marked = 0;
    for (const std::string& path : testpaths::AllRealContainers()) {
        auto buffer = ReadUTFFile(path);
        ASSERT_NE(buffer, nullptr) << path;
        auto nodes = BuildNodeTable(buffer.get());
        if (!InWalkOrder(*nodes)) continue;
        ++marked;
        std::vector<int32_t> starts = {0, 1, 2};
        for (int32_t i = 3; i < int32_t(nodes->size()); i += 37)
            starts.push_back(i);
        ExpectRunsAgreeWithWalks(*nodes, starts, path);
    }
    EXPECT_GT(marked, 0);
}
