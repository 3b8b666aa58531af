// A region of the desktop as a list of disjoint rectangles (desktop or
// window coordinates, whichever the owner uses consistently).
#pragma once

#include "doscalls/api.h"

#include "display/types.h"

#include <vector>

namespace gpi {

using display::Rect;

// Intersection of two rectangles (empty when they do not overlap).
PM_API Rect intersect(const Rect& a, const Rect& b);
PM_API bool contains(const Rect& r, int32_t x, int32_t y);

class PM_API Region {
  public:
    Region() = default;
    explicit Region(const Rect& r) { add(r); }

    // Adds r (the parts not yet covered).
    void add(const Rect& r);
    void add(const Region& other);
    void subtract(const Rect& r);
    void intersect(const Rect& r);
    void intersect(const Region& other);
    void translate(int32_t dx, int32_t dy);
    void clear() { rects_.clear(); }

    bool empty() const { return rects_.empty(); }
    bool overlaps(const Rect& r) const;
    Rect bounds() const;
    int64_t area() const;
    const std::vector<Rect>& rects() const { return rects_; }

  private:
    std::vector<Rect> rects_;
};

} // namespace gpi
