// The thread evidence a hang finding gathers: all_threads (every thread's
// /proc state and a stack by signal) with 1, 10 and 50 other threads blocked
// on a condition, the same followed by symbolising every stack, and the
// wait-for chain over them. Nothing of this runs unless a finding is made;
// the figures say how long a hang report takes to gather.
#include "checks/threads.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace ev = checks::evidence;

class BlockedThreads {
  public:
    explicit BlockedThreads(int n) {
        for (int i = 0; i < n; ++i)
            threads_.emplace_back([this] {
                std::unique_lock lock(mutex_);
                ++started_;
                cv_.notify_all();
                cv_.wait(lock, [this] { return done_; });
            });
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return started_ == n; });
    }
    ~BlockedThreads() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_)
            t.join();
    }

  private:
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int started_ = 0;
    bool done_ = false;
};

std::string tid_label(pid_t tid) {
    return "tid " + std::to_string(tid);
}

void BM_AllThreads(benchmark::State& state) {
    BlockedThreads blocked(static_cast<int>(state.range(0)));
    size_t frames = 0;
    for (auto _ : state) {
        auto threads = ev::all_threads(1000);
        for (const auto& t : threads)
            frames += t.stack.size();
        benchmark::DoNotOptimize(threads);
    }
    state.counters["frames/iter"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AllThreads)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_AllThreadsSymbolised(benchmark::State& state) {
    BlockedThreads blocked(static_cast<int>(state.range(0)));
    ev::format_stack(ev::all_threads(1000).front().stack); // libdw's first load, once
    for (auto _ : state) {
        std::string text;
        for (const auto& t : ev::all_threads(1000))
            text += ev::format_stack(t.stack);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_AllThreadsSymbolised)->Arg(10)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WaitForChain(benchmark::State& state) {
    BlockedThreads blocked(static_cast<int>(state.range(0)));
    auto threads = ev::all_threads(1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(ev::wait_for_chain(threads, tid_label));
}
BENCHMARK(BM_WaitForChain)->Arg(10)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
