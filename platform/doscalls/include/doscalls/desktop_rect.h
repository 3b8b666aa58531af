// A rectangle on the desktop, the one value every layer that speaks of the
// screen shares: the display adapter's surfaces and overlay plane, the
// fault checks' record of the placements the program asked for, the window
// services and graphics. It lives here, in the lowest layer, so that the
// checks (which stand below the display) and the display see the same type.
#pragma once

#include <cstdint>

namespace desktop {

// Desktop coordinates: origin at the lower-left corner of the screen, y
// growing upwards; (x, y) is the lower-left pixel, cx × cy its size.
// (Images and host windows count rows from the top: theirs are other types.)
struct Rect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t cx = 0;
    int32_t cy = 0;
    bool empty() const { return cx <= 0 || cy <= 0; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

} // namespace desktop
