// The timed trace: with PM_TRACE_EVENTS=file, the overlay library's calls,
// the placements the program asked for, the plane's placement at each
// refresh and the findings go to file as Chrome trace-event JSON, the format
// Perfetto (ui.perfetto.dev) and chrome://tracing open:
//
//     {"traceEvents":[
//     {"ph":"M","name":"process_name",...},
//     {"ph":"X","name":"DRIXVOutSetup","ts":1234,"dur":56,"pid":1,"tid":1,"args":{...}},
//     {"ph":"i","name":"refresh","ts":1300,"pid":1,"tid":1000,"s":"t","args":{...}}
//     ]}
//
// ts and dur are microseconds since the file was opened (CLOCK_MONOTONIC).
// tid is the thread's number in the call trace (PM_TRACE: 1 the main thread,
// 2 the next created); the scanout and the checks have numbers of their own
// (kScanoutTid, kChecksTid) so that they never take one of the program's.
//
// Each event is one write(2) to an O_APPEND file, so events never interleave
// and a killed run leaves every event it wrote whole. Only the closing "]}"
// is written at the end (at exit); a reader of a killed run's file adds it
// (tools/hunt does). Without PM_TRACE_EVENTS, enabled() is one relaxed load.
#pragma once

#include "doscalls/api.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace trace_events {

inline constexpr int kScanoutTid = 1000;
inline constexpr int kChecksTid = 1001;

namespace detail {
PM_API extern std::atomic<bool> g_enabled;
} // namespace detail

inline bool enabled() {
    return detail::g_enabled.load(std::memory_order_relaxed);
}

// Opens the file (never waiting for a FIFO's reader) and writes the head and
// the process's and the fixed threads' names; false with *reason set when it
// cannot be written. A later write that fails is said once
// (outputs::failed) and ends the events.
PM_API bool open(const char* path, std::string* reason = nullptr);
// Runs the before-close hook, writes the closing "]}" and closes the file
// (also run at exit).
PM_API void close();

// CLOCK_MONOTONIC in nanoseconds, the clock events are given in.
PM_API int64_t now_ns();

// A call that ran on thread tid from start_ns to end_ns. args_json is the
// inside of the event's "args" object ("" for none), e.g. "\"call\":\"...\"".
PM_API void complete(std::string_view name, int tid, int64_t start_ns, int64_t end_ns,
                     std::string_view args_json = {});
// A call still in flight on thread tid, begun at start_ns: a slice open
// until its end() (or the end of the trace, where viewers close it).
PM_API void begin(std::string_view name, int tid, int64_t start_ns,
                  std::string_view args_json = {});
// The end of the slice begin() opened on thread tid.
PM_API void end(int tid, int64_t end_ns);
// Called by close() before the closing "]}" (the checks write the calls
// still in flight); one function, set once.
PM_API void set_before_close(void (*hook)());
// A moment on thread tid (global: drawn across every thread).
PM_API void instant(std::string_view name, int tid, int64_t at_ns, std::string_view args_json = {},
                    bool global = false);

// name as a JSON string, quotes included.
PM_API std::string quoted(std::string_view text);

} // namespace trace_events
