#include "utf/node_order.h"

#include "utf/node_path.h"

#include <vector>

namespace {

bool Walk(UTFNodeTable& nodes) {
    const int32_t count = int32_t(nodes.size());
    auto valid = [&](int32_t i) { return i >= 0 && i < count; };
    // The folders whose children are being walked, each with the chain it is part of and the letters of
    // the children's subtrees walked so far.
    struct Open {
        int32_t folder;
        int32_t chainParent;
        uint32_t letters;
    };
    std::vector<Open> open;
    open.reserve(64);
    int32_t visits = 0;
    int32_t previous = -1;
    int32_t n = 0;
    int32_t chainParent = nodes[0].parent;
    for (;;) {
        // `after` is -1 from a node's visit until its subtree ends, then -2 - the last node of the subtree
        // (whose `following` is the node after it, known once the walk is done). A node met again is no tree.
        if (nodes[size_t(n)].after != 0) return false;
        nodes[size_t(n)].after = -1;
        ++visits;
        if (previous >= 0) nodes[size_t(previous)].following = n;
        previous = n;
        const UTFNode& node = nodes[size_t(n)];
        if (!node.isLeaf && !node.absent && node.child != 0) {
            // The chain of the folder's children names it as their parent, so that ChainEnd finds its end.
            if (!valid(node.child) || nodes[size_t(node.child)].parent != n ||
                int(open.size()) + 1 > kMaxFindDepth)
                return false;
            open.push_back({n, chainParent, 0});
            n = node.child;
            chainParent = nodes[size_t(n)].parent;
            continue;
        }
        nodes[size_t(n)].after = -2 - n;
        nodes[size_t(n)].subtreeLetters = node.nameLetters;
        if (!open.empty()) open.back().letters |= node.nameLetters;
        // On to the next sibling, closing the folders whose chains end here.
        for (;;) {
            const int32_t s = nodes[size_t(n)].next;
            if (s != 0 && valid(s) && s != chainParent && nodes[size_t(s)].parent == chainParent) {
                n = s;
                break;
            }
            if (open.empty()) {
                nodes[size_t(previous)].following = count;
                if (visits != count) return false;
                for (UTFNode& node : nodes)
                    node.after = nodes[size_t(-2 - node.after)].following;
                return true;
            }
            const Open done = open.back();
            open.pop_back();
            n = done.folder;
            chainParent = done.chainParent;
            UTFNode& folder = nodes[size_t(n)];
            folder.after = -2 - previous;
            folder.subtreeLetters = folder.nameLetters | done.letters;
            if (!open.empty()) open.back().letters |= folder.subtreeLetters;
        }
    }
}

} // namespace

void MarkWalkOrder(UTFNodeTable& nodes) {
    if (nodes.empty()) return;
    if (!Walk(nodes) || nodes[0].after != int32_t(nodes.size()))
        for (UTFNode& node : nodes) {
            node.following = 0;
            node.after = 0;
            node.subtreeLetters = 0;
        }
}
