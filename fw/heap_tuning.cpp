#include "fw/heap_tuning.h"

#include <cstddef>
#include <cstdlib> // defines __GLIBC__ where it is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace fw {

#if defined(__GLIBC__)
namespace {
bool g_keeping = false; // KeepFreedMemoryForReuse was called
}
#endif

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    g_keeping = true;
    // Blocks up to 16 MB come from the heap (larger ones stay mappings of their own, given back when freed),
    // and each arena keeps up to 64 MB free at its top: a model's arrays are reused by the next model on that
    // thread, and a process converting on many threads holds at most that much more per thread.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

void GrowThreadHeap() {
#if defined(__GLIBC__)
    // A thread's arena other than the first is a reserved mapping that glibc makes usable (mprotect) only as
    // far as its top has reached, a few pages at a time, and each mprotect holds the process's memory map
    // for writing, stalling the page faults of every other thread. Blocks below the mapping threshold taken
    // and freed at once grow it in one step; the trim threshold keeps the freed top usable.
    if (!g_keeping) return;
    constexpr size_t kBlock = 8 << 20, kBlocks = 4;
    void* blocks[kBlocks];
    size_t taken = 0;
    while (taken < kBlocks && (blocks[taken] = std::malloc(kBlock)) != nullptr)
        ++taken;
    while (taken > 0)
        std::free(blocks[--taken]); // the last first: each joins the free top
#endif
}

} // namespace fw
