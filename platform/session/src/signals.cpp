#include "signals.h"

#include "doscalls/outputs.h"
#include "line_prefix.h"
#include "session/exit.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace session {
namespace {

std::atomic<int> g_received{0}; // close signals seen so far
std::atomic<int> g_last{0};     // the last one
int g_taken = 0;                // scanout thread only
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

// Async-signal-safe: lock-free atomics and the exit policy's signal path only.
void on_close_signal(int sig) {
    g_last.store(sig);
    if (g_received.fetch_add(1) + 1 < 3) return;
    static constexpr auto kThirdInt = prefixed("third SIGINT, ending now\n");
    static constexpr auto kThirdTerm = prefixed("third SIGTERM, ending now\n");
    end_process_from_signal(128 + sig, sig == SIGINT ? kThirdInt.data() : kThirdTerm.data());
}

// A hangup ends the process as it always did (death by SIGHUP), but first
// removes the outputs' temporaries (a snapshot being written), which the
// default action would leave behind. Async-signal-safe: unlink, signal, raise.
void on_hangup(int sig) {
    outputs::remove_temps();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

void install_close_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_close_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
        sa.sa_handler = on_hangup;
        sa.sa_flags = SA_RESETHAND;
        ::sigaction(SIGHUP, &sa, nullptr);
    });
}

CloseSignals take_close_signals() {
    CloseSignals s;
    s.count = g_received.load();
    s.signal = g_last.load();
    // With 2 received and 1 taken earlier, this yields 1; a signal landing after the load above
    // stays for the next call.
    s.taken = s.count - g_taken;
    g_taken = s.count;
    return s;
}

} // namespace session
