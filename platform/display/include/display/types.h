// Plain value types shared by the display adapter and the layers above it.
#pragma once

#include <cstdint>

namespace display {

// A rectangle in desktop coordinates: origin at the lower-left corner of the
// screen, y growing upwards; (x, y) is the lower-left pixel, cx × cy its size.
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t cx = 0;
    int32_t cy = 0;
    bool empty() const { return cx <= 0 || cy <= 0; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
    int32_t w = 0;
    int32_t h = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// 0x00RRGGBB; the top byte is ignored everywhere.
using Xrgb = uint32_t;

} // namespace display
