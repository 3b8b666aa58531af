// The desktop surface: W × H XRGB pixels that the window system draws into
// and the scanout reads. Rows are stored top row first (image order), so the
// desktop point (x, y) lives at row H - 1 - y.
#pragma once

#include "doscalls/api.h"

#include "display/types.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace display {

// The desktop's plain colour before anybody draws (never the overlay key).
inline constexpr Xrgb kDesktopColour = 0x2F4F7F;

class PM_API Desktop {
  public:
    // Filled with kDesktopColour.
    explicit Desktop(Size size);

    Size size() const { return size_; }

    // Exclusive access for one drawing primitive or one composite. Writers
    // hold it only for the primitive itself, never across a call out.
    class Access {
      public:
        Xrgb* row_top_first(int32_t image_row) {
            return d_.pixels_.data() + image_row * d_.size_.w;
        }
        // Row of desktop y (lower-left origin).
        Xrgb* row_at_y(int32_t y) { return row_top_first(d_.size_.h - 1 - y); }
        Xrgb* pixels() { return d_.pixels_.data(); }
        Size size() const { return d_.size_; }
        // Fills r (desktop coordinates), clipped to the screen.
        void fill(Rect r, Xrgb colour);

      private:
        friend class Desktop;
        explicit Access(Desktop& d) : d_(d), lock_(d.mutex_) {
            d.generation_.fetch_add(1, std::memory_order_relaxed);
        }
        Desktop& d_;
        std::lock_guard<std::mutex> lock_;
    };
    Access access() { return Access(*this); }

    // How many Access objects were made so far. Read under an Access of its
    // own: when it is one more than at the caller's previous Access, nobody
    // else touched the pixels in between (the scanout skips unchanged rows).
    uint64_t generation() const { return generation_.load(std::memory_order_relaxed); }

  private:
    Size size_;
    std::vector<Xrgb> pixels_;
    std::mutex mutex_;
    std::atomic<uint64_t> generation_{0};
};

} // namespace display
