// Memory the library lost: the blocks it allocated (inside its calls, or on
// threads it started) that are still live but no longer reachable. The import
// stub calls after_close() once DRIXVOutClose has returned; the same check
// runs at exit. Reachability is a conservative scan: the roots are every
// writable mapping of the process (the modules' data, the thread stacks with
// their TLS, the malloc heap outside the library's blocks), flooded through
// the library's blocks; a pointer into a block's inside counts. A block is
// lost only when two scans a short time apart both find it unreachable. Not
// in sanitizer builds (no ledger there): the check then says nothing.
#pragma once

#include "doscalls/api.h"

#include <cstdint>
#include <string>

namespace checks::leaks {

// False when the ledger is not in this build.
PM_API bool available();

// After the library's close returned: reports its lost blocks as a leak.
PM_API void after_close();

// What a check found (for the tests and the report).
struct Outcome {
    uint64_t lost_blocks = 0, lost_bytes = 0;
    uint64_t kept_blocks = 0, kept_bytes = 0; // live and reachable
    uint64_t scanned_bytes = 0;
    double scan_ms = 0; // one scan
};

// Runs the check now and reports any newly lost blocks as a leak found at
// `when` ("after DRIXVOutClose", "at exit").
PM_API Outcome check(const char* when);

} // namespace checks::leaks
