// The scanout's refresh in place, from the adapter's own step counters
// (Adapter::last_refresh_cost), on the desktop PM_SCREEN gives (run with
// PM_DISPLAY=headless PM_SCREEN=1920x1080):
//
// RefreshFixedCost: the whole refresh when no pixel changes (overlay off,
// pointer still), when only the pointer sprite changes (its hide level
// toggled: one 12 x 19 rectangle), when a new overlay frame is shown in a
// 16 x 12 rectangle (the checks then hash each new frame) and, as argument 3,
// when a 40 x 12 label is drawn on the desktop before each refresh (what the
// desktop's damage composes). Target: <= 30 us.
//
// InPlaceCompose: the overlay placed over a key-coloured 956 x 516 rectangle
// (the still window's client on a 1920 x 1080 desktop) and a thread
// publishing a new frame every 13 ms, as the program's worker does; the
// scanout composes that rectangle every refresh (from one row of the key,
// the client being all in it). Anchors in the same process, in turn with the
// in-place rounds (ABAB): the same compose call on the same area, the same
// row of the key, the same frame and the same thread
// count (refresh_compose_threads(), as the scanout), back to back (warm), and
// once every 16.7 ms (the caches as a 60 Hz refresh finds them), and once
// every 16.7 ms with its data read just before (warm caches after the pause).
// Target: in place <= 1.2 x the warm figure.
#include "display/adapter.h"
#include "display/composite.h"
#include "display/kernel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using display::Adapter;
using display::RefreshCost;
using display::Xrgb;

constexpr Xrgb kKey = 0x080808;
constexpr display::Rect kClient{482, 282, 956, 516};
constexpr auto kRefreshPeriod = std::chrono::microseconds(16667);

Adapter& headless_adapter() {
    setenv("PM_DISPLAY", "headless", 0);
    return display::adapter();
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * q))];
}

// Median and the 10th and 90th percentiles as counters named `name`.
void report(benchmark::State& state, const char* name, const std::vector<double>& us) {
    const std::string n = name;
    state.counters[n + "_p50_us"] = quantile(us, 0.5);
    state.counters[n + "_p10_us"] = quantile(us, 0.1);
    state.counters[n + "_p90_us"] = quantile(us, 0.9);
}

// The costs of the next `n` refreshes that finish.
std::vector<RefreshCost> next_refreshes(Adapter& a, int n,
                                        void (*before_each)(Adapter&) = nullptr) {
    std::vector<RefreshCost> costs;
    for (int i = 0; i < n; ++i) {
        if (before_each) before_each(a);
        a.wait_refresh();
        costs.push_back(a.last_refresh_cost());
    }
    return costs;
}

std::vector<double> us_of(const std::vector<RefreshCost>& costs, int64_t RefreshCost::*field,
                          bool (*keep)(const RefreshCost&)) {
    std::vector<double> us;
    for (const RefreshCost& c : costs)
        if (keep(c)) us.push_back(double(c.*field) / 1e3);
    return us;
}

// A frame of the worker's kind: noise in the luma bytes, neutral chroma.
void fill_frame(uint8_t* yuy2, uint64_t* seed) {
    for (size_t i = 0; i < display::OverlayPlane::kBufferBytes; i += 2) {
        *seed ^= *seed << 13, *seed ^= *seed >> 7, *seed ^= *seed << 17;
        yuy2[i] = uint8_t(*seed);
        yuy2[i + 1] = 128;
    }
}

// The overlay over a key-coloured `dest`, shown.
display::OverlayPlacement show_overlay(Adapter& a, display::Rect dest) {
    a.desktop().fill(dest, kKey);
    display::OverlayPlacement placement;
    placement.dest = dest;
    placement.key = kKey;
    placement.visible = true;
    a.overlay().set_placement(placement);
    return placement;
}

void hide_overlay(Adapter& a, display::Rect dest) {
    a.overlay().release();
    a.desktop().fill(dest, display::kDesktopColour);
}

// What changes between refreshes in a fixed-cost case.
enum class Change { Nothing, Pointer, TinyOverlay, SmallDraw };

// A 40 x 12 label drawn again, as a program updating a figure on screen.
void draw_label(Adapter& a, int n) {
    a.desktop().fill({200, 900, 40, 12}, n % 2 ? 0x202020 : 0xE0E0E0);
}

void BM_RefreshFixedCost(benchmark::State& state) {
    const auto change = Change(state.range(0));
    Adapter& a = headless_adapter();
    const int32_t level = a.pointer_level();
    constexpr display::Rect kTiny{100, 100, 16, 12};
    if (change == Change::TinyOverlay) {
        if (!a.overlay().claim()) {
            state.SkipWithError("the overlay plane is in use");
            return;
        }
        show_overlay(a, kTiny);
    }
    std::vector<RefreshCost> costs;
    uint64_t seed = 1;
    for (auto _ : state) {
        a.wait_refresh(); // the first one after a change of the scene composes it
        for (int i = 0; i < 300; ++i) {
            // Each output buffer is two refreshes old: the pointer's level
            // changes every second refresh, so that each compose sees it.
            if (change == Change::Pointer && i % 2 == 0)
                a.set_pointer_level(a.pointer_level() == 0 ? 1 : 0);
            if (change == Change::TinyOverlay) {
                fill_frame(a.overlay().back_buffer(), &seed);
                a.overlay().publish();
            }
            if (change == Change::SmallDraw) draw_label(a, i);
            a.wait_refresh();
            costs.push_back(a.last_refresh_cost());
        }
    }
    a.set_pointer_level(level);
    if (change == Change::TinyOverlay) hide_overlay(a, kTiny);
    auto all = [](const RefreshCost&) { return true; };
    report(state, "total", us_of(costs, &RefreshCost::total_ns, all));
    report(state, "compose", us_of(costs, &RefreshCost::compose_ns, all));
    report(state, "checks", us_of(costs, &RefreshCost::checks_ns, all));
    report(state, "present", us_of(costs, &RefreshCost::present_ns, all));
    int64_t composed_px = 0;
    for (const RefreshCost& c : costs)
        composed_px += int64_t(c.composed_w) * c.composed_h;
    state.counters["composed_px_mean"] = double(composed_px) / double(costs.size());
}
BENCHMARK(BM_RefreshFixedCost)
    ->ArgName("nothing0_pointer1_tiny_overlay2")
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_InPlaceCompose(benchmark::State& state) {
    Adapter& a = headless_adapter();
    display::OverlayPlane& plane = a.overlay();
    const display::Size screen = a.desktop().size();
    if (screen.w < kClient.x + kClient.cx || screen.h < kClient.y + kClient.cy) {
        state.SkipWithError("needs a desktop of at least 1438 x 798 (PM_SCREEN=1920x1080)");
        return;
    }
    if (!plane.claim()) {
        state.SkipWithError("the overlay plane is in use");
        return;
    }
    const display::OverlayPlacement placement = show_overlay(a, kClient);

    // The worker: a new frame every 13 ms (about 75 a second, as the program's).
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        uint64_t seed = 0x9E3779B97F4A7C15ull;
        while (!stop.load(std::memory_order_relaxed)) {
            fill_frame(plane.back_buffer(), &seed);
            plane.publish();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    // The anchors' data: a frame of the same kind and an output image of the
    // desktop's size.
    std::vector<uint8_t> frame(display::OverlayPlane::kBufferBytes);
    uint64_t seed = 1;
    fill_frame(frame.data(), &seed);
    std::vector<Xrgb> out(size_t(screen.w) * size_t(screen.h));
    // The scanout's call for the changed rectangle (see Scanout::compose_region):
    // a new frame in a client all in the key composes from one row of the key,
    // past the cache.
    const std::vector<Xrgb> key_row(size_t(screen.w), kKey);
    display::ComposeArgs args;
    const int32_t r0 = screen.h - (kClient.y + kClient.cy);
    const size_t origin = size_t(r0) * size_t(screen.w) + size_t(kClient.x);
    args.desktop = key_row.data();
    args.desktop_stride = 0;
    args.stores = display::OutputStores::Streaming;
    args.out = out.data() + origin;
    args.size = display::Size{kClient.cx, kClient.cy};
    args.stride = screen.w;
    args.source_yuy2 = frame.data();
    args.placement = placement;
    args.placement.dest.x = 0;
    args.placement.dest.y = 0;
    auto time_compose = [&] {
        const auto t0 = Clock::now();
        display::compose(args, display::best_kernel(), display::refresh_compose_threads(args.size));
        return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    };

    // Reads every line of the rectangle's output rows, of the key's row and
    // of the frame.
    auto touch_data = [&] {
        uint64_t sum = 0;
        for (int32_t r = 0; r < args.size.h; ++r)
            for (int32_t c = 0; c < args.size.w; c += 16)
                sum += args.desktop[size_t(c)] + args.out[size_t(r) * size_t(screen.w) + size_t(c)];
        for (size_t i = 0; i < frame.size(); i += 64)
            sum += frame[i];
        benchmark::DoNotOptimize(sum);
    };

    std::vector<double> in_place, warm, paced, touched, ratios;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            // A: in place, the refreshes that composed the client.
            a.wait_refresh();
            std::vector<double> a_us;
            for (const RefreshCost& c : next_refreshes(a, 60))
                if (c.composed_w == kClient.cx && c.composed_h == kClient.cy)
                    a_us.push_back(double(c.compose_ns) / 1e3);
            // B: the same call back to back, then at the refresh's pace.
            std::vector<double> b_us, p_us;
            for (int i = 0; i < 60; ++i)
                b_us.push_back(time_compose());
            for (int i = 0; i < 30; ++i) {
                std::this_thread::sleep_for(kRefreshPeriod);
                p_us.push_back(time_compose());
            }
            // The same pause, then the compose's data read once before it:
            // what is left of the difference is not the caches.
            std::vector<double> t_us;
            for (int i = 0; i < 30; ++i) {
                std::this_thread::sleep_for(kRefreshPeriod);
                touch_data();
                t_us.push_back(time_compose());
            }
            in_place.insert(in_place.end(), a_us.begin(), a_us.end());
            warm.insert(warm.end(), b_us.begin() + 5, b_us.end());
            paced.insert(paced.end(), p_us.begin(), p_us.end());
            touched.insert(touched.end(), t_us.begin(), t_us.end());
            if (!a_us.empty()) ratios.push_back(quantile(a_us, 0.5) / quantile(b_us, 0.5));
        }
    }
    stop = true;
    worker.join();
    hide_overlay(a, kClient);

    report(state, "in_place", in_place);
    report(state, "warm", warm);
    report(state, "paced", paced);
    report(state, "paced_touched", touched);
    state.counters["in_place_per_warm_p50"] = quantile(in_place, 0.5) / quantile(warm, 0.5);
    state.counters["round_ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["round_ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["in_place_n"] = double(in_place.size());
}
BENCHMARK(BM_InPlaceCompose)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
