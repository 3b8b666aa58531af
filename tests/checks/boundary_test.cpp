// The call boundary's table as the watcher reads it: any number of threads,
// the platform's own work set aside, the signal-safe description.
#include <checks/boundary.h>
#include <checks/findings.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using checks::boundary::Call;
using checks::boundary::snapshot;
using checks::boundary::ThreadCall;

// Picks the snapshot rows of threads currently inside the named call. Rows with a null in_call are
// skipped before strcmp, which must not be given a null pointer.
std::vector<ThreadCall> in_call(const char* function) {
    std::vector<ThreadCall> out;
    for (const ThreadCall& c : snapshot())
        if (c.in_call && std::strcmp(c.in_call, function) == 0) out.push_back(c);
    return out;
}

// Parks 200 threads inside one call at the same time, takes a single snapshot and checks that it
// holds a distinct, consistent row for every one of them.
TEST(CallBoundary, FollowsEveryThreadInACall) {
    constexpr int kThreads = 200;
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> inside{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // The second argument is the negative of the first, so a row that mixed two threads'
            // arguments, say 7 and -8, would show up below.
            const int64_t args[2] = {i, -i};
            Call call("TESTMOD", "TestBlocked", args, 2);
            // Counted after the Call is constructed, so once inside reaches 200 all the calls have
            // been entered and the snapshot can be taken.
            inside.fetch_add(1);
            std::unique_lock lock(m);
            // Waiting gives up the mutex, which lets the other threads get here too; the predicate
            // covers a thread that arrives after the release as well as spurious wakeups.
            cv.wait(lock, [&] { return release; });
        });
    while (inside.load() < kThreads)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const std::vector<ThreadCall> calls = in_call("TestBlocked");
    ASSERT_EQ(calls.size(), size_t(kThreads));
    std::set<pid_t> tids;
    std::set<int64_t> first_args;
    for (const ThreadCall& c : calls) {
        tids.insert(c.tid);
        first_args.insert(c.args[0]);
        EXPECT_EQ(c.nargs, 2);
        EXPECT_EQ(c.args[1], -c.args[0]) << "arguments of one call stay together";
        EXPECT_STREQ(c.module, "TESTMOD");
    }
    // Sets drop duplicates, so a size of 200 means that no thread was listed twice in place of
    // another.
    EXPECT_EQ(tids.size(), size_t(kThreads));
    EXPECT_EQ(first_args.size(), size_t(kThreads));

    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    for (std::thread& t : threads)
        t.join();
    // Joining guarantees that the Call destructors have run, so no row may still show the call.
    EXPECT_TRUE(in_call("TestBlocked").empty());
}

// Starts 150 threads in three rounds of 50, joining each round before the next, and then expects
// none of them in the snapshot.
TEST(CallBoundary, EndedThreadsGiveTheirSlotsToNewOnes) {
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        for (int i = 0; i < 50; ++i)
            threads.emplace_back([] { Call call("TESTMOD", "TestQuick", nullptr, 0); });
        for (std::thread& t : threads)
            t.join();
    }
    size_t alive = 0;
    // Looks at last_call because these calls have already returned; a leftover row could still
    // carry the name there while in_call is null.
    for (const ThreadCall& c : snapshot())
        alive += c.last_call && std::strcmp(c.last_call, "TestQuick") == 0;
    EXPECT_EQ(alive, 0u) << "ended threads are no longer listed";
}

// Spends about 400 ms of a call inside PlatformWork and samples the call's reported time once
// during that work and once after it.
TEST(CallBoundary, ThePlatformsOwnWorkDoesNotCountTowardsTheCall) {
    std::atomic<bool> in_work{false}, done{false};
    std::thread t([&] {
        Call call("TESTMOD", "TestCreating", nullptr, 0);
        {
            // The inner scope ends the platform's work while the Call stays open, so time counts
            // towards the call again from there.
            checks::boundary::PlatformWork work;
            in_work = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        while (!done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!in_work.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The first sample falls about 200 ms into the 400 ms of work, where wall time would already
    // break the 100 ms limit. The second comes at about 500 ms, leaving roughly 100 ms of the
    // call's own time, between the limits of 50 and 250 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<ThreadCall> during = in_call("TestCreating");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<ThreadCall> after = in_call("TestCreating");
    // The thread is let go and joined before the assertions, since a failed ASSERT returns at once
    // and destroying a joinable std::thread terminates the process.
    done = true;
    t.join();
    ASSERT_EQ(during.size(), 1u);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_LT(during[0].in_call_ns, 100'000'000) << "the platform's work is set aside";
    EXPECT_LT(after[0].in_call_ns, 250'000'000);
    EXPECT_GT(after[0].in_call_ns, 50'000'000) << "the call's own time still counts";
}

TEST(CallBoundary, SignalSafeDescriptionNamesTheCallInFlight) {
    std::atomic<bool> inside{false}, done{false};
    std::thread t([&] {
        Call call("TESTMOD", "TestDescribed", nullptr, 0);
        inside = true;
        while (!done.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!inside.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    char buf[4096];
    // Called here as an ordinary function from another thread while the call is held open; the
    // result must equal the length of the text without its terminator.
    const size_t n = checks::boundary::describe_from_signal(buf, sizeof buf);
    done = true;
    t.join();
    EXPECT_EQ(n, std::strlen(buf));
    EXPECT_NE(std::string(buf).find("): in TestDescribed for "), std::string::npos) << buf;
    char tiny[8];
    // With too little room the result must stay below the buffer size, at most 7 here, and not be
    // the length the full text would have had.
    EXPECT_LT(checks::boundary::describe_from_signal(tiny, sizeof tiny), sizeof tiny);
}

} // namespace

namespace {

// Builds a row by hand so the wording can be tested without real threads; the made-up tid follows
// the thread number, 1002 for thread 2.
ThreadCall thread_in(int thread, const char* in_call, const char* last_call) {
    ThreadCall c;
    c.thread = thread;
    c.tid = 1000 + thread;
    c.in_call = in_call;
    c.last_call = last_call;
    return c;
}

// Rows are passed out of order to show that the line sorts them by thread number. A current call
// takes precedence over the last one, as for thread 2 in the second case, and a thread with
// neither is just "none".
TEST(InFlightLine, NamesEachThreadInNumberOrder) {
    EXPECT_EQ(checks::in_flight_line({thread_in(2, nullptr, "DRIXVOutStartOverlay"),
                                      thread_in(1, "DRIXVOutSetup", "DRIXVOutSetup")}),
              "in flight: thread 1 in DRIXVOutSetup, thread 2 none (last DRIXVOutStartOverlay)");
    EXPECT_EQ(
        checks::in_flight_line({thread_in(3, nullptr, nullptr),
                                thread_in(1, "DRIXVOutInit", nullptr),
                                thread_in(2, "DRIXVOutOverlayDisplay", "DRIXVOutStartOverlay")}),
        "in flight: thread 1 in DRIXVOutInit, thread 2 in DRIXVOutOverlayDisplay, thread 3 none");
    EXPECT_EQ(checks::in_flight_line({}), "in flight: none");
}

TEST(InFlightLine, ReadsTheBoundarysOwnTable) {
    const int64_t none[1] = {0};
    { Call call("TESTMOD", "TestLast", none, 0); }
    // This Call lives to the end of the test, so the snapshot sees it in flight, while TestLast
    // ended with its own block and must not be the one named for this thread.
    Call call("TESTMOD", "TestNow", none, 0);
    const std::string line = checks::in_flight_line(snapshot());
    const int me = checks::boundary::thread_number_of(gettid());
    EXPECT_NE(line.find("thread " + std::to_string(me) + " in TestNow"), std::string::npos) << line;
}

} // namespace
