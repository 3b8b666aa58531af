// The hang build (CMake target drixov_hang, DRIXOV_SEEDED_HANG defined) makes
// DRIXVOutSetup and DRIXVOutStartOverlay deadlock when they overlap: Setup
// takes lock A then B, StartOverlay takes B then A, each sleeping in between,
// so two concurrent callers always end up waiting for each other forever. It
// exists to show that the watchdog reports a hang; the normal build compiles
// these to nothing.
#pragma once

#ifdef DRIXOV_SEEDED_HANG
#include "no_destructor.h"

#include <chrono>
#include <mutex>
#include <thread>
#endif

namespace drixov::seeded_hang {

#ifdef DRIXOV_SEEDED_HANG
namespace detail {
inline std::mutex& lock_a() {
    static NoDestructor<std::mutex> m;
    return *m;
}
inline std::mutex& lock_b() {
    static NoDestructor<std::mutex> m;
    return *m;
}
inline void take_in_order(std::mutex& first, std::mutex& second) {
    std::lock_guard<std::mutex> one(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // deliberately, with a lock held
    std::lock_guard<std::mutex> two(second);
}
} // namespace detail

inline void in_setup() {
    detail::take_in_order(detail::lock_a(), detail::lock_b());
}
inline void in_start_overlay() {
    detail::take_in_order(detail::lock_b(), detail::lock_a());
}
#else
inline void in_setup() {}
inline void in_start_overlay() {}
#endif

} // namespace drixov::seeded_hang
