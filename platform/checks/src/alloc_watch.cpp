/*
 * Stands in for the C library's malloc family and pthread_create when DRIX_COUNTING_ALLOCATOR is
 * set, and keeps two books on what passes through. An allocation goes to glibc first, then count()
 * adds its usable size to the calling thread's counter, and record() enters it with its stack in
 * the ledger if a library call is to be charged. A free settles both books before glibc gets the
 * block back. The call charged comes from one of two thread-local names, set by set_current_call()
 * around a call or by run_library_thread() for a thread's whole life.
 */
#include "alloc_watch.h"

#include "doscalls/api.h"

#define UNW_LOCAL_ONLY
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <libunwind.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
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
// On a thread the library started: the call that started it.
thread_local const char* t_thread_call __attribute__((tls_model("initial-exec"))) = nullptr;
// Inside the ledger's own work (its unwinding may allocate): not recorded.
thread_local bool t_in_ledger __attribute__((tls_model("initial-exec"))) = false;

// The calling thread's counter, claimed at its first counted block and not given back when the
// thread ends. The first 4095 threads get one each; index 4095 and anything above it, say 5000,
// share the last, whose tid names the latest comer.
Counter* counter() {
    if (!t_counter) {
        size_t i = g_used.fetch_add(1, std::memory_order_relaxed);
        if (i >= kCounters) i = kCounters - 1;
        g_counters[i].tid.store(gettid(), std::memory_order_relaxed);
        t_counter = &g_counters[i];
    }
    return t_counter;
}

// p must still be allocated, since malloc_usable_size() reads the size from the block. The figure
// is what glibc set aside, which can exceed the request; the ledger keeps the requested size
// instead.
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

// The ledger: live blocks of the library's, in memory of its own (mmap, never
// the malloc heap: it holds every block's address, and a scan must not take
// it for a pointer the process keeps). An open-addressing index by address
// (linear probing, backward-shift deletion) points into a dense array of
// entries with a free list. One mutex; a free of a block that is not the
// library's is turned away by a lock-free filter before it.
class Ledger {
  public:
    // Fixes the size of the entry and free-list mappings, so entries never move. At 104 bytes a
    // block on a 64-bit machine the entries take 104 MiB of address space; only touched pages cost
    // memory.
    static constexpr uint32_t kMaxBlocks = 1u << 20;

    // Records a block just handed out. Its address must not be in the index yet, which holds
    // because free and realloc remove it before glibc can reuse it. Without room the block is
    // counted as dropped and the allocation still succeeds.
    void add(uintptr_t address, size_t size, const char* call, bool library_thread,
             const uintptr_t* frame, int frames) {
        pthread_mutex_lock(&mutex_);
        if (!ready_ && !init()) {
            ++dropped_;
            pthread_mutex_unlock(&mutex_);
            return;
        }
        // Growing at half full keeps probe runs short and leaves find() an empty bucket to stop
        // at. With 4096 buckets, the add that finds 2048 in use doubles the index to 8192 first.
        if (index_used_ * 2 >= index_size_ && !grow_index()) {
            ++dropped_;
            pthread_mutex_unlock(&mutex_);
            return;
        }
        uint32_t e;
        // Freed entries are used again before fresh ones, so high_ stays at the largest number of
        // blocks live at once and the loops over the entries go no further.
        if (free_count_)
            e = free_[--free_count_];
        else if (high_ < kMaxBlocks)
            e = high_++;
        else {
            ++dropped_;
            pthread_mutex_unlock(&mutex_);
            return;
        }
        Block& b = entries_[e];
        b.address = address;
        b.size = size;
        b.call = call;
        b.serial = ++serial_;
        b.on_library_thread = library_thread;
        b.reported = false;
        b.frames = frames;
        std::memcpy(b.frame, frame, sizeof(uintptr_t) * size_t(frames));
        insert(address, e);
        ++live_;
        bytes_ += int64_t(size);
        filter(address).fetch_add(1, std::memory_order_relaxed);
        pthread_mutex_unlock(&mutex_);
    }

    // The block at address, if it is the library's, is gone.
    void remove(uintptr_t address) {
        // A count of zero proves the block is not in the ledger: add() raised the count before
        // malloc returned the block, so a thread handed the pointer sees it. A higher count may
        // come from another address with the same hash, which find() then settles.
        if (filter(address).load(std::memory_order_relaxed) == 0) return;
        pthread_mutex_lock(&mutex_);
        size_t at;
        if (ready_ && find(address, &at)) {
            const uint32_t e = index_[at].entry;
            erase(at);
            bytes_ -= int64_t(entries_[e].size);
            --live_;
            entries_[e].address = 0;
            free_[free_count_++] = e;
            filter(address).fetch_sub(1, std::memory_order_relaxed);
        }
        pthread_mutex_unlock(&mutex_);
    }

    // The block's ledger entry moved with it (realloc outside a call).
    bool take(uintptr_t address, Block* out) {
        if (filter(address).load(std::memory_order_relaxed) == 0) return false;
        pthread_mutex_lock(&mutex_);
        size_t at;
        const bool had = ready_ && find(address, &at);
        if (had) *out = entries_[index_[at].entry];
        pthread_mutex_unlock(&mutex_);
        // remove() locks the same non-recursive mutex, so it has to wait for the unlock. Meanwhile
        // the block still belongs to the thread reallocating it.
        if (had) remove(address);
        return had;
    }

    LedgerTotals totals() {
        pthread_mutex_lock(&mutex_);
        LedgerTotals t{live_, bytes_, dropped_};
        pthread_mutex_unlock(&mutex_);
        return t;
    }

    // n goes on counting past max, so a result above max tells the caller that out was too small
    // and by how much.
    size_t copy(Block* out, size_t max) {
        pthread_mutex_lock(&mutex_);
        size_t n = 0;
        for (uint32_t e = 0; ready_ && e < high_; ++e) {
            if (!entries_[e].address) continue;
            if (n < max) out[n] = entries_[e];
            ++n;
        }
        pthread_mutex_unlock(&mutex_);
        return n;
    }

    // serials must be in ascending order for the binary search. Going by serial passes over a
    // block freed since it was copied, even if its address is in use again.
    void mark_reported(const uint64_t* serials, size_t n) {
        pthread_mutex_lock(&mutex_);
        for (uint32_t e = 0; ready_ && e < high_; ++e)
            if (entries_[e].address && std::binary_search(serials, serials + n, entries_[e].serial))
                entries_[e].reported = true;
        pthread_mutex_unlock(&mutex_);
    }

    // Gives whole mappings, used or not. grow_index() moves the index, so the ranges hold only
    // until it next grows.
    int ranges(uintptr_t* begin, uintptr_t* end, int max) {
        pthread_mutex_lock(&mutex_);
        int n = 0;
        auto put = [&](const void* p, size_t bytes) {
            if (p && n < max) begin[n] = uintptr_t(p), end[n] = uintptr_t(p) + bytes, ++n;
        };
        if (ready_) {
            put(entries_, sizeof(Block) * kMaxBlocks);
            put(free_, sizeof(uint32_t) * kMaxBlocks);
            put(index_, sizeof(Bucket) * index_size_);
        }
        pthread_mutex_unlock(&mutex_);
        return n;
    }

  private:
    struct Bucket {
        uintptr_t address; // 0: empty
        uint32_t entry;
    };

    static void* map(size_t bytes) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }

    bool init() {
        entries_ = static_cast<Block*>(map(sizeof(Block) * kMaxBlocks));
        free_ = static_cast<uint32_t*>(map(sizeof(uint32_t) * kMaxBlocks));
        index_size_ = 1u << 12;
        index_ = static_cast<Bucket*>(map(sizeof(Bucket) * index_size_));
        ready_ = entries_ && free_ && index_;
        return ready_;
    }

    // glibc aligns blocks to 16 bytes on 64-bit machines, so the low four bits say nothing and are
    // dropped; the product spreads neighbouring addresses. The mask needs index_size_ to be a
    // power of two.
    size_t slot_of(uintptr_t address) const {
        return size_t((uint64_t(address >> 4) * 0x9E3779B97F4A7C15ull) >> 20) & (index_size_ - 1);
    }

    static std::atomic<uint16_t>& filter(uintptr_t address) {
        static std::atomic<uint16_t> counts[1u << 16];
        return counts[(uint64_t(address >> 4) * 0x9E3779B97F4A7C15ull) >> 48];
    }

    bool find(uintptr_t address, size_t* at) const {
        for (size_t i = slot_of(address);; i = (i + 1) & (index_size_ - 1)) {
            if (index_[i].address == address) return *at = i, true;
            if (!index_[i].address) return false;
        }
    }

    void insert(uintptr_t address, uint32_t entry) {
        size_t i = slot_of(address);
        while (index_[i].address)
            i = (i + 1) & (index_size_ - 1);
        index_[i] = {address, entry};
        ++index_used_;
    }

    void erase(size_t hole) {
        // Backward shift: later entries of the probe run move into the hole.
        for (size_t i = (hole + 1) & (index_size_ - 1); index_[i].address;
             i = (i + 1) & (index_size_ - 1)) {
            const size_t home = slot_of(index_[i].address);
            // An entry may move only if the hole lies on its path from home to i. With the hole at
            // 5 and i at 7, home 5 moves but home 6 stays, as a search from 6 would never look at
            // 5. The other case is a run that wraps round: hole 4095 and i 1, where home 4094
            // moves and home 0 stays.
            const bool movable =
                hole <= i ? (home <= hole || home > i) : (home <= hole && home > i);
            if (movable) {
                index_[hole] = index_[i];
                hole = i;
            }
        }
        index_[hole] = {0, 0};
        --index_used_;
    }

    bool grow_index() {
        if (index_size_ * 2 > kMaxBlocks * 4) return false;
        Bucket* old = index_;
        const size_t old_size = index_size_;
        // Mapped before anything is changed, so a failure leaves the old index whole. index_used_
        // restarts at 0 because insert() counts each entry again.
        auto* grown = static_cast<Bucket*>(map(sizeof(Bucket) * old_size * 2));
        if (!grown) return false;
        index_ = grown;
        index_size_ = old_size * 2;
        index_used_ = 0;
        for (size_t i = 0; i < old_size; ++i)
            if (old[i].address) insert(old[i].address, old[i].entry);
        munmap(old, sizeof(Bucket) * old_size);
        return true;
    }

    pthread_mutex_t mutex_ = PTHREAD_MUTEX_INITIALIZER;
    bool ready_ = false;
    Block* entries_ = nullptr;
    uint32_t* free_ = nullptr;
    uint32_t high_ = 0, free_count_ = 0;
    Bucket* index_ = nullptr;
    size_t index_size_ = 0, index_used_ = 0;
    size_t live_ = 0;
    int64_t bytes_ = 0;
    uint64_t serial_ = 0, dropped_ = 0;
};

// Its members have constant initialisers and it has no destructor to run, so it serves allocations
// made before static constructors and after static destructors.
Ledger g_ledger;

// The caller of the allocation function and those above it. skip: the frames
// of the platform's own allocation functions.
[[maybe_unused]] __attribute__((noinline)) void record(void* p, size_t n, int skip) {
    const char* call = t_call ? t_call : t_thread_call;
    if (!p || !call || t_in_ledger) return;
    t_in_ledger = true;
    void* frames[kLedgerFrames + 4];
    // The innermost frames are this function and the wrapper that called it, which skip removes:
    // malloc passes 2, so up to 10 are fetched and 8 kept. Inlining would upset that count, hence
    // noinline. With fewer than skip returned, the block is recorded without frames.
    int got = unw_backtrace(frames, kLedgerFrames + skip);
    const int from = std::min(got, skip);
    uintptr_t frame[kLedgerFrames];
    for (int i = from; i < got; ++i)
        frame[i - from] = uintptr_t(frames[i]);
    g_ledger.add(uintptr_t(p), n, call, !t_call, frame, got - from);
    t_in_ledger = false;
}

[[maybe_unused]] void forget(void* p) {
    if (p) g_ledger.remove(uintptr_t(p));
}

} // namespace

bool available() {
#if DRIX_COUNTING_ALLOCATOR
    // Ours only when the process's malloc is this file's.
    static const bool ours = dlsym(RTLD_DEFAULT, "malloc") == reinterpret_cast<void*>(&::malloc);
    return ours;
#else
    return false;
#endif
}

// Only the pointer is kept, and it goes on into counters and ledger entries, so the string has to
// outlive them.
void set_current_call(const char* function) {
    t_call = function;
}

const char* current_call() {
    return t_call;
}

LedgerTotals ledger_totals() {
    return g_ledger.totals();
}

size_t ledger_copy(Block* out, size_t max) {
    return g_ledger.copy(out, max);
}

void ledger_mark_reported(const uint64_t* serials, size_t n) {
    g_ledger.mark_reported(serials, n);
}

int ledger_ranges(uintptr_t* begin, uintptr_t* end, int max) {
    return g_ledger.ranges(begin, end, max);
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
using checks::alloc_watch::forget;
using checks::alloc_watch::record;

// They take the C library's place process-wide, so they are exported even
// though no header of ours declares them.
extern "C" {

PM_API void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    count(p, +1);
    record(p, n, 2);
    return p;
}

// glibc comes last: after __libc_free() another thread can be given the same address and record
// it, and a late forget() would strike out that thread's block. realloc takes the old block out
// first for the same reason.
PM_API void free(void* p) {
    count(p, -1);
    forget(p);
    __libc_free(p);
}

PM_API void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    count(p, +1);
    record(p, n * size, 2);
    return p;
}

PM_API void* realloc(void* old, size_t n) {
    count(old, -1);
    checks::alloc_watch::Block moved;
    const bool was_library = old && checks::alloc_watch::g_ledger.take(uintptr_t(old), &moved);
    void* p = __libc_realloc(old, n);
    // With n == 0 glibc frees the old block and returns null, so neither branch runs and both
    // books rightly stay without it.
    if (p) {
        count(p, +1);
        // Inside a call the block is charged afresh to this call and stack, whoever allocated it
        // first.
        if (checks::alloc_watch::current_call())
            record(p, n, 2);
        else if (was_library)
            // Grown outside a call (on a thread the library started, say):
            // still the library's, from where it was first allocated.
            checks::alloc_watch::g_ledger.add(uintptr_t(p), n, moved.call, moved.on_library_thread,
                                              moved.frame, moved.frames);
        else
            record(p, n, 2);
    } else if (old && n) {
        count(old, +1); // it failed: the old block is still there
        if (was_library)
            checks::alloc_watch::g_ledger.add(uintptr_t(old), moved.size, moved.call,
                                              moved.on_library_thread, moved.frame, moved.frames);
    }
    return p;
}

namespace {
__attribute__((noinline)) void* aligned(size_t alignment, size_t n, int skip) {
    void* p = __libc_memalign(alignment, n);
    count(p, +1);
    record(p, n, skip);
    return p;
}
} // namespace

PM_API void* memalign(size_t alignment, size_t n) {
    return aligned(alignment, n, 3);
}

PM_API void* aligned_alloc(size_t alignment, size_t n) {
    return aligned(alignment, n, 3);
}

PM_API int posix_memalign(void** out, size_t alignment, size_t n) {
    // Bad alignments come back as an error code with *out untouched. 24 is a multiple of 8 but no
    // power of two: 24 & 23 is 16.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = aligned(alignment, n, 3);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

namespace {
// A thread started inside a library call is the library's: what it allocates
// is the call's.
struct LibraryThread {
    void* (*start)(void*);
    void* arg;
    const char* call;
};

// First code on the new thread. The record is copied and freed before start runs, since start may
// end the thread with pthread_exit() and not return here. Threads started from this one inherit
// the name.
void* run_library_thread(void* p) {
    const LibraryThread t = *static_cast<LibraryThread*>(p);
    __libc_free(p);
    checks::alloc_watch::t_thread_call = t.call;
    return t.start(t.arg);
}

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
} // namespace

PM_API int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                          void* arg) {
    static const auto real = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    if (!real) return EAGAIN;
    const char* call = checks::alloc_watch::t_call ? checks::alloc_watch::t_call
                                                   : checks::alloc_watch::t_thread_call;
    if (!call) return real(thread, attr, start, arg);
    // Taken from glibc directly, so neither book sees it. Once real() succeeds the new thread owns
    // it and frees it; only a failed start leaves it to be freed here.
    auto* t = static_cast<LibraryThread*>(__libc_malloc(sizeof(LibraryThread)));
    if (!t) return EAGAIN;
    *t = {start, arg, call};
    const int r = real(thread, attr, run_library_thread, t);
    if (r != 0) __libc_free(t);
    return r;
}

} // extern "C"
#endif
