// The band pool under a restricted CPU affinity: it never runs a job on
// more threads than the caller may use CPUs, and its default follows them.
#include "band_pool.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace display {
namespace {

// Restricts the calling thread to the first `count` CPUs it may use now,
// and gives it its old mask back at the end.
class AffinityScope {
  public:
    explicit AffinityScope(int count) {
        ok_ = sched_getaffinity(0, sizeof old_, &old_) == 0 && CPU_COUNT(&old_) >= count;
        if (!ok_) return;
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
            if (CPU_ISSET(cpu, &old_)) CPU_SET(cpu, &fewer), ++taken;
        ok_ = sched_setaffinity(0, sizeof fewer, &fewer) == 0;
    }
    ~AffinityScope() {
        if (ok_) sched_setaffinity(0, sizeof old_, &old_);
    }
    bool ok() const { return ok_; }

  private:
    cpu_set_t old_;
    bool ok_ = false;
};

// How many distinct threads ran the bands of one job asking for `threads`.
size_t threads_that_ran(int32_t threads) {
    std::mutex m;
    std::set<std::thread::id> ids;
    BandPool::shared().run(48, threads, [&](int32_t) {
        {
            std::lock_guard lock(m);
            ids.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2)); // time for others to join
    });
    return ids.size();
}

TEST(BandPool, UsesNoMoreThreadsThanTheAffinityAllows) {
    struct Case {
        int cpus;
        int32_t default_threads;
    };
    for (const Case c : {Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 2}}) {
        AffinityScope scope(c.cpus);
        if (!scope.ok()) continue; // a machine with fewer CPUs
        EXPECT_EQ(BandPool::usable_cpus(), c.cpus);
        EXPECT_EQ(BandPool::default_threads(), c.default_threads) << c.cpus << " CPUs";
        EXPECT_LE(threads_that_ran(8), size_t(c.cpus)) << c.cpus << " CPUs";
    }
    AffinityScope one(1);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(threads_that_ran(8), 1u) << "one CPU: the caller does every band";
}

TEST(BandPool, SharesBandsWhenSeveralCpusAreAllowed) {
    if (BandPool::usable_cpus() < 2) GTEST_SKIP() << "a single usable CPU";
    EXPECT_GT(threads_that_ran(2), 1u);
}

} // namespace
} // namespace display
