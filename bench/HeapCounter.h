#pragma once
// Live and peak heap bytes of the whole process, Qt's allocations included.
//
// The malloc family is replaced (glibc allows a program to interpose it) by
// thin wrappers over glibc's own allocator that keep the usable size of
// every block in two counters. Include this header in exactly one source
// file of a program.

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>

extern "C" {
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);
}

namespace bench::heap {

inline std::atomic<std::int64_t> g_live{0};
inline std::atomic<std::int64_t> g_peak{0};

inline void Grow(void* p) {
    if (!p) return;
    const auto n = static_cast<std::int64_t>(malloc_usable_size(p));
    const std::int64_t now = g_live.fetch_add(n, std::memory_order_relaxed) + n;
    std::int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}
inline void Shrink(void* p) {
    if (p) g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
}

// Bytes held right now, and the most held since the last ResetPeak.
inline std::int64_t Live() { return g_live.load(); }
inline std::int64_t Peak() { return g_peak.load(); }
inline void ResetPeak() { g_peak.store(g_live.load()); }

}  // namespace bench::heap

extern "C" {

void* malloc(std::size_t n) {
    void* p = __libc_malloc(n);
    bench::heap::Grow(p);
    return p;
}
void free(void* p) {
    bench::heap::Shrink(p);
    __libc_free(p);
}
void* calloc(std::size_t a, std::size_t b) {
    void* p = __libc_calloc(a, b);
    bench::heap::Grow(p);
    return p;
}
void* realloc(void* old, std::size_t n) {
    const auto before = old ? static_cast<std::int64_t>(malloc_usable_size(old)) : 0;
    void* p = __libc_realloc(old, n);
    if (p) {
        bench::heap::g_live.fetch_sub(before, std::memory_order_relaxed);
        bench::heap::Grow(p);
    } else if (n == 0 && old) {
        bench::heap::g_live.fetch_sub(before, std::memory_order_relaxed);  // freed
    }
    return p;
}
void* reallocarray(void* old, std::size_t a, std::size_t b) {
    std::size_t n = 0;
    if (__builtin_mul_overflow(a, b, &n)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(old, n);
}
void* memalign(std::size_t align, std::size_t n) {
    void* p = __libc_memalign(align, n);
    bench::heap::Grow(p);
    return p;
}
void* aligned_alloc(std::size_t align, std::size_t n) { return memalign(align, n); }
int posix_memalign(void** out, std::size_t align, std::size_t n) {
    if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(align, n);
    if (!p) return ENOMEM;
    bench::heap::Grow(p);
    *out = p;
    return 0;
}
void* valloc(std::size_t n) {
    void* p = __libc_valloc(n);
    bench::heap::Grow(p);
    return p;
}
void* pvalloc(std::size_t n) {
    void* p = __libc_pvalloc(n);
    bench::heap::Grow(p);
    return p;
}

}  // extern "C"
