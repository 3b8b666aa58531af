// The composite: desktop, overlay scaled bilinearly where the key shows, and
// the pointer. Each output pixel is written once (the sprite aside); each
// needed source row pair is interpolated once per output row, and only over
// the source columns the visible part of the placement needs. The row
// functions come in kernels (scalar, AVX2) that give the same bits.
#include "display/composite.h"

#include "simd/avx2.h"
#include "simd/pixel.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace display {
namespace {

// One axis of the scaling: the sample position of output index i, 16.16.
struct Axis {
    int64_t src_start; // first source pixel of the (clipped) source rectangle
    int64_t src_len;   // its length, > 0
    int64_t dst_len;   // destination length, > 0

    int64_t position(int64_t i) const {
        int64_t u = src_start * 65536 + ((2 * i + 1) * src_len * 65536) / (2 * dst_len) - 32768;
        const int64_t lo = src_start * 65536;
        const int64_t hi = (src_start + src_len - 1) * 65536;
        return std::clamp(u, lo, hi);
    }
};

// Pixels past the interpolated row's end that a SIMD load may read.
constexpr size_t kRowPad = 16;
// Output images at least this large are written past the cache by the SIMD
// kernel: desktop and output no longer fit the last-level cache together,
// and a cached store reads its line first. Smaller ones stay cached (measured:
// streaming a 1920x1080 output was slower than cached stores).
constexpr size_t kStreamBytes = size_t(16) << 20;

// Per-thread scratch: column tables and the interpolated source row.
struct Scratch {
    std::vector<ScaleColumn> cols;
#if defined(__x86_64__)
    std::vector<avx2::ColumnBlock> blocks;
    std::vector<avx2::ColumnBlock> row_blocks; // for scale_keyed_row(..., Kernel::Avx2)
#endif
    std::vector<Xrgb> row;
};
thread_local Scratch t_scratch;

// The part of the output the overlay covers, in image coordinates, and how
// it maps to the source. Empty when nothing of the overlay can show.
struct OverlayGeometry {
    bool empty = true;
    int32_t col0 = 0, col1 = 0; // visible output columns [col0, col1)
    int32_t row0 = 0, row1 = 0; // visible output rows [row0, row1)
    int64_t left = 0, top = 0;  // image column/row of the placement's first pixel
    Axis ax{}, ay{};
};

OverlayGeometry overlay_geometry(const ComposeArgs& a) {
    OverlayGeometry g;
    const OverlayPlacement& p = a.placement;
    if (!a.source || !p.visible || p.dest.cx <= 0 || p.dest.cy <= 0) return g;
    // Source rectangle clipped to the source image.
    const int64_t sx0 = std::max<int64_t>(p.src.x, 0);
    const int64_t sy0 = std::max<int64_t>(p.src.y, 0);
    const int64_t sx1 = std::min<int64_t>(int64_t(p.src.x) + p.src.cx, a.source_w);
    const int64_t sy1 = std::min<int64_t>(int64_t(p.src.y) + p.src.cy, a.source_h);
    if (sx1 <= sx0 || sy1 <= sy0) return g;
    // Destination in image coordinates (top row first), all in 64 bits.
    const int64_t left = p.dest.x;
    const int64_t right = left + p.dest.cx;
    const int64_t top = int64_t(a.size.h) - (int64_t(p.dest.y) + p.dest.cy);
    const int64_t bottom = int64_t(a.size.h) - p.dest.y;
    const int64_t c0 = std::max<int64_t>(left, 0), c1 = std::min<int64_t>(right, a.size.w);
    const int64_t r0 = std::max<int64_t>(top, 0), r1 = std::min<int64_t>(bottom, a.size.h);
    if (c0 >= c1 || r0 >= r1) return g;
    g.empty = false;
    g.col0 = int32_t(c0);
    g.col1 = int32_t(c1);
    g.row0 = int32_t(r0);
    g.row1 = int32_t(r1);
    g.left = left;
    g.top = top;
    g.ax = Axis{sx0, sx1 - sx0, p.dest.cx};
    g.ay = Axis{sy0, sy1 - sy0, p.dest.cy};
    return g;
}

} // namespace

void lerp_row(const Xrgb* a, const Xrgb* b, Xrgb* dst, int32_t width, uint32_t f) {
    for (int32_t i = 0; i < width; ++i)
        dst[i] = lerp_pixel(a[i], b[i], f);
}

void lerp_row(const Xrgb* a, const Xrgb* b, Xrgb* dst, int32_t width, uint32_t f, Kernel k) {
#if defined(__x86_64__)
    if (k == Kernel::Avx2) return avx2::lerp_row(a, b, dst, width, f);
#endif
    (void)k;
    lerp_row(a, b, dst, width, f);
}

void scale_keyed_row(const Xrgb* desktop, const Xrgb* src, const ScaleColumn* cols, Xrgb* out,
                     int32_t width, Xrgb key) {
    key &= 0xFFFFFF;
    for (int32_t i = 0; i < width; ++i) {
        const Xrgb d = desktop[i];
        if ((d & 0xFFFFFF) == key) {
            const ScaleColumn c = cols[i];
            out[i] = lerp_pixel(src[c.x], src[c.x + 1], c.f);
        } else {
            out[i] = d;
        }
    }
}

void scale_keyed_row(const Xrgb* desktop, const Xrgb* src, const ScaleColumn* cols, Xrgb* out,
                     int32_t width, Xrgb key, Kernel k) {
#if defined(__x86_64__)
    if (k == Kernel::Avx2) {
        // The caller promises src up to cols[i].x + 1 only: blocks whose
        // loads would read past that gather.
        int32_t src_len = 0;
        for (int32_t i = 0; i < width; ++i)
            src_len = std::max(src_len, cols[i].x + 2);
        std::vector<avx2::ColumnBlock>& blocks = t_scratch.row_blocks;
        blocks.resize(size_t(std::max(width, 0) / 8));
        avx2::build_blocks(cols, width, src_len, blocks.data());
        return avx2::scale_keyed_row(desktop, src, blocks.data(), cols, out, width, key, 0, false);
    }
#endif
    (void)k;
    scale_keyed_row(desktop, src, cols, out, width, key);
}

void compose(const ComposeArgs& a) {
    compose(a, best_kernel());
}

void compose(const ComposeArgs& a, Kernel k) {
    const int32_t w = a.size.w, h = a.size.h;
    if (w <= 0 || h <= 0) return;
    const size_t row_bytes = size_t(w) * sizeof(Xrgb);
    const OverlayGeometry g = overlay_geometry(a);
    bool stream = false;

    if (g.empty) {
        std::memcpy(a.out, a.desktop, row_bytes * size_t(h));
    } else {
        Scratch& s = t_scratch;
        const int32_t n = g.col1 - g.col0;
        // Column table, relative to the first source column needed.
        s.cols.resize(size_t(n));
        const int64_t first_x = g.ax.position(g.col0 - g.left) >> 16;
        const int64_t last_x = g.ax.position(g.col1 - 1 - g.left) >> 16;
        for (int32_t i = 0; i < n; ++i) {
            const int64_t u = g.ax.position(g.col0 + i - g.left);
            s.cols[size_t(i)] = ScaleColumn{int32_t((u >> 16) - first_x), uint32_t(u >> 8) & 0xFF};
        }
        // The interpolated row holds the needed columns, the right neighbour
        // of the last one, and one repeated at the end, so cols[i].x + 1 is
        // always readable (its weight is 0 at the clamped right edge).
        const int64_t src_last = g.ax.src_start + g.ax.src_len - 1;
        const int32_t span = int32_t(std::min(last_x + 1, src_last) - first_x + 1);
        s.row.resize(size_t(span) + 1 + kRowPad);
#if defined(__x86_64__)
        const bool simd = k == Kernel::Avx2;
        // Streaming stores need every row's block start 32-byte aligned: the
        // same first pixels (head) are left to the scalar tail in each row.
        const auto first = reinterpret_cast<uintptr_t>(a.out + g.col0);
        stream = simd && row_bytes * size_t(h) >= kStreamBytes && w % 8 == 0 && first % 4 == 0;
        const int32_t head = stream ? int32_t(((32 - first % 32) % 32) / 4) : 0;
        if (simd) {
            const int32_t blocks_from = std::min(head, n);
            s.blocks.resize(size_t(n - blocks_from) / 8);
            avx2::build_blocks(s.cols.data() + blocks_from, n - blocks_from, int32_t(s.row.size()),
                               s.blocks.data());
        }
#else
        [[maybe_unused]] const bool simd = false;
        [[maybe_unused]] const int32_t head = 0;
#endif

        int64_t cached_y0 = -1;
        uint32_t cached_f = 0;
        for (int32_t r = 0; r < h; ++r) {
            const Xrgb* drow = a.desktop + size_t(r) * size_t(w);
            Xrgb* orow = a.out + size_t(r) * size_t(w);
            if (r < g.row0 || r >= g.row1) {
                std::memcpy(orow, drow, row_bytes);
                continue;
            }
            const int64_t v = g.ay.position(r - g.top);
            const int64_t y0 = v >> 16;
            const uint32_t fy = uint32_t(v >> 8) & 0xFF;
            if (y0 != cached_y0 || fy != cached_f) {
                const int64_t y1 = std::min(y0 + 1, g.ay.src_start + g.ay.src_len - 1);
                const Xrgb* s0 = a.source + size_t(y0) * size_t(a.source_stride) + first_x;
                const Xrgb* s1 = a.source + size_t(y1) * size_t(a.source_stride) + first_x;
                if (fy == 0 || y1 == y0)
                    std::memcpy(s.row.data(), s0, size_t(span) * sizeof(Xrgb));
                else
                    lerp_row(s0, s1, s.row.data(), span, fy, k);
                s.row[size_t(span)] = s.row[size_t(span) - 1];
                cached_y0 = y0;
                cached_f = fy;
            }
            if (g.col0 > 0) std::memcpy(orow, drow, size_t(g.col0) * sizeof(Xrgb));
#if defined(__x86_64__)
            if (simd)
                avx2::scale_keyed_row(drow + g.col0, s.row.data(), s.blocks.data(), s.cols.data(),
                                      orow + g.col0, n, a.placement.key, head, stream);
            else
#endif
                scale_keyed_row(drow + g.col0, s.row.data(), s.cols.data(), orow + g.col0, n,
                                a.placement.key);
            if (g.col1 < w)
                std::memcpy(orow + g.col1, drow + g.col1, size_t(w - g.col1) * sizeof(Xrgb));
        }
    }
#if defined(__x86_64__)
    if (stream) avx2::store_fence();
#endif
    if (a.pointer_shown) draw_pointer(a.out, a.size, a.pointer_x, a.pointer_y);
}

} // namespace display
