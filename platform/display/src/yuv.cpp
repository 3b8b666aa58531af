// YUY2 to XRGB conversion (BT.601 limited range, fixed point; see yuv.h).
#include "display/yuv.h"

#include "simd/rows.h"

#include <cstddef>

namespace display {
namespace {

// Factors are scaled by 65536 (76284 / 65536 = 1.164), and kHalf is half a unit, so the later >>
// 16 rounds to nearest.
constexpr int32_t kY = 76284;   // 1.164
constexpr int32_t kVR = 104595; // 1.596
constexpr int32_t kVG = 53281;  // 0.813
constexpr int32_t kUG = 25625;  // 0.391
constexpr int32_t kUB = 132252; // 2.018
constexpr int32_t kHalf = 32768;

// Needed because sums leave the byte range: y = 255, u = 255 gives blue 534, and y = 0 with
// neutral chroma gives -19.
inline uint32_t clamp255(int32_t v) {
    return v < 0 ? 0u : v > 255 ? 255u : uint32_t(v);
}

// Chroma terms of one pair, already including the rounding constant.
struct Chroma {
    int32_t r, g, b;
};
// Both pixels of a pair share this result, so the multiplies and the rounding happen once per
// pair.
inline Chroma chroma(uint8_t u, uint8_t v) {
    const int32_t cu = int32_t(u) - 128;
    const int32_t cv = int32_t(v) - 128;
    return {kVR * cv + kHalf, -kVG * cv - kUG * cu + kHalf, kUB * cu + kHalf};
}
// With u = v = 128, y = 16 gives 0 and y = 235 gives 16738964 >> 16 = 255 in each channel.
inline Xrgb pixel(uint8_t y, const Chroma& c) {
    const int32_t ys = (int32_t(y) - 16) * kY;
    return clamp255((ys + c.r) >> 16) << 16 | clamp255((ys + c.g) >> 16) << 8 |
           clamp255((ys + c.b) >> 16);
}

} // namespace

Xrgb yuv_to_xrgb(uint8_t y, uint8_t u, uint8_t v) {
    return pixel(y, chroma(u, v));
}

void scalar::yuy2_to_xrgb_row(const uint8_t* yuy2, Xrgb* dst, int32_t width) {
    int32_t x = 0;
    for (; x + 1 < width; x += 2, yuy2 += 4) {
        const Chroma c = chroma(yuy2[1], yuy2[3]);
        dst[x] = pixel(yuy2[0], c);
        dst[x + 1] = pixel(yuy2[2], c);
    }
    // An odd last pixel still reads V at yuy2[3], so the source must hold a whole four-byte group:
    // width 3 reads 8 bytes.
    if (x < width) dst[x] = pixel(yuy2[0], chroma(yuy2[1], yuy2[3]));
}

void yuy2_to_xrgb_row(const uint8_t* yuy2, Xrgb* dst, int32_t width, Kernel k) {
    row_functions(k).yuy2_to_xrgb_row(yuy2, dst, width);
}

void yuy2_to_xrgb_image(const uint8_t* yuy2, int32_t src_pitch, Xrgb* dst, int32_t width,
                        int32_t height, Kernel k) {
    // src_pitch counts bytes, while dst rows are packed width pixels apart; ptrdiff_t keeps the
    // offsets from overflowing 32 bits.
    const auto row_fn = row_functions(k).yuy2_to_xrgb_row;
    for (int32_t row = 0; row < height; ++row)
        row_fn(yuy2 + std::ptrdiff_t(row) * src_pitch, dst + std::ptrdiff_t(row) * width, width);
}

void yuy2_to_xrgb_row(const uint8_t* yuy2, Xrgb* dst, int32_t width) {
    yuy2_to_xrgb_row(yuy2, dst, width, best_kernel());
}

void yuy2_to_xrgb_image(const uint8_t* yuy2, int32_t src_pitch, Xrgb* dst, int32_t width,
                        int32_t height) {
    yuy2_to_xrgb_image(yuy2, src_pitch, dst, width, height, best_kernel());
}

} // namespace display
