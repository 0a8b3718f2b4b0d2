// Many single-component path searches from one start, resolved in one walk of the table: each result is
// the node FindNode finds for that component from that start. The walk visits the nodes in FindNode's order
// once and matches every component against each name at once (an Aho-Corasick automaton), so resolving P
// components costs the names' bytes plus P's, not P walks of the table.
#pragma once

#include "utf/utf_file.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// results[i] = FindNodeFrom(nodes, components[i], start) for every i. Components holding a line feed, and
// tables that are no tree from `start` (a node reached twice), are searched one by one with FindNode.
// `limited`, when given, is set when the walk met folders nested deeper than kMaxFindDepth (or was not
// made: the table is no tree), so that a search from a node further down might find more.
std::vector<int32_t> FindEach(const UTFNodeTable* nodes, const std::vector<std::string>& components,
                              int32_t start, bool* limited = nullptr);

// As FindEach, but a node whose whole name is the component (in any case) comes first: results[i] is the
// first node of the same walk so named, and where no node is, the first whose name contains the component
// (a part's "snow.3db" is its own folder, not the "dirty_snow.3db" before it). Components holding a line
// feed are searched by containment only; over a table that is no tree from `start`, all are.
std::vector<int32_t> FindEachNamed(const UTFNodeTable* nodes, const std::vector<std::string>& components,
                                   int32_t start, bool* limited = nullptr);

// A few components of one line each, measured once, for FindEachOf.
class FewComponents {
  public:
    static constexpr size_t kMost = 8;
    // The first kMost components are kept.
    FewComponents(std::initializer_list<const char*> components);
    size_t size() const { return m_count; }

  private:
    friend void FindEachOf(const UTFNodeTable*, const FewComponents&, size_t, int32_t, int32_t*);
    const char* m_names[kMost] = {};
    size_t m_lengths[kMost] = {};
    uint32_t m_letters[kMost] = {};
    size_t m_count = 0;
    bool m_oneLine = true; // every component non-empty, of one line, within FindNode's compared length
};

// results[i] = FindNodeFrom(nodes, components[i], start) for the first `count` components, without
// allocating. Over a table in walk order they are resolved in one run of the start's chain.
void FindEachOf(const UTFNodeTable* nodes, const FewComponents& components, size_t count, int32_t start,
                int32_t* results);
