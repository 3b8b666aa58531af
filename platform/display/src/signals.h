// SIGINT and SIGTERM ask the desktop to close: the first one becomes a Close
// event (the scanout thread picks it up), the second ends the process at once
// with status 128 + signal and a line on standard error.
#pragma once

namespace display {

// Installs the handlers (once per process).
void install_close_signals();
// The first close signal not yet taken (0 when none); each is taken once.
int take_close_signal();

} // namespace display
