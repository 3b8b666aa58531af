// PM_FAIL: a comma list of platform calls that fail as the platform would,
// e.g. PM_FAIL=WinCreateMsgQueue,WinRegisterClass. The list is read and
// checked when the control-program library is loaded: an unknown name ends
// the process with status 2 and one line on standard error.
#pragma once

#include "doscalls/api.h"

#include <string>
#include <string_view>
#include <vector>

namespace failpoints {

// The calls PM_FAIL may name.
PM_API const std::vector<std::string_view>& known();
// True when PM_FAIL names the call.
PM_API bool should_fail(std::string_view call);
// Parses a PM_FAIL value; on a bad name returns false and sets *error.
PM_API bool parse(std::string_view value, std::vector<std::string>* out, std::string* error);
// Replaces the active list (tests).
PM_API void set(std::vector<std::string> calls);

} // namespace failpoints
