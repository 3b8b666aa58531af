// The pointer sprite: a 12 × 19 arrow, hot spot at its tip (top-left).
#include "display/composite.h"

#include <array>
#include <string_view>

namespace display {
namespace {

// 'X' black outline, 'o' white fill, ' ' transparent; top row first.
constexpr std::array<std::string_view, kPointerHeight> kArrow{
    "X           ", //
    "XX          ", //
    "XoX         ", //
    "XooX        ", //
    "XoooX       ", //
    "XooooX      ", //
    "XoooooX     ", //
    "XooooooX    ", //
    "XoooooooX   ", //
    "XooooooooX  ", //
    "XoooooooooX ", //
    "XooooooXXXXX", //
    "XoooXooX    ", //
    "XooXXooX    ", //
    "XoX  XooX   ", //
    "XX   XooX   ", //
    "X     XooX  ", //
    "      XooX  ", //
    "       XX   ", //
};
static_assert(kArrow[0].size() == size_t(kPointerWidth));

} // namespace

void draw_pointer(Xrgb* image, Size size, int32_t stride, int32_t x, int32_t y, int32_t row0,
                  int32_t row1) {
    // The tip is image pixel (x, H - 1 - y); the arrow extends right and down.
    const int64_t tip_row = int64_t(size.h) - 1 - y;
    for (int32_t k = 0; k < kPointerHeight; ++k) {
        const int64_t row = tip_row + k;
        if (row < 0 || row >= size.h || row < row0 || row >= row1) continue;
        Xrgb* out = image + size_t(row) * size_t(stride);
        for (int32_t m = 0; m < kPointerWidth; ++m) {
            const int64_t col = int64_t(x) + m;
            if (col < 0 || col >= size.w) continue;
            const char c = kArrow[size_t(k)][size_t(m)];
            if (c == 'X')
                out[col] = 0x000000;
            else if (c == 'o')
                out[col] = 0xFFFFFF;
        }
    }
}

} // namespace display
