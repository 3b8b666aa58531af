// The compositor's row functions against their earlier forms, in turn in one
// process (bench/abab.h): each row function alone on rows kept in the cache
// (no DRAM time), and the whole 1920x1080 compose of a 640x480 YUY2 frame with
// the current table against the table of earlier forms, warm and cold, on the
// compose's threads and on one, next to the streaming copy of the same image.
//
//   KernelRows/w:W     per row function: the current form and the earlier
//                      one, one frame's worth of calls (480 conversions of
//                      640 pixels, 480 horizontal passes 640 -> W, W-pixel
//                      vertical passes for 1080 rows), ns a pixel and the
//                      ratio earlier / current, round by round
//   KernelCompose      compose (current) and compose_before (earlier forms)
//                      against the streaming copy, cold and warm
#include "abab.h"
#include "compose_anchors.h"

#include "simd/avx2.h"
#include "simd/rows.h"

#include "display/composite.h"
#include "display/kernel.h"
#include "display/overlay_plane.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using display::Xrgb;
using Clock = std::chrono::steady_clock;

// Rows and images are filled with this key, so the overlay shows in the whole picture unless a
// case paints a window over part of it.
constexpr Xrgb kKey = 0x080808;
constexpr int32_t kSrcW = display::OverlayPlane::kWidth;
constexpr int32_t kSrcH = display::OverlayPlane::kHeight;
constexpr int32_t kPitch = display::OverlayPlane::kPitch;

// The AVX2 row functions as they were before the tries recorded in
// bench/RESULTS.md (figure 1, "The kernels tried again").
display::RowFunctions before_rows() {
    // Starts from a copy of the current table, so an entry not replaced below is the same function
    // in both tables and adds nothing to their ratio.
    display::RowFunctions f = display::row_functions(display::Kernel::Avx2);
    f.name = "avx2 before";
    // This builder and scale_row_wide go together: the blocks passed to a scale_row must come from
    // the prepare_columns of the same table.
    f.prepare_columns = display::avx2::build_wide_blocks;
    f.scale_row = display::avx2::scale_row_wide;
    f.yuy2_to_xrgb_row = display::avx2::yuy2_to_xrgb_row_before;
    f.lerp_keyed_row = display::avx2::lerp_keyed_row_before;
    return f;
}

// Maps each output pixel's centre to a source position in 16.16 fixed point, then splits it into a
// left pixel index and a weight in 64ths. For w = 1920, i = 2 gives 54613 - 32768 = 21845, so
// index 0 and weight 21. Column 0 would fall at -21846 and is clamped to 0; the last one is
// clamped to index 639 with weight 0. The product is taken in 64 bits because it passes the 32-bit
// range at large widths.
std::vector<display::ScaleColumn> columns(int32_t w) {
    std::vector<display::ScaleColumn> cols(static_cast<size_t>(w));
    for (int32_t i = 0; i < w; ++i) { // sampled as display/composite.h says
        const int64_t u = std::clamp<int64_t>(
            (2 * i + 1) * int64_t(kSrcW) * 65536 / (2 * w) - 32768, 0, int64_t(kSrcW - 1) * 65536);
        cols[size_t(i)] = {int32_t(u >> 16), uint32_t(u >> 10) & 63};
    }
    return cols;
}

void BM_KernelRows(benchmark::State& state) {
    // Must come before the tables are used: before_rows names AVX2 functions directly, and these
    // would fault on a processor without them.
    if (!display::kernel_supported(display::Kernel::Avx2)) {
        state.SkipWithError("no AVX2");
        return;
    }
    const auto w = int32_t(state.range(0));
    const display::RowFunctions now = display::row_functions(display::Kernel::Avx2);
    const display::RowFunctions before = before_rows();
    const std::vector<display::ScaleColumn> cols = columns(w);
    // One set of blocks per table, each built by that table's own prepare_columns from the same
    // columns.
    std::vector<display::ColumnBlock> blocks_now, blocks_before;
    now.prepare_columns(cols.data(), w, kSrcW, &blocks_now);
    before.prepare_columns(cols.data(), w, kSrcW, &blocks_before);
    std::vector<uint8_t> yuy2(static_cast<size_t>(kPitch));
    // A xorshift generator with a fixed seed gives the same noise in every run. The seed must not
    // be zero, since the shifts and xors would then yield zero for ever.
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (uint8_t& b : yuy2) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        b = uint8_t(s >> 24);
    }
    std::vector<Xrgb> src(static_cast<size_t>(kSrcW) + 8), a(static_cast<size_t>(w), 0x123456),
        b(static_cast<size_t>(w), 0x654321), desktop(static_cast<size_t>(w), kKey),
        out(static_cast<size_t>(w));
    // Fills the source row once up front, so the horizontal passes read converted pixels whichever
    // variant runs first.
    now.yuy2_to_xrgb_row(yuy2.data(), src.data(), kSrcW);

    bench::Rounds rounds(41, [](size_t) {});
    std::vector<std::function<void()>> runs;
    auto add = [&](const char* name, std::function<void()> run) {
        runs.push_back(run);
        return rounds.add(name, std::move(run));
    };
    // The closure refers to the table it was given and holds no copy, so the argument must be a
    // named local that outlives the rounds; a temporary would dangle. The same goes for the tables
    // and blocks given to scale_run and vpass_run.
    auto yuy2_run = [&](const display::RowFunctions& f) {
        return [&] {
            for (int32_t r = 0; r < kSrcH; ++r)
                f.yuy2_to_xrgb_row(yuy2.data(), src.data(), kSrcW);
            benchmark::DoNotOptimize(src.data());
        };
    };
    auto scale_run = [&](const display::RowFunctions& f,
                         const std::vector<display::ColumnBlock>& k) {
        return [&] {
            for (int32_t r = 0; r < kSrcH; ++r)
                f.scale_row(src.data(), kSrcW, k.data(), cols.data(), out.data(), w);
            benchmark::DoNotOptimize(out.data());
        };
    };
    const size_t yuy2_now = add("yuy2", yuy2_run(now));
    const size_t yuy2_before = add("yuy2_before", yuy2_run(before));
    const size_t scale_now = add("hpass", scale_run(now, blocks_now));
    const size_t scale_before = add("hpass_before", scale_run(before, blocks_before));
    // The weight steps by 7 modulo 64: 0, 7, ... 63, then 6 at row 10. As 7 and 64 share no
    // factor, 64 rows in a row use each weight once, so no single weight decides the figure.
    auto vpass_run = [&](const display::RowFunctions& f) {
        return [&] {
            for (int32_t r = 0; r < 1080; ++r)
                f.lerp_keyed_row(desktop.data(), a.data(), b.data(), uint32_t(r * 7 & 63),
                                 out.data(), w, kKey, false);
            benchmark::DoNotOptimize(out.data());
        };
    };
    const size_t vpass = add("vpass", vpass_run(now));
    // The time reported for the iteration spans all the rounds; the figures worth reading are the
    // counters set below.
    for (auto _ : state) {
        const auto t0 = Clock::now();
        rounds.measure();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    // Turns a median in microseconds for one run into nanoseconds a pixel: 30.72 us over 640 x 480
    // = 307200 pixels gives 0.1. The pixel count must match the loop in that variant's closure.
    auto per_px = [&](const std::string& name, size_t v, double pixels) {
        state.counters[name + "_ns_px"] = rounds.time_us(v).median * 1e3 / pixels;
        state.counters[name + "_pm"] = rounds.time_us(v).plus_minus_percent();
    };
    // Gives v's time over the anchor's. With the earlier form as v, a result above 1 means the
    // current form is faster.
    auto ratio = [&](const std::string& name, size_t v, size_t anchor) {
        state.counters[name] = rounds.ratio(v, anchor).median;
        state.counters[name + "_pm"] = rounds.ratio(v, anchor).plus_minus_percent();
    };
    per_px("yuy2", yuy2_now, double(kSrcW) * kSrcH);
    per_px("yuy2_before", yuy2_before, double(kSrcW) * kSrcH);
    ratio("yuy2_gain", yuy2_before, yuy2_now);
    per_px("hpass", scale_now, double(w) * kSrcH);
    per_px("hpass_before", scale_before, double(w) * kSrcH);
    ratio("hpass_gain", scale_before, scale_now);
    per_px("vpass", vpass, double(w) * 1080);
}
// One iteration is enough because Rounds does the repeating. Manual time is needed since the loop
// sets its own.
BENCHMARK(BM_KernelRows)
    ->ArgNames({"w"})
    ->Arg(1024)
    ->Arg(1920)
    ->Arg(3840)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_KernelCompose(benchmark::State& state) {
    if (!display::kernel_supported(display::Kernel::Avx2)) {
        state.SkipWithError("no AVX2");
        return;
    }
    const bool cold = state.range(0) != 0;
    // Any key argument other than 50 leaves the desktop wholly in the key.
    const bool half = state.range(1) == 50;
    const auto w = int32_t(state.range(2)), h = int32_t(state.range(3));
    std::vector<uint8_t> yuy2(size_t(display::OverlayPlane::kBufferBytes));
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (uint8_t& b : yuy2) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        b = uint8_t(s >> 24);
    }
    std::vector<Xrgb> desktop(size_t(w) * h, kKey), out(desktop.size());
    // The width w - w / 2 reaches the row's end for an odd w too.
    if (half) // the right half of every row a window
        for (int32_t r = 0; r < h; ++r)
            std::fill_n(desktop.begin() + r * w + w / 2, w - w / 2, 0xC0C0C0);
    // Holds bare pointers into the vectors above, so these must not be resized from here on. All
    // variants write the same output image.
    display::ComposeArgs args;
    args.desktop = desktop.data();
    args.size = {w, h};
    args.out = out.data();
    args.source_yuy2 = yuy2.data();
    args.source_pitch = kPitch;
    args.placement = {{0, 0, w, h}, {0, 0, kSrcW, kSrcH}, kKey, true};
    const display::RowFunctions& now = display::row_functions(display::Kernel::Avx2);
    const display::RowFunctions before = before_rows();
    const int32_t threads = display::default_compose_threads();

    std::vector<std::function<void()>> runs;
    // Prepares variant v: a warm case runs it once to load the caches, a cold one evicts the
    // source, desktop and output. The list is captured by reference because it is still empty
    // here.
    bench::Rounds rounds(61, [&](size_t v) {
        if (!cold) return runs[v]();
        bench::evict(yuy2.data(), yuy2.size());
        bench::evict(desktop.data(), desktop.size() * sizeof(Xrgb));
        bench::evict(out.data(), out.size() * sizeof(Xrgb));
    });
    // Both lists grow together, so an index from Rounds also finds the run in `runs`. The copy
    // must be pushed before the move, or the warm case would call an empty function.
    auto add = [&](const char* name, std::function<void()> run) {
        runs.push_back(run);
        return rounds.add(name, std::move(run));
    };
    const size_t c = add("compose", [&] { display::compose(args, now, threads); });
    const size_t c1 = add("compose_1t", [&] { display::compose(args, now, 1); });
    const size_t b = add("before", [&] { display::compose(args, before, threads); });
    const size_t b1 = add("before_1t", [&] { display::compose(args, before, 1); });
    display::ComposeArgs streaming = args;
    streaming.stores = display::OutputStores::Streaming;
    const size_t cs = add("streaming", [&] { display::compose(streaming, now, threads); });
    const size_t cs1 = add("streaming_1t", [&] { display::compose(streaming, now, 1); });
    // The anchor moves the same number of output bytes, split into bands of rows over the same
    // thread count, but does no conversion or scaling.
    const size_t st = add("stream", [&] {
        bench::in_bands(h, threads, [&](int32_t r0, int32_t r1) {
            bench::stream_copy(desktop.data() + size_t(r0) * w, out.data() + size_t(r0) * w,
                               size_t(r1 - r0) * w * sizeof(Xrgb));
        });
    });
    const size_t st1 = add("stream_1t", [&] {
        bench::stream_copy(desktop.data(), out.data(), desktop.size() * sizeof(Xrgb));
    });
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
        state.counters[name] = rounds.ratio(v, anchor).median;
        state.counters[name + "_pm"] = rounds.ratio(v, anchor).plus_minus_percent();
    };
    figure("compose", c);
    figure("compose_1t", c1);
    figure("before", b);
    figure("before_1t", b1);
    figure("stream", st);
    figure("stream_1t", st1);
    // Each ratio pairs variants with the same thread count; 2.0 here means the compose takes twice
    // as long as the plain copy.
    ratio("x_stream", c, st);
    ratio("x_stream_1t", c1, st1);
    ratio("before_x_stream", b, st);
    ratio("before_x_stream_1t", b1, st1);
    // The streaming variants are reported only as ratios to the copy, without times of their own.
    ratio("streaming_x_stream", cs, st);
    ratio("streaming_x_stream_1t", cs1, st1);
    ratio("gain", b, c);
    ratio("gain_1t", b1, c1);
    state.counters["threads"] = threads;
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + (cold ? " cold" : " warm") +
                   (half ? ", key 50 %" : ", key 100 %"));
}
// The order of the lists must match the state.range indices: cold, key, width, height. The
// products make 2 + 4 + 4 + 2 = 12 cases, with the half-window desktop only at the two middle
// sizes.
BENCHMARK(BM_KernelCompose)
    ->ArgNames({"cold", "key", "w", "h"})
    ->ArgsProduct({{1, 0}, {100}, {640}, {480}})
    ->ArgsProduct({{1, 0}, {100, 50}, {1024}, {768}})
    ->ArgsProduct({{1, 0}, {100, 50}, {1920}, {1080}})
    ->ArgsProduct({{1, 0}, {100}, {3840}, {2160}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
