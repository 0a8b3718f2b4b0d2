// Walking the children of a folder node, bounded against malformed links.
#pragma once

#include "fw/paths.h"
#include "utf/utf_file.h"

inline bool IsNode(const UTFNodeTable* nodes, int32_t index) {
    return nodes && index >= 0 && size_t(index) < nodes->size();
}

inline bool IsFolderWithChildren(const UTFNodeTable* nodes, int32_t index) {
    if (!IsNode(nodes, index)) return false;
    const UTFNode& node = (*nodes)[size_t(index)];
    return !node.isLeaf && !node.absent && node.child > 0 && IsNode(nodes, node.child);
}

// Calls visit(childIndex) for each child of a folder, in sibling order. With sameParentOnly the walk stops
// at the first node whose parent is not the folder. A chain that loops ends before its first node that
// comes round again, so each child is visited once.
template <class Visit>
void ForEachChild(const UTFNodeTable* nodes, int32_t folder, Visit visit, bool sameParentOnly = false) {
    if (!IsFolderWithChildren(nodes, folder)) return;
    const int32_t first = (*nodes)[size_t(folder)].child;
    if (sameParentOnly && (*nodes)[size_t(first)].parent != folder) return;
    // The following child, or -1 where the chain ends.
    auto step = [&](int32_t c) -> int32_t {
        const int32_t n = (*nodes)[size_t(c)].next;
        if (n == 0 || !IsNode(nodes, n) || (sameParentOnly && (*nodes)[size_t(n)].parent != folder))
            return -1;
        return n;
    };
    // Count the distinct children first (Brent's cycle detection: no memory, a few passes of the chain).
    size_t count = 1, power = 1, lambda = 1;
    int32_t tortoise = first, hare = step(first);
    while (hare >= 0 && hare != tortoise) {
        ++count;
        if (power == lambda) {
            tortoise = hare;
            power *= 2;
            lambda = 0;
        }
        hare = step(hare);
        ++lambda;
    }
    if (hare >= 0) { // a loop of lambda nodes, entered after mu
        tortoise = hare = first;
        for (size_t k = 0; k < lambda; ++k)
            hare = step(hare);
        size_t mu = 0;
        for (; tortoise != hare; ++mu) {
            tortoise = step(tortoise);
            hare = step(hare);
        }
        count = mu + lambda;
    }
    int32_t c = first;
    for (size_t k = 0; k < count; ++k, c = step(c))
        visit(c);
}
