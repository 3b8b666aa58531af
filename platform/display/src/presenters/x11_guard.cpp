#include "presenters/x11_guard.h"

#include <X11/Xlib.h> // types only: the functions are looked up in SDL's libX11
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace display {
namespace {

void write_stderr(const char* line) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line, std::strlen(line));
}

[[noreturn]] void end_process(const char* line) {
    write_stderr(line);
    std::fflush(stdout); // keep what the program has written so far
    // _exit: running exit handlers from the scanout thread while the program's
    // threads go on would be a crash waiting to happen.
    ::_exit(1);
}

int on_io_error(Display*) {
    end_process("pmdisplay: lost the connection to the host display (the host window is gone); "
                "ending\n");
}

int on_x_error(Display*, XErrorEvent* e) {
    // Outside SDL's own guarded calls any X error is fatal anyway (Xlib's
    // default handler exits); BadWindow and BadDrawable mean someone
    // destroyed our window.
    constexpr int kBadWindow = 3, kBadDrawable = 9;
    const bool gone = e->error_code == kBadWindow || e->error_code == kBadDrawable;
    char line[200];
    std::snprintf(line, sizeof line, "pmdisplay: %s (X error %d, request %d); ending\n",
                  gone ? "the host window is gone" : "the host display reported an error",
                  int(e->error_code), int(e->request_code));
    end_process(line);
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
