#include "placement_state.h"

namespace drixov {

void PlacementState::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    wanted_ = display::OverlayPlacement{};
    ++version_;
}

template <class Change> void PlacementState::change(display::OverlayPlane& plane, Change&& change) {
    display::OverlayPlacement copy;
    uint64_t version;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        change(wanted_);
        copy = wanted_;
        version = ++version_;
    }
    while (true) {
        plane.set_placement(copy);
        std::lock_guard<std::mutex> lock(mutex_);
        if (version == version_) return;
        copy = wanted_; // a newer change landed meanwhile: hand that over too
        version = version_;
    }
}

void PlacementState::place(display::OverlayPlane& plane, display::Rect dest, display::Rect src) {
    change(plane, [&](display::OverlayPlacement& p) {
        p.dest = dest;
        p.src = src;
        p.visible = true;
    });
}

void PlacementState::set_key(display::OverlayPlane& plane, display::Xrgb key) {
    change(plane, [&](display::OverlayPlacement& p) { p.key = key & 0xFFFFFF; });
}

} // namespace drixov
