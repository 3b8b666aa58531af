// Every SIMD kernel against the scalar one, bit for bit: random pixels (top
// bytes too), odd widths, every weight, all key mixes, placements clipped at
// each edge, up- and downscaling. Skips where the CPU lacks the kernel.
#include "display/composite.h"
#include "display/yuv.h"
#include "simd/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace display {
namespace {

constexpr Xrgb kKey = 0x080808;

// xorshift64: the tests' own generator (no rand()).
class Random {
  public:
    explicit Random(uint64_t seed) : s_(seed | 1) {}
    uint32_t next() {
        s_ ^= s_ << 13, s_ ^= s_ >> 7, s_ ^= s_ << 17;
        return uint32_t(s_ >> 16);
    }
    int32_t below(int32_t n) { return int32_t(next() % uint32_t(n)); }

  private:
    uint64_t s_;
};

std::vector<Xrgb> random_pixels(Random& r, size_t n) {
    std::vector<Xrgb> v(n);
    for (Xrgb& p : v)
        p = r.next();
    return v;
}

// Which desktop pixels show the key.
enum class KeyMix { All, None, LeftHalf, Scattered };
const char* mix_name(KeyMix m) {
    switch (m) {
    case KeyMix::All:
        return "all";
    case KeyMix::None:
        return "none";
    case KeyMix::LeftHalf:
        return "lefthalf";
    case KeyMix::Scattered:
        return "scattered";
    }
    return "?";
}

// A desktop of random colours with the key (random top byte) where mix says.
std::vector<Xrgb> desktop_with(Random& r, Size size, KeyMix mix) {
    std::vector<Xrgb> d = random_pixels(r, size_t(size.w) * size_t(size.h));
    for (int32_t row = 0; row < size.h; ++row)
        for (int32_t col = 0; col < size.w; ++col) {
            const bool key = mix == KeyMix::All || (mix == KeyMix::LeftHalf && col < size.w / 2) ||
                             (mix == KeyMix::Scattered && r.below(2) == 0);
            Xrgb& p = d[size_t(row) * size_t(size.w) + size_t(col)];
            if (key) p = (p & 0xFF000000) | kKey;
        }
    return d;
}

// The SIMD kernels this CPU runs; each test compares every one of them.
std::vector<Kernel> simd_kernels() {
    std::vector<Kernel> ks;
    for (Kernel k : {Kernel::Avx2})
        if (kernel_supported(k)) ks.push_back(k);
    return ks;
}

class SimdKernels : public ::testing::Test {
  protected:
    void SetUp() override {
        kernels_ = simd_kernels();
        if (kernels_.empty()) GTEST_SKIP() << "this CPU has no SIMD kernel";
    }
    std::vector<Kernel> kernels_;
};

TEST_F(SimdKernels, Yuy2RowsMatchScalarForEveryLumaOverAChromaGrid) {
    // All 256 lumas (both halves of a pair differ) for chroma 0, 3, ..., 255.
    std::vector<uint8_t> row(256 * 2);
    std::vector<Xrgb> want(256), got(256);
    for (int u = 0; u < 256; u += 3)
        for (int v = 0; v < 256; v += 3) {
            for (int i = 0; i < 128; ++i) {
                row[size_t(i) * 4 + 0] = uint8_t(i);
                row[size_t(i) * 4 + 1] = uint8_t(u);
                row[size_t(i) * 4 + 2] = uint8_t(255 - i);
                row[size_t(i) * 4 + 3] = uint8_t(v);
            }
            yuy2_to_xrgb_row(row.data(), want.data(), 256, Kernel::Scalar);
            for (Kernel k : kernels_) {
                yuy2_to_xrgb_row(row.data(), got.data(), 256, k);
                ASSERT_EQ(got, want) << kernel_name(k) << " U " << u << " V " << v;
            }
        }
}

TEST_F(SimdKernels, Yuy2RowsMatchScalarAtOddWidthsAndLeaveTheRestAlone) {
    Random r(1);
    for (int32_t width : {1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 63, 65, 639, 640}) {
        std::vector<uint8_t> src(size_t(width + 1) / 2 * 4);
        for (uint8_t& b : src)
            b = uint8_t(r.next());
        std::vector<Xrgb> want(size_t(width) + 8, 0xDEADBEEF);
        yuy2_to_xrgb_row(src.data(), want.data(), width, Kernel::Scalar);
        for (Kernel k : kernels_) {
            std::vector<Xrgb> got(size_t(width) + 8, 0xDEADBEEF);
            yuy2_to_xrgb_row(src.data(), got.data(), width, k);
            ASSERT_EQ(got, want) << kernel_name(k) << " width " << width;
        }
    }
}

TEST_F(SimdKernels, Yuy2ImageWithPitchMatchesScalar) {
    Random r(2);
    const int32_t w = 37, h = 5, pitch = 80;
    std::vector<uint8_t> src(size_t(pitch) * h);
    for (uint8_t& b : src)
        b = uint8_t(r.next());
    std::vector<Xrgb> want(size_t(w) * h), got(want.size());
    yuy2_to_xrgb_image(src.data(), pitch, want.data(), w, h, Kernel::Scalar);
    for (Kernel k : kernels_) {
        yuy2_to_xrgb_image(src.data(), pitch, got.data(), w, h, k);
        EXPECT_EQ(got, want) << kernel_name(k);
    }
}

TEST_F(SimdKernels, ScaleRowMatchesScalarForAnyColumnTable) {
    // Columns in any order and spread (loads and gathers), every weight
    // 0..64, in both forms of the kernel's table (rows up to 1024 pixels
    // and wider ones); src holds exactly src_len pixels and the last
    // column's right neighbour is clamped, so an over-read shows under the
    // address sanitizer.
    Random r(3);
    for (int32_t width : {1, 5, 8, 13, 15, 16, 17, 31, 33, 100, 257, 956, 1024, 1025, 1033, 2051})
        for (int32_t spread : {1, 3, 9, 40}) {
            std::vector<ScaleColumn> cols(static_cast<size_t>(width));
            int32_t max_x = 0;
            for (ScaleColumn& c : cols) {
                c = {r.below(spread), uint32_t(r.below(65))};
                max_x = std::max(max_x, c.x);
            }
            cols.back().x = max_x; // at least one column at the source's last pixel
            const int32_t src_len = max_x + 1;
            const std::vector<Xrgb> src = random_pixels(r, size_t(src_len));
            std::vector<Xrgb> want(size_t(width) + 8, 0xDEADBEEF);
            scale_row(src.data(), src_len, cols.data(), want.data(), width, Kernel::Scalar);
            for (Kernel k : kernels_) {
                std::vector<Xrgb> got(size_t(width) + 8, 0xDEADBEEF);
                scale_row(src.data(), src_len, cols.data(), got.data(), width, k);
                ASSERT_EQ(got, want)
                    << kernel_name(k) << " width " << width << " spread " << spread;
            }
        }
}

TEST_F(SimdKernels, LerpKeyedRowMatchesScalarForEveryWeightAndKeyMix) {
    Random r(4);
    for (KeyMix mix : {KeyMix::All, KeyMix::None, KeyMix::LeftHalf, KeyMix::Scattered})
        for (int32_t width : {1, 7, 8, 9, 15, 16, 17, 23, 25, 31, 33, 64, 641}) {
            const std::vector<Xrgb> a = random_pixels(r, size_t(width));
            const std::vector<Xrgb> b = random_pixels(r, size_t(width));
            const std::vector<Xrgb> desk = desktop_with(r, {width, 1}, mix);
            for (uint32_t f = 0; f <= 64; ++f) {
                std::vector<Xrgb> want(size_t(width) + 8, 0xDEADBEEF);
                lerp_keyed_row(desk.data(), a.data(), b.data(), f, want.data(), width, kKey,
                               Kernel::Scalar);
                for (Kernel k : kernels_) {
                    std::vector<Xrgb> got(size_t(width) + 8, 0xDEADBEEF);
                    lerp_keyed_row(desk.data(), a.data(), b.data(), f, got.data(), width, kKey, k);
                    ASSERT_EQ(got, want) << kernel_name(k) << " " << mix_name(mix) << " width "
                                         << width << " f " << f;
                }
            }
        }
}

TEST_F(SimdKernels, LerpRowMatchesScalarForEveryWeightWidthAndOffset) {
    // Rows starting at each offset within a 64-byte line (the streaming
    // stores begin at the first aligned pixel), cached and streaming, and
    // what lies past the row's end untouched.
    Random r(10);
    for (int32_t width : {1, 7, 8, 9, 15, 16, 17, 31, 33, 64, 956})
        for (int32_t offset : {0, 1, 5, 8, 15}) {
            const std::vector<Xrgb> a = random_pixels(r, size_t(width));
            const std::vector<Xrgb> b = random_pixels(r, size_t(width));
            for (uint32_t f = 0; f <= 64; ++f) {
                std::vector<Xrgb> want(size_t(width + offset) + 16, 0xDEADBEEF);
                lerp_row(a.data(), b.data(), f, want.data() + offset, width, Kernel::Scalar);
                for (Kernel k : kernels_)
                    for (bool stream : {false, true}) {
                        std::vector<Xrgb> got(want.size(), 0xDEADBEEF);
                        // 64-byte aligned storage, so that offset names the row's
                        // place in a line.
                        alignas(64) static Xrgb line[1024 + 64];
                        std::copy(got.begin(), got.end(), line);
                        row_functions(k).lerp_row(a.data(), b.data(), f, line + offset, width,
                                                  stream);
                        row_functions(k).store_fence();
                        std::copy(line, line + got.size(), got.begin());
                        ASSERT_EQ(got, want) << kernel_name(k) << " width " << width << " offset "
                                             << offset << " f " << f << " stream " << stream;
                    }
            }
        }
}

TEST_F(SimdKernels, CopyUntilKeyStopsAtTheSameFirstKeyPixel) {
    Random r(7);
    for (int32_t width : {1, 7, 8, 9, 40, 641})
        for (int32_t first : {0, 1, 7, 8, 15, 39, 640, -1}) { // -1: no key pixel
            if (first >= width) continue;
            std::vector<Xrgb> desk = random_pixels(r, size_t(width));
            for (Xrgb& p : desk)
                if ((p & 0xFFFFFF) == kKey) p ^= 1;
            if (first >= 0) desk[size_t(first)] = 0xAB000000 | kKey;
            const int32_t want_at = first >= 0 ? first : width;
            std::vector<Xrgb> want(size_t(width), 0), got = want;
            ASSERT_EQ(copy_until_key(desk.data(), want.data(), width, kKey, Kernel::Scalar),
                      want_at);
            for (Kernel k : kernels_) {
                ASSERT_EQ(copy_until_key(desk.data(), got.data(), width, kKey, k), want_at);
                ASSERT_TRUE(std::equal(got.begin(), got.begin() + want_at, desk.begin()))
                    << kernel_name(k) << " width " << width << " first " << first;
            }
        }
}

struct ComposeCase {
    const char* name;
    Size screen;
    Rect dest; // desktop coordinates
    Rect src;
    int32_t source_w, source_h;
    bool pointer;
};
void PrintTo(const ComposeCase& c, std::ostream* os) {
    *os << c.name;
}

class SimdCompose : public SimdKernels, public ::testing::WithParamInterface<ComposeCase> {};

TEST_P(SimdCompose, MatchesScalarForEveryKeyMix) {
    const ComposeCase& c = GetParam();
    Random r(5);
    const std::vector<Xrgb> source = random_pixels(r, size_t(c.source_w) * size_t(c.source_h));
    for (KeyMix mix : {KeyMix::All, KeyMix::None, KeyMix::LeftHalf, KeyMix::Scattered}) {
        const std::vector<Xrgb> desk = desktop_with(r, c.screen, mix);
        std::vector<Xrgb> want(desk.size(), 1), got(desk.size(), 2);
        ComposeArgs a;
        a.desktop = desk.data();
        a.size = c.screen;
        a.source = source.data();
        a.source_w = c.source_w;
        a.source_h = c.source_h;
        a.source_stride = c.source_w;
        a.placement = {c.dest, c.src, kKey, true};
        a.pointer_shown = c.pointer;
        a.pointer_x = c.screen.w / 3;
        a.pointer_y = c.screen.h / 2;
        a.out = want.data();
        compose(a, Kernel::Scalar);
        for (Kernel k : kernels_) {
            std::fill(got.begin(), got.end(), 2);
            a.out = got.data();
            compose(a, k);
            ASSERT_EQ(got, want) << kernel_name(k) << " " << mix_name(mix);
        }
    }
}

TEST_F(SimdKernels, LargeImagesMatchScalarAtEveryOutputAlignment) {
    // 16 MiB and more: the kernel's cache-bypassing stores, whose rows start
    // after a few pixels done one by one (the count depends on the address);
    // and every store mode a caller can choose, on a large and a small image.
    Random r(6);
    const std::vector<Xrgb> source = random_pixels(r, size_t(640) * 480);
    for (const Size screen : {Size{2048, 2048}, Size{333, 251}})
        for (KeyMix mix : {KeyMix::All, KeyMix::Scattered}) {
            const std::vector<Xrgb> desk = desktop_with(r, screen, mix);
            // The buffers' slack after the image is more than the largest offset.
            for (size_t offset : {size_t(0), size_t(5), size_t(9)}) {
                std::vector<Xrgb> want(desk.size() + 16, 1);
                ComposeArgs a;
                a.desktop = desk.data();
                a.size = screen;
                a.source = source.data();
                a.placement = {{3, -2, screen.w - 5, screen.h + 6}, {0, 0, 640, 480}, kKey, true};
                a.out = want.data() + offset;
                compose(a, Kernel::Scalar);
                for (Kernel k : kernels_)
                    for (OutputStores stores :
                         {OutputStores::BySize, OutputStores::Cached, OutputStores::Streaming}) {
                        std::vector<Xrgb> got(desk.size() + 16, 1);
                        a.stores = stores;
                        a.out = got.data() + offset;
                        compose(a, k);
                        ASSERT_EQ(got, want)
                            << kernel_name(k) << " " << screen.w << " " << mix_name(mix)
                            << " offset " << offset << " stores " << int(stores);
                    }
            }
        }
}

// A YUY2 source converted row by row inside the compose (as the scanout
// composes) gives the pixels of composing its converted image; every kernel
// the CPU has, every key mix, each placement of the table below.
class YuvSourceCompose : public ::testing::TestWithParam<ComposeCase> {};

TEST_P(YuvSourceCompose, MatchesComposingTheConvertedImage) {
    const ComposeCase& c = GetParam();
    Random r(8);
    const int32_t pitch = (c.source_w + 1) / 2 * 4 + 12; // rows padded, as a plane's are
    std::vector<uint8_t> yuy2(size_t(pitch) * size_t(c.source_h));
    for (uint8_t& b : yuy2)
        b = uint8_t(r.next());
    std::vector<Xrgb> converted(size_t(c.source_w) * size_t(c.source_h));
    yuy2_to_xrgb_image(yuy2.data(), pitch, converted.data(), c.source_w, c.source_h,
                       Kernel::Scalar);
    for (Kernel k : {Kernel::Scalar, Kernel::Avx2}) {
        if (!kernel_supported(k)) continue;
        for (KeyMix mix : {KeyMix::All, KeyMix::LeftHalf, KeyMix::Scattered}) {
            const std::vector<Xrgb> desk = desktop_with(r, c.screen, mix);
            std::vector<Xrgb> want(desk.size(), 1), got(desk.size(), 2);
            ComposeArgs a;
            a.desktop = desk.data();
            a.size = c.screen;
            a.source_w = c.source_w;
            a.source_h = c.source_h;
            a.placement = {c.dest, c.src, kKey, true};
            a.source = converted.data();
            a.source_stride = c.source_w;
            a.out = want.data();
            compose(a, Kernel::Scalar);
            a.source = nullptr;
            a.source_yuy2 = yuy2.data();
            a.source_pitch = pitch;
            a.out = got.data();
            compose(a, k);
            ASSERT_EQ(got, want) << kernel_name(k) << " " << mix_name(mix);
        }
    }
}

TEST(BandedCompose, EqualsOneThreadWithThePointerAcrossBandEdges) {
    // Large enough to be split (1280x1024: 20 bands of 64 rows for four
    // threads); the pointer's 19 rows straddle the edge at row 64 and the
    // placement's edges fall inside bands.
    Random r(9);
    const Size screen{1280, 1024};
    const std::vector<Xrgb> source = random_pixels(r, size_t(640) * 480);
    const std::vector<Xrgb> desk = desktop_with(r, screen, KeyMix::Scattered);
    ComposeArgs a;
    a.desktop = desk.data();
    a.size = screen;
    a.source = source.data();
    a.placement = {{-7, 33, 1100, 901}, {0, 0, 640, 480}, kKey, true};
    a.pointer_shown = true;
    a.pointer_x = 600;
    a.pointer_y = screen.h - 55; // tip on image row 54
    std::vector<Xrgb> want(desk.size(), 1), got(desk.size(), 2);
    a.out = want.data();
    compose(a, best_kernel(), 1);
    for (int32_t threads : {2, 4, 7}) {
        std::fill(got.begin(), got.end(), 2);
        a.out = got.data();
        compose(a, best_kernel(), threads);
        ASSERT_EQ(got, want) << threads << " threads";
    }
}

const ComposeCase kPlacements[] = {
    ComposeCase{
        "whole_screen_upscale", {333, 251}, {0, 0, 333, 251}, {0, 0, 64, 48}, 64, 48, false},
    ComposeCase{"one_to_one", {131, 97}, {3, 5, 64, 48}, {0, 0, 64, 48}, 64, 48, true},
    // One to one from an odd source column: clipped at the left, or a source
    // rectangle starting there (conversion starts at the pair before it).
    ComposeCase{
        "one_to_one_odd_left_clip", {61, 50}, {-3, 2, 64, 48}, {0, 0, 64, 48}, 64, 48, false},
    ComposeCase{"one_to_one_odd_source_x", {77, 53}, {9, 4, 41, 30}, {5, 3, 41, 30}, 64, 48, false},
    ComposeCase{"downscale_gathers", {101, 77}, {10, 7, 23, 19}, {0, 0, 64, 48}, 64, 48, false},
    ComposeCase{
        "off_left_and_bottom", {97, 61}, {-41, -13, 120, 50}, {0, 0, 64, 48}, 64, 48, false},
    ComposeCase{"off_right_and_top", {97, 61}, {50, 30, 90, 77}, {0, 0, 64, 48}, 64, 48, true},
    ComposeCase{"source_part_clipped", {129, 65}, {1, 2, 127, 61}, {20, 9, 60, 50}, 64, 48, false},
    ComposeCase{"thin_source_column", {67, 45}, {0, 0, 67, 45}, {63, 0, 1, 48}, 64, 48, false},
    ComposeCase{"odd_sized_source", {203, 111}, {7, 3, 190, 100}, {0, 0, 37, 29}, 37, 29, false},
    ComposeCase{"one_pixel_screen", {1, 1}, {0, 0, 1, 1}, {0, 0, 64, 48}, 64, 48, false}};

INSTANTIATE_TEST_SUITE_P(Placements, SimdCompose, ::testing::ValuesIn(kPlacements),
                         [](const ::testing::TestParamInfo<ComposeCase>& i) {
                             return std::string(i.param.name);
                         });
INSTANTIATE_TEST_SUITE_P(Placements, YuvSourceCompose, ::testing::ValuesIn(kPlacements),
                         [](const ::testing::TestParamInfo<ComposeCase>& i) {
                             return std::string(i.param.name);
                         });

} // namespace
} // namespace display
