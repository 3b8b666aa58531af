// YUY2 (bytes Y0 U Y1 V) to XRGB, BT.601 limited range (Y 16..235, C 16..240).
//
// Fixed point with 16 fraction bits, rounded to nearest, then clamped to 0..255:
//   y' = (Y - 16) * 76284                        (1.164 * 65536)
//   R  = (y' + 104595 * (V - 128) + 32768) >> 16   (1.596 * 65536)
//   G  = (y' -  53281 * (V - 128) - 25625 * (U - 128) + 32768) >> 16
//                                                 (0.813 * 65536, 0.391 * 65536)
//   B  = (y' + 132252 * (U - 128) + 32768) >> 16   (2.018 * 65536)
// ">>" is an arithmetic (flooring) shift. Both pixels of a pair share U and V.
#pragma once

#include "doscalls/api.h"

#include "display/kernel.h"
#include "display/types.h"

#include <cstdint>

namespace display {

// One pixel, by the formula above (tests and the row function share it).
PM_API Xrgb yuv_to_xrgb(uint8_t y, uint8_t u, uint8_t v);

// Row function: width pixels (width / 2 pairs; an odd last pixel uses the
// first half of its pair).
PM_API void yuy2_to_xrgb_row(const uint8_t* yuy2, Xrgb* dst, int32_t width);

// A whole image: src_pitch in bytes, dst rows are width pixels apart.
PM_API void yuy2_to_xrgb_image(const uint8_t* yuy2, int32_t src_pitch, Xrgb* dst, int32_t width,
                               int32_t height);

// The same with a chosen kernel (which must be supported); the plain ones
// above use best_kernel(). Every kernel gives the same bits.
PM_API void yuy2_to_xrgb_row(const uint8_t* yuy2, Xrgb* dst, int32_t width, Kernel k);
PM_API void yuy2_to_xrgb_image(const uint8_t* yuy2, int32_t src_pitch, Xrgb* dst, int32_t width,
                               int32_t height, Kernel k);

} // namespace display
