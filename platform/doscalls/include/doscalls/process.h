// The process's own state as the control program keeps it.
#pragma once

#include "doscalls/api.h"

#include <cstdint>

namespace process {

// pib_ultype of the process information block (PM_PROCTYPE, default 2).
PM_API uint32_t type();
PM_API void set_type(uint32_t t);

// Directory of the running executable, with a trailing '/'.
PM_API const char* executable_dir();

// Ends the process after a setting error: one line on standard error, status 2.
[[noreturn]] PM_API void die_setting(const char* what);

} // namespace process
