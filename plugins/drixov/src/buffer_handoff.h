// Hands the plane's back buffer to the producer and publishes it. The plane
// wants one producer call at a time, so a small atomic state admits one
// thread to back_buffer() or publish(); a caller that finds another one in
// there gets "no buffer" at once instead of waiting.
#pragma once

#include <display/overlay_port.h>

#include <atomic>
#include <cstdint>

namespace drixov {

class BufferHandOff {
  public:
    // Back to "no buffer out" (only while nobody uses the plane).
    void reset();
    // The back buffer: the one already out, or a new one from the plane;
    // nullptr when another thread is taking or publishing one right now.
    uint8_t* take(display::OverlayPort& port);
    // Publishes the buffer that is out; false when none is.
    bool publish(display::OverlayPort& port);

  private:
    enum State : int { kIdle, kBusy, kOut };
    std::atomic<int> state_{kIdle};
    std::atomic<uint8_t*> out_{nullptr};
};

} // namespace drixov
