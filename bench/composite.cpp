// Figure 1: the scanout composite against its anchors, in one process, in
// turn (bench/abab.h), on the same threads.
//
// The work: a new 640 x 480 YUY2 frame composed (converted as needed,
// bilinear, keyed over the desktop) into the output, as the scanout does
// each refresh, at 640x480 .. 3840x2160 (desktop = output size, placement =
// whole screen), key on 100 % or 50 % (left half of every row) of it.
//
// Variants and anchors, each on T threads (the compose's default: half the
// usable CPUs, at most 4; reported) and some on one:
//   compose            the product's compose on T threads / on one; also
//                      with the output's stores always cached / streaming
//   memcpy             the output-sized copy desktop -> out, in row bands
//   stream             the same copy with non-temporal stores: the floor for
//                      writing an image that is not read back
//   libyuv             YUY2ToARGB (bands of source rows), then ARGBScaleClip
//                      bilinear + an AVX2 key select in bands; three forms
//                      (scaled into out then selected in place; scaled into
//                      an 8-row scratch then selected, cached or streaming
//                      stores); the fastest form's median is the anchor
//   pixman             bilinear SRC composite of the YUY2 image (or of its
//                      pixman-converted XRGB image) into out, then the same
//                      select in place; the fastest of the two forms
//   compute_1t         the compose's row functions alone for one frame on
//                      one thread, on rows kept in the cache (no DRAM time)
// Cache state, stated in each name: warm = the variant ran once just before
// (untimed), cold = every buffer it reads or writes was flushed from the
// caches (clflush) just before. Each ratio is taken round by round and
// given as its median with the quartiles (+- half their distance).
#include "abab.h"
#include "compose_anchors.h"

#include "band_pool.h"
#include "simd/rows.h"

#include "display/composite.h"
#include "display/kernel.h"
#include "display/overlay_plane.h"
#include "display/yuv.h"

#include <libyuv.h>
#if defined(DRIX_BENCH_PIXMAN)
#include <pixman.h>
#endif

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
constexpr int32_t kChunkRows = 8; // libyuv's scratch form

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

template <class T> size_t bytes_of(const std::vector<T>& v) {
    return v.size() * sizeof(T);
}

// What one scanout refresh works on: a YUY2 frame, the desktop, output,
// and the anchors' intermediate images.
struct Scene {
    Scene(int32_t w, int32_t h, int key_percent)
        : w(w), h(h), yuy2(size_t(display::OverlayPlane::kBufferBytes)),
          argb(size_t(kSrcW) * kSrcH), desktop(size_t(w) * size_t(h)), out(desktop.size()) {
        uint64_t s = 0x9E3779B97F4A7C15ull;
        for (uint8_t& b : yuy2) {
            s ^= s << 13, s ^= s >> 7, s ^= s << 17;
            b = uint8_t(s >> 24);
        }
        const int32_t key_cols = key_percent >= 100 ? w : key_percent <= 0 ? 0 : w / 2;
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < w; ++c)
                desktop[size_t(r) * size_t(w) + size_t(c)] = c < key_cols ? kKey : kWindow;
        std::fill(out.begin(), out.end(), 0);
        args.desktop = desktop.data();
        args.size = {w, h};
        args.out = out.data();
        args.source_yuy2 = yuy2.data();
        args.source_pitch = kPitch;
        args.placement = {{0, 0, w, h}, {0, 0, kSrcW, kSrcH}, kKey, true};
    }

    void evict_all() const {
        bench::evict(yuy2.data(), bytes_of(yuy2));
        bench::evict(argb.data(), bytes_of(argb));
        bench::evict(desktop.data(), bytes_of(desktop));
        bench::evict(out.data(), bytes_of(out));
    }

    Xrgb* row(std::vector<Xrgb>& v, int32_t r) { return v.data() + size_t(r) * size_t(w); }
    const Xrgb* row(const std::vector<Xrgb>& v, int32_t r) const {
        return v.data() + size_t(r) * size_t(w);
    }

    void copy(int32_t threads, bool stream) {
        bench::in_bands(h, threads, [&](int32_t r0, int32_t r1) {
            const size_t n = size_t(r1 - r0) * size_t(w) * sizeof(Xrgb);
            if (stream)
                bench::stream_copy(row(desktop, r0), row(out, r0), n);
            else
                std::memcpy(row(out, r0), row(desktop, r0), n);
        });
    }

    void libyuv_convert(int32_t threads) {
        bench::in_bands(kSrcH, threads, [&](int32_t r0, int32_t r1) {
            libyuv::YUY2ToARGB(yuy2.data() + size_t(r0) * kPitch, kPitch,
                               reinterpret_cast<uint8_t*>(argb.data() + size_t(r0) * kSrcW),
                               kSrcW * 4, kSrcW, r1 - r0);
        });
    }
    // ARGBScaleClip writes the clipped rows at dst + clip_y * stride: for a
    // scratch holding only rows [r0, ..) the image origin lies r0 rows before it.
    void libyuv_scale(Xrgb* image_origin, int32_t r0, int32_t rows) const {
        libyuv::ARGBScaleClip(reinterpret_cast<const uint8_t*>(argb.data()), kSrcW * 4, kSrcW,
                              kSrcH, reinterpret_cast<uint8_t*>(image_origin), w * 4, w, h, 0, r0,
                              w, rows, libyuv::kFilterBilinear);
    }
    void libyuv_in_place(int32_t threads) {
        libyuv_convert(threads);
        bench::in_bands(h, threads, [&](int32_t r0, int32_t r1) {
            libyuv_scale(out.data(), r0, r1 - r0);
            const size_t n = size_t(r1 - r0) * size_t(w);
            bench::select_keyed(row(desktop, r0), row(out, r0), row(out, r0), n, kKey, false);
        });
    }
    void libyuv_chunked(int32_t threads, bool stream) {
        libyuv_convert(threads);
        bench::in_bands(h, threads, [&](int32_t r0, int32_t r1) {
            thread_local std::vector<Xrgb> scratch;
            scratch.resize(size_t(kChunkRows) * size_t(w));
            for (int32_t c = r0; c < r1; c += kChunkRows) {
                const int32_t rows = std::min(kChunkRows, r1 - c);
                const auto origin = reinterpret_cast<uintptr_t>(scratch.data()) -
                                    uintptr_t(c) * uintptr_t(w) * sizeof(Xrgb);
                libyuv_scale(reinterpret_cast<Xrgb*>(origin), c, rows);
                bench::select_keyed(row(desktop, c), scratch.data(), row(out, c),
                                    size_t(rows) * size_t(w), kKey, stream);
            }
        });
    }

#if defined(DRIX_BENCH_PIXMAN)
    // pixman images cache state as they are used: each band makes its own.
    void pixman_scale(pixman_image_t* src, int32_t r0, int32_t r1) {
        pixman_transform_t t;
        pixman_transform_init_scale(&t, pixman_double_to_fixed(double(kSrcW) / w),
                                    pixman_double_to_fixed(double(kSrcH) / h));
        pixman_image_set_transform(src, &t);
        pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
        pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
        pixman_image_t* dst =
            pixman_image_create_bits(PIXMAN_x8r8g8b8, w, r1 - r0, row(out, r0), w * 4);
        pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, r0, 0, 0, 0, 0, w, r1 - r0);
        pixman_image_unref(dst);
        bench::select_keyed(row(desktop, r0), row(out, r0), row(out, r0),
                            size_t(r1 - r0) * size_t(w), kKey, false);
    }
    void pixman_from_yuy2(int32_t threads) {
        bench::in_bands(h, threads, [&](int32_t r0, int32_t r1) {
            pixman_image_t* src = pixman_image_create_bits(
                PIXMAN_yuy2, kSrcW, kSrcH, reinterpret_cast<uint32_t*>(yuy2.data()), kPitch);
            pixman_scale(src, r0, r1);
            pixman_image_unref(src);
        });
    }
    void pixman_converted(int32_t threads) {
        bench::in_bands(kSrcH, threads, [&](int32_t r0, int32_t r1) {
            pixman_image_t* src = pixman_image_create_bits(
                PIXMAN_yuy2, kSrcW, kSrcH, reinterpret_cast<uint32_t*>(yuy2.data()), kPitch);
            pixman_image_t* dst = pixman_image_create_bits(
                PIXMAN_x8r8g8b8, kSrcW, r1 - r0, argb.data() + size_t(r0) * kSrcW, kSrcW * 4);
            pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, r0, 0, 0, 0, 0, kSrcW,
                                     r1 - r0);
            pixman_image_unref(dst);
            pixman_image_unref(src);
        });
        bench::in_bands(h, threads, [&](int32_t r0, int32_t r1) {
            pixman_image_t* src =
                pixman_image_create_bits(PIXMAN_x8r8g8b8, kSrcW, kSrcH, argb.data(), kSrcW * 4);
            pixman_scale(src, r0, r1);
            pixman_image_unref(src);
        });
    }
#endif

    int32_t w, h;
    std::vector<uint8_t> yuy2;
    std::vector<Xrgb> argb, desktop, out;
    display::ComposeArgs args;
};

// The compose's compute alone on one thread, at this size: the row
// functions it calls for one frame (480 conversions of 640 pixels, 480
// horizontal passes unless one to one, h vertical passes of w), each on rows
// that stay in the L1/L2 cache, so no DRAM time is in it.
class ComputeOnly {
  public:
    ComputeOnly(int32_t w, int32_t h)
        : w_(w), h_(h), f_(display::row_functions(display::best_kernel())), cols_(size_t(w)),
          yuy2_(size_t(kPitch), 0x80), src_(size_t(kSrcW) + 8), a_(size_t(w), 0x123456),
          b_(size_t(w), 0x654321), desktop_(size_t(w), kKey), out_(size_t(w)) {
        for (int32_t i = 0; i < w; ++i) { // sampled as display/composite.h says
            const int64_t u =
                std::clamp<int64_t>((2 * i + 1) * int64_t(kSrcW) * 65536 / (2 * w) - 32768, 0,
                                    int64_t(kSrcW - 1) * 65536);
            cols_[size_t(i)] = {int32_t(u >> 16), uint32_t(u >> 10) & 63};
        }
        f_.prepare_columns(cols_.data(), w, kSrcW, &blocks_);
    }
    void run() {
        for (int32_t r = 0; r < kSrcH; ++r) {
            f_.yuy2_to_xrgb_row(yuy2_.data(), src_.data(), kSrcW);
            if (w_ != kSrcW)
                f_.scale_row(src_.data(), kSrcW, blocks_.data(), cols_.data(), out_.data(), w_);
        }
        for (int32_t r = 0; r < h_; ++r)
            f_.lerp_keyed_row(desktop_.data(), a_.data(), b_.data(), uint32_t(r * 7 & 63),
                              out_.data(), w_, kKey, false);
        benchmark::DoNotOptimize(out_.data());
    }

  private:
    int32_t w_, h_;
    const display::RowFunctions& f_;
    std::vector<display::ScaleColumn> cols_;
    std::vector<display::ColumnBlock> blocks_;
    std::vector<uint8_t> yuy2_;
    std::vector<Xrgb> src_, a_, b_, desktop_, out_;
};

int rounds_for(double pixels) {
    return std::clamp(int(6.0e8 / (pixels * 40)), 21, 61);
}

// One size, key mix and cache state: every variant in turn, several rounds.
void BM_ComposeAnchors(benchmark::State& state) {
    const auto w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const int key_percent = int(state.range(2));
    const bool cold = state.range(3) != 0;
    Scene scene(w, h, key_percent);
    const display::Kernel best = display::best_kernel();
    const int32_t threads = display::default_compose_threads();

    std::vector<std::function<void()>> runs;
    bench::Rounds rounds(rounds_for(double(w) * h), [&](size_t v) {
        if (cold)
            scene.evict_all();
        else
            runs[v]();
    });
    auto add = [&](const char* name, std::function<void()> run) {
        runs.push_back(run);
        return rounds.add(name, std::move(run));
    };
    const size_t compose = add("compose", [&] { display::compose(scene.args, best, threads); });
    const size_t compose1 = add("compose_1t", [&] { display::compose(scene.args, best, 1); });
    // The output's stores chosen by the caller instead of by size.
    display::ComposeArgs cached = scene.args, streaming = scene.args;
    cached.stores = display::OutputStores::Cached;
    streaming.stores = display::OutputStores::Streaming;
    const size_t compose_cached =
        add("compose_cached", [&] { display::compose(cached, best, threads); });
    const size_t compose_streaming =
        add("compose_streaming", [&] { display::compose(streaming, best, threads); });
    const size_t copy = add("memcpy", [&] { scene.copy(threads, false); });
    const size_t copy1 = add("memcpy_1t", [&] { scene.copy(1, false); });
    const size_t stream = add("stream", [&] { scene.copy(threads, true); });
    const size_t stream1 = add("stream_1t", [&] { scene.copy(1, true); });
    ComputeOnly compute_only(w, h);
    const size_t compute1 = add("compute_1t", [&] { compute_only.run(); });
    const std::vector<size_t> libyuv = {
        add("libyuv in place", [&] { scene.libyuv_in_place(threads); }),
        add("libyuv 8-row scratch", [&] { scene.libyuv_chunked(threads, false); }),
        add("libyuv 8-row scratch, streaming select",
            [&] { scene.libyuv_chunked(threads, true); })};
#if defined(DRIX_BENCH_PIXMAN)
    const std::vector<size_t> pixman = {
        add("pixman from YUY2", [&] { scene.pixman_from_yuy2(threads); }),
        add("pixman converted first", [&] { scene.pixman_converted(threads); })};
#endif
    for (auto _ : state) {
        const auto t0 = Clock::now();
        rounds.measure();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }

    auto figure = [&](const std::string& name, size_t v) {
        state.counters[name + "_us"] = rounds.time_us(v).median;
        state.counters[name + "_pm"] = rounds.time_us(v).plus_minus_percent();
    };
    auto ratio = [&](const std::string& name, size_t v, size_t anchor) {
        const bench::Spread r = rounds.ratio(v, anchor);
        state.counters[name] = r.median;
        state.counters[name + "_pm"] = r.plus_minus_percent();
    };
    figure("compose", compose);
    figure("compose_1t", compose1);
    figure("compose_cached", compose_cached);
    figure("compose_streaming", compose_streaming);
    ratio("streaming_x_cached", compose_streaming, compose_cached);
    figure("memcpy", copy);
    figure("stream", stream);
    figure("stream_1t", stream1);
    ratio("x_stream", compose, stream);
    ratio("x_stream_1t", compose1, stream1);
    ratio("x_memcpy", compose, copy);
    figure("compute_1t", compute1);
    ratio("compute_x_stream_1t", compute1, stream1);
    ratio("x_memcpy_1t", compose1, copy1);
    const size_t best_libyuv = rounds.fastest(libyuv);
    figure("libyuv", best_libyuv);
    ratio("libyuv_x", best_libyuv, compose); // > 1: the compose is faster
    std::string label = std::string(display::kernel_name(best)) + ", " + std::to_string(threads) +
                        " threads, " + (cold ? "cold" : "warm") +
                        "; libyuv: " + rounds.name(best_libyuv);
#if defined(DRIX_BENCH_PIXMAN)
    const size_t best_pixman = rounds.fastest(pixman);
    figure("pixman", best_pixman);
    ratio("pixman_x", best_pixman, compose);
    label += "; pixman: " + rounds.name(best_pixman);
#endif
    state.counters["threads"] = threads;
    state.counters["usable_cpus"] = display::BandPool::usable_cpus();
    state.counters["ns_per_px"] = rounds.time_us(compose).median * 1e3 / (double(w) * h);
    state.SetLabel(label);
}

void compose_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h", "key%", "cold"});
    for (int cold : {0, 1})
        for (auto [w, h] : {std::pair{640, 480}, {1024, 768}, {1920, 1080}, {3840, 2160}})
            for (int key : {100, 50, 0})
                b->Args({w, h, key, cold});
}
BENCHMARK(BM_ComposeAnchors)
    ->Apply(compose_args)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The machine's DRAM write bandwidth: non-temporal stores over 256 MiB, in
// row bands on the compose's threads, on one thread and on every usable CPU,
// in turn.
void BM_DramWriteBandwidth(benchmark::State& state) {
    constexpr size_t kBytes = size_t(256) << 20;
    constexpr int32_t kRows = 1024;
    std::vector<uint8_t> buffer(kBytes, 1);
    auto fill = [&](int32_t threads) {
        bench::in_bands(kRows, threads, [&](int32_t r0, int32_t r1) {
            bench::stream_fill(buffer.data() + kBytes / kRows * size_t(r0),
                               kBytes / kRows * size_t(r1 - r0));
        });
    };
    const int32_t threads = display::default_compose_threads();
    const int32_t all = display::BandPool::usable_cpus();
    bench::Rounds rounds(9, [](size_t) {});
    const size_t t = rounds.add("threads", [&] { fill(threads); });
    const size_t one = rounds.add("one", [&] { fill(1); });
    const size_t every = rounds.add("all", [&] { fill(all); });
    for (auto _ : state) {
        const auto t0 = Clock::now();
        rounds.measure();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    auto gbs = [&](const char* name, size_t v) {
        state.counters[name] = double(kBytes) / (rounds.time_us(v).median * 1e3);
        state.counters[std::string(name) + "_pm"] = rounds.time_us(v).plus_minus_percent();
    };
    gbs("gb_per_s", t);
    gbs("gb_per_s_1t", one);
    gbs("gb_per_s_all", every);
    state.counters["threads"] = threads;
    state.counters["usable_cpus"] = all;
}
BENCHMARK(BM_DramWriteBandwidth)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// How the refresh scales with the number of threads (key 100 %, warm): the
// caller plus threads - 1 pool threads, refreshes back to back.
void BM_CompositeThreads(benchmark::State& state) {
    const auto w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const auto threads = int32_t(state.range(2));
    Scene scene(w, h, 100);
    const display::Kernel best = display::best_kernel();
    const int reps = std::clamp(int(4.0e8 / (double(w) * h * 100)), 15, 301);
    const double one_us = median_us(reps, [&] { display::compose(scene.args, best, 1); });
    std::vector<double> us;
    display::compose(scene.args, best, threads);
    for (auto _ : state) {
        const auto t0 = Clock::now();
        display::compose(scene.args, best, threads);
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
