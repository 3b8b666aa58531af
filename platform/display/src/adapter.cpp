// The one display adapter of the process, and the overlay port it gives the
// overlay library.
#include "display/adapter.h"
#include "display/overlay_port.h"

#include "band_pool.h"
#include "failure.h"
#include "machine.h"
#include "scanout.h"

#include <checks/boundary.h>
#include <doscalls/settings.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>

#include <string_view>

namespace display {
namespace {

// The session attached at load (attach_session), nullptr for none.
SessionHook* g_session = nullptr;

// The port's refresh clock is the adapter's own (refreshes, wait_refresh
// override both); its registers are the overlay plane's.
class AdapterImpl final : public Adapter, public OverlayPort, public SessionPort {
  public:
    AdapterImpl(const Settings& s, SessionHook* session)
        : m_(s), scanout_(m_, s, session), session_(session) {
        if (session_) session_->attach(*this);
    }

    bool start(std::string* error) { return scanout_.start(error); }
    void stop() { scanout_.stop(); }

    Desktop& desktop() override { return m_.desktop; }
    OverlayPlane& overlay() override { return m_.overlay; }
    InputQueue& input() override { return m_.input.queue(); }

    bool claim() override { return m_.overlay.claim(); }
    void release() override { m_.overlay.release(); }
    uint8_t* back_buffer() override { return m_.overlay.back_buffer(); }
    void publish() override { m_.overlay.publish(); }
    void set_placement(const OverlayPlacement& p) override {
        m_.overlay.set_placement(p);
        if (session_) session_->placement_programmed(p, m_.clock.composed());
    }
    OverlayPlacement placement() const override { return m_.overlay.placement(); }

    int32_t pointer_level() const override { return m_.input.pointer_level(); }
    void set_pointer_level(int32_t level) override { m_.input.set_pointer_level(level); }
    void pointer_position(int32_t* x, int32_t* y) const override { m_.input.pointer(x, y); }

    void set_host_title(const std::string& title) override { m_.host.set_title(title); }
    void set_host_icon(const HostIcon& icon) override { m_.host.set_icon(icon); }

    bool input_possible() const override {
        return std::string_view(scanout_.presenter_name()) != "headless" ||
               (session_ && session_->plays_input());
    }
    void note_queue_idle() override { m_.input.note_idle(); }

    uint64_t refreshes() const override { return m_.clock.composed(); }
    double refresh_hz() const override { return m_.figures.refresh_hz(); }
    LiveFigures figures() const override { return m_.figures.read(); }

    ComposedFrame last_composed_frame() const override { return m_.record.frame(); }
    RefreshCost last_refresh_cost() const override { return m_.record.cost(); }

    void hold_frames() override { m_.holds.hold(); }
    void release_frames() override { m_.holds.release(); }

    void wait_refresh() override { m_.clock.wait_next(); }
    std::vector<Xrgb> last_output() override { return m_.output.copy(); }

    // SessionPort.
    Size screen() const override { return m_.size; }
    void post(const InputEvent& e, InputSource source) override { m_.input.post(e, source); }
    void input_counts(uint64_t* pushed, uint64_t* popped) const override {
        m_.input.counts(pushed, popped);
    }
    uint64_t idle_covers() const override { return m_.input.idle_covers(); }
    const std::atomic<uint64_t>& idle_count() const override { return m_.input.idle_count(); }
    uint64_t refreshes_begun() const override { return m_.clock.begun(); }
    uint64_t refreshes_composed() const override { return m_.clock.composed(); }
    void wait_refresh_until(const std::function<bool()>& done) override {
        m_.clock.wait_until(done);
    }
    void wake_refresh_waiters() override { m_.clock.wake(); }

  private:
    Machine m_;
    Scanout scanout_;
    SessionHook* const session_;
};

// The adapter cannot be had: the session's exit policy decides; without a
// session (or when it returns) the caller of adapter() gets the failure.
[[noreturn]] void fail(int status, const std::string& why) {
    report_failure(status, why);
    throw std::runtime_error(why);
}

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
        a = new AdapterImpl(settings(), g_session);
    } catch (const std::bad_alloc&) {
        // The memory checked at load has gone since: the platform's own
        // failure, said as at load, never a crash inside the library's call.
        fail(2, std::string(::settings::kPrefix) + desktop_memory_line(settings().screen, ENOMEM));
    }
    // A compose that cannot start its threads is the platform's failure too.
    BandPool::on_failure([](const char* line) { report_failure_now(kResourceStatus, line); });
    std::string error;
    if (!a->start(&error)) fail(2, "pmdisplay: " + error);
    static ScanoutStopper stopper{a};
    return a;
}

AdapterImpl& the_adapter() {
    static AdapterImpl* const instance = create_adapter();
    return *instance;
}

} // namespace

void report_failure(int status, const std::string& why) {
    if (g_session) g_session->failed(status, why);
}

void report_failure_now(int status, const char* line) {
    if (g_session) g_session->failed_now(status, line);
}

void attach_session(SessionHook* hook) {
    g_session = hook;
}

Adapter& adapter() {
    return the_adapter();
}

OverlayPort& overlay_port() {
    return the_adapter();
}

} // namespace display
