// The watcher thread: a few times a second it reads the call boundary's
// table and reports calls that have not returned within the limit (hang or
// stall); once a second it samples the process's memory (leak).
#pragma once

#include "checks/boundary.h"

namespace checks::watcher {

// Starts the thread on the first call through the boundary (no-op with
// PM_CHECKS=0 or when it runs already).
void start_once();

// A call that came back after the limit: a stall, unless it was reported
// while it was inside. Called on the thread that made it.
void returned_late(const boundary::ThreadCall& call);

} // namespace checks::watcher
