// The compositor's AVX2 row functions alone, in turn in one process
// (bench/abab.h), on rows kept in the cache (no DRAM time): one frame's
// worth of calls for a 640 x 480 YUY2 source scaled to W pixels across
// (480 conversions of 640 pixels, 480 horizontal passes 640 -> W, W-pixel
// vertical passes for 1080 rows, the key everywhere), in ns a pixel. The
// horizontal pass is timed with the column table the kernel chooses for W
// and with the wide table at every width (hpass_wide_x = wide / chosen,
// round by round); the vertical pass with the key test (vpass) and without
// it (vrow, a client all in the key; vrow_per_vpass round by round). W = 956
// is the still window's client on a 1920 x 1080 desktop. The tries behind
// these forms: bench/RESULTS.md, figure 1, "The kernels tried again", and
// section 17.
#include "abab.h"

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

constexpr Xrgb kKey = 0x080808;
constexpr int32_t kSrcW = display::OverlayPlane::kWidth;
constexpr int32_t kSrcH = display::OverlayPlane::kHeight;
constexpr int32_t kPitch = display::OverlayPlane::kPitch;

// The AVX2 row functions with the wide column table at every width.
display::RowFunctions wide_table_rows() {
    display::RowFunctions f = display::row_functions(display::Kernel::Avx2);
    f.name = "avx2, wide table";
    f.prepare_columns = display::avx2::build_wide_blocks;
    f.scale_row = display::avx2::scale_row_wide;
    return f;
}

std::vector<display::ScaleColumn> columns(int32_t w) {
    std::vector<display::ScaleColumn> cols(static_cast<size_t>(w));
    for (int32_t i = 0; i < w; ++i) { // sampled as display/composite.h says
        const int64_t u = std::clamp<int64_t>(
            (2 * i + 1) * int64_t(kSrcW) * 65536 / (2 * w) - 32768, 0, int64_t(kSrcW - 1) * 65536);
        cols[size_t(i)] = {int32_t(u >> 16), uint32_t(u >> 10) & 63};
    }
    return cols;
}

void BM_RowFunctions(benchmark::State& state) {
    if (!display::kernel_supported(display::Kernel::Avx2)) {
        state.SkipWithError("no AVX2");
        return;
    }
    const auto w = int32_t(state.range(0));
    const display::RowFunctions now = display::row_functions(display::Kernel::Avx2);
    const display::RowFunctions wide = wide_table_rows();
    const std::vector<display::ScaleColumn> cols = columns(w);
    std::vector<display::ColumnBlock> blocks_now, blocks_wide;
    now.prepare_columns(cols.data(), w, kSrcW, &blocks_now);
    wide.prepare_columns(cols.data(), w, kSrcW, &blocks_wide);
    std::vector<uint8_t> yuy2(static_cast<size_t>(kPitch));
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (uint8_t& b : yuy2) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        b = uint8_t(s >> 24);
    }
    std::vector<Xrgb> src(static_cast<size_t>(kSrcW) + 8), a(static_cast<size_t>(w), 0x123456),
        b(static_cast<size_t>(w), 0x654321), desktop(static_cast<size_t>(w), kKey),
        out(static_cast<size_t>(w));
    now.yuy2_to_xrgb_row(yuy2.data(), src.data(), kSrcW);

    bench::Rounds rounds(41, [](size_t) {});
    std::vector<std::function<void()>> runs;
    auto add = [&](const char* name, std::function<void()> run) {
        runs.push_back(run);
        return rounds.add(name, std::move(run));
    };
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
    const size_t scale_now = add("hpass", scale_run(now, blocks_now));
    const size_t scale_wide = add("hpass_wide", scale_run(wide, blocks_wide));
    auto vpass_run = [&](const display::RowFunctions& f) {
        return [&] {
            for (int32_t r = 0; r < 1080; ++r)
                f.lerp_keyed_row(desktop.data(), a.data(), b.data(), uint32_t(r * 7 & 63),
                                 out.data(), w, kKey, false);
            benchmark::DoNotOptimize(out.data());
        };
    };
    const size_t vpass = add("vpass", vpass_run(now));
    auto vrow_run = [&](const display::RowFunctions& f) {
        return [&] {
            for (int32_t r = 0; r < 1080; ++r)
                f.lerp_row(a.data(), b.data(), uint32_t(r * 7 & 63), out.data(), w, false);
            benchmark::DoNotOptimize(out.data());
        };
    };
    const size_t vrow = add("vrow", vrow_run(now));
    for (auto _ : state) {
        const auto t0 = Clock::now();
        rounds.measure();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    auto per_px = [&](const std::string& name, size_t v, double pixels) {
        state.counters[name + "_ns_px"] = rounds.time_us(v).median * 1e3 / pixels;
        state.counters[name + "_pm"] = rounds.time_us(v).plus_minus_percent();
    };
    auto ratio = [&](const std::string& name, size_t v, size_t anchor) {
        state.counters[name] = rounds.ratio(v, anchor).median;
        state.counters[name + "_pm"] = rounds.ratio(v, anchor).plus_minus_percent();
    };
    per_px("yuy2", yuy2_now, double(kSrcW) * kSrcH);
    per_px("hpass", scale_now, double(w) * kSrcH);
    per_px("hpass_wide", scale_wide, double(w) * kSrcH);
    ratio("hpass_wide_x", scale_wide, scale_now);
    per_px("vpass", vpass, double(w) * 1080);
    per_px("vrow", vrow, double(w) * 1080);
    ratio("vrow_per_vpass", vrow, vpass);
}
BENCHMARK(BM_RowFunctions)
    ->ArgNames({"w"})
    ->Arg(956)
    ->Arg(1024)
    ->Arg(1920)
    ->Arg(3840)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
