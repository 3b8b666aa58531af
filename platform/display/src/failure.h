// What the display cannot go on from goes to the session's exit policy
// (SessionHook::failed); the display itself never ends the process.
#pragma once

#include "display/session_hook.h"

#include <string>

namespace display {

// Reports the failure (status, and one line for standard error without its
// newline) to the session attached. Returns when there is none, or when it
// did not end the process: the caller then goes on as it can.
void report_failure(int status, const std::string& why);
// The same without taking memory (what ran out may be memory).
void report_failure_now(int status, const char* line);

} // namespace display
