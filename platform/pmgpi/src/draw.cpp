/*
 * Paints rectangles, frames, images and moved blocks into the desktop's pixels, limited to a clip
 * region. fill and both image functions go through for_each_span, which opens one draw access and
 * hands out clipped row spans; frame_rect is four calls to fill. copy_region opens its own access
 * because it reads pixels as well as writing them. y grows upwards while image rows are stored top
 * first, so the image functions flip rows.
 */
#include "pmgpi/gpi.h"

#include "display/adapter.h"

#include <algorithm>
#include <vector>

namespace gpi {

namespace {

// Runs fn(row pointer, x0, x1) for every row span of r ∩ clip ∩ screen.
template <class Fn> void for_each_span(const Region& clip, const Rect& r, Fn&& fn) {
    if (r.empty() || clip.empty()) return;
    display::Desktop& desktop = display::adapter().desktop();
    const display::Size s = desktop.size();
    const Rect screen{0, 0, s.w, s.h};
    // One access over the common bounds serves every clip rectangle; it has to outlive the loop,
    // since the row pointers come from it.
    auto access = desktop.draw(intersect(intersect(clip.bounds(), r), screen));
    for (const Rect& c : clip.rects()) {
        const Rect part = intersect(intersect(c, r), screen);
        if (part.empty()) continue;
        for (int32_t y = part.y; y < part.y + part.cy; ++y)
            fn(access.row_at_y(y), y, part.x, part.x + part.cx);
    }
}

} // namespace

void fill(const Region& clip, const Rect& r, Xrgb colour) {
    for_each_span(clip, r, [&](Xrgb* row, int32_t, int32_t x0, int32_t x1) {
        std::fill(row + x0, row + x1, colour);
    });
}

void frame_rect(const Region& clip, const Rect& r, Xrgb colour) {
    // The edges overlap at the corners, and a rectangle one pixel high or wide fills the same line
    // twice; with a solid colour that changes nothing.
    if (r.empty()) return;
    fill(clip, {r.x, r.y, r.cx, 1}, colour);
    fill(clip, {r.x, r.y + r.cy - 1, r.cx, 1}, colour);
    fill(clip, {r.x, r.y, 1, r.cy}, colour);
    fill(clip, {r.x + r.cx - 1, r.y, 1, r.cy}, colour);
}

void copy_region(const Region& dest, int32_t dx, int32_t dy) {
    if (dest.empty()) return;
    display::Desktop& desktop = display::adapter().desktop();
    const display::Size s = desktop.size();
    const Rect screen{0, 0, s.w, s.h};
    // Only the destination changes; the sources are read.
    auto access = desktop.draw(intersect(dest.bounds(), screen));
    // Read every source first: a destination may be another piece's source.
    struct Piece {
        Rect to;
        std::vector<Xrgb> pixels;
    };
    std::vector<Piece> pieces;
    for (const Rect& d : dest.rects()) {
        Rect to = intersect(d, screen);
        // The source is the destination moved back by (dx, dy). It is clipped to the screen and
        // the destination is rebuilt from what is left: with dx = 15, a target at x = 10 of width
        // 20 has its source at -5, which clips to 0..15, so only x = 15..30 is written.
        const Rect from_full{to.x - dx, to.y - dy, to.cx, to.cy};
        const Rect from = intersect(from_full, screen);
        if (from.empty()) continue;
        to = {from.x + dx, from.y + dy, from.cx, from.cy};
        Piece p{to, std::vector<Xrgb>(size_t(from.cx) * size_t(from.cy))};
        for (int32_t row = 0; row < from.cy; ++row) {
            const Xrgb* src = access.row_at_y(from.y + row) + from.x;
            std::copy(src, src + from.cx, p.pixels.begin() + ptrdiff_t(row) * from.cx);
        }
        pieces.push_back(std::move(p));
    }
    for (const Piece& p : pieces)
        for (int32_t row = 0; row < p.to.cy; ++row)
            std::copy(p.pixels.begin() + ptrdiff_t(row) * p.to.cx,
                      p.pixels.begin() + ptrdiff_t(row + 1) * p.to.cx,
                      access.row_at_y(p.to.y + row) + p.to.x);
}

void draw_image(const Region& clip, int32_t x, int32_t y, int32_t w, int32_t h,
                const uint32_t* argb) {
    if (!argb || w <= 0 || h <= 0) return;
    for_each_span(clip, {x, y, w, h}, [&](Xrgb* row, int32_t dy, int32_t x0, int32_t x1) {
        // The lowest desktop row takes the last image row: with h = 4 and y = 10, dy = 10 reads
        // row 3 and dy = 13 reads row 0.
        const uint32_t* src = argb + size_t(h - 1 - (dy - y)) * size_t(w);
        for (int32_t px = x0; px < x1; ++px) {
            const uint32_t p = src[px - x];
            // Alpha is a threshold, not a blend: 0x80 and above replaces the pixel, less leaves
            // it.
            if ((p >> 24) >= 0x80) row[px] = p & 0xFFFFFF;
        }
    });
}

void draw_image_scaled(const Region& clip, const Rect& dest, int32_t w, int32_t h,
                       const uint32_t* argb) {
    if (!argb || w <= 0 || h <= 0 || dest.empty()) return;
    for_each_span(clip, dest, [&](Xrgb* row, int32_t dy, int32_t x0, int32_t x1) {
        const int32_t from_top = dest.cy - 1 - (dy - dest.y);
        // Nearest lower source row, multiplied in 64 bits against overflow. from_top is below
        // dest.cy, so sy stays below h: 32 rows shown in 16 give 15 * 32 / 16 = 30 for the lowest
        // row.
        const int32_t sy = int32_t(int64_t(from_top) * h / dest.cy);
        const uint32_t* src = argb + size_t(sy) * size_t(w);
        for (int32_t px = x0; px < x1; ++px) {
            const int32_t sx = int32_t(int64_t(px - dest.x) * w / dest.cx);
            const uint32_t p = src[sx];
            if ((p >> 24) >= 0x80) row[px] = p & 0xFFFFFF;
        }
    });
}

} // namespace gpi
