/*
 * Queries CPUID and keeps each answer in a function-local static, whose initialisation is
 * thread-safe; other architectures compile to a plain false.
 */
#include "convert/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace conv {

bool HasSsse3() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // __get_cpuid returns 0 when the processor lacks the leaf, so the result is then false.
        return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 9)) != 0;
    }();
    return has;
#else
    return false;
#endif
}

bool HasShaExtensions() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & (1u << 19))) return false; // SSE4.1
        // Leaf 7 has subleaves, so ECX must go in as 0, hence the count variant.
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)) != 0;
    }();
    return has;
#else
    return false;
#endif
}

} // namespace conv
