// What the trace costs a call when PM_TRACE is not set, against the same
// call with no trace statement at all (the anchor, measured in the same run).
#include "doscalls/trace.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace {

__attribute__((noinline)) uint32_t plain_call(uint32_t a, int32_t b) {
    benchmark::DoNotOptimize(a);
    return a + uint32_t(b);
}

__attribute__((noinline)) uint32_t traced_call(uint32_t a, int32_t b) {
    trace::note_call("DRIXVOutSetup");
    uint32_t r = a + uint32_t(b);
    benchmark::DoNotOptimize(a);
    trace::call("DRIXVOutSetup", r, a, b, trace::Hex(a));
    return r;
}

// Alternates batches of both calls so the anchor sees the same machine state;
// reports both per-call times and their ratio.
void BM_TraceOffCost(benchmark::State& state) {
    trace::close();
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 4096;
    double plain_ns = 0, traced_ns = 0;
    uint32_t a = 1;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            a = plain_call(a, 3);
        auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            a = traced_call(a, 3);
        auto t2 = Clock::now();
        plain_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        traced_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    benchmark::DoNotOptimize(a);
    const double calls = double(state.iterations()) * kBatch;
    state.counters["plain_ns"] = plain_ns / calls;
    state.counters["trace_off_ns"] = traced_ns / calls;
    state.counters["ratio"] = traced_ns / plain_ns;
}
BENCHMARK(BM_TraceOffCost);

} // namespace
