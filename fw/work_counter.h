// Counts of work done on this thread, for tests that bound the work of a load by its input (instead of
// timing it): nodes a path search visits, elements an array moves when it grows or inserts, records a
// decoder looks at, bytes the arrays allocate, bytes read from files and written as texture files, 4x4
// matrix products (part transforms along their chains) and hardpoint records looked at to find a part's or
// a hull's hardpoints, and names tried to make a scene's names unique.
#pragma once

#include <cstdint>

namespace fw {

enum class Work {
    NodesVisited,
    ElementsMoved,
    RecordsVisited,
    BytesAllocated,
    BytesRead,
    BytesWritten,
    MatricesMultiplied,
    HardpointsVisited,
    NamesTried,
    kCount
};

inline thread_local uint64_t t_work[int(Work::kCount)] = {};

inline void CountWork(Work kind, uint64_t amount = 1) {
    t_work[int(kind)] += amount;
}
inline uint64_t WorkDone(Work kind) {
    return t_work[int(kind)];
}
inline void ResetWork() {
    for (uint64_t& w : t_work)
        w = 0;
}

} // namespace fw
