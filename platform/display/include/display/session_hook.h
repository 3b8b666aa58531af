// How a session observes the machine: the scanout calls the hook it is
// given at fixed points of every refresh, and the hook reaches the machine
// only through the port it is given. The display itself never ends the
// process: what it cannot go on from (no host window, no memory for the
// desktop, a lost host display) it reports to the hook, whose exit policy
// decides.
//
// The hook is attached once, before the adapter is created (the session
// layer attaches itself when its library is loaded). Every hook call is on
// the scanout thread except posted(), which is on whichever thread posted,
// placement_programmed(), on the thread that programmed the plane,
// stopping() and stopped(), on the thread that stops the scanout, and
// failed(), on the thread that failed. The scanout holds no lock of its
// own across a hook call, except that posted() runs inside the post (one
// post and its observation are a unit, in the order the queue took them).
#pragma once

#include "doscalls/api.h"

#include "display/desktop.h"
#include "display/input.h"
#include "display/overlay_port.h"
#include "display/types.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace display {

// The status of a process whose platform could not get the memory or a
// thread it needs once running (a thread limit, `ulimit -v`): the run's
// conditions failed, not the program or its library.
inline constexpr int kResourceStatus = 5;

using Clock = std::chrono::steady_clock;

// Where a posted event came from: the host (window, signals) or the script.
enum class InputSource : uint8_t { Host, Script };

// What one refresh composed and shows.
struct Composed {
    uint64_t refresh = 0;           // its compose number (Adapter::refreshes() once finished)
    uint64_t begun = 0;             // its number among the refreshes begun
    const Xrgb* image = nullptr;    // the composed image, top row first
    Size size;                      // of the image (the desktop's)
    OverlayPlacement placement;     // the plane's, as composed
    bool claimed = false;           // the plane has an owner
    bool shown = false;             // the overlay image is in the picture
    const uint8_t* front = nullptr; // the overlay image taken, or nullptr
    bool fresh = false;             // front was published since the last refresh
    uint64_t front_sequence = 0;    // its publish number
    uint64_t desktop_version = 0;   // changes whenever the desktop may have
};

// What a session may do with the machine.
class SessionPort {
  public:
    virtual ~SessionPort() = default;

    virtual Size screen() const = 0;
    // Posts input as the host's or the script's (stamps its time; pointer
    // events move the pointer).
    virtual void post(const InputEvent& e, InputSource source) = 0;
    virtual void pointer_position(int32_t* x, int32_t* y) const = 0;
    // Events pushed into and taken from the input queue so far.
    virtual void input_counts(uint64_t* pushed, uint64_t* popped) const = 0;
    // The window system's idle reports: how many, and how many events had
    // been pushed by the newest (all of them taken).
    virtual uint64_t idle_covers() const = 0;
    virtual const std::atomic<uint64_t>& idle_count() const = 0;
    // Refreshes begun and finished; waits until done() holds (checked under
    // the refresh lock, which wake_refresh_waiters() takes too) or the
    // scanout has stopped.
    virtual uint64_t refreshes_begun() const = 0;
    virtual uint64_t refreshes_composed() const = 0;
    virtual void wait_refresh_until(const std::function<bool()>& done) = 0;
    virtual void wake_refresh_waiters() = 0;
};

class SessionHook {
  public:
    virtual ~SessionHook() = default;

    // The adapter is being created: the machine the session works with.
    virtual void attach(SessionPort& port) = 0;
    // On the scanout thread, once its presenter is up, before the first refresh.
    virtual void scanout_started() {}
    // The scanout has started (on the creating thread).
    virtual void started() {}
    // At the start of every refresh, before host input is pumped; and after.
    virtual void refresh_begins(Clock::time_point now) { (void)now; }
    virtual void input_pumped(Clock::time_point now) { (void)now; }
    // After the compose, with the desktop still held as composed.
    virtual void composed(const Composed& c, Desktop::Access& desk) { (void)c, (void)desk; }
    // After the image has been presented.
    virtual void shown(const Composed& c) { (void)c; }
    // Every posted event, once it is in the queue, with the queue's push count.
    virtual void posted(const InputEvent& e, InputSource source, uint64_t seq) {
        (void)e, (void)source, (void)seq;
    }
    // The overlay port's owner (the library) has just given the plane p;
    // refreshes: how many the adapter had composed then.
    virtual void placement_programmed(const OverlayPlacement& p, uint64_t refreshes) {
        (void)p, (void)refreshes;
    }
    // The scanout is stopping (process exit).
    virtual void stopping() {}
    // The scanout has stopped: no refresh follows. On the thread that
    // stopped it, after the scanout thread has ended (not called when the
    // scanout thread itself exits the process).
    virtual void stopped() {}
    // Whether the session plays input (a script): headless without it
    // nobody can press a button (Adapter::input_possible).
    virtual bool plays_input() const { return false; }
    // The display cannot go on: status and one line for standard error. A
    // hook that returns leaves the failure to the caller (adapter() throws).
    virtual void failed(int status, const std::string& why) = 0;
    // The same when memory may have run out: line is not copied.
    virtual void failed_now(int status, const char* line) { failed(status, line); }
};

// Attaches the session (once, before the first adapter() call).
PM_API void attach_session(SessionHook* hook);

} // namespace display
