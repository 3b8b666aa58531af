/*
 * Does set arithmetic on areas held as lists of rectangles. append_difference is the core: add
 * uses it to keep only what is not yet covered, and subtract to cut a hole. The rectangles
 * therefore do not overlap, which lets area simply sum them and lets drawing code visit each pixel
 * once.
 */
#include "pmgpi/region.h"

#include <algorithm>

namespace gpi {

namespace {

// A region this fragmented is replaced by its bounding box: painting a little
// more than needed is harmless, an unbounded rectangle list is not.
constexpr size_t kMaxRects = 64;

} // namespace

Rect intersect(const Rect& a, const Rect& b) {
    // Edges are computed in 64 bits because position plus size may exceed 32. Far edges are
    // exclusive, so rectangles that merely touch have no intersection: 0..10 and 10..15 give x0 =
    // x1 = 10.
    const int64_t x0 = std::max<int64_t>(a.x, b.x);
    const int64_t y0 = std::max<int64_t>(a.y, b.y);
    const int64_t x1 = std::min<int64_t>(int64_t(a.x) + a.cx, int64_t(b.x) + b.cx);
    const int64_t y1 = std::min<int64_t>(int64_t(a.y) + a.cy, int64_t(b.y) + b.cy);
    if (x1 <= x0 || y1 <= y0) return {};
    return {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

bool contains(const Rect& r, int32_t x, int32_t y) {
    return x >= r.x && y >= r.y && int64_t(x) < int64_t(r.x) + r.cx &&
           int64_t(y) < int64_t(r.y) + r.cy;
}

namespace {

// Appends the parts of r outside cut (up to four rectangles).
void append_difference(const Rect& r, const Rect& cut, std::vector<Rect>& out) {
    const Rect i = intersect(r, cut);
    if (i.empty()) {
        out.push_back(r);
        return;
    }
    // The bands below and above take the full width; left and right cover only the height of the
    // cut, so no two pieces overlap. Cutting {3, 4, 2, 2} from {0, 0, 10, 10} leaves {0, 0, 10,
    // 4}, {0, 6, 10, 4}, {0, 4, 3, 2} and {5, 4, 5, 2}: 96 of the 100 pixels.
    const int32_t top = r.y + r.cy, itop = i.y + i.cy;
    if (i.y > r.y) out.push_back({r.x, r.y, r.cx, i.y - r.y});    // below
    if (itop < top) out.push_back({r.x, itop, r.cx, top - itop}); // above
    if (i.x > r.x) out.push_back({r.x, i.y, i.x - r.x, i.cy});    // left
    const int32_t right = r.x + r.cx, iright = i.x + i.cx;
    if (iright < right) out.push_back({iright, i.y, right - iright, i.cy}); // right
}

} // namespace

void Region::add(const Rect& r) {
    if (r.empty()) return;
    // Starts with all of r and lets each existing rectangle cut away what it covers. If nothing
    // remains, r was already inside the region and the list stays unchanged.
    std::vector<Rect> pieces{r};
    for (const Rect& have : rects_) {
        std::vector<Rect> next;
        for (const Rect& p : pieces)
            append_difference(p, have, next);
        pieces.swap(next);
        if (pieces.empty()) return;
    }
    rects_.insert(rects_.end(), pieces.begin(), pieces.end());
    if (rects_.size() > kMaxRects) {
        // From here on the region may also cover area that was never added.
        const Rect b = bounds();
        rects_.assign(1, b);
    }
}

void Region::add(const Region& other) {
    for (const Rect& r : other.rects_)
        add(r);
}

void Region::subtract(const Rect& r) {
    if (r.empty() || rects_.empty()) return;
    std::vector<Rect> next;
    next.reserve(rects_.size() + 4);
    for (const Rect& have : rects_)
        append_difference(have, r, next);
    rects_.swap(next);
}

void Region::intersect(const Rect& r) {
    std::vector<Rect> next;
    for (const Rect& have : rects_) {
        // The gpi:: prefix is needed because the member functions named intersect hide the free
        // one.
        const Rect i = gpi::intersect(have, r);
        if (!i.empty()) next.push_back(i);
    }
    rects_.swap(next);
}

void Region::intersect(const Region& other) {
    std::vector<Rect> next;
    // Pairs from two lists without overlaps cannot overlap each other, so the result needs no
    // further cutting. An empty other empties this region.
    for (const Rect& a : rects_)
        for (const Rect& b : other.rects_) {
            const Rect i = gpi::intersect(a, b);
            if (!i.empty()) next.push_back(i);
        }
    rects_.swap(next);
}

void Region::translate(int32_t dx, int32_t dy) {
    for (Rect& r : rects_) {
        r.x += dx;
        r.y += dy;
    }
}

bool Region::overlaps(const Rect& r) const {
    return std::any_of(rects_.begin(), rects_.end(),
                       [&](const Rect& have) { return !gpi::intersect(have, r).empty(); });
}

Rect Region::bounds() const {
    if (rects_.empty()) return {};
    // Starts from the first rectangle rather than from 0, which would wrongly stretch the bounds
    // to the origin.
    int64_t x0 = rects_[0].x, y0 = rects_[0].y;
    int64_t x1 = x0 + rects_[0].cx, y1 = y0 + rects_[0].cy;
    for (const Rect& r : rects_) {
        x0 = std::min<int64_t>(x0, r.x);
        y0 = std::min<int64_t>(y0, r.y);
        x1 = std::max<int64_t>(x1, int64_t(r.x) + r.cx);
        y1 = std::max<int64_t>(y1, int64_t(r.y) + r.cy);
    }
    return {int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

int64_t Region::area() const {
    int64_t a = 0;
    for (const Rect& r : rects_)
        a += int64_t(r.cx) * r.cy;
    return a;
}

} // namespace gpi
