// Steering's hook for the scanout: PM_STEER=HELD:refresh holds a call until
// the next refresh has taken the overlay plane's placement.
#pragma once

#include "doscalls/api.h"

namespace checks::steer {

// The scanout has taken the plane's placement for this refresh.
PM_API void refresh_taken();

} // namespace checks::steer
