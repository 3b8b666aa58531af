// The adapter's state, shared by the public Adapter (program threads) and the
// scanout thread. Everything here is either atomic or behind a lock that is
// held only for a copy.
#pragma once

#include "display/adapter.h"
#include "display/settings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace display {

using Clock = std::chrono::steady_clock;

// Where a posted event came from: the host (window, signals) or the script.
enum class InputSource : uint8_t { Host, Script };

inline constexpr double kRefreshHz = 60.0;

class Machine {
  public:
    explicit Machine(const Settings& s)
        : size(s.screen), desktop(s.screen), pointer_level(s.pointer_level),
          pointer_pos(pack(s.screen.w / 2, s.screen.h / 2)),
          last_output(size_t(s.screen.w) * size_t(s.screen.h), kDesktopColour) {}

    const Size size;
    const Clock::time_point start = Clock::now();
    Desktop desktop;
    OverlayPlane overlay;
    InputQueue input;

    std::atomic<int32_t> pointer_level;
    std::atomic<uint64_t> pointer_pos; // packed x, y: the last position pushed

    // Idle reports, for the script's sync: each note_queue_idle that finds
    // the input queue drained counts in idle_count and records in idle_posted
    // how many events had been pushed by then (the queue reads both under one
    // lock, so all of those were taken).
    std::atomic<uint64_t> idle_count{0};
    std::atomic<uint64_t> idle_posted{0};

    // Sees every posted event once it is in the queue, with the queue's push
    // count right after it (set before the scanout starts). The scanout (host
    // input, close signals) and the script player post; post_mutex makes one
    // post and its on_posted a unit, and guards what on_posted updates.
    std::function<void(const InputEvent&, InputSource, uint64_t seq)> on_posted;
    std::mutex post_mutex;

    // The window system's report of its threads' last calls (for "not
    // responding"); copied under the lock, called without it.
    std::mutex report_mutex;
    std::function<std::string()> thread_report;

    // Live figures, updated by the scanout once a second.
    std::atomic<double> frames_per_s{0};
    std::atomic<double> setups_per_s{0};

    // Title and icon set by the program, applied by the scanout.
    std::mutex host_mutex;
    std::optional<std::string> pending_title;
    std::optional<HostIcon> pending_icon;

    // The last composed image and the refresh counters.
    std::mutex output_mutex;
    std::vector<Xrgb> last_output;
    std::atomic<uint64_t> started{0};  // refreshes begun
    std::atomic<uint64_t> composed{0}; // refreshes finished (written under refresh_mutex)
    std::atomic<double> measured_hz{kRefreshHz};
    std::mutex refresh_mutex;
    std::condition_variable refresh_cv;
    bool scanout_stopped = false; // under refresh_mutex

    // What the last compose showed of the overlay (held only for a copy).
    // Frame holds (Adapter::hold_frames): how many are open, since when.
    std::mutex hold_mutex;
    int hold_depth = 0;
    Clock::time_point hold_since;
    void hold() {
        std::lock_guard lock(hold_mutex);
        if (hold_depth++ == 0) hold_since = Clock::now();
    }
    void release() {
        std::lock_guard lock(hold_mutex);
        if (hold_depth > 0) --hold_depth;
    }
    // True while a hold younger than Adapter::kMaxHoldMs is open.
    bool held(Clock::time_point now) {
        std::lock_guard lock(hold_mutex);
        return hold_depth > 0 && now - hold_since < std::chrono::milliseconds(Adapter::kMaxHoldMs);
    }

    mutable std::mutex frame_mutex;
    ComposedFrame last_frame;
    RefreshCost last_cost;

    static uint64_t pack(int32_t x, int32_t y) {
        return uint64_t(uint32_t(x)) | uint64_t(uint32_t(y)) << 32;
    }
    void pointer(int32_t* x, int32_t* y) const {
        const uint64_t p = pointer_pos.load(std::memory_order_relaxed);
        *x = int32_t(uint32_t(p));
        *y = int32_t(uint32_t(p >> 32));
    }

    // Pushes host or script input: stamps the time and, for pointer events,
    // records the position the sprite is drawn at.
    void post(InputEvent e, InputSource source = InputSource::Host) {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        std::lock_guard lock(post_mutex);
        e.time_ms = uint32_t(duration_cast<milliseconds>(Clock::now() - start).count());
        if (e.kind == InputEvent::Kind::Motion || e.kind == InputEvent::Kind::ButtonDown ||
            e.kind == InputEvent::Kind::ButtonUp)
            pointer_pos.store(pack(e.x, e.y), std::memory_order_relaxed);
        else
            pointer(&e.x, &e.y); // keys and close requests happen where the pointer is
        input.push(e);
        if (on_posted) on_posted(e, source, input.pushed());
    }

    // The window system's "my queue ran empty".
    void note_idle() {
        uint64_t p = 0;
        if (!input.drained(&p)) return;
        uint64_t seen = idle_posted.load(std::memory_order_relaxed);
        while (seen < p && !idle_posted.compare_exchange_weak(seen, p, std::memory_order_relaxed)) {
        }
        idle_count.fetch_add(1, std::memory_order_release);
    }
};

} // namespace display
