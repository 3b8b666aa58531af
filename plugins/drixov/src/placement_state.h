// The placement the library wants on the screen: geometry from Setup, colour
// key from SetAttribute. Both change parts of one plane placement, so each
// change is made to the library's own copy (under a lock held only for that
// copy) and the whole copy is then handed to the plane. A caller that sees
// another change land while it was handing its copy over hands over again, so
// the plane always ends up with the newest combination, and no lock is held
// while the plane is called.
#pragma once

#include <display/overlay_port.h>

#include <cstdint>
#include <mutex>

namespace drixov {

class PlacementState {
  public:
    // Nothing shown, key 0x000000 (only while nobody uses the plane).
    void reset();
    // Shows src scaled into dest; the key stays.
    void place(display::OverlayPort& port, display::Rect dest, display::Rect src);
    // Changes the key; the geometry stays.
    void set_key(display::OverlayPort& port, display::Xrgb key);

  private:
    template <class Change> void change(display::OverlayPort& port, Change&& change);

    std::mutex mutex_; // guards wanted_ and version_ only
    display::OverlayPlacement wanted_;
    uint64_t version_ = 0;
};

} // namespace drixov
