// What an overlay driver sees of the display adapter: the overlay plane's
// registers (ownership, placement, colour key, visibility, the source
// buffers) and the scanout's refresh clock. The overlay library reaches the
// adapter through this alone; the desktop, the input queue and the host
// window are out of its reach.
#pragma once

#include "display/types.h"
#include "doscalls/api.h"

#include <cstddef>
#include <cstdint>

namespace display {

// Where and how the plane shows its source, replaced and read as one value.
struct OverlayPlacement {
    Rect dest;                // desktop rectangle the source is scaled into
    Rect src{0, 0, 640, 480}; // source rectangle, in source pixels, origin top-left
    Xrgb key = 0;             // overlay shows where the desktop pixel's RGB equals this
    bool visible = false;
    friend bool operator==(const OverlayPlacement&, const OverlayPlacement&) = default;
};

class PM_API OverlayPort {
  public:
    // The source: 640 × 480 YUY2 (bytes Y0 U Y1 V), 1280 bytes a line.
    static constexpr int32_t kWidth = 640;
    static constexpr int32_t kHeight = 480;
    static constexpr int32_t kPitch = kWidth * 2;
    static constexpr size_t kBufferBytes = size_t(kPitch) * kHeight;

    // One owner at a time. claim() presets every buffer's chroma bytes to
    // neutral (128) and its luma to black (16); false when already claimed.
    virtual bool claim() = 0;
    // Hides the plane and gives it up.
    virtual void release() = 0;

    // The buffer to fill; the same until publish(); nullptr while unclaimed.
    // One thread at a time per call; calls may overlap with placement changes.
    virtual uint8_t* back_buffer() = 0;
    // Makes the back buffer the newest; the next refresh shows it (no-op
    // while unclaimed).
    virtual void publish() = 0;

    // Placement, colour key and visibility.
    virtual void set_placement(const OverlayPlacement& p) = 0;
    virtual OverlayPlacement placement() const = 0;

    // The refresh clock: refreshes composed so far, and a wait until at
    // least one more has been composed (the vertical blank after it).
    virtual uint64_t refreshes() const = 0;
    virtual void wait_refresh() = 0;

  protected:
    ~OverlayPort() = default;
};

// The overlay port of this process's one adapter (created on first use).
PM_API OverlayPort& overlay_port();

} // namespace display
