// Plain value types shared by the display adapter and the layers above it.
#pragma once

#include "doscalls/desktop_rect.h"

#include <cstdint>

namespace display {

// A rectangle in desktop coordinates (lower-left origin): the platform's one
// desktop rectangle, by the name the display's users know it.
using Rect = desktop::Rect;

struct Size {
    int32_t w = 0;
    int32_t h = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// 0x00RRGGBB; the top byte is ignored everywhere.
using Xrgb = uint32_t;

} // namespace display
