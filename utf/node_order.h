// The node table in the order of a path search's walk. A search from the root visits folders depth-first,
// each chain of siblings in turn; where that walk visits every node once, each node is given the one visited
// after it and the one visited after its subtree, and a search becomes a run along these instead of a walk
// of the links with its checks.
#pragma once

#include "fw/work_counter.h"
#include "utf/utf_file.h"

#include <cstdint>

// Sets every node's `following` (the next node of the walk, the table's size after the last), `after` (the
// first node after its subtree) and `subtreeLetters` (the NameLetters of every name in its subtree) when a
// walk from the root by the path search's rules (absent nodes and empty folders are not entered; a chain goes
// on while the next sibling names the chain's parent) visits every node once and no deeper than
// kMaxFindDepth; otherwise leaves them all 0. A search passes over a subtree whose letters lack some of a
// component's: no name in it can contain the component.
void MarkWalkOrder(UTFNodeTable& nodes);

// Whether the table was marked (then a search's chain from node s covers the nodes from s to ChainEnd(s)
// along `following`, in the order a walk would take them).
inline bool InWalkOrder(const UTFNodeTable& nodes) {
    return !nodes.empty() && nodes[0].after == int32_t(nodes.size());
}

// The node after the chain that node `s` is part of: the one after its parent's subtree (the table's size
// for the root's). Only for a marked table.
inline int32_t ChainEnd(const UTFNodeTable& nodes, int32_t s) {
    return s == 0 ? int32_t(nodes.size()) : nodes[size_t(nodes[size_t(s)].parent)].after;
}

// A search's walk of the chain from `start` over a marked table, as a run: visit(n, node) for each node
// that is not absent, in the walk's order, until it returns false. An empty folder ends the chain it is in
// (as a walk returns from it), or with `passOverEmptyFolders` is neither visited nor ends it; the subtree
// of any other node whose letters `lacks` rules out is passed over whole.
template <class Visit, class Lacks>
void RunChain(const UTFNodeTable& nodes, int32_t start, Visit&& visit, Lacks&& lacks,
              bool passOverEmptyFolders = false) {
    if (start < 0 || size_t(start) >= nodes.size()) return;
    const int32_t end = ChainEnd(nodes, start), count = int32_t(nodes.size());
    int32_t visits = 0;
    for (int32_t n = start; n != end && n < count;) {
        ++visits;
        const UTFNode& node = nodes[size_t(n)];
        const bool emptyFolder = !node.isLeaf && !node.absent && node.child == 0;
        if (emptyFolder && passOverEmptyFolders) {
            n = node.following;
            continue;
        }
        if (!emptyFolder && lacks(node.subtreeLetters)) {
            n = node.after; // neither the node nor one below it can be what is looked for
            continue;
        }
        if (!node.absent && !visit(n, node)) break;
        n = emptyFolder ? ChainEnd(nodes, n) : node.following;
    }
    fw::CountWork(fw::Work::NodesVisited, uint64_t(visits));
}
