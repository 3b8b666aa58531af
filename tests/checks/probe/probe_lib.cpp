// A black-box library for the evidence tests: plain pthreads, no knowledge
// of the checks. Built twice, with debug information and stripped, and
// loaded at run time by checks_probe.
#include "probe_lib.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kMaxRing = 8;
pthread_mutex_t ring_locks[kMaxRing];
pthread_barrier_t ring_barrier;
int ring_size = 0;
std::atomic<pid_t> tids[kMaxRing];

pid_t own_tid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Thread i takes its own lock, waits until every thread holds its own, then
// takes the next one's: a ring of lock-order waits that never ends. With one
// thread it takes its own (non-recursive) lock twice.
void* lock_in_ring(void* arg) {
    const int i = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    tids[i] = own_tid();
    pthread_mutex_lock(&ring_locks[i]);
    pthread_barrier_wait(&ring_barrier);
    pthread_mutex_lock(&ring_locks[(i + 1) % ring_size]);
    return nullptr;
}

pthread_mutex_t never_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t never_signalled = PTHREAD_COND_INITIALIZER;

void* wait_for_signal(void* arg) {
    tids[static_cast<int>(reinterpret_cast<intptr_t>(arg))] = own_tid();
    pthread_mutex_lock(&never_mutex);
    for (;;)
        pthread_cond_wait(&never_signalled, &never_mutex);
    return nullptr;
}

pthread_mutex_t busy_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t busy_cond = PTHREAD_COND_INITIALIZER;

// Busy but healthy threads: timed waits, sleeps and plain work.
void* stay_busy(void* arg) {
    const int i = static_cast<int>(reinterpret_cast<intptr_t>(arg));
    tids[i] = own_tid();
    volatile unsigned long sum = 0;
    for (;;) {
        if (i % 3 == 0) {
            timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += 2000000;
            if (until.tv_nsec >= 1000000000) {
                until.tv_sec += 1;
                until.tv_nsec -= 1000000000;
            }
            pthread_mutex_lock(&busy_mutex);
            pthread_cond_timedwait(&busy_cond, &busy_mutex, &until);
            pthread_mutex_unlock(&busy_mutex);
        } else if (i % 3 == 1) {
            timespec nap = {0, 1000000};
            nanosleep(&nap, nullptr);
        } else {
            for (int k = 0; k < 100000; ++k)
                sum = sum + k;
        }
    }
    return nullptr;
}

int start_threads(int n, void* (*body)(void*), pid_t* out) {
    if (n < 1 || n > kMaxRing) return -1;
    for (int i = 0; i < n; ++i)
        tids[i] = 0;
    for (int i = 0; i < n; ++i) {
        pthread_t t;
        if (pthread_create(&t, nullptr, body, reinterpret_cast<void*>(static_cast<intptr_t>(i))) !=
            0)
            return -1;
        pthread_detach(t);
    }
    for (int i = 0; i < n; ++i) {
        while (tids[i] == 0)
            sched_yield();
        out[i] = tids[i];
    }
    return n;
}

} // namespace

extern "C" {

int probe_deadlock(int threads, pid_t* out) {
    probe_ring_init(threads);
    return start_threads(threads, lock_in_ring, out);
}

void probe_ring_init(int threads) {
    ring_size = threads;
    for (int i = 0; i < threads; ++i)
        pthread_mutex_init(&ring_locks[i], nullptr);
    pthread_barrier_init(&ring_barrier, nullptr, static_cast<unsigned>(threads));
}

void probe_ring_member(int i) {
    lock_in_ring(reinterpret_cast<void*>(static_cast<intptr_t>(i)));
}

void probe_block() {
    wait_for_signal(reinterpret_cast<void*>(static_cast<intptr_t>(kMaxRing - 1)));
}

void probe_spin() {
    volatile unsigned long sum = 0;
    for (;;)
        sum = sum + 1;
}

int probe_wait_forever(pid_t* out) {
    return start_threads(1, wait_for_signal, out);
}

int probe_busy(int threads, pid_t* out) {
    return start_threads(threads, stay_busy, out);
}

const int probe_null_write_line = __LINE__ + 3;
void probe_write_null() {
    volatile int* p = reinterpret_cast<volatile int*>(0x10);
    *p = 1;
}

const int probe_divide_line = __LINE__ + 3;
int probe_divide(int a, int b) {
    volatile int divisor = b;
    return a / divisor;
}

const int probe_trap_line = __LINE__ + 2;
void probe_trap() {
    __builtin_trap();
}

const int probe_abort_line = __LINE__ + 2;
void probe_abort() {
    abort();
}

int probe_recurse(int depth) {
    if (depth < 0) return 0; // not reached before the stack ends
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return probe_recurse(depth + 1) + frame[0];
}

// Memory for the leak checks. Each pointer lives only in a volatile local that
// is cleared before the function returns, so no stale copy is left behind.
static void* volatile probe_cache_head = nullptr;

void probe_lose(unsigned long bytes) {
    void* volatile p = malloc(bytes);
    memset(p, 0x5a, bytes);
    p = nullptr;
}

void probe_keep(int blocks, unsigned long bytes) {
    // A cache: each block holds the one before, the newest is in a global.
    for (int i = 0; i < blocks; ++i) {
        void** volatile p = static_cast<void**>(malloc(bytes));
        memset(p, 0, bytes);
        p[0] = probe_cache_head;
        probe_cache_head = p;
        p = nullptr;
    }
}

void probe_lose_chain(int blocks, unsigned long bytes) {
    // A list whose head is dropped: the blocks point to each other only.
    void** volatile head = nullptr;
    for (int i = 0; i < blocks; ++i) {
        void** volatile p = static_cast<void**>(malloc(bytes));
        memset(p, 0, bytes);
        p[1] = head; // an interior word: the pointer is to the block's start
        head = p;
        p = nullptr;
    }
    head = nullptr;
}

static void* probe_thread_loses(void*) {
    probe_lose(300);
    return nullptr;
}

void probe_thread_lose() {
    pthread_t t;
    if (pthread_create(&t, nullptr, probe_thread_loses, nullptr) == 0) pthread_join(t, nullptr);
}

} // extern "C"
