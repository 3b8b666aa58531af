// The evidence tests' subject: loads the probe library (a path on the command
// line) as a program loads a user's library, makes it hang or crash, and
// prints what the evidence functions say.
//
//   checks_probe LIB ring N    N threads deadlock in lock order
//   checks_probe LIB cond      one thread waits on a condition nobody signals
//   checks_probe LIB busy      healthy busy threads
//     print the wait-for chain, then "--- stacks" and each probe thread's stack
//   checks_probe LIB crash KIND [thread|two-threads|no-helper|in-call]
//     KIND: null, divide, trap, abort, overflow, or platform (this program,
//     standing for the platform, writes through a null pointer); thread: in
//     a second thread; two-threads: in two threads at once; no-helper: the
//     symbolising helper is killed first; in-call: inside a call through the
//     boundary to the probe library (module CHECKS_PROBE_LIB)
//   checks_probe LIB clean     the crash handler installed, a normal end
//   checks_probe LIB leak      inside calls "probe_lose" ... the library
//     drops a block, keeps a cache, drops a chain of 5 and a thread of its
//     drops one; outside any call it drops one more; then the leak check
//     runs and prints "lost N bytes B kept K bytes C" (or "no ledger")
//   checks_probe LIB watch     through the call boundary, as a program calls
//     a library: two threads deadlock inside calls, 1.5 s later a third
//     blocks alone inside its own; after 1.5 s more prints "done" and ends
//     (the watcher's findings go to standard error)
//   checks_probe LIB close-upon ring|close|spin
//     the close is requested, and 0.5 s later two threads deadlock inside
//     calls (ring), one blocks inside a call named DRIXVOutClose (close) or
//     one spins inside a call named DRIXVOutSetup (spin); after 4 s more
//     prints "done" and ends
#include "checks/boundary.h"
#include "checks/close_request.h"
#include "checks/findings.h"
#include "checks/leaks.h"
#include "checks/record.h"
#include "checks/threads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <pthread.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ev = checks::evidence;

namespace {

std::vector<pid_t> probe_tids;

// "thread 2", "thread 3", ... in the probe's own order; "tid N" for others.
std::string label(pid_t tid) {
    for (size_t i = 0; i < probe_tids.size(); ++i)
        if (probe_tids[i] == tid) return "thread " + std::to_string(i + 2);
    return "tid " + std::to_string(tid);
}

void* symbol(void* lib, const char* name) {
    void* s = dlsym(lib, name);
    if (!s) {
        std::fprintf(stderr, "checks_probe: %s not found\n", name);
        std::exit(2);
    }
    return s;
}

// Two threads, each inside a ProbeRingMember call through the boundary,
// waiting on the other: a deadlock the watcher sees as two calls in flight.
void start_ring(void* lib) {
    static auto init = reinterpret_cast<void (*)(int)>(symbol(lib, "probe_ring_init"));
    static auto member = reinterpret_cast<void (*)(int)>(symbol(lib, "probe_ring_member"));
    init(2);
    for (int i = 0; i < 2; ++i)
        std::thread([i] {
            const int64_t args[1] = {i};
            checks::boundary::Call call("PROBE", "ProbeRingMember", args, 1);
            member(i);
        }).detach();
}

// Every probe thread's evidence, probe threads first in their own order.
std::vector<ev::ThreadInfo> probe_first(std::vector<ev::ThreadInfo> all) {
    std::vector<ev::ThreadInfo> out;
    for (pid_t tid : probe_tids)
        for (const auto& t : all)
            if (t.tid == tid) out.push_back(t);
    for (const auto& t : all) {
        bool probe = false;
        for (pid_t tid : probe_tids)
            probe = probe || tid == t.tid;
        if (!probe) out.push_back(t);
    }
    return out;
}

int report_threads(bool wait_until_blocked) {
    std::vector<ev::ThreadInfo> threads;
    for (int attempt = 0; attempt < 500; ++attempt) {
        threads = probe_first(ev::all_threads(1000));
        size_t blocked = 0;
        for (size_t i = 0; i < probe_tids.size() && i < threads.size(); ++i)
            if (threads[i].in_futex_wait) ++blocked;
        if (!wait_until_blocked || blocked == probe_tids.size()) break;
        usleep(10000);
    }
    std::fputs(ev::wait_for_chain(threads, label).c_str(), stdout);
    std::puts("--- stacks");
    for (size_t i = 0; i < probe_tids.size() && i < threads.size(); ++i) {
        std::printf("%s state %c\n", label(threads[i].tid).c_str(), threads[i].state);
        std::fputs(threads[i].stack.empty() ? "stack unavailable\n"
                                            : ev::format_stack(threads[i].stack).c_str(),
                   stdout);
    }
    std::fflush(stdout);
    _exit(0); // the probe's threads stay blocked
}

// The crash helper: the only child the probe has.
pid_t helper_pid() {
    std::ifstream children("/proc/self/task/" + std::to_string(getpid()) + "/children");
    pid_t child = 0;
    children >> child;
    return child;
}

void kill_helper() {
    if (pid_t child = helper_pid()) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}

void (*crash_fn)() = nullptr;

// The platform's own fault, outside the library under test.
volatile uintptr_t platform_bad_address = 0x20;
__attribute__((noinline)) void platform_write_null() {
    *reinterpret_cast<volatile int*>(platform_bad_address) = 1;
}

pthread_barrier_t crash_barrier;

void* crash_in_thread(void*) {
    ev::add_alternate_stack();
    pthread_setname_np(pthread_self(), "probe-crash");
    pthread_barrier_wait(&crash_barrier);
    crash_fn();
    return nullptr;
}

__attribute__((noinline)) void scrub_stack() {
    volatile char frames[64 * 1024];
    for (size_t i = 0; i < sizeof frames; ++i)
        frames[i] = 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: checks_probe LIB ring N|cond|busy|crash KIND [thread|no-helper]\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW);
    if (!lib) {
        std::fprintf(stderr, "checks_probe: %s\n", dlerror());
        return 2;
    }
    const std::string what = argv[2];
    pid_t tids[8] = {};
    if (what == "ring" && argc > 3) {
        int n = std::atoi(argv[3]);
        auto start = reinterpret_cast<int (*)(int, pid_t*)>(symbol(lib, "probe_deadlock"));
        if (start(n, tids) != n) return 2;
        probe_tids.assign(tids, tids + n);
        return report_threads(true);
    }
    if (what == "cond") {
        auto start = reinterpret_cast<int (*)(pid_t*)>(symbol(lib, "probe_wait_forever"));
        if (start(tids) != 1) return 2;
        probe_tids.assign(tids, tids + 1);
        return report_threads(true);
    }
    if (what == "busy") {
        auto start = reinterpret_cast<int (*)(int, pid_t*)>(symbol(lib, "probe_busy"));
        if (start(6, tids) != 6) return 2;
        probe_tids.assign(tids, tids + 6);
        usleep(50000);
        return report_threads(false);
    }
    if (what == "clean") {
        // The handler installed, work done, a normal end: the helper's pid
        // goes out so the test can see it end too.
        ev::install_crash_handler();
        pid_t ignored[8];
        auto start = reinterpret_cast<int (*)(int, pid_t*)>(symbol(lib, "probe_busy"));
        start(3, ignored);
        usleep(100000);
        std::printf("helper %d\n", static_cast<int>(helper_pid()));
        return 0;
    }
    if (what == "leak") {
        if (!checks::leaks::available()) {
            std::puts("no ledger");
            return 0;
        }
        auto lose = reinterpret_cast<void (*)(unsigned long)>(symbol(lib, "probe_lose"));
        auto keep = reinterpret_cast<void (*)(int, unsigned long)>(symbol(lib, "probe_keep"));
        auto chain =
            reinterpret_cast<void (*)(int, unsigned long)>(symbol(lib, "probe_lose_chain"));
        auto thread = reinterpret_cast<void (*)()>(symbol(lib, "probe_thread_lose"));
        {
            checks::boundary::Call c("PROBE", "probe_lose", nullptr, 0);
            lose(1000);
        }
        {
            checks::boundary::Call c("PROBE", "probe_keep", nullptr, 0);
            keep(3, 4096);
        }
        {
            checks::boundary::Call c("PROBE", "probe_lose_chain", nullptr, 0);
            chain(5, 64);
        }
        {
            checks::boundary::Call c("PROBE", "probe_thread_lose", nullptr, 0);
            thread();
        }
        lose(2000); // not the library's: outside its calls
        // Dead frames below this one may still hold the blocks' addresses.
        scrub_stack();
        const checks::leaks::Outcome o = checks::leaks::check("at the probe's end");
        std::printf("lost %llu bytes %llu kept %llu bytes %llu\n",
                    static_cast<unsigned long long>(o.lost_blocks),
                    static_cast<unsigned long long>(o.lost_bytes),
                    static_cast<unsigned long long>(o.kept_blocks),
                    static_cast<unsigned long long>(o.kept_bytes));
        // Reported once: a second check finds nothing new.
        const checks::leaks::Outcome again = checks::leaks::check("again");
        std::printf("again lost %llu\n", static_cast<unsigned long long>(again.lost_blocks));
        return 0;
    }
    if (what == "crash" && argc > 3) {
        ev::install_crash_handler();
        const std::string kind = argv[3];
        const std::string where = argc > 4 ? argv[4] : "";
        if (where == "no-helper") kill_helper();
        static auto divide = reinterpret_cast<int (*)(int, int)>(symbol(lib, "probe_divide"));
        static auto recurse = reinterpret_cast<int (*)(int)>(symbol(lib, "probe_recurse"));
        if (kind == "null")
            crash_fn = reinterpret_cast<void (*)()>(symbol(lib, "probe_write_null"));
        if (kind == "trap") crash_fn = reinterpret_cast<void (*)()>(symbol(lib, "probe_trap"));
        if (kind == "abort") crash_fn = reinterpret_cast<void (*)()>(symbol(lib, "probe_abort"));
        if (kind == "platform") crash_fn = platform_write_null;
        if (kind == "divide") crash_fn = [] { std::printf("%d\n", divide(1, 0)); };
        if (kind == "overflow") crash_fn = [] { std::printf("%d\n", recurse(0)); };
        if (!crash_fn) return 2;
        if (where == "thread" || where == "two-threads") {
            const int n = where == "thread" ? 1 : 2;
            pthread_barrier_init(&crash_barrier, nullptr, static_cast<unsigned>(n));
            pthread_t t[2];
            for (int i = 0; i < n; ++i)
                pthread_create(&t[i], nullptr, crash_in_thread, nullptr);
            for (int i = 0; i < n; ++i)
                pthread_join(t[i], nullptr);
        } else if (where == "in-call") {
            // The import layer names a module NAME for its file libname.so.
            checks::boundary::Call in("CHECKS_PROBE_LIB", "probe_call", nullptr, 0);
            crash_fn();
        } else {
            crash_fn();
        }
        std::puts("survived");
        return 1;
    }
    if (what == "report") {
        // A finding whose strings hold what a library's might: quotes,
        // backslashes, control bytes, invalid UTF-8.
        const std::string hostile = "q\" b\\ c\x01\x1b[2J d\x7f e\xff f\xc3 g\xc3\xa9 "
                                    "h\xc0\xaf i\xed\xa0\x80 j\xf0\x9f\x98\x80 k\tl";
        checks::record::Members m;
        m.json("pictures", checks::record::strings({hostile}));
        checks::report(checks::Kind::Memory, hostile, hostile + "\nsecond " + hostile,
                       checks::Record{"x:" + hostile, m.str()});
        std::puts("reported");
        return 0;
    }
    if (what == "watch") {
        static auto block = reinterpret_cast<void (*)()>(symbol(lib, "probe_block"));
        start_ring(lib);
        // A thread that never calls through the boundary: its stack is
        // headed by tid and name alone.
        std::thread([] {
            pthread_setname_np(pthread_self(), "probe-idle");
            for (;;)
                std::this_thread::sleep_for(std::chrono::seconds(1));
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::thread([] {
            checks::boundary::Call call("PROBE", "ProbeBlock", nullptr, 0);
            block();
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::puts("done");
        std::fflush(stdout);
        _exit(0);
    }
    if (what == "close-upon" && argc > 3) {
        static auto block = reinterpret_cast<void (*)()>(symbol(lib, "probe_block"));
        const std::string upon = argv[3];
        checks::close_request::requested();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        static auto spin = reinterpret_cast<void (*)()>(symbol(lib, "probe_spin"));
        if (upon == "ring") {
            start_ring(lib);
        } else if (upon == "spin") {
            std::thread([] {
                checks::boundary::Call call("PROBE", "DRIXVOutSetup", nullptr, 0);
                spin();
            }).detach();
        } else {
            std::thread([] {
                checks::boundary::Call call("PROBE", "DRIXVOutClose", nullptr, 0);
                block();
            }).detach();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4000));
        std::puts("done");
        std::fflush(stdout);
        _exit(0);
    }
    std::fprintf(stderr, "checks_probe: unknown case %s\n", what.c_str());
    return 2;
}
