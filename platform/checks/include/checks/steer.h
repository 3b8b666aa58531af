// Steering's hook for the scanout: PM_STEER=HELD:refresh holds a call until
// the next refresh has composed the overlay plane and the checks have seen it.
#pragma once

#include "doscalls/api.h"

namespace checks::steer {

// The scanout has composed this refresh, the plane as placed now.
PM_API void refresh_taken();

} // namespace checks::steer
