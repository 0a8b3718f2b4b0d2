#include "fw/heap_tuning.h"

#include <cstdlib> // defines __GLIBC__ where it is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace fw {

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // Blocks up to 16 MB come from the heap (larger ones stay mappings of their own, given back when freed),
    // and each arena keeps up to 64 MB free at its top: a model's arrays are reused by the next model on that
    // thread, and a process converting on many threads holds at most that much more per thread.
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

} // namespace fw
