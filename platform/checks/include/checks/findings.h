// The findings sink: every fault the platform sees in the library under test
// is reported here, once, in one form:
//
//   standard error:  pmchecks: finding: KIND: <what, where, when>
//                    pmchecks:   <evidence line>           (each, indented)
//   PM_FINDINGS:     <ms since start> KIND <what, where, when>
//                      <evidence line>                     (two spaces in)
//
//   records file:    one JSON object a line (platform/checks/schema/
//                    finding.schema.json): PM_FINDINGS_JSON, or
//                    <PM_FINDINGS>.jsonl beside the findings file
//
// Each finding's evidence ends its in-flight line with "signature: KIND:...",
// the short name of the fault (checks/signature.h). The file text and the
// record are each written with one write(2) as soon as the finding is made,
// so a run that is killed right after loses nothing. A finding never stops
// the program.
#pragma once

#include "checks/boundary.h"
#include "doscalls/api.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace checks {

enum class Kind : uint8_t {
    Hang,
    Stall,
    Crash,
    Frozen,
    Misplaced,
    Torn,
    Key,
    Leak,
    Memory,
    Content
};

// "hang", "stall", ... and what each means (platform/checks/schema/kinds.json).
PM_API const char* kind_name(Kind k);
PM_API const char* kind_meaning(Kind k);
inline constexpr size_t kKindCount = size_t(Kind::Content) + 1;

// The scanout's refresh count, as the session sees each compose: a record
// says at which refresh it was made (0 before the first, or without a
// scanout).
PM_API void note_refresh(uint64_t refresh);

// False with PM_CHECKS=0: no check runs and nothing is reported.
PM_API bool enabled();

// Milliseconds since the process started (the platform's load).
PM_API int64_t ms_since_start();

// Reports one finding. summary is one line; evidence is zero or more lines
// separated by '\n' (a trailing newline is optional). Every kind but a crash
// gets a first evidence line of its own, in_flight_line(boundary::snapshot()),
// then "signature: ..." (for a crash the first).
PM_API void report(Kind k, std::string_view summary, std::string_view evidence = {});

// What a finding's record holds beyond what the sink adds itself (schema,
// kind, ms, refresh, summary, text, in_flight): the signature's detail and
// further members (platform/checks/schema/finding.schema.json).
struct Record {
    // What makes this fault this fault, after the kind: the sink writes
    // "KIND:" + signature ("hang:DRIXVOutStartOverlay:faulty_build::start_overlay"), or
    // just the kind when empty.
    std::string signature;
    // Further members of the record's JSON object, each `"name":value`,
    // comma-separated, no braces ("\"rects\":{...},\"pictures\":[...]").
    std::string members;
};
PM_API void report(Kind k, std::string_view summary, std::string_view evidence,
                   const Record& record);

// "in flight: thread 1 in DRIXVOutSetup, thread 2 none (last
// DRIXVOutStartOverlay)": each thread in trace-number order, in a call, out of
// one after its last, or "none" before its first; "in flight: none" with no
// thread.
PM_API std::string in_flight_line(std::vector<boundary::ThreadCall> calls);

// Async-signal-safe form for the crash handler: no allocation, no locks;
// writes what it can and returns. Its record holds the kind, the signature
// ("KIND:" + signature, or the kind), the time, the refresh and the text.
PM_API void report_from_signal(Kind k, const char* summary, const char* evidence,
                               const char* signature = nullptr);

// The in-flight member of a record: each thread in trace-number order, its
// call with arguments and how long, and its last call.
PM_API std::string in_flight_json(std::vector<boundary::ThreadCall> calls);

// A path for a PNG (or other) file that goes with the next finding of kind k,
// beside the findings file: "<PM_FINDINGS>.<n>-<kind>.<ext>". Empty without
// PM_FINDINGS (the evidence then says where to get one).
PM_API std::string evidence_path(Kind k, const char* ext);

// How many findings have been reported so far.
PM_API uint64_t count();

} // namespace checks
