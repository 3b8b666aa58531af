/*
 * Holds one wanted placement and passes whole copies of it to the plane; place and set_key differ
 * only in the edit they give to change, which does the locking, numbering and delivery.
 */
#include "placement_state.h"

namespace drixov {

void PlacementState::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    wanted_ = display::OverlayPlacement{};
    ++version_;
}

template <class Change> void PlacementState::change(display::OverlayPort& port, Change&& change) {
    display::OverlayPlacement copy;
    uint64_t version;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        change(wanted_);
        copy = wanted_;
        version = ++version_;
    }
    while (true) {
        port.set_placement(copy);
        std::lock_guard<std::mutex> lock(mutex_);
        // If changes 5 and 6 overlap, the caller holding 5 finds 6 here and delivers again, in
        // case its older copy reached the plane last.
        if (version == version_) return;
        copy = wanted_; // a newer change landed meanwhile: hand that over too
        version = version_;
    }
}

void PlacementState::place(display::OverlayPort& port, display::Rect dest, display::Rect src) {
    change(port, [&](display::OverlayPlacement& p) {
        p.dest = dest;
        p.src = src;
        p.visible = true;
    });
}

void PlacementState::set_key(display::OverlayPort& port, display::Xrgb key) {
    // Drops the top byte: 0xFF080808 is stored as 0x080808.
    change(port, [&](display::OverlayPlacement& p) { p.key = key & 0xFFFFFF; });
}

} // namespace drixov
