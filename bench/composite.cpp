// Figure 1: the scanout composite. A new 640 x 480 YUY2 frame is composed
// (converted row by row as needed, bilinear, keyed over the desktop) into
// the output, as the scanout does each refresh, for 640x480 .. 3840x2160
// destinations (desktop = output size, placement = whole screen) with the
// key on 100 %, 50 % (the left half of every row; a window covers the right
// half) and 0 % of the rectangle. Also reported: the same on one thread,
// with the scalar kernel (one thread), and from an XRGB image converted
// beforehand.
//
// Anchors, measured inside each benchmark (same run, same buffers): memcpy
// of the output-sized image (the bandwidth limit), and libyuv's YUY2ToARGB +
// ARGBScale(kFilterBilinear) followed by a keyed select. libyuv is an anchor
// only; the product never uses it. Medians throughout.
#include "display/composite.h"
#include "display/kernel.h"
#include "display/overlay_plane.h"
#include "display/yuv.h"

#include <libyuv.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using display::Xrgb;
using Clock = std::chrono::steady_clock;

constexpr Xrgb kKey = 0x080808;
constexpr Xrgb kWindow = 0xC0C0C0;
constexpr int32_t kSrcW = display::OverlayPlane::kWidth;
constexpr int32_t kSrcH = display::OverlayPlane::kHeight;
constexpr int32_t kPitch = display::OverlayPlane::kPitch;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class Fn> double median_us(int reps, Fn&& fn) {
    std::vector<double> us(static_cast<size_t>(reps));
    fn(); // warm (page faults, caches)
    for (double& t : us) {
        const auto t0 = Clock::now();
        fn();
        t = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    }
    return median(std::move(us));
}

// What one scanout refresh works on: a YUY2 frame, the desktop, staging, output.
struct Scene {
    Scene(int32_t w, int32_t h, int key_percent)
        : w(w), h(h), yuy2(size_t(display::OverlayPlane::kBufferBytes)),
          staging(size_t(kSrcW) * kSrcH), desktop(size_t(w) * size_t(h)), out(desktop.size()),
          argb(staging.size()), scaled(desktop.size()) {
        uint64_t s = 0x9E3779B97F4A7C15ull;
        for (uint8_t& b : yuy2) {
            s ^= s << 13, s ^= s >> 7, s ^= s << 17;
            b = uint8_t(s >> 24);
        }
        const int32_t key_cols = key_percent >= 100 ? w : key_percent <= 0 ? 0 : w / 2;
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c)
                desktop[size_t(r) * size_t(w) + size_t(c)] = c < key_cols ? kKey : kWindow;
        args.desktop = desktop.data();
        args.size = {w, h};
        args.out = out.data();
        args.source_yuy2 = yuy2.data();
        args.source_pitch = kPitch;
        args.placement = {{0, 0, w, h}, {0, 0, kSrcW, kSrcH}, kKey, true};
    }

    void refresh(display::Kernel k, int32_t threads) {
        // A new frame: the compose converts the rows it needs.
        display::compose(args, k, threads);
    }
    void compose_converted(display::Kernel k) {
        display::ComposeArgs from_xrgb = args;
        from_xrgb.source_yuy2 = nullptr;
        from_xrgb.source = staging.data();
        display::compose(from_xrgb, k);
    }
    void memcpy_anchor() { std::memcpy(out.data(), desktop.data(), out.size() * sizeof(Xrgb)); }
    void libyuv_anchor() {
        auto* a = reinterpret_cast<uint8_t*>(argb.data());
        auto* sc = reinterpret_cast<uint8_t*>(scaled.data());
        libyuv::YUY2ToARGB(yuy2.data(), kPitch, a, kSrcW * 4, kSrcW, kSrcH);
        libyuv::ARGBScale(a, kSrcW * 4, kSrcW, kSrcH, sc, w * 4, w, h, libyuv::kFilterBilinear);
        const size_t n = out.size();
        for (size_t i = 0; i < n; ++i)
            out[i] = (desktop[i] & 0xFFFFFF) == kKey ? scaled[i] : desktop[i];
    }

    int32_t w, h;
    std::vector<uint8_t> yuy2;
    std::vector<Xrgb> staging, desktop, out, argb, scaled;
    display::ComposeArgs args;
};

void BM_ScanoutComposite(benchmark::State& state) {
    const auto w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const int key_percent = int(state.range(2));
    Scene scene(w, h, key_percent);
    const double pixels = double(w) * h;
    const int reps = std::clamp(int(4.0e8 / (pixels * 100)), 15, 301);

    const double memcpy_us = median_us(reps, [&] { scene.memcpy_anchor(); });
    const double libyuv_us = median_us(std::max(reps / 3, 9), [&] { scene.libyuv_anchor(); });
    const display::Kernel best = display::best_kernel();
    const int32_t threads = display::default_compose_threads();
    const double scalar_us =
        median_us(std::max(reps / 5, 5), [&] { scene.refresh(display::Kernel::Scalar, 1); });
    const double one_thread_us = median_us(reps, [&] { scene.refresh(best, 1); });
    display::yuy2_to_xrgb_image(scene.yuy2.data(), kPitch, scene.staging.data(), kSrcW, kSrcH);
    const double xrgb_source_us = median_us(reps, [&] { scene.compose_converted(best); });

    std::vector<double> us;
    scene.refresh(best, threads);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        scene.refresh(best, threads);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(scene.out.data());
        const double dt = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(dt);
        us.push_back(dt * 1e6);
    }
    const double composite_us = median(std::move(us));
    state.SetLabel(std::string(display::kernel_name(best)) + ", " + std::to_string(threads) +
                   " threads");
    state.counters["composite_us"] = composite_us;
    state.counters["one_thread_us"] = one_thread_us;
    state.counters["xrgb_source_us"] = xrgb_source_us;
    state.counters["memcpy_us"] = memcpy_us;
    state.counters["libyuv_us"] = libyuv_us;
    state.counters["scalar_us"] = scalar_us;
    state.counters["x_memcpy"] = composite_us / memcpy_us;
    state.counters["libyuv_x_faster"] = libyuv_us / composite_us;
    state.counters["ns_per_px"] = composite_us * 1e3 / pixels;
    state.counters["memcpy_ns_per_px"] = memcpy_us * 1e3 / pixels;
}

void composite_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h", "key%"});
    for (auto [w, h] : {std::pair{640, 480}, {1024, 768}, {1920, 1080}, {3840, 2160}})
        for (int key : {100, 50, 0})
            b->Args({w, h, key});
}
BENCHMARK(BM_ScanoutComposite)
    ->Apply(composite_args)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// How the refresh scales with the number of threads (key 100 %): the
// caller plus threads - 1 pool threads, refreshes back to back.
void BM_CompositeThreads(benchmark::State& state) {
    const auto w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const auto threads = int32_t(state.range(2));
    Scene scene(w, h, 100);
    const display::Kernel best = display::best_kernel();
    const int reps = std::clamp(int(4.0e8 / (double(w) * h * 100)), 15, 301);
    const double one_us = median_us(reps, [&] { scene.refresh(best, 1); });
    std::vector<double> us;
    scene.refresh(best, threads);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        scene.refresh(best, threads);
        const double dt = std::chrono::duration<double>(Clock::now() - t0).count();
        state.SetIterationTime(dt);
        us.push_back(dt * 1e6);
    }
    const double composite_us = median(std::move(us));
    state.counters["composite_us"] = composite_us;
    state.counters["one_thread_us"] = one_us;
    state.counters["speedup"] = one_us / composite_us;
    state.counters["ns_per_px"] = composite_us * 1e3 / (double(w) * h);
}
BENCHMARK(BM_CompositeThreads)
    ->ArgNames({"w", "h", "threads"})
    ->ArgsProduct({{1024}, {768}, {1, 2, 3, 4, 6, 8}})
    ->ArgsProduct({{1920}, {1080}, {1, 2, 3, 4, 6, 8}})
    ->ArgsProduct({{3840}, {2160}, {1, 2, 3, 4, 6, 8}})
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
