// The exit policy: the one place that decides to end the process. The layers
// below report what happened (bad settings, a display that cannot go on, a
// program that ignores a second close request, a third close signal); this
// says it and ends.
#pragma once

#include "doscalls/api.h"

#include <string>

namespace session {

// Writes why (one line or several, a newline is added when missing) to
// standard error in one write, keeps what the program printed (unless a
// stuck thread holds stdout), removes the outputs' temporaries and ends the
// process with status, running no exit handlers (other threads go on until
// the end: handlers run under them would crash).
[[noreturn]] PM_API void end_process(int status, const std::string& why);

// The same without taking memory (the platform out of memory): line is
// written as it is (a newline is added when missing).
[[noreturn]] void end_process_now(int status, const char* line);

// The same from a signal handler: async-signal-safe (write, unlink, _exit
// only); why is a NUL-terminated line.
[[noreturn]] void end_process_from_signal(int status, const char* why);

} // namespace session
