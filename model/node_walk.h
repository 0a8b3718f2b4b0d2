// Walking the children of a folder node, bounded against malformed links.
#pragma once

#include "utf/utf_file.h"

#include <cstring>

inline bool IsNode(const UTFNodeTable* nodes, int32_t index) {
    return nodes && index >= 0 && size_t(index) < nodes->size();
}

inline bool IsFolderWithChildren(const UTFNodeTable* nodes, int32_t index) {
    if (!IsNode(nodes, index)) return false;
    const UTFNode& node = (*nodes)[size_t(index)];
    return !node.isLeaf && !node.absent && node.child > 0 && IsNode(nodes, node.child);
}

// Calls visit(childIndex) for each child of a folder, in sibling order. With sameParentOnly the walk stops
// at the first node whose parent is not the folder. A chain that loops ends after as many steps as the
// table has nodes.
template <class Visit>
void ForEachChild(const UTFNodeTable* nodes, int32_t folder, Visit visit, bool sameParentOnly = false) {
    if (!IsFolderWithChildren(nodes, folder)) return;
    int32_t c = (*nodes)[size_t(folder)].child;
    for (size_t steps = 0; steps < nodes->size() && IsNode(nodes, c); ++steps) {
        if (sameParentOnly && (*nodes)[size_t(c)].parent != folder) return;
        visit(c);
        c = (*nodes)[size_t(c)].next;
        if (c == 0) return;
    }
}

inline bool StartsWithAnyCase(const char* text, const char* prefix, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        char a = text[i], b = prefix[i];
        if (!a) return false;
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = char(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

inline bool EqualsAnyCase(const char* a, const char* b) {
    size_t n = std::strlen(b);
    return std::strlen(a) == n && StartsWithAnyCase(a, b, n);
}
