// The process's threads as a finding shows them: every thread's state and
// symbolised stack, the wait-for chain of blocked threads, and the handler
// that turns a fatal signal into a crash finding (with the faulting thread's
// stack).
#pragma once

#include "doscalls/api.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace checks::evidence {

// One thread of this process, seen from /proc/self/task/TID and, where the
// thread answered in time, its own stack.
struct ThreadInfo {
    pid_t tid = 0;
    std::string name;             // /proc/self/task/TID/comm
    char state = '?';             // R running, S sleeping, D disk wait, T stopped, ...
    bool in_futex_wait = false;   // blocked in futex(2)
    uintptr_t futex_address = 0;  // its first argument when in_futex_wait
    int futex_op = -1;            // its operation (FUTEX_WAIT, FUTEX_LOCK_PI, ...)
    bool futex_timed = false;     // the wait has a timeout: it ends by itself
    std::vector<uintptr_t> stack; // return addresses, innermost first; empty if unavailable
};

// The scheduler state of one thread of this process ('R', 'S', 'D', ...), or
// '?' when it has gone.
PM_API char thread_state(pid_t tid);

// Every thread of this process but the caller's, ascending by tid, with
// stacks captured by a signal (SIGRTMIN+4) each thread handles on its own
// (alternate) stack. All threads are asked at once and waited for at most
// timeout_ms in all; a thread that does not answer in time (one that blocks
// the signal, or one ThreadSanitizer holds it back from) has an empty stack.
PM_API std::vector<ThreadInfo> all_threads(int timeout_ms);

// "function (file:line)" for our code, "function+0x1c (module+0x3a1c)" with
// symbols but no line information, "module+0x3a1c" without symbols, "0x..."
// outside every module.
PM_API std::string symbolise(uintptr_t address);

// One frame of a stack, symbolised: what symbolise() says, in parts.
struct Frame {
    std::string function; // demangled; empty without a symbol
    std::string file;     // the source file's base name; empty without line information
    int line = 0;         // 0 without line information
    std::string module;   // the module's file name ("libdrixov.so"); empty outside every module
    uintptr_t offset = 0; // the address in the module (addr2line's), or the address itself
    uintptr_t into = 0;   // from the function's start
};

// Each address of a stack as a frame (frames after the first are return
// addresses and are looked up inside their call).
PM_API std::vector<Frame> symbolise_frames(const std::vector<uintptr_t>& stack);

// Lines "#0 <symbolised>" ... for a stack (frames after the first are return
// addresses and are looked up inside their call).
PM_API std::string format_stack(const std::vector<uintptr_t>& stack);

// The wait-for chain: for each thread blocked on a lock, the thread that
// holds it, down to a repeated thread ("deadlock: thread 2 waits for a lock
// held by thread 1, which waits for a lock held by thread 2"); for a wait on
// a futex that no thread holds, says so. label(tid) names a thread ("thread 2"
// for the trace's numbers, "tid 1234" otherwise). Empty when nothing waits.
// A cycle starts at the first of its threads in the order given (put the
// hung thread first), one line per cycle, then one line per chain that ends
// elsewhere ("..., which is running"), then each untimed wait nothing holds
// with the thread's stack indented below it. A pthread_join on a live
// thread reads "waits for thread 3 to end".
PM_API std::string wait_for_chain(const std::vector<ThreadInfo>& threads,
                                  std::string (*label)(pid_t tid));

// The threads whose wait-for chain ends in the same deadlock as tid's (the
// cycle's threads and those waiting on them, tid among them), by tid; empty
// when tid's chain ends in no deadlock. One deadlock is one fault, whichever
// of its threads is found first.
PM_API std::vector<pid_t> deadlocked_with(const std::vector<ThreadInfo>& threads, pid_t tid);

// Installs handlers for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, on an
// alternate stack: each reports a crash finding (signal, fault address, the
// faulting thread's symbolised stack, every thread's last call) and then
// takes the default action, so the status a shell sees stays 128 + signal.
// Call it once, early, from the main thread while the process has few
// threads: it forks the helper process that symbolises a crash (the helper
// ends with its parent thread, and when the process ends).
PM_API void install_crash_handler();

// Gives the calling thread an alternate signal stack (for threads the
// platform starts; the main thread gets one from install_crash_handler).
PM_API void add_alternate_stack();

} // namespace checks::evidence
