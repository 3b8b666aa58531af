#include "alloc_watch.h"

#include "doscalls/api.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <malloc.h>
#include <unistd.h>

// glibc's own allocator, under the names it keeps for whoever wraps it.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace checks::alloc_watch {
namespace {

#ifndef DRIX_COUNTING_ALLOCATOR
#define DRIX_COUNTING_ALLOCATOR 0
#endif

struct alignas(64) Counter {
    std::atomic<pid_t> tid{0};
    std::atomic<int64_t> net{0};
    std::atomic<int64_t> net_in_calls{0};
    std::atomic<const char*> last_call{nullptr};
};

constexpr size_t kCounters = 4096; // threads beyond this are counted in the last
Counter g_counters[kCounters];
std::atomic<size_t> g_used{0};

// Plain, static TLS: reading it never allocates.
thread_local Counter* t_counter __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local const char* t_call __attribute__((tls_model("initial-exec"))) = nullptr;

Counter* counter() {
    if (!t_counter) {
        size_t i = g_used.fetch_add(1, std::memory_order_relaxed);
        if (i >= kCounters) i = kCounters - 1;
        g_counters[i].tid.store(gettid(), std::memory_order_relaxed);
        t_counter = &g_counters[i];
    }
    return t_counter;
}

[[maybe_unused]] void count(void* p, int sign) {
    if (!p) return;
    const int64_t bytes = sign * int64_t(malloc_usable_size(p));
    Counter* c = counter();
    c->net.fetch_add(bytes, std::memory_order_relaxed);
    if (t_call) {
        c->net_in_calls.fetch_add(bytes, std::memory_order_relaxed);
        if (sign > 0) c->last_call.store(t_call, std::memory_order_relaxed);
    }
}

} // namespace

bool available() {
    return DRIX_COUNTING_ALLOCATOR;
}

void set_current_call(const char* function) {
    t_call = function;
}

std::vector<ThreadBytes> snapshot() {
    std::vector<ThreadBytes> out;
    const size_t n = std::min(g_used.load(std::memory_order_relaxed), kCounters);
    for (size_t i = 0; i < n; ++i) {
        const Counter& c = g_counters[i];
        out.push_back({c.tid.load(std::memory_order_relaxed), c.net.load(std::memory_order_relaxed),
                       c.net_in_calls.load(std::memory_order_relaxed),
                       c.last_call.load(std::memory_order_relaxed)});
    }
    return out;
}

} // namespace checks::alloc_watch

#if DRIX_COUNTING_ALLOCATOR
using checks::alloc_watch::count;

// They take the C library's place process-wide, so they are exported even
// though no header of ours declares them.
extern "C" {

PM_API void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    count(p, +1);
    return p;
}

PM_API void free(void* p) {
    count(p, -1);
    __libc_free(p);
}

PM_API void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    count(p, +1);
    return p;
}

PM_API void* realloc(void* old, size_t n) {
    count(old, -1);
    void* p = __libc_realloc(old, n);
    if (p)
        count(p, +1);
    else if (old && n)
        count(old, +1); // it failed: the old block is still there
    return p;
}

PM_API void* memalign(size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    count(p, +1);
    return p;
}

PM_API void* aligned_alloc(size_t alignment, size_t n) {
    return memalign(alignment, n);
}

PM_API int posix_memalign(void** out, size_t alignment, size_t n) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

} // extern "C"
#endif
