// When the host window lives on X11: a lost X connection or an X error on our
// window is reported to the session (a clear line on standard error and
// status 1, by its exit policy) instead of Xlib's default exit() from the
// scanout thread.
#pragma once

namespace display {

// Installs the handlers into the libX11 that SDL has loaded; does nothing
// when no libX11 is loaded.
void install_x11_guard();

} // namespace display
