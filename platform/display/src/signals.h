// SIGINT and SIGTERM ask the desktop to close. The handler only counts them;
// the scanout takes them once a refresh and decides: the first is a Close
// event, a second one ends the process (at once when the program took the
// first close, or after the close grace when it did not respond). A third
// ends the process from the handler itself, whatever the scanout is doing.
#pragma once

namespace display {

// Installs the handlers (once per process).
void install_close_signals();

struct CloseSignals {
    int count = 0;  // close signals received so far, in all
    int taken = 0;  // how many of them this call takes (new since the last call)
    int signal = 0; // the last one received
};
// The close signals not yet taken.
CloseSignals take_close_signals();

} // namespace display
