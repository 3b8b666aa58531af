// What the trace costs a call when PM_TRACE is not set, against the same
// call with no trace statement at all (the anchor, measured in the same run).
#include "doscalls/trace.h"

#include <benchmark/benchmark.h>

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

void BM_CallWithoutTrace(benchmark::State& state) {
    uint32_t a = 1;
    for (auto _ : state) benchmark::DoNotOptimize(a = plain_call(a, 3));
}
BENCHMARK(BM_CallWithoutTrace);

void BM_CallWithTraceOff(benchmark::State& state) {
    trace::close();
    uint32_t a = 1;
    for (auto _ : state) benchmark::DoNotOptimize(a = traced_call(a, 3));
}
BENCHMARK(BM_CallWithTraceOff);

} // namespace
