// The call boundary: every call the program makes into a module it imports
// by ordinal passes here (see checks/ordinal_import.h). Each thread has a
// slot in a lock-free table that says which call it is in since when, with
// its arguments, and which call it made last. A watcher thread of the platform
// reads the table: a call that has not returned within the limit
// (DRIXOV_WATCHDOG_MS, default 2000 ms) is a hang (its thread is blocked) or
// a stall (it is running, or it came back late).
#pragma once

#include "doscalls/api.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace checks::boundary {

inline constexpr int kMaxArgs = 9;

// Marks the calling thread as inside `function` for the object's lifetime.
// function must be a string literal (it is kept by pointer).
class PM_API Call {
  public:
    // Bit i of pointers set: argument i is an address (shown in hex).
    Call(const char* module, const char* function, const int64_t* args, int nargs,
         uint32_t pointers = 0);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

  private:
    struct Slot* slot_;
    uint64_t serial_ = 0;
    int64_t since_ns_ = 0;
};

// The platform's own work done inside a call on this thread (creating the
// display adapter on first use, say) for the object's lifetime: it does not
// count towards the call's time, so a library is judged by its own time only,
// and what it allocates is not the library's.
class PM_API PlatformWork {
  public:
    PlatformWork();
    ~PlatformWork();
    PlatformWork(const PlatformWork&) = delete;
    PlatformWork& operator=(const PlatformWork&) = delete;

  private:
    struct Slot* slot_;
    const char* call_; // the call its allocations were counted as before
    int64_t since_ns_ = 0;
};

// One thread's view, as the watcher and the reports see it.
struct ThreadCall {
    pid_t tid = 0;
    uint64_t serial = 0;           // which of the thread's calls (from 1)
    const char* module = nullptr;  // the module of in_call
    int thread = 0;                // trace number (1 = main thread)
    const char* in_call = nullptr; // the call in flight, or nullptr
    int64_t in_call_ns = 0;        // how long it has been in it
    int64_t args[kMaxArgs] = {};
    int nargs = 0;
    uint32_t pointers = 0;           // which args are addresses
    const char* last_call = nullptr; // the last call that returned, or nullptr
    uint64_t calls = 0;              // calls made so far
};

// Every thread that ever called through the boundary and is still alive.
PM_API std::vector<ThreadCall> snapshot();

// "thread 1 (tid 123): in DRIXVOutSetup(1, 2, ...) for 2.10 s" / "last call
// DRIXVOutStartOverlay" lines, one per thread.
PM_API std::string describe(const std::vector<ThreadCall>& calls);

// Async-signal-safe: writes the same lines into buf (NUL-terminated,
// truncated to size); returns the length.
PM_API size_t describe_from_signal(char* buf, size_t size);

// Each argument as describe_call shows it: decimal, or hex for an address.
PM_API std::vector<std::string> describe_args(const int64_t* args, int nargs,
                                              uint32_t pointers = 0);

// "Name(1, 2, 3)".
PM_API std::string describe_call(const char* function, const int64_t* args, int nargs,
                                 uint32_t pointers = 0);
PM_API std::string describe_call(const ThreadCall& c);

// Async-signal-safe: the module the calls through the boundary go to, as the
// import layer names it ("DRIXOV": the library under test), or nullptr
// before the first call.
const char* module_from_signal();
// Async-signal-safe: the call thread tid is in right now, or nullptr.
const char* in_call_from_signal(pid_t tid);

// The trace number of a thread of this process that called through the
// boundary (1 for the main thread), or 0.
PM_API int thread_number_of(pid_t tid);

// The timed trace (PM_TRACE_EVENTS): each call in flight now gets a slice
// begun at its start and open until it returns (or the trace ends), once per
// call. Run when a finding is made and before the trace is closed.
PM_API void trace_calls_in_flight();

// The hang limit in nanoseconds.
PM_API int64_t limit_ns();

} // namespace checks::boundary
