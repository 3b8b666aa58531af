// Reads the library's settings when the library is loaded, so a bad value is
// reported before the program's first call rather than in the middle of a run.
#include "diagnostics.h"
#include "requested_failures.h"

#include <string>

namespace drixov {
namespace {

[[gnu::constructor]] void read_settings_at_load() {
    const RequestedFailures& f = requested_failures();
    if (f.malformed())
        write_stderr("drixov: DRIXOV_FAULTS: " + f.error + "; DRIXVOutInit will fail\n");
}

} // namespace
} // namespace drixov
