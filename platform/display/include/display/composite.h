// The scanout's composite: desktop + scaled overlay (where the desktop shows
// the colour key) + pointer sprite, into one output image.
//
// Scaling is bilinear with pixel-centre sampling. For output column i of a
// destination cx pixels wide and a source rectangle starting at sx, scx wide,
// the source position in 16.16 fixed point is
//   u = sx * 65536 + ((2i + 1) * scx * 65536) / (2 * cx) - 32768
// (integer division), clamped to [sx, sx + scx - 1] * 65536. The left sample is
// u >> 16, the weight of its right neighbour f = (u >> 10) & 63 (64 phases, as
// a hardware scaler's filter), and each channel is
// (a * (64 - f) + b * f + 32) >> 6; the top byte of a scaled pixel is 0. Rows
// work the same way (source rows top first, output rows top first). The
// horizontal pass runs first, once for each source row the output needs; the
// vertical pass interpolates two such rows for each output row.
#pragma once

#include "doscalls/api.h"

#include "display/kernel.h"
#include "display/overlay_plane.h"
#include "display/types.h"

#include <cstdint>

namespace display {

// How a compose writes its output. Past the cache (non-temporal stores)
// saves reading each output line before it is written and keeps the caches
// for other work, but a reader right after the compose then finds the
// output in memory, not in the cache. Every mode gives the same pixels.
enum class OutputStores {
    BySize,   // past the cache from kStreamOutputBytes on (the default)
    Cached,   // always cached: the caller reads the output back at once
    Streaming // always past the cache (where the kernel can)
};
// From here on (3840x2160: desktop and output exceed the last-level cache)
// streaming is never slower; at 1920x1080 it was 0.84-1.05 x cold but up to
// 1.4 x slower warm, where a presenter reading the output right after the
// compose finds it in the cache (bench/RESULTS.md, figure 1).
inline constexpr size_t kStreamOutputBytes = size_t(16) << 20;

struct ComposeArgs {
    // Desktop pixels, size.w × size.h, top row first.
    const Xrgb* desktop = nullptr;
    Size size;
    // Output image, same size; must not overlap the desktop.
    Xrgb* out = nullptr;
    // Pixels from one row to the next in both desktop and out (0: size.w),
    // so that a rectangle of larger images can be composed on its own.
    int32_t stride = 0;
    // The desktop's own, when it differs: -1 (the default) is stride, 0
    // reads the one row at desktop for every row (an area of one colour, such
    // as a client all in the key, composed without reading its pixels).
    int32_t desktop_stride = -1;

    // Overlay source already converted to XRGB, top row first, or nullptr for
    // no overlay. The placement's src rectangle is clipped to it.
    const Xrgb* source = nullptr;
    // Or the source as YUY2 (source_pitch bytes a row; used when source is
    // nullptr): the rows the output needs are converted as it needs them,
    // giving the same pixels as composing from yuy2_to_xrgb_image's result.
    const uint8_t* source_yuy2 = nullptr;
    int32_t source_pitch = OverlayPlane::kPitch;
    int32_t source_w = OverlayPlane::kWidth;
    int32_t source_h = OverlayPlane::kHeight;
    int32_t source_stride = OverlayPlane::kWidth; // pixels from one row to the next
    OverlayPlacement placement;
    OutputStores stores = OutputStores::BySize;

    // Pointer sprite with its hot spot (the arrow's tip) at desktop (x, y).
    bool pointer_shown = false;
    int32_t pointer_x = 0;
    int32_t pointer_y = 0;
};

// Composes one output image. Safe to call from any thread with its own
// buffers; keeps a little per-thread scratch memory. Images of 64 Ki
// pixels and more (320x200 and up) are composed in bands of rows on up to
// default_compose_threads() threads: the caller and a shared pool.
PM_API void compose(const ComposeArgs& args);
// The same with a chosen kernel (which must be supported; see kernel.h),
// and with at most `threads` threads (1: the calling thread alone).
PM_API void compose(const ComposeArgs& args, Kernel k);
PM_API void compose(const ComposeArgs& args, Kernel k, int32_t threads);
// Half the CPUs the caller may run on (its affinity), at most
// kComposeThreads, at least 1; a compose never uses more threads than
// those CPUs.
inline constexpr int32_t kComposeThreads = 4;
PM_API int32_t default_compose_threads();

// The threads the scanout composes a refresh's region on: the band pool from
// 512 Ki pixels (a 1024 x 512 area), else the scanout thread alone. A smaller
// region composes well inside a refresh (about 1 ms for a still window's
// 956 x 516 client), and waking the pool for it costs more CPU time than it
// saves (measured: the still window's stand-in 0.099 CPU s per s pooled,
// 0.066 on one thread).
inline int32_t refresh_compose_threads(Size region) {
    return int64_t(region.w) * region.h >= (int64_t(1) << 19) ? default_compose_threads() : 1;
}

// One output column of the horizontal pass: the left sample (relative to the
// row passed in) and the right neighbour's weight 0..64.
struct ScaleColumn {
    int32_t x;
    uint32_t f;
};

// Row functions of the two passes (scalar; each kernel gives the same bits).
// Horizontal: dst[i] = src[x] * (64 - f) + src[x + 1] * f per channel, rounded,
// top byte 0, with (x, f) = cols[i]; src holds src_len pixels and the right
// neighbour is clamped to the last of them.
PM_API void scale_row(const Xrgb* src, int32_t src_len, const ScaleColumn* cols, Xrgb* dst,
                      int32_t width);
// Copies desktop to out up to the first pixel that shows the key
// (desktop[i] & 0xFFFFFF == key) and returns its index, width if none. out
// from that index on may hold anything until lerp_keyed_row fills it.
PM_API int32_t copy_until_key(const Xrgb* desktop, Xrgb* out, int32_t width, Xrgb key);
// Vertical and key: out[i] = a[i] * (64 - f) + b[i] * f (as scale_row) where
// desktop[i] shows the key, else desktop[i]; f in 0..64.
PM_API void lerp_keyed_row(const Xrgb* desktop, const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out,
                           int32_t width, Xrgb key);
// The vertical pass alone, for rows where every desktop pixel shows the key
// (a client all in the key): out[i] = a[i] * (64 - f) + b[i] * f, as
// lerp_keyed_row gives there, without reading the desktop.
PM_API void lerp_row(const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out, int32_t width);
// The same with a chosen kernel; the plain ones above are the scalar kernel.
PM_API void scale_row(const Xrgb* src, int32_t src_len, const ScaleColumn* cols, Xrgb* dst,
                      int32_t width, Kernel k);
PM_API int32_t copy_until_key(const Xrgb* desktop, Xrgb* out, int32_t width, Xrgb key, Kernel k);
PM_API void lerp_keyed_row(const Xrgb* desktop, const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out,
                           int32_t width, Xrgb key, Kernel k);
PM_API void lerp_row(const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out, int32_t width, Kernel k);

// The pointer sprite (a 12 × 19 arrow, black outline, white fill).
inline constexpr int32_t kPointerWidth = 12;
inline constexpr int32_t kPointerHeight = 19;
// Draws it into an image (top row first, `stride` pixels a row) with its
// tip at desktop (x, y), touching only image rows [row0, row1).
PM_API void draw_pointer(Xrgb* image, Size size, int32_t stride, int32_t x, int32_t y, int32_t row0,
                         int32_t row1);

} // namespace display
