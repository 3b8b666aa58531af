// The hardware-style overlay plane: a triple-buffered 640 × 480 YUY2 source
// (bytes Y0 U Y1 V, 1280 bytes a line) and its placement on the screen.
//
// Buffer hand-off is lock-free: the producer owns the back buffer, publish()
// swaps it with the "ready" slot in one atomic exchange, and the scanout
// swaps the ready slot with its front buffer when a newer one is there. No
// buffer is ever written and scanned at the same time. The overlay library
// drives it through the adapter's OverlayPort (display/overlay_port.h).
#pragma once

#include "display/overlay_port.h"
#include "display/types.h"
#include "doscalls/api.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace display {

class PM_API OverlayPlane {
  public:
    static constexpr int32_t kWidth = OverlayPort::kWidth;
    static constexpr int32_t kHeight = OverlayPort::kHeight;
    static constexpr int32_t kPitch = OverlayPort::kPitch;
    static constexpr size_t kBufferBytes = OverlayPort::kBufferBytes;

    OverlayPlane();
    ~OverlayPlane();
    OverlayPlane(const OverlayPlane&) = delete;
    OverlayPlane& operator=(const OverlayPlane&) = delete;

    // One owner at a time. claim() presets every buffer's chroma bytes to
    // neutral (128) and its luma to black (16); false when already claimed.
    bool claim();
    // Hides the plane and gives it up.
    void release();
    bool claimed() const;
    // Writes the image claim() presets a buffer with (kBufferBytes).
    static void preset(uint8_t* buffer);

    // Producer side (any one thread at a time per call; calls may overlap
    // with the scanout and with placement changes).
    // The buffer to fill; the same until publish(); nullptr while unclaimed.
    uint8_t* back_buffer();
    // Makes the back buffer the newest; one atomic exchange (no-op while unclaimed).
    void publish();

    // Placement, colour key and visibility, replaced and read as one value.
    void set_placement(const OverlayPlacement& p);
    OverlayPlacement placement() const;

    // Scanout side: the newest published buffer (or the last one shown when
    // nothing newer came), or nullptr when nothing was ever published since
    // the last claim. *fresh tells whether it changed since the previous call.
    // The buffer stays the caller's (untouched by anyone else) until the next
    // call. One scanout thread calls this.
    const uint8_t* acquire_front(bool* fresh);
    // Scanout side: the publish number (frames_published() right after its
    // publish(); 1 is the first frame since construction) of the buffer the
    // last acquire_front returned, 0 when it returned nullptr.
    uint64_t front_sequence() const;

    // Counters for figures and tests.
    uint64_t frames_published() const { return published_.load(std::memory_order_relaxed); }
    uint64_t frames_taken() const { return taken_.load(std::memory_order_relaxed); }

  private:
    // (implementation detail; see overlay_plane.cpp)
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::atomic<uint64_t> published_{0};
    std::atomic<uint64_t> taken_{0};
};

} // namespace display
