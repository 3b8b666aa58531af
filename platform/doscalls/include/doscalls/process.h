// The process's own state as the control program keeps it.
#pragma once

#include <cstdint>

namespace process {

// pib_ultype of the process information block (PM_PROCTYPE, default 2).
uint32_t type();
void set_type(uint32_t t);

// Directory of the running executable, with a trailing '/'.
const char* executable_dir();

// Ends the process after a setting error: one line on standard error, status 2.
[[noreturn]] void die_setting(const char* what);

} // namespace process
