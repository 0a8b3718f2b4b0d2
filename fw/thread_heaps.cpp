// The program's operator new and delete on Windows: a heap of its own for each of a few dozen groups of
// threads instead of the C library's one heap. The one heap takes a lock for every block, and under Wine
// threads that allocate as often as the converter's (hash nodes, strings, arrays of each model) spend most
// of their time waiting on it: a folder run on all cores was several times slower than on one. Each block
// carries its heap before it, so a block freed on another thread goes back to the heap it came from.
// Linked only into programs (a DLL keeps its host's allocator).
#ifdef _WIN32

#include <windows.h>

#include <cstddef>
#include <new>

namespace {

constexpr size_t kHeaps = 64;
// Before each block: its heap, in a header that keeps the alignment HeapAlloc gives.
constexpr size_t kHeader = MEMORY_ALLOCATION_ALIGNMENT;
static_assert(kHeader >= sizeof(HANDLE), "the header holds a heap handle");

HANDLE g_heaps[kHeaps];

HANDLE ThreadHeap() {
    // Thread ids are multiples of four; threads that share a slot share its heap (and its lock).
    const size_t slot = (GetCurrentThreadId() >> 2) % kHeaps;
    HANDLE heap = g_heaps[slot];
    if (heap) return heap;
    HANDLE made = HeapCreate(0, 0, 0);
    if (!made) return GetProcessHeap();
    HANDLE previous = InterlockedCompareExchangePointer(&g_heaps[slot], made, nullptr);
    if (previous) {
        HeapDestroy(made);
        return previous;
    }
    return made;
}

void* Allocate(size_t size) noexcept {
    if (size > SIZE_MAX - kHeader) return nullptr;
    HANDLE heap = ThreadHeap();
    char* block = static_cast<char*>(HeapAlloc(heap, 0, size + kHeader));
    if (!block) return nullptr;
    *reinterpret_cast<HANDLE*>(block) = heap;
    return block + kHeader;
}

void Free(void* p) noexcept {
    if (!p) return;
    char* block = static_cast<char*>(p) - kHeader;
    HeapFree(*reinterpret_cast<HANDLE*>(block), 0, block);
}

void* AllocateOrThrow(size_t size) {
    if (size == 0) size = 1;
    for (;;) {
        if (void* p = Allocate(size)) return p;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

void* AllocateOrNull(size_t size) noexcept {
    try {
        return AllocateOrThrow(size);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

void* operator new(size_t size) {
    return AllocateOrThrow(size);
}
void* operator new[](size_t size) {
    return AllocateOrThrow(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
void operator delete(void* p) noexcept {
    Free(p);
}
void operator delete[](void* p) noexcept {
    Free(p);
}
void operator delete(void* p, size_t) noexcept {
    Free(p);
}
void operator delete[](void* p, size_t) noexcept {
    Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    Free(p);
}

#endif
