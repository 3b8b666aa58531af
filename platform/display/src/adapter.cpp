// The one display adapter of the process, and the overlay port it gives the
// overlay library.
#include "display/adapter.h"
#include "display/overlay_port.h"

#include "machine.h"
#include "scanout.h"

#include <checks/boundary.h>
#include <doscalls/settings.h>

#include <cerrno>
#include <new>
#include <string>

#include <cstdio>
#include <string_view>
#include <unistd.h>

namespace display {
namespace {

// The port's refresh clock is the adapter's own (refreshes, wait_refresh
// override both); its registers are the overlay plane's.
class AdapterImpl final : public Adapter, public OverlayPort {
  public:
    explicit AdapterImpl(const Settings& s) : m_(s), scanout_(m_, s) {}

    bool start(std::string* error) { return scanout_.start(error); }
    void stop() { scanout_.stop(); }

    Desktop& desktop() override { return m_.desktop; }
    OverlayPlane& overlay() override { return m_.overlay; }
    InputQueue& input() override { return m_.input; }

    bool claim() override { return m_.overlay.claim(); }
    void release() override { m_.overlay.release(); }
    uint8_t* back_buffer() override { return m_.overlay.back_buffer(); }
    void publish() override { m_.overlay.publish(); }
    void set_placement(const OverlayPlacement& p) override { m_.overlay.set_placement(p); }
    OverlayPlacement placement() const override { return m_.overlay.placement(); }

    int32_t pointer_level() const override {
        return m_.pointer_level.load(std::memory_order_relaxed);
    }
    void set_pointer_level(int32_t level) override {
        m_.pointer_level.store(level, std::memory_order_relaxed);
    }
    void pointer_position(int32_t* x, int32_t* y) const override { m_.pointer(x, y); }

    void set_host_title(const std::string& title) override {
        std::lock_guard lock(m_.host_mutex);
        m_.pending_title = title;
    }
    void set_host_icon(const HostIcon& icon) override {
        std::lock_guard lock(m_.host_mutex);
        m_.pending_icon = icon;
    }

    bool input_possible() const override {
        return std::string_view(scanout_.presenter_name()) != "headless" ||
               !settings().script_path.empty();
    }
    void note_queue_idle() override { m_.note_idle(); }

    uint64_t refreshes() const override { return m_.composed.load(std::memory_order_acquire); }
    double refresh_hz() const override { return m_.measured_hz.load(std::memory_order_relaxed); }

    LiveFigures figures() const override {
        return LiveFigures{.frames_per_s = m_.frames_per_s.load(std::memory_order_relaxed),
                           .setups_per_s = m_.setups_per_s.load(std::memory_order_relaxed),
                           .refresh_hz = m_.measured_hz.load(std::memory_order_relaxed)};
    }

    ComposedFrame last_composed_frame() const override {
        std::lock_guard lock(m_.frame_mutex);
        return m_.last_frame;
    }
    RefreshCost last_refresh_cost() const override {
        std::lock_guard lock(m_.frame_mutex);
        return m_.last_cost;
    }

    void set_thread_report(std::function<std::string()> report) override {
        std::lock_guard lock(m_.report_mutex);
        m_.thread_report = std::move(report);
    }

    void hold_frames() override { m_.hold(); }
    void release_frames() override { m_.release(); }

    void wait_refresh() override {
        // A refresh that begins after this call and has been composed.
        const uint64_t begun = m_.started.load(std::memory_order_acquire);
        std::unique_lock lock(m_.refresh_mutex);
        m_.refresh_cv.wait(lock, [&] {
            return m_.composed.load(std::memory_order_relaxed) > begun || m_.scanout_stopped;
        });
    }

    std::vector<Xrgb> last_output() override {
        std::lock_guard lock(m_.output_mutex);
        return m_.last_output;
    }

  private:
    Machine m_;
    Scanout scanout_;
};

// Stops the scanout at process exit. The adapter itself is never destroyed:
// program threads may still use the desktop or the overlay plane while exit
// handlers run, so its memory stays valid until the process is gone.
struct ScanoutStopper {
    AdapterImpl* adapter;
    ~ScanoutStopper() { adapter->stop(); }
};

AdapterImpl* create_adapter() {
    // The first user may be a library call (DRIXVOutInit): a large desktop
    // takes a while to set up, which is the platform's time, not the call's.
    checks::boundary::PlatformWork platform;
    AdapterImpl* a = nullptr;
    try {
        a = new AdapterImpl(settings());
    } catch (const std::bad_alloc&) {
        // The memory checked at load has gone since: the platform's own
        // failure, said as at load, never a crash inside the library's call.
        const std::string line = std::string(::settings::kPrefix) +
                                 desktop_memory_line(settings().screen, ENOMEM) + "\n";
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
        std::fflush(stdout);
        ::_exit(2);
    }
    std::string error;
    if (!a->start(&error)) {
        std::fprintf(stderr, "pmdisplay: %s\n", error.c_str());
        std::fflush(stdout);
        ::_exit(2);
    }
    static ScanoutStopper stopper{a};
    return a;
}

AdapterImpl& the_adapter() {
    static AdapterImpl* const instance = create_adapter();
    return *instance;
}

} // namespace

Adapter& adapter() {
    return the_adapter();
}

OverlayPort& overlay_port() {
    return the_adapter();
}

} // namespace display
