// SIGINT and SIGTERM ask the desktop to close. The handler only counts them;
// the scanout takes them once a refresh and posts each as a close request,
// like the host window's close (a second one ends a program still here after
// the close grace: ResponsivenessWatch). A third ends the process from the
// handler itself (status 128 + signal), whatever the scanout is doing.
// SIGHUP still ends the process at once, its temporaries removed first.
#pragma once

namespace session {

// Installs the handlers (once per process).
void install_close_signals();

struct CloseSignals {
    int count = 0;  // close signals received so far, in all
    int taken = 0;  // how many of them this call takes (new since the last call)
    int signal = 0; // the last one received
};
// The close signals not yet taken.
CloseSignals take_close_signals();

} // namespace session
