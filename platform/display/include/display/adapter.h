// The virtual display adapter: one per process, shared by the window system
// and the overlay library. Created on first use of adapter(); its scanout
// thread starts then and runs at 60 Hz until the process ends.
//
// Settings (environment, read once; the session layer checks them when it
// is loaded and ends a process whose settings are bad, status 2 and one line
// on standard error):
//   PM_DISPLAY       window | headless   (default: window when a display is reachable)
//   PM_SCREEN        WxH, each 1..16384  (default 1024x768)
//   PM_POINTERLEVEL  initial pointer hide level (default 0)
// The session's own settings (PM_SCRIPT, PM_RECORD, PM_FRAME_LOG ...) are in
// session/settings.h and the README.
#pragma once

#include "doscalls/api.h"

#include "display/desktop.h"
#include "display/input.h"
#include "display/overlay_plane.h"
#include "display/types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace display {

struct HostIcon {
    int32_t w = 0, h = 0;
    std::vector<uint32_t> argb; // w × h, top row first, 0xAARRGGBB
};

// Figures of the last whole second, as the host window's title shows them.
struct LiveFigures {
    double frames_per_s = 0; // overlay frames published
    double setups_per_s = 0; // placement changes seen by the scanout
    double refresh_hz = 0;
};

// "<base> — 61 fps · 12 setups/s · 60 Hz", the host window's title.
PM_API std::string title_with_figures(const std::string& base, const LiveFigures& f);

// What the last finished compose showed of the overlay (an observation
// point for benchmarks; see Adapter::last_composed_frame).
struct ComposedFrame {
    uint64_t sequence = 0;   // OverlayPlane publish number shown, 0 for none
    int64_t composed_ns = 0; // steady_clock time the compose ended, ns since its epoch
    int64_t compose_ns = 0;  // from taking the buffer to the frame's publish: the compose,
                             // the fault checks and the frame log (the compose call
                             // alone: RefreshCost::compose_ns)
};

// What the scanout's last finished refresh cost on its own thread, step by
// step (an observation point for benchmarks; see Adapter::last_refresh_cost).
// A refresh held by hold_frames is not counted.
struct RefreshCost {
    uint64_t refresh = 0;   // its number: refreshes() once it has finished
    int64_t total_ns = 0;   // the whole refresh, from its start to its end
    int64_t compose_ns = 0; // the compose call alone; 0 when nothing had changed
    int32_t composed_w = 0; // the rectangle composed (0 x 0 when nothing had changed)
    int32_t composed_h = 0;
    int64_t checks_ns = 0;  // the findings checks and the frame log
    int64_t present_ns = 0; // showing the image on the host
};

class PM_API Adapter {
  public:
    virtual ~Adapter() = default;

    virtual Desktop& desktop() = 0;
    virtual OverlayPlane& overlay() = 0;
    virtual InputQueue& input() = 0;

    // Pointer: hide level (drawn only at 0) and position (desktop coordinates).
    virtual int32_t pointer_level() const = 0;
    virtual void set_pointer_level(int32_t level) = 0;
    virtual void pointer_position(int32_t* x, int32_t* y) const = 0;

    // The host window's title and icon (the task-list entry). No-ops headless.
    virtual void set_host_title(const std::string& title) = 0;
    virtual void set_host_icon(const HostIcon& icon) = 0;

    // Whether input can come at all: a host window (a person at it) or an
    // input script. Headless without a script nobody can press a button.
    virtual bool input_possible() const { return true; }

    // The window system says its queue has run empty: nothing posted, no
    // input waiting, nothing to paint. A script's `sync` waits for this.
    virtual void note_queue_idle() = 0;

    // Figures.
    virtual uint64_t refreshes() const = 0; // frames composed so far
    virtual double refresh_hz() const = 0;

    // Updated once a second; the host window's title carries them after the
    // title set_host_title gave.
    virtual LiveFigures figures() const { return {}; }

    // The overlay frame in the last composed image, when that compose ended
    // and how long it took (conversion + composite). Read-only observation.
    virtual ComposedFrame last_composed_frame() const { return {}; }
    // What the last finished refresh cost, read-only observation.
    virtual RefreshCost last_refresh_cost() const { return {}; }

    // Holds the picture while the window system changes the desktop and the
    // program answers (a window move and the overlay placement that follows
    // it): a refresh that falls inside a hold shows the previous image again,
    // so the window and its overlay reach the screen together. Holds nest; a
    // hold older than kMaxHoldMs is ignored, so a program that hangs inside
    // one never freezes the screen.
    static constexpr int kMaxHoldMs = 25;
    virtual void hold_frames() {}
    virtual void release_frames() {}

    // Blocks until at least one more refresh has been composed (tests).
    virtual void wait_refresh() = 0;
    // A copy of the last composed output image, top row first.
    virtual std::vector<Xrgb> last_output() = 0;
};

// The one adapter of this process (created on first call).
PM_API Adapter& adapter();

// A hold for the lifetime of the object (see Adapter::hold_frames).
class FrameHold {
  public:
    FrameHold() { adapter().hold_frames(); }
    ~FrameHold() { adapter().release_frames(); }
    FrameHold(const FrameHold&) = delete;
    FrameHold& operator=(const FrameHold&) = delete;
};

} // namespace display
