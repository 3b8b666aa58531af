/*
 * Counts a display variable only when it is set and not empty.
 */
#include "presenters/presenter.h"

#include <cstdlib>

namespace display {

bool host_display_named() {
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wl && *wl);
}

} // namespace display
