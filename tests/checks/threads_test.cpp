// The thread evidence: stacks of other threads and the wait-for chain, on a
// black-box pthreads library (checks_probe in a child process) and on
// hand-made waits whose memory the test lays out like glibc's.
#include "checks/threads.h"

#include "probe_lib.h"
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace ev = checks::evidence;
using checks_test::run_probe;

namespace {

pid_t own_tid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// The tid of a thread that has ended and left the process. join() returns
// when the kernel clears the thread's tid word, which it does before the task
// leaves /proc, so the task is waited out (a few milliseconds at most).
pid_t ended_thread() {
    pid_t tid = 0;
    std::thread([&] { tid = own_tid(); }).join();
    for (int i = 0; i < 10000 && checks::evidence::thread_state(tid) != '?'; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return tid;
}

// --- the probe library deadlocking, waiting forever, staying busy ---

// ThreadSanitizer holds the stack signal back while a thread is inside one
// of its interceptors (a blocked pthread_mutex_lock), so there a stack may
// be missing; the chain itself never needs it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kStacksMayBeMissing = true;
#else
constexpr bool kStacksMayBeMissing = false;
#endif

struct HangCase {
    const char* name;
    bool stripped;
    std::vector<std::string> args;
    const char* chain; // regex for the whole wait-for chain
    int threads;       // probe threads whose stacks must show the probe
};

const char* const kCondChain =
    "thread 2 waits on futex 0x[0-9a-f]+ that no thread holds \\(a condition or event\\): "
    "nothing in flight will signal it\n(  #[0-9]+ [^\n]*\n)+";

const HangCase kHangCases[] = {
    {"two_threads_lock_order",
     false,
     {"ring", "2"},
     "deadlock: thread 2 waits for a lock held by thread 3, which waits for a lock held by "
     "thread 2\n",
     2},
    {"three_thread_ring_stripped",
     true,
     {"ring", "3"},
     "deadlock: thread 2 waits for a lock held by thread 3, which waits for a lock held by "
     "thread 4, which waits for a lock held by thread 2\n",
     3},
    {"relock_own_lock",
     false,
     {"ring", "1"},
     "deadlock: thread 2 waits for a lock held by thread 2\n",
     1},
    {"condition_nobody_signals", false, {"cond"}, kCondChain, 1},
    {"condition_nobody_signals_stripped", true, {"cond"}, kCondChain, 1},
    // The correct library, busy: timed waits, sleeps, work. Nothing waits
    // for anything that will not come.
    {"busy_threads_no_chain", false, {"busy"}, "", 0},
};

class HangEvidence : public ::testing::TestWithParam<HangCase> {};

TEST_P(HangEvidence, NamesTheWaitAndShowsTheLibraryInTheStacks) {
    const HangCase& c = GetParam();
    std::vector<std::string> args = {c.stripped ? PROBE_LIB_STRIPPED_PATH : PROBE_LIB_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = run_probe(args);
    ASSERT_TRUE(run.status.exited && run.status.code == 0) << run.out;

    const size_t split = run.out.find("--- stacks\n");
    ASSERT_NE(split, std::string::npos) << run.out;
    const std::string chain = run.out.substr(0, split);
    EXPECT_TRUE(std::regex_match(chain, std::regex(c.chain))) << chain;

    // Each probe thread's stack, in the library: by name and line with debug
    // information, by module and offset stripped (its threads run static
    // functions, which only the removed symbol table names).
    const std::string stacks = run.out.substr(split);
    const std::string in_library = c.stripped            ? "libchecks_probe_lib_stripped.so+0x"
                                   : c.args[0] == "cond" ? "wait_for_signal(void*) (probe_lib.cpp:"
                                                         : "lock_in_ring(void*) (probe_lib.cpp:";
    for (int i = 0; i < c.threads; ++i) {
        const std::string head = "thread " + std::to_string(i + 2) + " state ";
        const size_t at = stacks.find(head);
        ASSERT_NE(at, std::string::npos) << stacks;
        const size_t end = stacks.find("\nthread ", at + 1);
        const std::string one = stacks.substr(at, end == std::string::npos ? end : end - at);
        if (kStacksMayBeMissing && one.find("stack unavailable") != std::string::npos) continue;
        EXPECT_NE(one.find(in_library), std::string::npos) << one;
        const char* libc_wait = c.args[0] == "ring" ? "pthread_mutex_lock" : "pthread_cond_wait";
        EXPECT_NE(one.find(libc_wait), std::string::npos) << one;
        if (c.stripped) {
            EXPECT_EQ(one.find("lock_in_ring"), std::string::npos) << one;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Probe, HangEvidence, ::testing::ValuesIn(kHangCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the chain from hand-made waits ---

// Memory laid out as glibc's mutex (struct __pthread_mutex_s's first fields).
struct FakeMutex {
    int lock = 2;
    unsigned count = 0;
    int owner = 0;
};

std::map<pid_t, std::string> names;
std::string name_of(pid_t tid) {
    auto it = names.find(tid);
    return it != names.end() ? it->second : "tid " + std::to_string(tid);
}

// Three live threads to name as holders, and the tid of one that has ended.
class WaitForChain : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            sleepers_.emplace_back([this, i] {
                tids_[i] = own_tid();
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return done_; });
            });
        }
        for (auto& t : tids_)
            while (t.load() == 0)
                std::this_thread::yield();
        ended_ = ended_thread();
        names = {{a(), "A"}, {b(), "B"}, {c(), "C"}};
    }
    void TearDown() override {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        for (auto& t : sleepers_)
            t.join();
    }
    pid_t a() const { return tids_[0]; }
    pid_t b() const { return tids_[1]; }
    pid_t c() const { return tids_[2]; }

    static ev::ThreadInfo waiting(pid_t tid, const void* word, int op = FUTEX_WAIT,
                                  bool timed = false) {
        ev::ThreadInfo t;
        t.tid = tid;
        t.state = 'S';
        t.in_futex_wait = true;
        t.futex_address = reinterpret_cast<uintptr_t>(word);
        t.futex_op = op;
        t.futex_timed = timed;
        return t;
    }
    static ev::ThreadInfo running(pid_t tid) {
        ev::ThreadInfo t;
        t.tid = tid;
        t.state = 'R';
        return t;
    }

    pid_t ended_ = 0;

  private:
    std::atomic<pid_t> tids_[3] = {};
    std::vector<std::thread> sleepers_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

TEST_F(WaitForChain, NamesCyclesChainsAndWaitsNothingWillEnd) {
    FakeMutex held_by_a, held_by_b, held_by_c, held_by_ended;
    held_by_a.owner = a();
    held_by_b.owner = b();
    held_by_c.owner = c();
    held_by_ended.owner = ended_;
    FakeMutex held_by_caller;
    held_by_caller.owner = own_tid();
    int free_word = 0;
    int join_word_b = b(); // pthread_join waits on the joined thread's tid
    char free_hex[32];
    snprintf(free_hex, sizeof free_hex, "%#jx", uintmax_t(uintptr_t(&free_word)));

    struct Case {
        const char* what;
        std::vector<ev::ThreadInfo> threads;
        std::string want;
    };
    const Case cases[] = {
        {"two-lock cycle",
         {waiting(a(), &held_by_b), waiting(b(), &held_by_a)},
         "deadlock: A waits for a lock held by B, which waits for a lock held by A\n"},
        {"a chain to a running thread",
         {waiting(a(), &held_by_b), running(b())},
         "A waits for a lock held by B, which is running\n"},
        {"a join in the cycle",
         {waiting(a(), &join_word_b), waiting(b(), &held_by_a)},
         "deadlock: A waits for B to end, which waits for a lock held by A\n"},
        {"the holder has ended",
         {waiting(a(), &held_by_ended)},
         "A waits for a lock held by tid " + std::to_string(ended_) +
             ", which has ended without unlocking it\n"},
        {"a chain into a cycle",
         {waiting(a(), &held_by_b), waiting(b(), &held_by_c), waiting(c(), &held_by_b)},
         "deadlock: B waits for a lock held by C, which waits for a lock held by B\n"
         "A waits for a lock held by B, which is in the deadlock above\n"},
        {"a priority-inheritance lock keeps its owner in the word",
         {waiting(a(), &join_word_b, FUTEX_LOCK_PI), waiting(b(), &held_by_a)},
         "deadlock: A waits for a lock held by B, which waits for a lock held by A\n"},
        {"a timed wait ends by itself", {waiting(a(), &free_word, FUTEX_WAIT_BITSET, true)}, ""},
        {"an untimed wait nothing holds, its stack unavailable",
         {waiting(a(), &free_word, FUTEX_WAIT_BITSET)},
         std::string("A waits on futex ") + free_hex +
             " that no thread holds (a condition or event): nothing in flight will signal it\n"
             "  stack unavailable\n"},
        {"the holder is the caller",
         {waiting(a(), &held_by_caller)},
         "A waits for a lock held by tid " + std::to_string(own_tid()) +
             ", which is the thread making this report\n"},
        {"nothing waits", {running(a()), running(b())}, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ev::wait_for_chain(c.threads, name_of), c.want) << c.what;
}

// Which threads one deadlock holds: its cycle and those waiting on it, never
// a thread whose chain ends elsewhere.
TEST_F(WaitForChain, DeadlockedWithNamesTheThreadsOfOneDeadlock) {
    FakeMutex held_by_a, held_by_b, held_by_c;
    held_by_a.owner = a();
    held_by_b.owner = b();
    held_by_c.owner = c();
    int free_word = 0;
    auto sorted = [](std::vector<pid_t> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const std::vector<ev::ThreadInfo> cycle = {waiting(a(), &held_by_b), waiting(b(), &held_by_a),
                                               waiting(c(), &free_word)};
    EXPECT_EQ(sorted(ev::deadlocked_with(cycle, a())), sorted({a(), b()}));
    EXPECT_EQ(sorted(ev::deadlocked_with(cycle, b())), sorted({a(), b()}));
    EXPECT_TRUE(ev::deadlocked_with(cycle, c()).empty()) << "a wait of its own";

    const std::vector<ev::ThreadInfo> into = {waiting(a(), &held_by_b), waiting(b(), &held_by_c),
                                              waiting(c(), &held_by_b)};
    EXPECT_EQ(sorted(ev::deadlocked_with(into, c())), sorted({a(), b(), c()}))
        << "A waits on the deadlock: the same fault";

    const std::vector<ev::ThreadInfo> chain = {waiting(a(), &held_by_b), running(b())};
    EXPECT_TRUE(ev::deadlocked_with(chain, a()).empty()) << "no cycle";
}

// The watcher, through the call boundary: two threads deadlocked inside
// calls are one hang naming both; a later hang of a third thread alone is a
// finding of its own.
TEST(Watcher, OneDeadlockIsOneHangAndALaterHangIsItsOwn) {
    testing_support::ChildProcess child({CHECKS_PROBE_PATH, PROBE_LIB_PATH, "watch"},
                                        {{"DRIXOV_WATCHDOG_MS", "200"}, {"PM_FINDINGS", ""}});
    std::vector<std::string> out;
    EXPECT_TRUE(child.read_until("done", std::chrono::seconds(60), &out));
    child.wait(std::chrono::seconds(30));
    std::vector<std::string> hangs;
    std::istringstream err(child.stderr_text());
    for (std::string line; std::getline(err, line);)
        if (line.starts_with("pmchecks: finding: ")) hangs.push_back(line);
    ASSERT_EQ(hangs.size(), 2u) << child.stderr_text();
    const std::regex deadlock(
        "pmchecks: finding: hang: ProbeRingMember\\([01]\\) has not returned for [0-9.]+ s on "
        "thread ([0-9]+) \\(blocked\\); deadlock: thread \\1 waits for a lock held by thread "
        "([0-9]+), which waits for a lock held by thread \\1");
    EXPECT_TRUE(std::regex_match(hangs[0], deadlock)) << hangs[0];
    EXPECT_TRUE(hangs[1].starts_with("pmchecks: finding: hang: ProbeBlock() has not returned"))
        << hangs[1];
    EXPECT_NE(hangs[1].find("waits on futex"), std::string::npos) << hangs[1];

    // Each stack is headed by the thread's number, tid and name; a thread
    // the boundary never saw by tid and name, the tid said once.
    const std::string text = child.stderr_text();
    EXPECT_TRUE(std::regex_search(
        text,
        std::regex("\\npmchecks:   thread [0-9]+ \\(tid [0-9]+, \"checks_probe\"\\) state S")))
        << text;
    EXPECT_TRUE(std::regex_search(
        text, std::regex("\\npmchecks:   tid [0-9]+ \\(\"probe-idle\"\\) state S:\\n")))
        << text;
    EXPECT_FALSE(std::regex_search(text, std::regex("tid ([0-9]+) \\(tid \\1\\b"))) << text;
}

// A program that does not end after its close request, with library calls
// in flight, is signed by those calls as the call limit signs them,
// whichever check saw it first: one fault, one group. A call still running
// on a CPU is the call limit's stall.
TEST(Watcher, AHangTheCloseCameUponIsSignedByItsCallsAsTheCallLimitSignsThem) {
    struct Case {
        const char* upon;
        const char* signature; // how its signature starts
    };
    for (const Case c : {Case{"ring", "hang:ProbeRingMember"}, Case{"close", "hang:DRIXVOutClose"},
                         Case{"spin", "stall:DRIXVOutSetup"}}) {
        testing_support::ChildProcess child(
            {CHECKS_PROBE_PATH, PROBE_LIB_PATH, "close-upon", c.upon}, {{"PM_FINDINGS", ""}});
        EXPECT_TRUE(child.read_until("done", std::chrono::seconds(60))) << c.upon;
        child.wait(std::chrono::seconds(30));
        std::vector<std::string> hangs, signatures;
        std::istringstream err(child.stderr_text());
        for (std::string line; std::getline(err, line);) {
            if (line.starts_with("pmchecks: finding: ")) hangs.push_back(line);
            if (const size_t at = line.find("  signature: "); at != std::string::npos)
                signatures.push_back(line.substr(at + 13));
        }
        ASSERT_EQ(hangs.size(), 1u) << c.upon << "\n" << child.stderr_text();
        ASSERT_EQ(signatures.size(), 1u) << c.upon << "\n" << child.stderr_text();
        EXPECT_TRUE(signatures[0].starts_with(c.signature)) << c.upon << ": " << signatures[0];
    }
}

// --- stacks and symbols in this process ---

TEST(Symbolise, NamesFunctionAndLineOrSaysTheAddress) {
    // A function's entry is the line that opens it, the one above its trap.
    EXPECT_EQ(ev::symbolise(reinterpret_cast<uintptr_t>(&probe_trap)),
              "probe_trap (probe_lib.cpp:" + std::to_string(probe_trap_line - 1) + ")");
    // Nothing is mapped at page 1.
    EXPECT_EQ(ev::symbolise(0x1000), "0x1000");
}

// A C function with a one-letter name is a plain symbol: `c` is never read
// as the mangled type `char`.
extern "C" __attribute__((noinline, used)) int c(int x) {
    return x * 3 + 1;
}

TEST(Symbolise, AOneLetterNameIsAFunctionNotAType) {
    const std::string s = ev::symbolise(reinterpret_cast<uintptr_t>(&c));
    EXPECT_TRUE(s.starts_with("c (threads_test.cpp:")) << s;
}

TEST(ThreadState, RunningSelfAndGoneThread) {
    EXPECT_EQ(ev::thread_state(own_tid()), 'R');
    EXPECT_EQ(ev::thread_state(ended_thread()), '?');
}

// A thread that cannot take the stack signal (as under ThreadSanitizer, in an
// intercepted call) is listed with an empty stack once the wait runs out,
// and does not hold up the others.
TEST(AllThreads, ThreadThatCannotAnswerHasNoStack) {
    std::atomic<pid_t> deaf{0}, hearing{0};
    std::atomic<bool> stop{false};
    std::thread t1([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGRTMIN + 4);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        deaf = own_tid();
        while (!stop)
            usleep(1000);
    });
    std::thread t2([&] {
        hearing = own_tid();
        while (!stop)
            usleep(1000);
    });
    while (deaf == 0 || hearing == 0)
        std::this_thread::yield();

    auto threads = ev::all_threads(200);
    stop = true;
    t1.join();
    t2.join();

    bool saw_deaf = false, saw_hearing = false;
    for (const auto& t : threads) {
        EXPECT_NE(t.tid, own_tid()) << "the caller is not listed";
        if (t.tid == deaf) {
            saw_deaf = true;
            EXPECT_TRUE(t.stack.empty());
        }
        if (t.tid == hearing) {
            saw_hearing = true;
            EXPECT_FALSE(t.stack.empty());
        }
    }
    EXPECT_TRUE(saw_deaf && saw_hearing);
}

} // namespace
