// The adapter's machine: the parts the public Adapter (program threads), the
// scanout thread and the session (through its port) share. Each part owns
// its state and says who may call what; no part holds its lock across a call
// out, except that a post and its observer are one unit (InputPosting).
#pragma once

#include "display/adapter.h"
#include "display/session_hook.h"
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

inline constexpr double kRefreshHz = 60.0;

// The system input queue and the one way into it: host input (the scanout)
// and the script (the session's player) post, the window system takes.
class InputPosting {
  public:
    using Observer = std::function<void(const InputEvent&, InputSource, uint64_t seq)>;

    InputPosting(Size screen, int32_t pointer_level)
        : pointer_level_(pointer_level), pointer_pos_(pack(screen.w / 2, screen.h / 2)) {}

    // The window system's side: pop, wake-ups.
    InputQueue& queue() { return queue_; }

    // Sees every posted event once it is in the queue (set once, before the
    // scanout starts).
    void set_observer(Observer observer) { observer_ = std::move(observer); }

    // Pushes host or script input: stamps the time and, for pointer events,
    // records the position the sprite is drawn at.
    void post(InputEvent e, InputSource source = InputSource::Host) {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        std::lock_guard lock(post_mutex_);
        e.time_ms = uint32_t(duration_cast<milliseconds>(Clock::now() - start_).count());
        if (e.kind == InputEvent::Kind::Motion || e.kind == InputEvent::Kind::ButtonDown ||
            e.kind == InputEvent::Kind::ButtonUp)
            pointer_pos_.store(pack(e.x, e.y), std::memory_order_relaxed);
        else
            pointer(&e.x, &e.y); // keys and close requests happen where the pointer is
        queue_.push(e);
        if (observer_) observer_(e, source, queue_.pushed());
    }

    void pointer(int32_t* x, int32_t* y) const {
        const uint64_t p = pointer_pos_.load(std::memory_order_relaxed);
        *x = int32_t(uint32_t(p));
        *y = int32_t(uint32_t(p >> 32));
    }
    int32_t pointer_level() const { return pointer_level_.load(std::memory_order_relaxed); }
    void set_pointer_level(int32_t level) {
        pointer_level_.store(level, std::memory_order_relaxed);
    }

    void counts(uint64_t* pushed, uint64_t* popped) const { queue_.counts(pushed, popped); }
    uint64_t pushed() const { return queue_.pushed(); }

    // The window system's "my queue ran empty": each report that finds the
    // queue drained counts, and records how many events had been pushed by
    // then (the queue reads both under one lock, so all of those were taken).
    void note_idle() {
        uint64_t p = 0;
        if (!queue_.drained(&p)) return;
        uint64_t seen = idle_posted_.load(std::memory_order_relaxed);
        while (seen < p &&
               !idle_posted_.compare_exchange_weak(seen, p, std::memory_order_relaxed)) {
        }
        idle_count_.fetch_add(1, std::memory_order_release);
    }
    const std::atomic<uint64_t>& idle_count() const { return idle_count_; }
    uint64_t idle_covers() const { return idle_posted_.load(std::memory_order_relaxed); }

  private:
    static uint64_t pack(int32_t x, int32_t y) {
        return uint64_t(uint32_t(x)) | uint64_t(uint32_t(y)) << 32;
    }

    const Clock::time_point start_ = Clock::now();
    InputQueue queue_;
    std::atomic<int32_t> pointer_level_;
    std::atomic<uint64_t> pointer_pos_; // packed x, y: the last position pushed
    std::atomic<uint64_t> idle_count_{0};
    std::atomic<uint64_t> idle_posted_{0};
    std::mutex post_mutex_; // one post and its observer are a unit
    Observer observer_;
};

// Title and icon set by the program, applied by the scanout.
class HostMailbox {
  public:
    void set_title(const std::string& title) {
        std::lock_guard lock(mutex_);
        title_ = title;
    }
    void set_icon(const HostIcon& icon) {
        std::lock_guard lock(mutex_);
        icon_ = icon;
    }
    // The scanout: what was set since the last take.
    void take(std::optional<std::string>* title, std::optional<HostIcon>* icon) {
        std::lock_guard lock(mutex_);
        title->swap(title_);
        icon->swap(icon_);
        title_.reset();
        icon_.reset();
    }

  private:
    std::mutex mutex_;
    std::optional<std::string> title_;
    std::optional<HostIcon> icon_;
};

// The refresh counters and the waits on them. Only the scanout begins,
// finishes and stops; anyone may read and wait.
class RefreshClock {
  public:
    // A refresh begins: its number.
    uint64_t begin() { return started_.fetch_add(1, std::memory_order_acq_rel) + 1; }
    void finish() {
        {
            std::lock_guard lock(mutex_);
            composed_.fetch_add(1, std::memory_order_acq_rel);
        }
        cv_.notify_all();
    }
    void stopped() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        cv_.notify_all();
    }

    uint64_t begun() const { return started_.load(std::memory_order_acquire); }
    uint64_t composed() const { return composed_.load(std::memory_order_acquire); }

    // Waits until done() holds (checked under the lock) or the scanout has stopped.
    template <class Done> void wait_until(Done done) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return done() || stopped_; });
    }
    // A refresh that begins after this call, composed.
    void wait_next() {
        const uint64_t begun_now = begun();
        wait_until([&] { return composed_.load(std::memory_order_relaxed) > begun_now; });
    }
    // Wakes the waiters to check their condition again.
    void wake() {
        { std::lock_guard lock(mutex_); }
        cv_.notify_all();
    }

  private:
    std::atomic<uint64_t> started_{0};  // refreshes begun
    std::atomic<uint64_t> composed_{0}; // refreshes finished (written under mutex_)
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false; // under mutex_
};

// The last composed image: the scanout hands each new one over, anyone copies.
class OutputImage {
  public:
    explicit OutputImage(Size size) : image_(size_t(size.w) * size_t(size.h), kDesktopColour) {}
    // Makes work the last output; work receives the previous one.
    void swap_in(std::vector<Xrgb>& work) {
        std::lock_guard lock(mutex_);
        image_.swap(work);
    }
    std::vector<Xrgb> copy() const {
        std::lock_guard lock(mutex_);
        return image_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Xrgb> image_;
};

// Live figures: the scanout writes them (the rate once a refresh, the rest
// once a second), anyone reads.
class FigureBoard {
  public:
    void set_rates(double frames_per_s, double setups_per_s) {
        frames_per_s_.store(frames_per_s, std::memory_order_relaxed);
        setups_per_s_.store(setups_per_s, std::memory_order_relaxed);
    }
    void set_refresh_hz(double hz) { refresh_hz_.store(hz, std::memory_order_relaxed); }
    double refresh_hz() const { return refresh_hz_.load(std::memory_order_relaxed); }
    LiveFigures read() const {
        return LiveFigures{.frames_per_s = frames_per_s_.load(std::memory_order_relaxed),
                           .setups_per_s = setups_per_s_.load(std::memory_order_relaxed),
                           .refresh_hz = refresh_hz()};
    }

  private:
    std::atomic<double> frames_per_s_{0};
    std::atomic<double> setups_per_s_{0};
    std::atomic<double> refresh_hz_{kRefreshHz};
};

// Frame holds (Adapter::hold_frames): how many are open, since when.
class FrameHolds {
  public:
    void hold() {
        std::lock_guard lock(mutex_);
        if (depth_++ == 0) since_ = Clock::now();
    }
    void release() {
        std::lock_guard lock(mutex_);
        if (depth_ > 0) --depth_;
    }
    // True while a hold younger than Adapter::kMaxHoldMs is open.
    bool held(Clock::time_point now) const {
        std::lock_guard lock(mutex_);
        return depth_ > 0 && now - since_ < std::chrono::milliseconds(Adapter::kMaxHoldMs);
    }

  private:
    mutable std::mutex mutex_;
    int depth_ = 0;
    Clock::time_point since_;
};

// What the last compose showed of the overlay and what the last refresh
// cost: the scanout writes, observers read (held only for a copy).
class RefreshRecord {
  public:
    void set_frame(const ComposedFrame& f) {
        std::lock_guard lock(mutex_);
        frame_ = f;
    }
    void set_cost(const RefreshCost& c) {
        std::lock_guard lock(mutex_);
        cost_ = c;
    }
    ComposedFrame frame() const {
        std::lock_guard lock(mutex_);
        return frame_;
    }
    RefreshCost cost() const {
        std::lock_guard lock(mutex_);
        return cost_;
    }

  private:
    mutable std::mutex mutex_;
    ComposedFrame frame_;
    RefreshCost cost_;
};

// The parts, each with its own state. Written by: desktop (the window
// system's drawing, under its access), overlay (the library through the
// port; the scanout takes the front), input (host and script post, the
// window system takes), host (the program sets, the scanout takes), clock,
// output, figures and record (the scanout), holds (the window system).
struct Machine {
    explicit Machine(const Settings& s)
        : size(s.screen), desktop(s.screen), input(s.screen, s.pointer_level), output(s.screen) {}

    const Size size;
    Desktop desktop;
    OverlayPlane overlay;
    InputPosting input;
    HostMailbox host;
    RefreshClock clock;
    OutputImage output;
    FigureBoard figures;
    FrameHolds holds;
    RefreshRecord record;
};

} // namespace display
