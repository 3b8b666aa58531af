#include "session/exit.h"

#include "doscalls/outputs.h"
#include "doscalls/trace_events.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace session {
namespace {

// One end, one line: the first way out taken (a thread's or a signal
// handler's) says why and ends the process; one that comes while it does
// waits for that end instead of saying a second reason.
std::atomic<bool> g_ending{false};
static_assert(std::atomic<bool>::is_always_lock_free);

[[noreturn]] void wait_for_the_end() {
    for (;;)
        ::pause();
}

} // namespace

void end_process(int status, const std::string& why) {
    if (g_ending.exchange(true)) wait_for_the_end();
    std::string text = why;
    if (text.empty() || text.back() != '\n') text += '\n';
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    // What the program printed is kept, unless a stuck thread holds stdout.
    if (ftrylockfile(stdout) == 0) {
        fflush_unlocked(stdout);
        funlockfile(stdout);
    }
    outputs::remove_temps(); // a snapshot being written right now
    trace_events::close();   // whole, with the calls still in flight open till now
    ::_exit(status);
}

void end_process_now(int status, const char* line) {
    if (g_ending.exchange(true)) wait_for_the_end();
    const size_t len = std::strlen(line);
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line, len);
    if (len == 0 || line[len - 1] != '\n') n = ::write(STDERR_FILENO, "\n", 1);
    if (ftrylockfile(stdout) == 0) {
        fflush_unlocked(stdout);
        funlockfile(stdout);
    }
    outputs::remove_temps();
    ::_exit(status);
}

void end_process_from_signal(int status, const char* why) {
    if (g_ending.exchange(true)) wait_for_the_end();
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, why, std::strlen(why));
    outputs::remove_temps();
    ::_exit(status);
}

} // namespace session
