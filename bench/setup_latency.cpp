// DRIXVOutSetup latency while another thread starts, fills and displays
// frames at full speed and the adapter's scanout runs (headless): p50, p99
// and max, each also as a ratio to the uncontended p50 measured first in the
// same run. Targets: p99 <= 2 x the uncontended p50, max under 1 ms.
//
// The library (and with it the display adapter) is loaded at run time, so
// PM_DISPLAY defaults to headless here when it is not set; the adapter reads
// it when it is loaded.
#include "drixov_lib.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using bench::Drixov;

const Drixov* load() {
    return bench::load_drixov();
}

using Clock = std::chrono::steady_clock;

// Times n Setups that move the overlay a pixel at a time, as a drag does.
std::vector<double> time_setups(const Drixov& lib, size_t n) {
    std::vector<double> ns(n);
    for (size_t i = 0; i < n; ++i) {
        LONG x = LONG(100 + i % 200);
        auto t0 = Clock::now();
        ULONG rc = lib.setup(x, 80, 320, 240, 1, 0, 0, 640, 480);
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(rc);
        ns[i] = std::chrono::duration<double, std::nano>(t1 - t0).count();
    }
    return ns;
}

struct Percentiles {
    double p50, p99, max;
};
Percentiles percentiles(std::vector<double> ns) {
    std::sort(ns.begin(), ns.end());
    return {ns[ns.size() / 2], ns[ns.size() * 99 / 100], ns.back()};
}

// The program's worker without its 10 ms pause: start, luma noise, display.
class FrameProducer {
  public:
    explicit FrameProducer(const Drixov& lib)
        : thread_([this, &lib] {
              uint64_t seed = 0x9E3779B97F4A7C15ull;
              while (!stop_.load(std::memory_order_relaxed)) {
                  auto* buffer = static_cast<uint8_t*>(lib.start_overlay(nullptr));
                  if (!buffer) continue;
                  for (size_t i = 0; i < size_t(DRIXV_BYTES_PER_LINE) * DRIXV_SOURCE_HEIGHT;
                       i += 2) {
                      seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
                      buffer[i] = uint8_t(seed);
                  }
                  if (lib.overlay_display() == DRIXV_OK) frames_.fetch_add(1);
              }
          }) {}
    ~FrameProducer() {
        stop_.store(true);
        thread_.join();
    }
    uint64_t frames() const { return frames_.load(); }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> frames_{0};
    std::thread thread_;
};

void BM_SetupLatencyWhileFramesFlow(benchmark::State& state) {
    const Drixov* lib = load();
    if (!lib) {
        state.SkipWithError("cannot load DRIXOV from the program's directory");
        return;
    }
    if (lib->init() != DRIXV_OK || lib->setup(100, 80, 320, 240, 1, 0, 0, 640, 480) != DRIXV_OK) {
        state.SkipWithError("DRIXVOutInit / DRIXVOutSetup failed");
        lib->close();
        return;
    }
    constexpr size_t kSamples = 200000;
    time_setups(*lib, kSamples / 10); // warm up caches and the watchdog's slots
    const Percentiles anchor = percentiles(time_setups(*lib, kSamples));

    std::vector<double> contended;
    uint64_t frames = 0;
    double seconds = 0;
    {
        FrameProducer producer(*lib);
        while (producer.frames() < 3)
            std::this_thread::yield(); // frames are flowing
        const uint64_t frames_before = producer.frames();
        auto t0 = Clock::now();
        for (auto _ : state) {
            std::vector<double> batch = time_setups(*lib, kSamples);
            contended.insert(contended.end(), batch.begin(), batch.end());
        }
        seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        frames = producer.frames() - frames_before;
    }
    lib->close();

    const Percentiles p = percentiles(std::move(contended));
    state.counters["anchor_p50_ns"] = anchor.p50;
    state.counters["anchor_p99_ns"] = anchor.p99;
    state.counters["p50_ns"] = p.p50;
    state.counters["p99_ns"] = p.p99;
    state.counters["max_ns"] = p.max;
    state.counters["p50_x_anchor"] = p.p50 / anchor.p50;
    state.counters["p99_x_anchor"] = p.p99 / anchor.p50;
    state.counters["max_x_anchor"] = p.max / anchor.p50;
    state.counters["frames_per_s"] = seconds > 0 ? double(frames) / seconds : 0;
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kSamples));
}
BENCHMARK(BM_SetupLatencyWhileFramesFlow)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
