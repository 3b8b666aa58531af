// Steering (PM_STEER=HELD:AWAITED[+US | +FROM..TO]): every call to HELD
// waits at the call boundary, before the library sees it and before it
// counts as in flight, until another thread is inside AWAITED (and, with +US,
// has been for US microseconds), at most kLimit; then it goes on. The overlap
// a timing fault needs then happens on every call instead of by chance. A
// thread entering AWAITED wakes the held ones at once (a futex on the count of
// threads inside it).
//
// With +FROM..TO the offset sweeps that span: hold number n (from 1) goes on
// at FROM + (TO - FROM) * v(n), v the base-2 van der Corput sequence (1/2,
// 1/4, 3/4, 1/8, 5/8, ...), so that successive holds land ever more finely
// all over the span, its middle first. A fault whose window lies somewhere inside the awaited call
// (a lost wake-up in a resize's last millisecond) is hit within a few holds
// wherever a loaded or small machine moves that window, the way PCT's
// change points spread over a run: no one offset has to be right.
//
// With +sweep the span is the awaited call's own length, as the process
// sees it: from its start to the median of the last kRecent awaited calls,
// kDefaultSpan at least (a quick call between long ones shortens nothing). A machine that makes the
// call longer (a loaded one: its sleeps wake late) stretches the sweep with it.
//
// PM_STEER=HELD:refresh holds a call to HELD until the scanout's next
// refresh has composed the plane, when a new placement was asked for
// (kPlacement entered or left) since the last call it held; at most
// kRefreshLimit, since no refresh composes while the window system waits for
// the program's answer to a change of the desktop. What the library programmed of the new placement
// before HELD, and HELD would program again, is then shown for a refresh every time instead of when
// a refresh happens to fall in between: a placement written in two steps,
// position first and size at the frame's display, shows its tear whatever
// the machine's load. Frames with no new placement are not held, so the
// program's frames keep their pace and a request still lands between them.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace checks::steer {

inline constexpr std::chrono::milliseconds kLimit{200};
inline constexpr std::chrono::milliseconds kRefreshLimit{1000};
inline constexpr std::chrono::milliseconds kDefaultSpan{2};
inline constexpr size_t kRecent = 8;
inline constexpr const char* kPlacement = "DRIXVOutSetup";

class Steering {
  public:
    Steering(std::string held, std::string awaited, std::chrono::nanoseconds into = {},
             std::chrono::nanoseconds limit = kLimit, std::chrono::nanoseconds into_to = {});

    // A sweep over the awaited call's own length (+sweep).
    struct OverItsLength {
        explicit OverItsLength() = default;
    };
    Steering(std::string held, std::string awaited, OverItsLength,
             std::chrono::nanoseconds limit = kLimit);

    // HELD waits for the next refresh (HELD:refresh).
    struct UntilRefresh {
        explicit UntilRefresh() = default;
    };
    Steering(std::string held, UntilRefresh, std::chrono::nanoseconds limit = kRefreshLimit);

    // How far into the awaited call hold number n (from 1) goes on.
    std::chrono::nanoseconds offset(uint64_t n) const;
    // The median length of the recent awaited calls, kDefaultSpan at least.
    std::chrono::nanoseconds recent_length() const;

    enum class Held : uint8_t { No, Overlapped, TimedOut };
    // A thread is about to enter function: holds it if it is the held call
    // (Overlapped: another thread is inside the awaited call now, since
    // `into` at least; TimedOut: none came within the limit), counts it if it
    // is the awaited one.
    Held enter(const char* function);
    // The thread has left function.
    void leave(const char* function);
    // A refresh has composed the plane and the checks have seen it: calls
    // held for it go on.
    void refreshed();
    // The program has been asked to close: no call is held any more, and
    // those held now go on (a hold would only delay its end, and the close
    // check cannot tell the steering's time from a hang).
    void stop_holding();

  private:
    // Counted among the held, waits (wait(now, deadline)) until ready(now):
    // Overlapped; No once the close stops holding; TimedOut at the limit.
    template <class Ready, class Wait> Held hold(Ready ready, Wait wait);

    std::string held_, awaited_;
    std::chrono::nanoseconds into_, limit_, into_to_; // into_to_ > into_: a sweep
    std::atomic<int64_t> entered_ns_{0}; // when the latest awaited call began (steady clock)
    std::atomic<uint32_t> inside_{0};    // threads inside the awaited call (the futex word)
    std::atomic<uint32_t> waiting_{0};   // threads held
    std::atomic<uint64_t> holds_{0};     // holds so far (the sweep's index)
    std::atomic<bool> stopped_{false};   // stop_holding() was called
    bool over_its_length_ = false;
    bool until_refresh_ = false;
    std::atomic<uint32_t> refreshes_{0};       // refreshes so far (the futex word of HELD:refresh)
    std::atomic<uint64_t> placements_{0};      // kPlacement calls entered so far
    std::atomic<uint64_t> placements_held_{0}; // placements_ when HELD was last held
    std::array<std::atomic<int64_t>, kRecent> recent_{}; // lengths of awaited calls (ns)
    std::atomic<uint32_t> recent_next_{0};
};

// The process's steering from PM_STEER; nothing when it is unset.
void enter(const char* function);
void leave(const char* function);
void program_closing();

} // namespace checks::steer
