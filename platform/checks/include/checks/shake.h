// Shaken timing (PM_SHAKE=seed): small seeded random delays and yields at
// the platform's call boundary and in the scanout, so that interleavings a
// quiet machine never produces come up. Off unless the setting is given.
#pragma once

#include "doscalls/api.h"

namespace checks::shake {

// Called at points where another thread could usefully get in: with the
// setting on, sometimes yields, sometimes sleeps up to max_us.
PM_API void point(int max_us = 500);

PM_API bool on();

} // namespace checks::shake
