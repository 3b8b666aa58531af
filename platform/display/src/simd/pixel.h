// Scalar pixel helpers shared by the scalar kernel and the SIMD kernels'
// row tails (both must give the same bits).
#pragma once

#include "display/types.h"

#include <cstdint>

namespace display {

// Each channel (a * (256 - f) + b * f + 128) >> 8, f in 0..255; top byte 0.
inline Xrgb lerp_pixel(Xrgb a, Xrgb b, uint32_t f) {
    const uint32_t g = 256 - f;
    // Red and blue in one multiply, green in another; each channel's sum stays
    // below its neighbour's bits.
    const uint32_t rb = (((a & 0xFF00FF) * g + (b & 0xFF00FF) * f + 0x800080) >> 8) & 0xFF00FF;
    const uint32_t gg = (((a & 0x00FF00) * g + (b & 0x00FF00) * f + 0x008000) >> 8) & 0x00FF00;
    return rb | gg;
}

} // namespace display
