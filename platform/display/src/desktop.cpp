// The desktop surface and the rectangles drawn on it.
#include "display/desktop.h"

#include <algorithm>
#include <cstddef>

namespace display {
namespace {

// The bounding box of two non-empty rectangles (inside the screen).
Rect united(Rect a, Rect b) {
    const int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int32_t x1 = std::max(a.x + a.cx, b.x + b.cx), y1 = std::max(a.y + a.cy, b.y + b.cy);
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

int64_t area(Rect r) {
    return int64_t(r.cx) * r.cy;
}

bool contains(Rect outer, Rect inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.cx <= outer.x + outer.cx &&
           inner.y + inner.cy <= outer.y + outer.cy;
}

bool meet(Rect a, Rect b) {
    return a.x <= b.x + b.cx && b.x <= a.x + a.cx && a.y <= b.y + b.cy && b.y <= a.y + a.cy;
}

} // namespace

void DamageRects::add(Rect r, Size screen) {
    r = clipped_to(r, screen);
    if (r.empty()) return;
    // Rectangles that overlap or touch r become one with it (composing a
    // bounding box costs little more than its parts, composing an overlap
    // twice costs twice); repeat while the grown rectangle meets others.
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t i = 0; i < rects_.size(); ++i) {
            if (!meet(rects_[i], r)) continue;
            if (contains(rects_[i], r)) return;
            r = united(r, rects_[i]);
            rects_.erase(rects_.begin() + ptrdiff_t(i));
            grew = true;
            break;
        }
    }
    if (rects_.size() < kMaxRects) {
        rects_.push_back(r);
        return;
    }
    // Full: r joins the rectangle whose bounding box with it grows least.
    size_t best = 0;
    int64_t best_growth = INT64_MAX;
    for (size_t i = 0; i < rects_.size(); ++i) {
        const int64_t growth = area(united(rects_[i], r)) - area(rects_[i]) - area(r);
        if (growth < best_growth) best = i, best_growth = growth;
    }
    const Rect merged = united(rects_[best], r);
    rects_.erase(rects_.begin() + ptrdiff_t(best));
    add(merged, screen);
}

void DamageRects::add(const DamageRects& other, Size screen) {
    for (const Rect& r : other.rects_)
        add(r, screen);
}

Rect DamageRects::bounds() const {
    if (rects_.empty()) return Rect{};
    Rect b = rects_.front();
    for (const Rect& r : rects_)
        b = united(b, r);
    return b;
}

Desktop::Desktop(Size size)
    : size_(size),
      pixels_(size_t(std::max(size.w, 0)) * size_t(std::max(size.h, 0)), kDesktopColour) {}

DamageRects Desktop::Access::take_damage() {
    DamageRects taken;
    std::swap(taken, d_.damage_);
    return taken;
}

Desktop::Drawing::Drawing(Desktop& d, Rect touched)
    : Access(d), touched_(clipped_to(touched, d.size_)) {
    if (touched_.empty()) return;
    d.damage_.add(touched_, d.size_);
    d.version_.fetch_add(1, std::memory_order_relaxed);
}

void Desktop::Drawing::fill(Rect r, Xrgb colour) {
    const Rect c = clipped_to(r, d_.size_);
    const Rect part = clipped_to(Rect{c.x - touched_.x, c.y - touched_.y, c.cx, c.cy},
                                 Size{touched_.cx, touched_.cy});
    for (int32_t y = part.y; y < part.y + part.cy; ++y) {
        Xrgb* row = row_at_y(touched_.y + y);
        std::fill(row + touched_.x + part.x, row + touched_.x + part.x + part.cx, colour);
    }
}

} // namespace display
