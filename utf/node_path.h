// Finding nodes by line-feed paths of name fragments, and the name hash of the game's files.
#pragma once

#include "utf/utf_file.h"

#include <cstdint>

// Deepest nesting followed below the start chain; deeper folders are not searched.
constexpr int kMaxFindDepth = 512;

enum FindFlags : unsigned {
    kFindDefault = 0,
    // The first component of the path (the one that names a library folder) matches without regard to case;
    // every later component keeps the case-sensitive match.
    kFindFirstComponentAnyCase = 1,
    // A folder without children neither matches nor ends its chain: the search passes over it as if it were
    // not there (a part's empty "Level0" folder before the real one).
    kFindPassOverEmptyFolders = 2,
};

// Searches depth-first from the node at `index` (then its following siblings, each with its descendants)
// for the path; components are separated by line feeds and match every name that contains them. Writes the
// node found to `index`, or -1. With a null table `index` is left as it is. Only the first 255 characters
// of a component are compared. Links outside the table are not followed, chains that loop end, and the
// number of nodes visited in one search is bounded by a small multiple of the table's size: no node is
// walked twice at the same point of the path.
void FindNode(const UTFNodeTable* nodes, const char* path, int32_t& index, unsigned flags = kFindDefault);

// Convenience: the node found from `start`, or -1.
int32_t FindNodeFrom(const UTFNodeTable* nodes, const char* path, int32_t start,
                     unsigned flags = kFindDefault);

// The game's 32-bit name identifier: a CRC-style hash of the lower-cased bytes with the game's own table.
uint32_t NameHash(const char* text);

// The game's hash table (entry i of the sign-keeping table).
uint32_t NameHashTableEntry(int i);
