// Other threads' stacks: each thread is sent kStackSignal (SIGRTMIN+4) with
// rt_tgsigqueueinfo, carrying a slot number and a request number; its handler
// (on the alternate stack when it has one) unwinds itself into that slot and
// wakes the requester. The requester waits for all threads at once, bounded:
// a thread that cannot run the handler (e.g. under ThreadSanitizer, blocked
// in an intercepted call) is left with an empty stack. A blocked futex wait
// restarts after the handler, so a deadlocked thread stays deadlocked.
#include "checks/threads.h"

#include "proc_task.h"
#include "unwind.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace checks::evidence {

namespace {

constexpr int kMaxFrames = 64;
constexpr size_t kMaxSlots = 1024;
constexpr size_t kAltStackSize = 64 * 1024;

int stack_signal() {
    return SIGRTMIN + 4;
}

// ticket: request * 4 + phase. The handler may claim the slot only in the
// "asked" phase of the request its signal names, so a late answer to an
// abandoned request writes nothing.
enum Phase : uint64_t { kAsked = 1, kWriting = 2, kDone = 3 };

struct Slot {
    std::atomic<uint64_t> ticket{0};
    int count = 0;
    uintptr_t frames[kMaxFrames];
};

Slot slots[kMaxSlots];
std::atomic<uint32_t> answers{0}; // futex word: bumped by every answer
std::atomic<uint64_t> next_request{1};
std::mutex request_mutex; // one all_threads at a time owns the slots

void on_stack_signal(int, siginfo_t* info, void* ucontext) {
    const int saved_errno = errno;
    const uintptr_t value = reinterpret_cast<uintptr_t>(info->si_value.sival_ptr);
    const size_t index = value & 0xffff;
    const uint64_t request = value >> 16;
    if (info->si_code == SI_QUEUE && info->si_pid == getpid() && index < kMaxSlots) {
        Slot& slot = slots[index];
        uint64_t asked = request * 4 + kAsked;
        if (slot.ticket.compare_exchange_strong(asked, request * 4 + kWriting)) {
            slot.count = unwind_from_signal(ucontext, slot.frames, kMaxFrames);
            slot.ticket.store(request * 4 + kDone, std::memory_order_release);
            answers.fetch_add(1, std::memory_order_release);
            syscall(SYS_futex, &answers, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        }
    }
    errno = saved_errno;
}

void install_stack_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The handlers then find libunwind set up; the ticket a handler takes
        // orders this before them.
        warm_up_unwinder();
        struct sigaction sa = {};
        sa.sa_sigaction = on_stack_signal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(stack_signal(), &sa, nullptr);
    });
}

bool ask_for_stack(pid_t tid, size_t index, uint64_t request) {
    siginfo_t info = {};
    info.si_signo = stack_signal();
    info.si_code = SI_QUEUE;
    info.si_pid = getpid();
    info.si_uid = getuid();
    info.si_value.sival_ptr =
        reinterpret_cast<void*>(static_cast<uintptr_t>(index | request << 16));
    return syscall(SYS_rt_tgsigqueueinfo, getpid(), tid, stack_signal(), &info) == 0;
}

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

} // namespace

std::vector<ThreadInfo> all_threads(int timeout_ms) {
    install_stack_handler();
    std::lock_guard lock(request_mutex);
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));

    std::vector<ThreadInfo> threads;
    for (pid_t tid : task_ids()) {
        if (tid == self) continue;
        ThreadInfo info;
        info.tid = tid;
        // Before the signal: the futex wait shows in /proc only while the
        // thread is in it.
        if (read_task(info)) threads.push_back(std::move(info));
    }

    const uint64_t request = next_request.fetch_add(1);
    std::vector<bool> asked(threads.size(), false);
    for (size_t i = 0; i < threads.size() && i < kMaxSlots; ++i) {
        slots[i].ticket.store(request * 4 + kAsked);
        asked[i] = ask_for_stack(threads[i].tid, i, request);
        if (!asked[i]) slots[i].ticket.store(0);
    }

    const int64_t deadline = now_ns() + int64_t(timeout_ms) * 1000000;
    for (;;) {
        const uint32_t seen = answers.load(std::memory_order_acquire);
        bool all = true;
        for (size_t i = 0; i < asked.size(); ++i)
            if (asked[i] && slots[i].ticket.load(std::memory_order_acquire) != request * 4 + kDone)
                all = false;
        const int64_t left = deadline - now_ns();
        if (all || left <= 0) break;
        timespec ts = {static_cast<time_t>(left / 1000000000),
                       static_cast<long>(left % 1000000000)};
        syscall(SYS_futex, &answers, FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
    }

    for (size_t i = 0; i < asked.size(); ++i) {
        if (!asked[i]) continue;
        uint64_t expect = request * 4 + kAsked;
        if (slots[i].ticket.compare_exchange_strong(expect, 0)) continue; // no answer in time
        // Answered, or answering now: an unwind takes microseconds.
        while (slots[i].ticket.load(std::memory_order_acquire) != request * 4 + kDone)
            sched_yield();
        threads[i].stack.assign(slots[i].frames, slots[i].frames + slots[i].count);
        slots[i].ticket.store(0);
    }
    return threads;
}

void add_alternate_stack() {
    // Keeps a stack another part of the process (a sanitizer) already gave
    // the thread, if it is big enough to unwind on.
    stack_t old = {};
    if (sigaltstack(nullptr, &old) == 0 && !(old.ss_flags & SS_DISABLE) &&
        old.ss_size >= kAltStackSize)
        return;

    // A guard page below, so an overflow of the handler faults instead of
    // writing over its neighbour.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* base = mmap(nullptr, kAltStackSize + page, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return;
    mprotect(base, page, PROT_NONE);

    struct AltStack {
        void* base = nullptr;
        size_t size = 0;
        ~AltStack() {
            if (!base) return;
            stack_t off = {};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
            munmap(base, size);
        }
    };
    thread_local AltStack mine;
    if (mine.base) {
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(mine.base, mine.size);
    }
    mine.base = base;
    mine.size = kAltStackSize + page;

    stack_t ss = {};
    ss.ss_sp = static_cast<char*>(base) + page;
    ss.ss_size = kAltStackSize;
    sigaltstack(&ss, nullptr);
}

} // namespace checks::evidence
