// The desktop surface: W × H XRGB pixels that the window system draws into
// and the scanout reads. Rows are stored top row first (image order), so the
// desktop point (x, y) lives at row H - 1 - y.
//
// Every write says which rectangle it touches (Desktop::draw); the desktop
// keeps the union of those rectangles since the scanout last took it, so a
// refresh composes only what changed (dirty rectangles, as a compositing
// window server keeps them).
#pragma once

#include "doscalls/api.h"

#include "display/types.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace display {

// The desktop's plain colour before anybody draws (never the overlay key).
inline constexpr Xrgb kDesktopColour = 0x2F4F7F;

// r ∩ [0, s.w) × [0, s.h), empty when they do not meet. 64-bit so that
// rectangles near the int32 limits cannot overflow.
inline Rect clipped_to(Rect r, Size s) {
    const int64_t x0 = std::max<int64_t>(r.x, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(r.x) + r.cx, s.w);
    const int64_t y0 = std::max<int64_t>(r.y, 0);
    const int64_t y1 = std::min<int64_t>(int64_t(r.y) + r.cy, s.h);
    if (r.empty() || x0 >= x1 || y0 >= y1) return Rect{};
    return Rect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

// Changed parts of an image as a few rectangles (desktop coordinates). A
// rectangle added is covered by the set from then on; to stay short the set
// merges rectangles (it may then cover more than was added, never less).
class PM_API DamageRects {
  public:
    static constexpr size_t kMaxRects = 8;

    // Adds r clipped to `screen` (nothing when that is empty).
    void add(Rect r, Size screen);
    void add(const DamageRects& other, Size screen);
    void clear() { rects_.clear(); }
    bool empty() const { return rects_.empty(); }
    const std::vector<Rect>& rects() const { return rects_; }
    // The bounding box of them all (empty when there are none).
    Rect bounds() const;

  private:
    std::vector<Rect> rects_;
};

class PM_API Desktop {
  public:
    // Filled with kDesktopColour.
    explicit Desktop(Size size);

    Size size() const { return size_; }

    // Exclusive access to read the pixels (one composite, one check). Held
    // only for the reading itself, never across a call out.
    class Access {
      public:
        const Xrgb* row_top_first(int32_t image_row) const {
            return d_.pixels_.data() + image_row * d_.size_.w;
        }
        // Row of desktop y (lower-left origin).
        const Xrgb* row_at_y(int32_t y) const { return row_top_first(d_.size_.h - 1 - y); }
        const Xrgb* pixels() const { return d_.pixels_.data(); }
        Size size() const { return d_.size_; }

        // What was drawn since the last take (the scanout's, once a refresh).
        DamageRects take_damage();

      protected:
        friend class Desktop;
        explicit Access(Desktop& d) : d_(d), lock_(d.mutex_) {}
        Desktop& d_;
        std::lock_guard<std::mutex> lock_;
    };
    Access access() { return Access(*this); }

    // Exclusive access for one drawing primitive: it writes only inside
    // `touched` (desktop coordinates), which is marked changed when the
    // drawing begins. Writers hold it only for the primitive itself.
    class Drawing : public Access {
      public:
        using Access::row_at_y;
        using Access::row_top_first;
        Xrgb* row_top_first(int32_t image_row) {
            return d_.pixels_.data() + image_row * d_.size_.w;
        }
        Xrgb* row_at_y(int32_t y) { return row_top_first(d_.size_.h - 1 - y); }
        // Fills r ∩ touched, clipped to the screen.
        void fill(Rect r, Xrgb colour);

      private:
        friend class Desktop;
        Drawing(Desktop& d, Rect touched);
        Rect touched_;
    };
    Drawing draw(Rect touched) { return Drawing(*this, touched); }
    // Fills r (desktop coordinates), clipped to the screen.
    void fill(Rect r, Xrgb colour) { draw(r).fill(r, colour); }

    // Changes with every drawing: when it is the same at two accesses,
    // nobody drew in between. Read under an Access.
    uint64_t version() const { return version_.load(std::memory_order_relaxed); }

  private:
    Size size_;
    std::vector<Xrgb> pixels_;
    std::mutex mutex_;
    std::atomic<uint64_t> version_{0};
    DamageRects damage_; // under mutex_
};

} // namespace display
