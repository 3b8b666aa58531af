// The thread evidence a hang finding gathers: all_threads (every thread's
// /proc state and a stack by signal) with 1, 10 and 50 other threads blocked
// on a condition, the same followed by symbolising every stack, and the
// wait-for chain over them, and the records' part of it (the stacks as
// JSON frames, the text as a JSON string). Nothing of this runs unless a finding is made;
// the figures say how long a hang report takes to gather.
#include "checks/record.h"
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

// The same with each stack's record as well (frames as JSON), as a hang's
// report makes both: the difference is what the record costs.
void BM_AllThreadsSymbolisedWithRecord(benchmark::State& state) {
    BlockedThreads blocked(static_cast<int>(state.range(0)));
    ev::format_stack(ev::all_threads(1000).front().stack);
    for (auto _ : state) {
        std::string text, json;
        for (const auto& t : ev::all_threads(1000)) {
            text += ev::format_stack(t.stack);
            json += checks::record::stack(1, t.name, ev::symbolise_frames(t.stack));
        }
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(json);
    }
}
BENCHMARK(BM_AllThreadsSymbolisedWithRecord)->Arg(10)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A finding's text as a record's JSON string: 16 KiB of evidence lines.
void BM_RecordQuotedEvidence(benchmark::State& state) {
    std::string text;
    while (text.size() < 16384)
        text += "  #3 drixov::faulty_build::start_overlay() (faulty_build.cpp:190) \"x\"\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(checks::record::quoted(text));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_RecordQuotedEvidence)->Unit(benchmark::kMicrosecond);

void BM_WaitForChain(benchmark::State& state) {
    BlockedThreads blocked(static_cast<int>(state.range(0)));
    auto threads = ev::all_threads(1000);
    for (auto _ : state)
        benchmark::DoNotOptimize(ev::wait_for_chain(threads, tid_label));
}
BENCHMARK(BM_WaitForChain)->Arg(10)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
