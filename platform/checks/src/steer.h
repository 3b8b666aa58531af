// Steering (PM_STEER=HELD:AWAITED): every call to HELD waits at the call
// boundary, before the library sees it and before it counts as in flight,
// until another thread is inside AWAITED, at most kLimit; then it goes on.
// The overlap a timing fault needs then happens on every call instead of by
// chance. A thread entering AWAITED wakes the held ones at once (a futex on
// the count of threads inside it).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace checks::steer {

inline constexpr std::chrono::milliseconds kLimit{200};

class Steering {
  public:
    Steering(std::string held, std::string awaited, std::chrono::nanoseconds limit = kLimit);

    enum class Held : uint8_t { No, Overlapped, TimedOut };
    // A thread is about to enter function: holds it if it is the held call
    // (Overlapped: another thread is inside the awaited call now; TimedOut:
    // none came within the limit), counts it if it is the awaited one.
    Held enter(const char* function);
    // The thread has left function.
    void leave(const char* function);

  private:
    std::string held_, awaited_;
    std::chrono::nanoseconds limit_;
    std::atomic<uint32_t> inside_{0};  // threads inside the awaited call (the futex word)
    std::atomic<uint32_t> waiting_{0}; // threads held
};

// The process's steering from PM_STEER; nothing when it is unset.
void enter(const char* function);
void leave(const char* function);

} // namespace checks::steer
