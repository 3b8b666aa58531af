// What the program asked of the overlay library, as the call boundary saw it:
// the placements it requested, the colour key it set and how often it asked
// for and handed back frames. The scanout compares what the overlay plane
// shows against these (torn, frozen) and against the desktop (misplaced, key).
#pragma once

#include "doscalls/api.h"
#include "doscalls/desktop_rect.h"

#include <cstdint>
#include <functional>

namespace checks::overlay {

// Called by the import layer on entry to the library's calls.
PM_API void setup_requested(desktop::Rect dest);
// And when DRIXVOutSetup has returned.
PM_API void setup_returned();
// The number of the request (1 for the first) whose DRIXVOutSetup this
// thread is inside, 0 outside one: a placement the library programs now
// answers that request.
PM_API uint64_t setup_in_flight();
PM_API void key_requested(uint32_t rgb);
PM_API void start_requested();
PM_API void display_requested();
// Called when the library's DRIXVOutInit has returned result. A successful
// one is the mark, in the timed trace ("library opened"), that the run got
// past its start-up: a tool that finds no such mark knows the run proved
// nothing about the library's session (it failed to start, or its
// constructor ended the process).
PM_API void init_returned(uint32_t result);

struct Counts {
    bool key_set = false;
    uint32_t key = 0;      // the last colour key asked for (RGB)
    uint64_t setups = 0;   // placements asked for
    uint64_t starts = 0;   // frames asked for
    uint64_t displays = 0; // frames handed back to be shown
};
PM_API Counts counts();

// Whether pred holds for any of the recently requested placements (the last
// 1024, newest first).
PM_API bool any_requested(const std::function<bool(const desktop::Rect&)>& pred);

// The requested placements around the newest, newest first (for evidence).
PM_API void recent_requests(int n, const std::function<void(const desktop::Rect&)>& each);

} // namespace checks::overlay
