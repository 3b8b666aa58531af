// A program that does not end after it was asked to close is a hang like
// any other. The session says when the first close request was made; the
// watcher reports a hang when the process is still here limit_ns() after
// it (the hang limit, DRIXOV_WATCHDOG_MS, default 2000 ms, but never less
// than 2 s: a program's close takes longer than a call), naming the calls in
// flight (the library's, and the platform's: the main thread's join of a
// worker), every thread's stack and the wait-for chain; once some call has
// lasted a second and the program has taken no input for as long (before
// a second request forces its end; then whatever it does). Once the
// process has begun to exit (exit handlers running) it is ending, not
// hanging.
#pragma once

#include "doscalls/api.h"

namespace checks::close_request {

// How long after the first close request a process still here is a hang.
PM_API int64_t limit_ns();

// The first close request was made now (later calls are ignored).
PM_API void requested();

// The program took an event from its input queue now. A program still
// taking input after its close request is slow to close, not stuck, however
// long one call has lasted: a drag's modal loop runs inside one dispatch.
PM_API void input_taken();

// The session is about to end a program that ignored a second close
// request: a close hang being reported right now is given up to a few
// seconds to be written whole, and one that is due (the first request is
// older than the limit) but not yet reported is reported now.
PM_API void before_forced_end();

} // namespace checks::close_request
