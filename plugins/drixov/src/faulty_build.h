// The faulty builds (CMake targets drixov_faulty_<name>, each listed once in
// plugins/drixov/faulty_builds.json with the Bug values it compiles in; the
// compile definition DRIXOV_FAULTY_BUGS is their comma list): the same
// library with realistic bugs, chosen when it is compiled, the test bed for
// the platform's fault checks and for tools/hunt. A build may combine bugs;
// each fires within a minute of dragging and sizing the window. The normal
// build (no DRIXOV_FAULTY_BUGS) compiles every hook to nothing. (Failures a
// user asks for at run time are another thing: requested_failures.h.)
#pragma once

#include "library.h"

#include <display/types.h>

#include <cstdint>

namespace drixov::faulty_build {

enum class Bug : int {
    None = 0,
    LostWake = 1,    // StartOverlay waits for a resize to finish, can miss the wake-up: hang
    Stall = 2,       // OverlayDisplay spins for a vertical blank it already missed: stall
    Crash = 3,       // StartOverlay writes through a table a resize has freed: crash
    Frozen = 4,      // after a resize OverlayDisplay no longer publishes: frozen
    DropFrames = 5,  // after a resize StartOverlay has no buffer any more: frozen
    Misplaced = 6,   // an odd x is placed one column to the right: misplaced
    Torn = 7,        // a placement is applied by the render thread in two steps: torn
    Key = 8,         // a resize forgets the colour key, a cache skips setting it again: key
    Leak = 9,        // a frame at the same size drops the last frame's coefficients: leak
    Content = 10,    // StartOverlay hands out the same buffer every frame: content
    Deadlock = 11,   // Setup and StartOverlay take two locks in opposite orders: hang
    CloseHang = 12,  // Close waits for a Setup's scaler work less than 300 ms old, for ever: hang
    TornUnseen = 13, // OverlayDisplay rewrites the placement from an unlocked copy that
                     // mixes two requests, then puts the right one back at once: torn
    DropPlacement = 14, // a placement within 2 ms of the last one is dropped: misplaced
    StallNegX = 15,     // a placement left of the desktop (x < 0) clips for seconds: stall
    LastLine = 16,      // OverlayDisplay writes the last line from a stale line buffer: content
    LeakNewSize = 17,   // a new size's scaler table replaces the last one unfreed: leak
};

// The bugs this build compiles in.
#ifdef DRIXOV_FAULTY_BUGS
namespace bug_list {
using enum Bug;
inline constexpr Bug kBugs[] = {None, DRIXOV_FAULTY_BUGS};
} // namespace bug_list
#else
namespace bug_list {
inline constexpr Bug kBugs[] = {Bug::None};
} // namespace bug_list
#endif

constexpr bool has(Bug b) {
    for (const Bug one : bug_list::kBugs)
        if (one == b && b != Bug::None) return true;
    return false;
}

// DRIXVOutSetup with a placement that passed its checks: may change dest;
// returns false when the placement must not be applied now.
bool setup(Library::Access& open, display::Rect* dest);
// DRIXVOutSetAttribute of the colour key: false when it must be skipped.
bool set_key(uint32_t rgb);
// DRIXVOutStartOverlay before it takes a buffer: false to return NULL.
bool start_overlay();
// DRIXVOutStartOverlay with the buffer it took (nullptr for none): the
// buffer it hands out.
uint8_t* buffer_out(uint8_t* taken);
// DRIXVOutOverlayDisplay before it publishes: false to return without it.
bool overlay_display(Library::Access& open);
// DRIXVOutClose before it closes.
void close();

} // namespace drixov::faulty_build
