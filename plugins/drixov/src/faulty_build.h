// The faulty builds (CMake targets drixov_faulty_<name>, compile definition
// DRIXOV_FAULTY_BUILD set to one of the Bug values below, the CMake list
// DRIXOV_FAULTY_BUILDS): the same library with one realistic bug each,
// chosen when it is compiled, the test bed for the platform's fault checks
// and for tools/hunt. Each bug fires within a minute of dragging and sizing
// the window. The normal build (DRIXOV_FAULTY_BUILD 0) compiles every hook to
// nothing. (Failures a user asks for at run time are another thing:
// requested_failures.h.)
#pragma once

#include "session.h"

#include <display/types.h>

#include <cstdint>

#ifndef DRIXOV_FAULTY_BUILD
#define DRIXOV_FAULTY_BUILD 0
#endif

namespace drixov::faulty_build {

enum class Bug : int {
    None = 0,
    LostWake = 1,   // StartOverlay waits for a resize to finish, can miss the wake-up: hang
    Stall = 2,      // OverlayDisplay spins for a vertical blank it already missed: stall
    Crash = 3,      // StartOverlay writes through a table a resize has freed: crash
    Frozen = 4,     // after a resize OverlayDisplay no longer publishes: frozen
    DropFrames = 5, // after a resize StartOverlay has no buffer any more: frozen
    Misplaced = 6,  // an odd x is placed one column to the right: misplaced
    Torn = 7,       // a placement is applied by the render thread in two steps: torn
    Key = 8,        // a resize forgets the colour key, a cache skips setting it again: key
    Leak = 9,       // a frame at the same size drops the last frame's coefficients: leak
    Content = 10,   // StartOverlay hands out the same buffer every frame: content
    Deadlock = 11,  // Setup and StartOverlay take two locks in opposite orders: hang
};
inline constexpr Bug kBug = Bug(DRIXOV_FAULTY_BUILD);

// DRIXVOutSetup with a placement that passed its checks: may change dest;
// returns false when the placement must not be applied now.
bool setup(Session::Access& open, display::Rect* dest);
// DRIXVOutSetAttribute of the colour key: false when it must be skipped.
bool set_key(uint32_t rgb);
// DRIXVOutStartOverlay before it takes a buffer: false to return NULL.
bool start_overlay();
// DRIXVOutStartOverlay with the buffer it took (nullptr for none): the
// buffer it hands out.
uint8_t* buffer_out(uint8_t* taken);
// DRIXVOutOverlayDisplay before it publishes: false to return without it.
bool overlay_display(Session::Access& open);

} // namespace drixov::faulty_build
