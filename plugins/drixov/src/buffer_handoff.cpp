/*
 * Cycles one atomic state from idle through busy to out and back, so only the thread whose
 * compare-exchange reached busy calls the port.
 */
#include "buffer_handoff.h"

namespace drixov {

void BufferHandOff::reset() {
    out_.store(nullptr, std::memory_order_relaxed);
    state_.store(kIdle, std::memory_order_release);
}

uint8_t* BufferHandOff::take(display::OverlayPort& port) {
    int s = state_.load(std::memory_order_acquire);
    // Null when a publish on another thread has just taken it back.
    if (s == kOut) return out_.load(std::memory_order_acquire);
    if (s != kIdle || !state_.compare_exchange_strong(s, kBusy, std::memory_order_acquire))
        return nullptr;
    uint8_t* p = port.back_buffer();
    // Stored before the state turns to kOut, so a thread that acquires kOut sees this pointer, or
    // the null of a later publish.
    out_.store(p, std::memory_order_release);
    state_.store(kOut, std::memory_order_release);
    return p;
}

bool BufferHandOff::publish(display::OverlayPort& port) {
    int expected = kOut;
    if (!state_.compare_exchange_strong(expected, kBusy, std::memory_order_acquire)) return false;
    out_.store(nullptr, std::memory_order_relaxed);
    port.publish();
    state_.store(kIdle, std::memory_order_release);
    return true;
}

} // namespace drixov
