#include "utf/node_path.h"

#include "fw/paths.h"
#include "fw/work_counter.h"
#include "utf/node_order.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kMaxComponent = 255;

// True when the node's name contains the first `length` characters of `component` (whose NameLetters are
// `letters`); with `anyCase` without regard to ASCII case.
bool Contains(const UTFNode& node, const char* component, size_t length, uint32_t letters, bool anyCase) {
    if (!anyCase) return NameHolds(node, component, length, letters);
    if (length == 0) return true;
    if (!MayContain(node.nameLetters, letters)) return false;
    const size_t size = node.nameLength || !node.name[0] ? node.nameLength : std::strlen(node.name);
    if (size < length) return false;
    const char first = fw::LowerAscii(component[0]);
    for (size_t at = 0; at + length <= size; ++at) {
        if (fw::LowerAscii(node.name[at]) != first) continue;
        size_t k = 1;
        while (k < length && fw::LowerAscii(node.name[at + k]) == fw::LowerAscii(component[k]))
            ++k;
        if (k == length) return true;
    }
    return false;
}

struct Search {
    const UTFNodeTable& nodes;
    unsigned flags;
    const char* fullPath;
    long long budget; // nodes that may still be visited
    // Set for the second walk of a search that the first, short one did not finish: bit 8 * c + p of entry
    // n marks node n as visited by a chain that compares path component c and hands component p on to
    // children. What a chain does from a node depends on nothing else (the node's parent is the chain's),
    // so a chain that reaches a marked state again ends there without changing the result: the walk from
    // that state is done or under way further up. Links that loop or share subtrees then cost nothing.
    std::vector<uint64_t>* seen = nullptr;
    bool exhausted = false;
    bool ordered = false;     // the table is in walk order (see utf/node_order.h)
    // The NameLetters of the path's first components.
    static constexpr int kKeptLetters = 8;
    uint32_t componentLetters[kKeptLetters] = {};

    void KeepLetters() {
        const char* p = fullPath;
        for (int c = 0;; ++c) {
            const char* feed = std::strchr(p, '\n');
            const size_t length = feed ? size_t(feed - p) : std::strlen(p);
            const uint32_t letters = NameLetters(p, std::min(length, kMaxComponent));
            if (c < kKeptLetters) componentLetters[c] = letters;
            if (!feed) break;
            p = feed + 1;
        }
    }

    bool Valid(int32_t i) const { return i >= 0 && size_t(i) < nodes.size(); }

    // One chain of the search; `path` is the path still to match, its component number `comp`.
    int32_t Chain(const char* path, int comp, int32_t start, int depth) {
        if (!Valid(start) || depth > kMaxFindDepth) return -1;
        const char* feed = std::strchr(path, '\n');
        size_t length = feed ? size_t(feed - path) : std::strlen(path);
        if (length > kMaxComponent) length = kMaxComponent;
        const char* component = path;
        const uint32_t letters =
            comp < kKeptLetters ? componentLetters[comp] : NameLetters(component, length);
        const bool anyCase = (flags & kFindFirstComponentAnyCase) && path == fullPath;

        const int32_t chainParent = nodes[size_t(start)].parent;
        int32_t n = start;
        int handed = comp; // component handed on to children
        for (;;) {
            fw::CountWork(fw::Work::NodesVisited);
            if (--budget < 0) {
                exhausted = true;
                return -1;
            }
            if (seen && comp < 8 && handed < 8) {
                const uint64_t bit = uint64_t(1) << (8 * comp + handed);
                uint64_t& marks = (*seen)[size_t(n)];
                if (marks & bit) return -1;
                marks |= bit;
            }
            const UTFNode& node = nodes[size_t(n)];
            const bool emptyFolder = !node.isLeaf && !node.absent && node.child == 0;
            if (emptyFolder && (flags & kFindPassOverEmptyFolders)) {
                // neither a match nor the end of the chain
            } else if (!node.absent && Contains(node, component, length, letters, anyCase)) {
                const char* rest = std::strchr(path, '\n');
                if (!rest) return n;
                path = rest + 1;
                ++handed;
            }
            if (!node.isLeaf && !node.absent && !(emptyFolder && (flags & kFindPassOverEmptyFolders))) {
                if (node.child == 0) return -1;
                // In a table in walk order the subtree's letters tell whether the component handed on can
                // be found below: the first match there is of that component; a walk that finds nothing
                // changes nothing. (Which component the path's end is matched against is not known: a
                // chain compares every node with the component it began with, so the path can run out on
                // any of them.)
                if (!ordered || handed >= kKeptLetters ||
                    MayContain(node.subtreeLetters, componentLetters[handed])) {
                    int32_t found = Chain(path, handed, node.child, depth + 1);
                    if (found >= 0) return found;
                }
            }
            const int32_t s = node.next;
            if (s == 0 || !Valid(s) || s == chainParent || nodes[size_t(s)].parent != chainParent) return -1;
            n = s;
        }
    }
};

// The game's name-hash table (entry[0]), and its step for a byte one, two and three places further back
// (entry[1..3]), so that four bytes are taken a step: the step is linear in the state and the byte, so the
// four bytes' parts add up (XOR).
struct HashTables {
    uint32_t entry[4][256];
    constexpr HashTables() : entry() {
        for (int i = 0; i < 256; ++i) {
            int32_t v = i;
            for (int k = 0; k < 8; ++k) {
                // arithmetic shift: the top bit is copied into itself
                const int32_t shifted = int32_t(uint32_t(v) >> 1) | (v & int32_t(0x80000000u));
                v = (v & 1) ? int32_t(uint32_t(shifted) ^ 0xEDB88320u) : shifted;
            }
            entry[0][i] = uint32_t(v);
        }
        for (int k = 1; k < 4; ++k)
            for (int i = 0; i < 256; ++i)
                entry[k][i] = (entry[k - 1][i] >> 8) ^ entry[0][entry[k - 1][i] & 0xFF];
    }
};
constexpr HashTables kHashTables{};

uint32_t LowerHashByte(unsigned char c) {
    return uint8_t(fw::LowerAscii(char(c)));
}

} // namespace

void FindNode(const UTFNodeTable* nodes, const char* path, int32_t& index, unsigned flags) {
    if (!nodes) return;
    if (!path) path = "";
    const long long count = (long long)nodes->size();
    if (InWalkOrder(*nodes)) {
        size_t length = 0;
        while (path[length] && path[length] != '\n')
            ++length;
        if (!path[length] && index >= 0 && index < count) {
            // One component: a run of the start's chain.
            length = std::min(length, kMaxComponent);
            const uint32_t letters = NameLetters(path, length);
            const bool anyCase = flags & kFindFirstComponentAnyCase;
            int32_t found = -1;
            RunChain(
                *nodes, index,
                [&](int32_t n, const UTFNode& node) {
                    if (!Contains(node, path, length, letters, anyCase)) return true;
                    found = n;
                    return false;
                },
                [&](uint32_t subtree) { return !MayContain(subtree, letters); },
                flags & kFindPassOverEmptyFolders);
            index = found;
            return;
        }
        // A tree: the walk meets each node once at most.
        Search tree{*nodes, flags, path, 4 * count + 64};
        tree.ordered = true;
        tree.KeepLetters();
        index = tree.Chain(path, 0, index, 0);
        return;
    }
    // Most searches end within a few nodes; the others are made again with marks.
    Search first{*nodes, flags, path, 64};
    first.KeepLetters();
    const int32_t found = first.Chain(path, 0, index, 0);
    if (!first.exhausted) {
        index = found;
        return;
    }
    std::vector<uint64_t> seen(size_t(count), 0);
    Search again{*nodes, flags, path, 4 * count + 64, &seen};
    again.KeepLetters();
    index = again.Chain(path, 0, index, 0);
}

int32_t FindNodeFrom(const UTFNodeTable* nodes, const char* path, int32_t start, unsigned flags) {
    if (!nodes) return -1;
    FindNode(nodes, path, start, flags);
    return start;
}

uint32_t NameHashTableEntry(int i) {
    return kHashTables.entry[0][i & 0xFF];
}

uint32_t NameHash(const char* text) {
    uint32_t h = 0xFFFFFFFFu;
    if (!text) return ~h;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    size_t left = std::strlen(text);
    const auto& t = kHashTables.entry;
    for (; left >= 4; left -= 4, p += 4) {
        h ^= LowerHashByte(p[0]) | LowerHashByte(p[1]) << 8 | LowerHashByte(p[2]) << 16 |
             LowerHashByte(p[3]) << 24;
        h = t[3][h & 0xFF] ^ t[2][(h >> 8) & 0xFF] ^ t[1][(h >> 16) & 0xFF] ^ t[0][h >> 24];
    }
    for (; left > 0; --left, ++p)
        h = (h >> 8) ^ t[0][(LowerHashByte(*p) ^ h) & 0xFF];
    return ~h;
}
