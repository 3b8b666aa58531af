#include "presenters/x11_guard.h"

#include "failure.h"

#include <X11/Xlib.h> // types only: the functions are looked up in SDL's libX11
#include <cstdio>
#include <dlfcn.h>

namespace display {
namespace {

// The session's exit policy ends the process (status 1); without a session
// Xlib's own handling follows (it exits after a lost connection).
int on_io_error(Display*) {
    report_failure(1, "pmdisplay: lost the connection to the host display (the host window is "
                      "gone); ending");
    return 0;
}

int on_x_error(Display*, XErrorEvent* e) {
    // Outside SDL's own guarded calls any X error is fatal anyway (Xlib's
    // default handler exits); BadWindow and BadDrawable mean someone
    // destroyed our window.
    constexpr int kBadWindow = 3, kBadDrawable = 9;
    const bool gone = e->error_code == kBadWindow || e->error_code == kBadDrawable;
    char line[200];
    std::snprintf(line, sizeof line, "pmdisplay: %s (X error %d, request %d); ending",
                  gone ? "the host window is gone" : "the host display reported an error",
                  int(e->error_code), int(e->request_code));
    report_failure(1, line);
    return 0;
}

} // namespace

void install_x11_guard() {
    void* lib = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib) return;
    using SetIo = XIOErrorHandler (*)(XIOErrorHandler);
    using SetErr = XErrorHandler (*)(XErrorHandler);
    auto set_io = reinterpret_cast<SetIo>(::dlsym(lib, "XSetIOErrorHandler"));
    auto set_err = reinterpret_cast<SetErr>(::dlsym(lib, "XSetErrorHandler"));
    if (set_io) set_io(on_io_error);
    if (set_err) set_err(on_x_error);
    // The library stays loaded (SDL holds it); our reference goes with it.
}

} // namespace display
