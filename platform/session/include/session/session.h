// The session of this process, attached to the display when the library is
// loaded (display/session_hook.h).
#pragma once

#include "doscalls/api.h"

#include <functional>
#include <string>

namespace session {

// The window system's report of what each of the program's threads last
// called ("thread N: <call>" lines), printed when the program stops taking
// input or is ended after a second close request. Called on a thread of its
// own, never with a lock held; a report that does not return is not waited
// for.
PM_API void set_thread_report(std::function<std::string()> report);

} // namespace session
