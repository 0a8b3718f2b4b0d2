#include "utf/find_many.h"

#include "fw/paths.h"
#include "fw/work_counter.h"
#include "utf/node_order.h"
#include "utf/node_path.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

namespace {

constexpr size_t kMaxComponent = 255; // as FindNode compares
// Components times nodes up to which names are compared with the components directly.
constexpr size_t kDirectComparisons = size_t(1) << 15;

// The components' automaton: a trie with failure links; the outputs of a state are the components that
// end there, `dictionary` the nearest state on its failure chain that has outputs. The root's moves are a
// table; other states keep their few moves in a list through one shared array, as do the outputs, so that
// building it costs a few allocations whatever the number of states.
class Automaton {
  public:
    explicit Automaton(const std::vector<std::string>& patterns) {
        m_root.fill(0);
        size_t bytes = 0;
        for (const std::string& p : patterns)
            bytes += p.size();
        m_states.reserve(bytes + 1);
        m_moves.reserve(bytes);
        m_outputs.reserve(patterns.size());
        m_states.emplace_back();
        for (size_t p = 0; p < patterns.size(); ++p) {
            int state = 0;
            for (unsigned char c : patterns[p]) {
                int next = Move(state, c);
                if (next <= 0) {
                    next = int(m_states.size());
                    m_states.emplace_back();
                    if (state == 0) {
                        m_root[c] = next;
                    } else {
                        m_moves.push_back({c, next, m_states[size_t(state)].firstMove});
                        m_states[size_t(state)].firstMove = int(m_moves.size() - 1);
                    }
                }
                state = next;
            }
            m_outputs.push_back({int(p), m_states[size_t(state)].firstOutput});
            m_states[size_t(state)].firstOutput = int(m_outputs.size() - 1);
        }
        // Breadth first: each state's failure is the longest proper suffix that is a state too.
        std::vector<int> queue;
        queue.reserve(m_states.size());
        for (int c = 0; c < 256; ++c)
            if (m_root[size_t(c)] > 0) queue.push_back(m_root[size_t(c)]);
        for (size_t head = 0; head < queue.size(); ++head) {
            const int state = queue[head];
            for (int m = m_states[size_t(state)].firstMove; m >= 0; m = m_moves[size_t(m)].next) {
                const unsigned char c = m_moves[size_t(m)].c;
                const int child = m_moves[size_t(m)].to;
                int f = m_states[size_t(state)].failure;
                while (f != 0 && Move(f, c) <= 0)
                    f = m_states[size_t(f)].failure;
                const int to = Move(f, c);
                const int failure = to > 0 && to != child ? to : 0;
                m_states[size_t(child)].failure = failure;
                m_states[size_t(child)].dictionary = m_states[size_t(failure)].firstOutput < 0
                                                         ? m_states[size_t(failure)].dictionary
                                                         : failure;
                queue.push_back(child);
            }
        }
    }

    // Calls found(pattern) for every pattern the text contains (repeats included).
    template <class Found> void Scan(const char* text, size_t length, Found found) const {
        int state = 0;
        for (size_t i = 0; i < length; ++i) {
            const unsigned char c = (unsigned char)text[i];
            int next;
            while ((next = Move(state, c)) <= 0 && state != 0)
                state = m_states[size_t(state)].failure;
            state = next > 0 ? next : 0;
            for (int s = state; s > 0; s = m_states[size_t(s)].dictionary)
                for (int o = m_states[size_t(s)].firstOutput; o >= 0; o = m_outputs[size_t(o)].next)
                    found(m_outputs[size_t(o)].pattern);
        }
    }

  private:
    struct State {
        int failure = 0;
        int dictionary = 0;
        int firstMove = -1;
        int firstOutput = -1;
    };
    struct MoveEntry {
        unsigned char c;
        int to;
        int next; // the state's next move, or -1
    };
    struct OutputEntry {
        int pattern;
        int next; // the state's next output, or -1
    };
    // The state after c, or 0 (the root) when there is no such move.
    int Move(int state, unsigned char c) const {
        if (state == 0) return m_root[c];
        for (int m = m_states[size_t(state)].firstMove; m >= 0; m = m_moves[size_t(m)].next)
            if (m_moves[size_t(m)].c == c) return m_moves[size_t(m)].to;
        return 0;
    }

    std::array<int, 256> m_root;
    std::vector<State> m_states;
    std::vector<MoveEntry> m_moves;
    std::vector<OutputEntry> m_outputs;
};

// FindNode's walk of one chain for a single component, visiting every node (no match ends it here). False
// when a node comes round a second time: the table is no tree, and FindNode's marks would change the walk.
// Returns Walk::Stop as soon as `visit` asks for it.
enum class Walk { Done, Stop, NoTree };

template <class Visit>
Walk WalkChain(const UTFNodeTable& nodes, int32_t start, int depth, std::vector<bool>& seen, Visit& visit,
               bool& limited) {
    auto valid = [&](int32_t i) { return i >= 0 && size_t(i) < nodes.size(); };
    if (!valid(start)) return Walk::Done;
    if (depth > kMaxFindDepth) {
        limited = true;
        return Walk::Done;
    }
    const int32_t chainParent = nodes[size_t(start)].parent;
    for (int32_t n = start;;) {
        if (seen[size_t(n)]) return Walk::NoTree;
        seen[size_t(n)] = true;
        fw::CountWork(fw::Work::NodesVisited);
        const UTFNode& node = nodes[size_t(n)];
        if (!node.absent && !visit(n, node)) return Walk::Stop;
        if (!node.isLeaf && !node.absent) {
            if (node.child == 0) return Walk::Done; // a folder without children ends its chain
            const Walk below = WalkChain(nodes, node.child, depth + 1, seen, visit, limited);
            if (below != Walk::Done) return below;
        }
        const int32_t s = node.next;
        if (s == 0 || !valid(s) || s == chainParent || nodes[size_t(s)].parent != chainParent)
            return Walk::Done;
        n = s;
    }
}

} // namespace

std::vector<int32_t> FindEach(const UTFNodeTable* nodes, const std::vector<std::string>& components,
                              int32_t start, bool* limited) {
    bool deep = false;
    if (limited) *limited = false;
    std::vector<int32_t> results(components.size(), -1);
    if (!nodes) {
        std::fill(results.begin(), results.end(), start);
        return results;
    }
    // Over a table in walk order a search for one or two components costs less than the automaton.
    if (components.size() <= 2 && InWalkOrder(*nodes)) {
        for (size_t i = 0; i < components.size(); ++i)
            results[i] = FindNodeFrom(nodes, components[i].c_str(), start);
        if (limited)
            for (const std::string& c : components)
                if (c.find('\n') != std::string::npos) *limited = true;
        return results;
    }
    // Which components the walk resolves: those of one component, cut as FindNode cuts them; an empty one
    // is the start node itself.
    std::vector<std::string> patterns;
    std::vector<size_t> patternOf;
    for (size_t i = 0; i < components.size(); ++i) {
        const std::string& c = components[i];
        if (c.find('\n') != std::string::npos) {
            deep = true; // searched by FindNode, whose depth is not followed here
            results[i] = FindNodeFrom(nodes, c.c_str(), start);
        } else if (c.empty()) {
            results[i] = FindNodeFrom(nodes, "", start);
        } else {
            patterns.push_back(c.substr(0, std::min(c.size(), kMaxComponent)));
            patternOf.push_back(i);
        }
    }
    if (patterns.empty()) {
        if (limited) *limited = deep;
        return results;
    }

    std::vector<int32_t> first(patterns.size(), -1);
    size_t open = patterns.size();
    size_t shortest = kMaxComponent;
    std::vector<uint32_t> letters;
    uint32_t common = ~uint32_t(0); // the letters every component holds
    for (const std::string& p : patterns) {
        shortest = std::min(shortest, p.size());
        letters.push_back(NameLetters(p.data(), p.size()));
        common &= letters.back();
    }
    // Whether the name may hold a component; the per-component test only while it is the cheaper.
    const bool eachComponent = patterns.size() <= 16;
    auto mayHoldOne = [&](uint32_t name) {
        if (!MayContain(name, common)) return false;
        if (!eachComponent || name == 0) return true;
        for (uint32_t l : letters)
            if ((l & ~name) == 0) return true;
        return false;
    };
    const bool ordered = InWalkOrder(*nodes);
    // Over a small table each name is compared with each component still open, which costs less than
    // building the automaton; a larger one is scanned by the automaton, whose cost stays linear.
    if (ordered && patterns.size() * nodes->size() <= kDirectComparisons) {
        std::vector<size_t> waiting(patterns.size());
        for (size_t k = 0; k < waiting.size(); ++k)
            waiting[k] = k;
        auto compare = [&](int32_t index, const UTFNode& node) {
            if (node.nameLength < shortest || !mayHoldOne(node.nameLetters)) return true;
            for (size_t w = 0; w < waiting.size();) {
                const size_t k = waiting[w];
                if (NameHolds(node, patterns[k].data(), patterns[k].size(), letters[k])) {
                    first[k] = index;
                    waiting[w] = waiting.back();
                    waiting.pop_back();
                } else {
                    ++w;
                }
            }
            return !waiting.empty();
        };
        RunChain(*nodes, start, compare, [&](uint32_t subtree) { return !mayHoldOne(subtree); });
        for (size_t k = 0; k < patterns.size(); ++k)
            results[patternOf[k]] = first[k];
        if (limited) *limited = deep;
        return results;
    }
    const Automaton automaton(patterns);
    // Every component found: the rest of the walk cannot change a result.
    auto visit = [&](int32_t index, const UTFNode& node) {
        if (node.nameLength < shortest || !mayHoldOne(node.nameLetters)) return true;
        automaton.Scan(node.name, node.nameLength, [&](int p) {
            if (first[size_t(p)] < 0) {
                first[size_t(p)] = index;
                --open;
            }
        });
        return open > 0;
    };
    if (ordered) {
        RunChain(*nodes, start, visit, [&](uint32_t subtree) { return !mayHoldOne(subtree); });
    } else {
        std::vector<bool> seen(nodes->size(), false);
        if (WalkChain(*nodes, start, 0, seen, visit, deep) == Walk::NoTree) {
            for (size_t k = 0; k < patterns.size(); ++k)
                results[patternOf[k]] = FindNodeFrom(nodes, components[patternOf[k]].c_str(), start);
            if (limited) *limited = true;
            return results;
        }
    }
    for (size_t k = 0; k < patterns.size(); ++k)
        results[patternOf[k]] = first[k];
    if (limited) *limited = deep;
    return results;
}

std::vector<int32_t> FindEachNamed(const UTFNodeTable* nodes, const std::vector<std::string>& components,
                                   int32_t start, bool* limited) {
    if (!nodes) return FindEach(nodes, components, start, limited);
    // The wanted names in small letters, each with the components that ask for it.
    std::unordered_map<std::string, std::vector<size_t>> wanted;
    std::array<bool, kMaxComponent + 1> lengths{};
    for (size_t i = 0; i < components.size(); ++i) {
        const std::string& c = components[i];
        if (c.empty() || c.size() > kMaxComponent || c.find('\n') != std::string::npos) continue;
        wanted[fw::LowerAscii(c)].push_back(i);
        lengths[c.size()] = true;
    }
    std::vector<int32_t> results(components.size(), -1);
    bool deep = false;
    if (!wanted.empty()) {
        size_t open = wanted.size();
        std::string lower;
        auto visit = [&](int32_t index, const UTFNode& node) {
            if (node.nameLength > kMaxComponent || !lengths[node.nameLength]) return true;
            lower.assign(node.name, node.nameLength);
            for (char& ch : lower)
                ch = fw::LowerAscii(ch);
            const auto found = wanted.find(lower);
            if (found == wanted.end() || results[found->second.front()] >= 0) return true;
            for (size_t i : found->second)
                results[i] = index;
            return --open > 0;
        };
        if (InWalkOrder(*nodes)) {
            RunChain(*nodes, start, visit, [](uint32_t) { return false; });
        } else {
            std::vector<bool> seen(nodes->size(), false);
            if (WalkChain(*nodes, start, 0, seen, visit, deep) == Walk::NoTree) {
                std::fill(results.begin(), results.end(), -1);
                deep = true;
            }
        }
    }
    // The rest by containment, in one walk.
    std::vector<std::string> rest;
    std::vector<size_t> restOf;
    for (size_t i = 0; i < components.size(); ++i)
        if (results[i] < 0) {
            rest.push_back(components[i]);
            restOf.push_back(i);
        }
    bool restLimited = false;
    if (!rest.empty()) {
        const std::vector<int32_t> found = FindEach(nodes, rest, start, &restLimited);
        for (size_t k = 0; k < rest.size(); ++k)
            results[restOf[k]] = found[k];
    }
    if (limited) *limited = deep || restLimited;
    return results;
}

FewComponents::FewComponents(std::initializer_list<const char*> components) {
    for (const char* c : components) {
        if (m_count == kMost) break;
        m_names[m_count] = c;
        m_lengths[m_count] = std::strlen(c);
        m_letters[m_count] = NameLetters(c, std::min(m_lengths[m_count], kMaxComponent));
        m_oneLine = m_oneLine && m_lengths[m_count] > 0 && m_lengths[m_count] <= kMaxComponent &&
                    !std::strchr(c, '\n');
        ++m_count;
    }
}

void FindEachOf(const UTFNodeTable* nodes, const FewComponents& components, size_t count, int32_t start,
                int32_t* results) {
    count = std::min(count, components.m_count);
    if (!components.m_oneLine || !nodes || !InWalkOrder(*nodes) || start < 0 ||
        size_t(start) >= nodes->size()) {
        for (size_t i = 0; i < count; ++i)
            results[i] = FindNodeFrom(nodes, components.m_names[i], start);
        return;
    }
    const uint32_t* letters = components.m_letters;
    const size_t* lengths = components.m_lengths;
    size_t open = count;
    for (size_t i = 0; i < count; ++i)
        results[i] = -1;
    auto compare = [&](int32_t index, const UTFNode& node) {
        for (size_t i = 0; i < count; ++i)
            if (results[i] < 0 && NameHolds(node, components.m_names[i], lengths[i], letters[i])) {
                results[i] = index;
                --open;
            }
        return open > 0;
    };
    auto holdsNone = [&](uint32_t subtree) {
        for (size_t i = 0; i < count; ++i)
            if (results[i] < 0 && MayContain(subtree, letters[i])) return false;
        return true;
    };
    RunChain(*nodes, start, compare, holdsNone);
}
