#include "fw/heap_tuning.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib> // defines __GLIBC__ where it is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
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
#if defined(MADV_HUGEPAGE)
    // The grown part in 2 MB pages where the system gives them (transparent huge pages "madvise" or
    // "always"): each thread's fresh arena is otherwise faulted in 4 KB at a time, on every thread at once.
    // It holds a few MB more per thread.
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (taken > 0) {
        const uintptr_t from = (uintptr_t(blocks[0]) + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t to = (uintptr_t(blocks[taken - 1]) + kBlock) & ~(kHuge - 1);
        if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    }
#endif
    while (taken > 0)
        std::free(blocks[--taken]); // the last first: each joins the free top
#endif
}

} // namespace fw
