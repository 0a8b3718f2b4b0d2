#include "fw/heap_tuning.h"

#include <cstdlib> // defines __GLIBC__ where it is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace fw {

void KeepFreedMemoryForReuse() {
#if defined(__GLIBC__)
    // Blocks up to 64 MB come from the heap (larger ones stay mappings of their own), and the heap keeps up
    // to 256 MB free at its top.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

} // namespace fw
