#include "placement_state.h"

namespace drixov {

void PlacementState::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    wanted_ = display::OverlayPlacement{};
    ++version_;
}

template <class Change> void PlacementState::change(display::OverlayPlane& plane, Change&& change) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        change(wanted_);
        ++version_;
    }
    while (true) {
        display::OverlayPlacement copy;
        uint64_t version;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            copy = wanted_;
            version = version_;
        }
        plane.set_placement(copy);
        std::lock_guard<std::mutex> lock(mutex_);
        if (version == version_) return;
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
