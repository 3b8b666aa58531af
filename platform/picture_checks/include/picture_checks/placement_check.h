// Torn, seen where the plane is given it: every placement the library
// programs passes the overlay port (display::SessionHook::placement_programmed),
// and each is compared with the placements the program asked for (the call
// boundary records a request on entry to DRIXVOutSetup, before the library
// programs it, so the request being made right now is among them).
//
// A programmed placement that mixes two of the newest requests (the position
// of one, the size of another) and is no request itself is held; when the
// library then programs the newest request it mixed, it is torn, reported
// with how many refreshes showed the mixture (none when it was overwritten
// before any refresh composed it). A library that offsets every placement
// makes such mixtures by chance but never reaches the request: when a newer
// request comes first the mixture is let go (the settle check judges what
// stays). A whole older request is not torn, nor is an unchanged placement
// written again. Each way of mixing (which request gave the position, which
// the size) is reported once.
#pragma once

#include "display/overlay_port.h"
#include "display/types.h"
#include "picture_checks/names.h"
#include "picture_checks/write_picture.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace picture_checks {

class PlacementCheck {
  public:
    // How many of the newest different requests a mixture is taken from.
    static constexpr int kMixedFrom = 4;

    PlacementCheck(Size screen, WritePicture write_picture)
        : screen_(screen), write_picture_(write_picture) {}

    // The position of one request with the size of another, among the
    // kMixedFrom newest different requests; none when dest is one of them
    // whole or mixes none.
    struct Mixture {
        Rect dest;
        Rect position_of, size_of;
        int position_age = 0, size_age = 0; // 0: the newest request
        Rect newest;
    };
    static std::optional<Mixture> mixture(Rect dest);
    // How many of the newest different requests a settled plane's stale
    // half is looked for in.
    static constexpr int kStaleFrom = 256;
    // Half of the newest request (its position, or its size) with the other
    // half of an older one among the kStaleFrom newest: a library that
    // applies a request half by half, a frame at a time, can leave a half
    // from far back on a settled plane. None when dest is a request whole.
    static std::optional<Mixture> stale_half(Rect dest);

    // The library programmed p; refreshes composed so far (any thread).
    void programmed(const OverlayPlacement& p, uint64_t refreshes);
    // A refresh composed with the plane at p (the scanout, after each compose).
    void composed(const OverlayPlacement& p, bool shown, uint64_t refresh, const Xrgb* output);
    // A settled placement that mixes two requests: torn, unless this
    // placement was reported as torn already; true when it is a mixture.
    // unanswered: the library did not program dest inside the newest
    // request's Setup, so a stale half of it counts too (a library that
    // answers each request with an offset size can match an older request's
    // size by chance, and is judged by its offset).
    bool settled_mixture(Rect dest, uint64_t refresh, const Xrgb* output, bool unanswered);
    // Whether the library programmed the plane (changed or not) inside the
    // newest request's DRIXVOutSetup: false for a library that dropped it.
    bool answered_newest_request() const;
    // Whether the last placement the library programmed inside the newest
    // request's DRIXVOutSetup is dest: its own answer to that request.
    bool answered_newest_with(Rect dest);

  private:
    struct Held {
        Mixture mix;
        uint64_t programmed_at = 0; // refreshes composed when it was programmed
        uint64_t shown = 0;         // refreshes that showed it
        uint64_t first_shown = 0;   // the first of them
        std::vector<Xrgb> picture;  // the first refresh that showed it
    };
    void report(const Held& h, const char* how, uint64_t refresh);

    const Size screen_;
    const WritePicture write_picture_;
    // The newest request the library programmed the plane inside the Setup of.
    std::atomic<uint64_t> newest_answered_{0};
    std::mutex mutex_;
    bool have_last_ = false;
    Rect last_;                      // the last placement programmed
    std::optional<Held> held_;       // a mixture waiting for the newest request
    std::optional<Rect> torn_;       // the last mixture reported
    uint64_t answer_setup_ = 0;      // the request the last answer was programmed inside
    Rect answer_;                    // that answer
    std::set<std::string> reported_; // the signatures reported
};

} // namespace picture_checks
