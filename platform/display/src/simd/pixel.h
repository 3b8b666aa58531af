// Scalar pixel helpers shared by the scalar kernel and the SIMD kernels'
// row tails (both must give the same bits).
#pragma once

#include "display/types.h"

#include <cstdint>

namespace display {

// Each colour channel (a * (64 - f) + b * f + 32) >> 6, f in 0..64; top byte 0.
inline Xrgb lerp_pixel(Xrgb a, Xrgb b, uint32_t f) {
    const uint32_t g = 64 - f;
    // Red and blue in one multiply, green in another; each channel's sum
    // (at most 255 * 64 + 32) stays below its neighbour's bits.
    const uint32_t rb = (((a & 0xFF00FF) * g + (b & 0xFF00FF) * f + 0x200020) >> 6) & 0xFF00FF;
    const uint32_t gg = (((a & 0x00FF00) * g + (b & 0x00FF00) * f + 0x002000) >> 6) & 0x00FF00;
    return rb | gg;
}

inline bool shows_key(Xrgb desktop_pixel, Xrgb key) {
    return (desktop_pixel & 0xFFFFFF) == (key & 0xFFFFFF);
}

} // namespace display
