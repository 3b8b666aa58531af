// The desktop surface.
#include "display/desktop.h"

#include <algorithm>
#include <cstddef>

namespace display {

Desktop::Desktop(Size size)
    : size_(size),
      pixels_(size_t(std::max(size.w, 0)) * size_t(std::max(size.h, 0)), kDesktopColour) {}

void Desktop::Access::fill(Rect r, Xrgb colour) {
    const Size s = d_.size_;
    // 64-bit so that rectangles near the int32 limits cannot overflow.
    const int64_t x0 = std::max<int64_t>(r.x, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(r.x) + r.cx, s.w);
    const int64_t y0 = std::max<int64_t>(r.y, 0);
    const int64_t y1 = std::min<int64_t>(int64_t(r.y) + r.cy, s.h);
    if (x0 >= x1 || y0 >= y1) return;
    for (int64_t y = y0; y < y1; ++y) {
        Xrgb* row = row_at_y(int32_t(y));
        std::fill(row + x0, row + x1, colour);
    }
}

} // namespace display
