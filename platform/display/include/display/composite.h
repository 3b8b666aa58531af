// The scanout's composite: desktop + scaled overlay (where the desktop shows
// the colour key) + pointer sprite, into one output image.
//
// Scaling is bilinear with pixel-centre sampling. For output column i of a
// destination cx pixels wide and a source rectangle starting at sx, scx wide,
// the source position in 16.16 fixed point is
//   u = sx * 65536 + ((2i + 1) * scx * 65536) / (2 * cx) - 32768
// (integer division), clamped to [sx, sx + scx - 1] * 65536. The left sample is
// u >> 16, the weight of its right neighbour f = (u >> 8) & 255, and each
// channel is (a * (256 - f) + b * f + 128) >> 8. Rows work the same way
// (source rows top first, output rows top first); the vertical pass runs
// first, the horizontal pass on its result.
#pragma once

#include "display/kernel.h"
#include "display/overlay_plane.h"
#include "display/types.h"

#include <cstdint>

namespace display {

struct ComposeArgs {
    // Desktop pixels, size.w × size.h, top row first.
    const Xrgb* desktop = nullptr;
    Size size;
    // Output image, same size; must not overlap the desktop.
    Xrgb* out = nullptr;

    // Overlay source already converted to XRGB, top row first, or nullptr for
    // no overlay. The placement's src rectangle is clipped to it.
    const Xrgb* source = nullptr;
    int32_t source_w = OverlayPlane::kWidth;
    int32_t source_h = OverlayPlane::kHeight;
    int32_t source_stride = OverlayPlane::kWidth; // pixels from one row to the next
    OverlayPlacement placement;

    // Pointer sprite with its hot spot (the arrow's tip) at desktop (x, y).
    bool pointer_shown = false;
    int32_t pointer_x = 0;
    int32_t pointer_y = 0;
};

// Composes one output image. Safe to call from any thread with its own
// buffers; keeps a little per-thread scratch memory.
void compose(const ComposeArgs& args);
// The same with a chosen kernel (which must be supported; see kernel.h).
void compose(const ComposeArgs& args, Kernel k);

// One source column of the horizontal pass: the left sample (relative to the
// interpolated row) and the right neighbour's weight 0..255.
struct ScaleColumn {
    int32_t x;
    uint32_t f;
};

// Row functions (scalar; SIMD variants keep these signatures).
// dst[i] = a[i] * (256 - f) + b[i] * f per channel, rounded; f in 0..255.
void lerp_row(const Xrgb* a, const Xrgb* b, Xrgb* dst, int32_t width, uint32_t f);
// out[i] = scaled source where desktop[i] & 0xFFFFFF == key, else desktop[i].
// src must hold cols[i].x + 1 for every i.
void scale_keyed_row(const Xrgb* desktop, const Xrgb* src, const ScaleColumn* cols, Xrgb* out,
                     int32_t width, Xrgb key);
// The same with a chosen kernel; the plain ones above are the scalar kernel.
void lerp_row(const Xrgb* a, const Xrgb* b, Xrgb* dst, int32_t width, uint32_t f, Kernel k);
void scale_keyed_row(const Xrgb* desktop, const Xrgb* src, const ScaleColumn* cols, Xrgb* out,
                     int32_t width, Xrgb key, Kernel k);

// The pointer sprite (a 12 × 19 arrow, black outline, white fill).
inline constexpr int32_t kPointerWidth = 12;
inline constexpr int32_t kPointerHeight = 19;
// Draws it into an image (top row first) with its tip at desktop (x, y).
void draw_pointer(Xrgb* image, Size size, int32_t x, int32_t y);

} // namespace display
