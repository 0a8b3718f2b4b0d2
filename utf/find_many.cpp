#include "utf/find_many.h"

#include "fw/work_counter.h"
#include "utf/node_path.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>

namespace {

constexpr size_t kMaxComponent = 255; // as FindNode compares

// The components' automaton: a trie with failure links; `outputs` of a state lists the components that
// end there, `dictionary` the nearest state on its failure chain that has outputs.
class Automaton {
  public:
    explicit Automaton(const std::vector<std::string>& patterns) : m_states(1) {
        for (size_t p = 0; p < patterns.size(); ++p) {
            int state = 0;
            for (unsigned char c : patterns[p]) {
                const uint64_t key = Key(state, c);
                auto found = m_next.find(key);
                if (found == m_next.end()) {
                    m_states.emplace_back();
                    found = m_next.emplace(key, int(m_states.size() - 1)).first;
                    m_states[size_t(state)].children.push_back(c);
                }
                state = found->second;
            }
            m_states[size_t(state)].outputs.push_back(int(p));
        }
        // Breadth first: each state's failure is the longest proper suffix that is a state too.
        std::deque<int> queue;
        for (unsigned char c : m_states[0].children)
            queue.push_back(m_next.at(Key(0, c)));
        while (!queue.empty()) {
            const int state = queue.front();
            queue.pop_front();
            for (unsigned char c : m_states[size_t(state)].children) {
                const int child = m_next.at(Key(state, c));
                int f = m_states[size_t(state)].failure;
                while (f != 0 && !m_next.count(Key(f, c)))
                    f = m_states[size_t(f)].failure;
                auto to = m_next.find(Key(f, c));
                const int failure = (to != m_next.end() && to->second != child) ? to->second : 0;
                m_states[size_t(child)].failure = failure;
                m_states[size_t(child)].dictionary = m_states[size_t(failure)].outputs.empty()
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
            for (;;) {
                auto to = m_next.find(Key(state, c));
                if (to != m_next.end()) {
                    state = to->second;
                    break;
                }
                if (state == 0) break;
                state = m_states[size_t(state)].failure;
            }
            for (int s = state; s > 0; s = m_states[size_t(s)].dictionary)
                for (int p : m_states[size_t(s)].outputs)
                    found(p);
        }
    }

  private:
    struct State {
        int failure = 0;
        int dictionary = 0;
        std::vector<unsigned char> children;
        std::vector<int> outputs;
    };
    static uint64_t Key(int state, unsigned char c) { return uint64_t(uint32_t(state)) << 8 | c; }

    std::vector<State> m_states;
    std::unordered_map<uint64_t, int> m_next;
};

// FindNode's walk of one chain for a single component, visiting every node (no match ends it here). False
// when a node comes round a second time: the table is no tree, and FindNode's marks would change the walk.
template <class Visit>
bool WalkChain(const UTFNodeTable& nodes, int32_t start, int depth, std::vector<bool>& seen, Visit& visit) {
    auto valid = [&](int32_t i) { return i >= 0 && size_t(i) < nodes.size(); };
    if (!valid(start) || depth > kMaxFindDepth) return true;
    const int32_t chainParent = nodes[size_t(start)].parent;
    for (int32_t n = start;;) {
        if (seen[size_t(n)]) return false;
        seen[size_t(n)] = true;
        fw::CountWork(fw::Work::NodesVisited);
        const UTFNode& node = nodes[size_t(n)];
        if (!node.absent) visit(n, node);
        if (!node.isLeaf && !node.absent) {
            if (node.child == 0) return true; // a folder without children ends its chain
            if (!WalkChain(nodes, node.child, depth + 1, seen, visit)) return false;
        }
        const int32_t s = node.next;
        if (s == 0 || !valid(s) || s == chainParent || nodes[size_t(s)].parent != chainParent) return true;
        n = s;
    }
}

} // namespace

std::vector<int32_t> FindEach(const UTFNodeTable* nodes, const std::vector<std::string>& components,
                              int32_t start) {
    std::vector<int32_t> results(components.size(), -1);
    if (!nodes) {
        std::fill(results.begin(), results.end(), start);
        return results;
    }
    // Which components the walk resolves: those of one component, cut as FindNode cuts them; an empty one
    // is the start node itself.
    std::vector<std::string> patterns;
    std::vector<size_t> patternOf;
    for (size_t i = 0; i < components.size(); ++i) {
        const std::string& c = components[i];
        if (c.find('\n') != std::string::npos) {
            results[i] = FindNodeFrom(nodes, c.c_str(), start);
        } else if (c.empty()) {
            results[i] = FindNodeFrom(nodes, "", start);
        } else {
            patterns.push_back(c.substr(0, std::min(c.size(), kMaxComponent)));
            patternOf.push_back(i);
        }
    }
    if (patterns.empty()) return results;

    const Automaton automaton(patterns);
    std::vector<int32_t> first(patterns.size(), -1);
    size_t open = patterns.size();
    std::vector<bool> seen(nodes->size(), false);
    auto visit = [&](int32_t index, const UTFNode& node) {
        if (open == 0) return;
        automaton.Scan(node.name, node.nameLength, [&](int p) {
            if (first[size_t(p)] < 0) {
                first[size_t(p)] = index;
                --open;
            }
        });
    };
    if (!WalkChain(*nodes, start, 0, seen, visit)) {
        for (size_t k = 0; k < patterns.size(); ++k)
            results[patternOf[k]] = FindNodeFrom(nodes, components[patternOf[k]].c_str(), start);
        return results;
    }
    for (size_t k = 0; k < patterns.size(); ++k)
        results[patternOf[k]] = first[k];
    return results;
}
