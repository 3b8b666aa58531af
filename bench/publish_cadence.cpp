// Figure 3, publish to screen: from DRIXVOutOverlayDisplay returning to the
// end of the scanout compose that shows that frame (the adapter's
// last_composed_frame() names the frame and when its compose ended). p50, p99
// and max, with the p99 as a ratio to one refresh period plus one composite
// (the scanout's own time from taking the buffer to the end of its compose),
// both measured in the same run. Frames are published at random phases of the
// refresh. Target: p99 <= 1.0.
//
// Figure 4, worker cadence: the program's worker loop (StartOverlay, 640x480
// rand() into the even bytes, OverlayDisplay, DosSleep(10)) for five seconds
// against the real library and adapter: frames displayed per second against
// 1 / (median fill time + 10 ms) measured in the same loop. Target >= 0.95.
#include "drixov_lib.h"

#include "display/adapter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using bench::Drixov;

constexpr ULONG kKey = 0x080808;
constexpr LONG kX = 200, kY = 150, kCx = 640, kCy = 480;

double percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * q))];
}

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Opens the library with the overlay over a key-coloured rectangle, as the
// program's client area is.
bool open_placed(benchmark::State& state, const Drixov*& lib) {
    lib = bench::load_drixov();
    if (!lib) {
        state.SkipWithError("cannot load DRIXOV from the program's directory");
        return false;
    }
    if (lib->init() != DRIXV_OK || lib->setup(kX, kY, kCx, kCy, 1, 0, 0, 640, 480) != DRIXV_OK ||
        lib->set_attribute(DRIXV_ATTR_COLORKEY, kKey) != DRIXV_OK) {
        state.SkipWithError("DRIXVOutInit / Setup / SetAttribute failed");
        lib->close();
        return false;
    }
    display::adapter().desktop().fill({kX, kY, kCx, kCy}, kKey);
    return true;
}

void close_placed(const Drixov& lib) {
    lib.close();
    display::Adapter& a = display::adapter();
    a.desktop().fill({0, 0, a.desktop().size().w, a.desktop().size().h}, display::kDesktopColour);
}

void BM_PublishToScreen(benchmark::State& state) {
    const Drixov* lib = nullptr;
    if (!open_placed(state, lib)) return;
    display::Adapter& a = display::adapter();
    constexpr int kFrames = 200;
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
    };
    std::vector<double> latency_us, compose_us;
    int lost = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            auto* buffer = static_cast<uint8_t*>(lib->start_overlay(nullptr));
            if (!buffer) continue;
            for (size_t b = 0; b < size_t(DRIXV_BYTES_PER_LINE) * DRIXV_SOURCE_HEIGHT; b += 2)
                buffer[b] = uint8_t(next());
            if (lib->overlay_display() != DRIXV_OK) continue;
            const int64_t shown_ns = now_ns();
            // This thread is the only producer: its frame is the newest one.
            const uint64_t sequence = a.overlay().frames_published();
            const auto give_up = Clock::now() + std::chrono::seconds(1);
            display::ComposedFrame f = a.last_composed_frame();
            while (f.sequence < sequence && Clock::now() < give_up) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                f = a.last_composed_frame();
            }
            if (f.sequence < sequence) {
                ++lost;
                continue;
            }
            latency_us.push_back(double(f.composed_ns - shown_ns) / 1e3);
            compose_us.push_back(double(f.compose_ns) / 1e3);
            // Publish the next frame at another phase of the refresh.
            std::this_thread::sleep_for(std::chrono::microseconds(next() % 17000));
        }
    }
    const double period_us = 1e6 / a.refresh_hz();
    close_placed(*lib);
    if (latency_us.empty()) {
        state.SkipWithError("no published frame was composed");
        return;
    }
    const double composite_us = percentile(compose_us, 0.5);
    const double p99 = percentile(latency_us, 0.99);
    state.counters["p50_us"] = percentile(latency_us, 0.5);
    state.counters["p99_us"] = p99;
    state.counters["max_us"] = percentile(latency_us, 1.0);
    state.counters["period_us"] = period_us;
    state.counters["composite_us"] = composite_us;
    state.counters["p99_x_anchor"] = p99 / (period_us + composite_us);
    state.counters["samples"] = double(latency_us.size());
    state.counters["lost"] = lost;
}
BENCHMARK(BM_PublishToScreen)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The program's fill_buffer: rand() luma into every pixel's first byte.
void fill_like_the_program(uint8_t* buffer) {
    for (size_t i = 0; i < size_t(DRIXV_SOURCE_WIDTH) * DRIXV_SOURCE_HEIGHT; ++i)
        buffer[2 * i] = uint8_t(rand() & 0xFF);
}

void BM_WorkerCadence(benchmark::State& state) {
    const Drixov* lib = nullptr;
    if (!open_placed(state, lib)) return;
    display::Adapter& a = display::adapter();
    std::vector<double> fill_ms;
    uint64_t displayed = 0, taken = 0;
    double seconds = 0;
    for (auto _ : state) {
        const uint64_t taken_before = a.overlay().frames_taken();
        const auto t0 = Clock::now();
        while (Clock::now() - t0 < std::chrono::seconds(5)) {
            ULONG bpl = 0;
            auto* buffer = static_cast<uint8_t*>(lib->start_overlay(&bpl));
            if (buffer) {
                const auto f0 = Clock::now();
                fill_like_the_program(buffer);
                fill_ms.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - f0).count());
                if (lib->overlay_display() == DRIXV_OK) ++displayed;
            }
            DosSleep(10);
        }
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        taken += a.overlay().frames_taken() - taken_before;
    }
    close_placed(*lib);
    if (fill_ms.empty()) {
        state.SkipWithError("StartOverlay never handed out a buffer");
        return;
    }
    const double fill = percentile(fill_ms, 0.5);
    const double fps = double(displayed) / seconds;
    const double anchor_fps = 1000.0 / (fill + 10.0);
    state.counters["fill_ms"] = fill;
    state.counters["frames_per_s"] = fps;
    state.counters["anchor_per_s"] = anchor_fps;
    state.counters["x_anchor"] = fps / anchor_fps;
    state.counters["scanout_took_per_s"] = double(taken) / seconds;
}
BENCHMARK(BM_WorkerCadence)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
