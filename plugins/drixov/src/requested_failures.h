// Failures the user asks the library to report, at run time, through
// DRIXOV_FAULTS (read once when the library is loaded): a documented
// behaviour of every build, for trying a program's error paths. The library
// is not broken by them; each named call returns its failure result. A comma
// list of
//   init        DRIXVOutInit fails
//   setup       every DRIXVOutSetup fails
//   setup=N     the Nth DRIXVOutSetup call (counting from 1) fails; may repeat
//   start       DRIXVOutStartOverlay always returns NULL
// A malformed value is named on standard error at load, and DRIXVOutInit then
// fails with DRIXV_ERR_BAD_FAULTS so the mistake cannot go unnoticed.
// (The deliberately broken builds are another thing: faulty_build.h.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drixov {

struct RequestedFailures {
    bool init = false;
    bool every_setup = false;
    bool start = false;
    std::vector<uint64_t> setup_calls; // sorted call numbers, from 1
    std::string error;                 // why the value was rejected; empty when it was fine

    bool malformed() const { return !error.empty(); }
    bool setup_fails(uint64_t call_number) const;
};

// Parses a DRIXOV_FAULTS value; a bad item leaves the reason in error.
RequestedFailures parse_requested_failures(std::string_view value);

// The failures in force (DRIXOV_FAULTS as it was when the library was loaded).
const RequestedFailures& requested_failures();

} // namespace drixov
