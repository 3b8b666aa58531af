// What a person watching the screen would notice about the overlay, checked
// by the scanout after each compose against what the program asked for (the
// call boundary's record) and what the desktop shows:
//
//   frozen     the overlay shows the same image for more than 30 refreshes
//              while the program goes on asking for frames
//   misplaced  once the key-coloured area (the client) has settled, the
//              overlay does not cover exactly that area within 2 refreshes
//   torn       a settled placement that mixes two requests (the position
//              of one, the size of another); a mixture the library
//              programs, shown or not, is placement_check.h's
//   key        key-coloured pixels stay visible in the settled client area
//              (the overlay is not shown there, or shows with another key)
//
// "Settled" means the key-coloured area has not changed and the program's
// queue has run empty since it last did and since the program's last
// placement request: the program has answered every move and the window
// system has painted what the program answered, so a correct library shows
// the answer by the next refresh. Each
// finding is reported once until what it is about changes.
#pragma once

#include "display/desktop.h"
#include "display/overlay_port.h"
#include "display/types.h"
#include "picture_checks/names.h"
#include "picture_checks/placement_check.h"
#include "picture_checks/write_picture.h"

#include <checks/findings.h>
#include <checks/overlay_requests.h>
#include <checks/record.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace picture_checks {

class OverlayChecks {
  public:
    // placements: the check of programmed placements, which judges a
    // settled mixture too (nullptr: a settled mixture is misplaced).
    OverlayChecks(Size screen, WritePicture write_picture, PlacementCheck* placements = nullptr)
        : screen_(screen), write_picture_(write_picture), placements_(placements) {}

    struct Frame {
        uint64_t refresh = 0;           // compose number
        OverlayPlacement placement;     // the plane's, as composed
        bool claimed = false;           // the plane has an owner
        const uint8_t* front = nullptr; // the overlay image composed, or nullptr
        uint64_t front_hash = 0;        // checks::image_hash of it (0 without)
        bool fresh = false;             // a newly published image
        uint64_t front_sequence = 0;    // its publish number
        uint64_t desktop_version = 0;   // changes whenever the desktop may have
        // The window system's "queue ran empty" count, read by the checks
        // after the program's requests.
        const std::atomic<uint64_t>* idle_count = nullptr;
        const Xrgb* output = nullptr; // the composed image, top row first
    };
    // After each compose; desk is held by the caller.
    void after_compose(const Frame& f, Desktop::Access& desk);

  private:
    struct KeyArea {
        Rect box;           // bounding box of the key-coloured desktop pixels
        uint64_t count = 0; // how many there are
        bool solid() const { return count > 0 && count == uint64_t(box.cx) * uint64_t(box.cy); }
        friend bool operator==(const KeyArea&, const KeyArea&) = default;
    };
    KeyArea scan(Desktop::Access& desk, Xrgb key) const;
    Rect clip(Rect r) const;
    void check_frozen(const Frame& f, bool shown);
    void check_settled(const Frame& f, bool shown);
    // The record's rects of a settled client: requested (newest first), the
    // plane's placement, the part of it on screen, the key-coloured area.
    std::string placement_rects(const Frame& f, const std::vector<Rect>& requested) const;
    // Writes the composed image beside the findings file; the evidence line
    // (and, when written, its path in *members, as the record's pictures).
    std::string picture(const Xrgb* output, checks::Kind kind,
                        checks::record::Members* members = nullptr) const;

    const Size screen_;
    const WritePicture write_picture_;
    PlacementCheck* const placements_;

    // The key-coloured area and when it last changed.
    bool have_area_ = false;
    KeyArea area_;
    uint64_t area_desktop_version_ = 0;
    Xrgb area_key_ = 0;
    uint64_t area_changed_at_ = 0;
    uint64_t idle_at_change_ = 0;
    uint64_t setups_seen_ = 0; // placement requests counted at the last check
    uint64_t settled_at_ = 0;  // 0 while not settled
    bool settled_reported_ = false;

    // The overlay image's identity.
    uint64_t image_hash_ = 0;
    uint64_t image_changed_at_ = 0;
    uint64_t starts_at_change_ = 0;
    uint64_t displays_at_change_ = 0; // hand-backs counted then
    uint64_t sequence_at_change_ = 0; // the publish shown then
    bool frozen_reported_ = false;
    uint64_t first_frame_at_ = 0; // refresh of the first image shown, 0 before
};

} // namespace picture_checks
