// The scanout thread: 60 refreshes a second, paced to absolute deadlines.
// Each refresh pumps host input, takes the newest overlay buffer, composes
// desktop + overlay + pointer, presents the image and keeps it for
// last_output(). The session attached (SessionHook) observes each refresh
// at its fixed points: what it does with them (scripts, checks, snapshots)
// is its own.
#pragma once

#include "display/session_hook.h"
#include "machine.h"
#include "presenters/presenter.h"

#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace display {

class Scanout {
  public:
    Scanout(Machine& m, const Settings& s, SessionHook* session);
    Scanout(const Scanout&) = delete;
    Scanout& operator=(const Scanout&) = delete;

    // Starts the thread and waits until its presenter is up. Returns false
    // with *error set when an explicitly chosen presenter cannot run.
    bool start(std::string* error);
    // Stops and joins the thread (from any thread but the scanout itself,
    // where it only asks the loop to end).
    void stop();

    const char* presenter_name() const { return presenter_name_; }

  private:
    // The scanout's thread, which opens the presenter and says how that went
    // through opened. Throws std::system_error when no thread can be had.
    std::thread start_thread(std::promise<std::string> opened);
    void run_guarded();
    void run();
    bool open_presenter(std::string* error);

    // One refresh, in the order of its steps below.
    void refresh(Clock::time_point now);

    // What one refresh shows, read at its start.
    struct Scene {
        uint64_t refresh_number = 0;
        OverlayPlacement placement;
        bool claimed = false;
        const uint8_t* front = nullptr; // the overlay image, nullptr for none
        bool fresh = false;             // front was published since the last refresh
        bool overlay_shown = false;
        bool pointer_shown = false;
        int32_t pointer_x = 0, pointer_y = 0;
        Clock::time_point taken_at; // when front was taken
    };
    // What an output buffer was composed from. Outside the overlay's
    // placement and the pointer sprite the image is the desktop, so a buffer
    // needs composing again only where the desktop was drawn on since (its
    // DamageRects), where the placement was or is when it or the overlay's
    // image changed, and where the sprite was or is when it moved.
    struct ComposedFrom {
        bool valid = false;
        OverlayPlacement placement{};
        bool overlay_shown = false;
        uint64_t frame_version = 0;
        bool pointer_shown = false;
        int32_t pointer_x = 0, pointer_y = 0;
    };
    using Region = ImageRect;

    // Signals, host input, the title and icon the program set.
    void take_host_requests();
    // Placement, the newest overlay image and the pointer; begins the refresh.
    Scene take_scene(Clock::time_point now);
    void trace_refresh(const Scene& scene);
    // Adds what was drawn on the desktop since the last refresh to both
    // buffers' damage.
    void take_desktop_damage(Desktop::Access& desk);
    ComposedFrom composed_from(const Scene& scene) const;
    // Composes into work_ what may differ from what it holds; returns the
    // bounding box of that.
    Region compose_changes(const Scene& scene, Desktop::Access& desk);
    void compose_region(const Scene& scene, const Region& r, Desktop::Access& desk);
    // Whether every desktop pixel of r is the plane's key (r inside the
    // placement), so that r composes from one row of the key instead of the
    // desktop's pixels: the same input, not read from memory. The answer is kept until the desktop
    // or the placement changes; the placement is not scanned while the desktop is drawn on.
    bool only_key_under(const Scene& scene, const Region& r, Desktop::Access& desk);
    // What the session is shown of the image just composed.
    Composed composed_view(const Scene& scene) const;
    // Publishes what the compose showed (last_composed_frame()).
    void publish_composed_frame(const Scene& scene);
    // Makes work_ the last output; the previous output becomes work_.
    void hand_over_output();
    // Publishes the refresh's cost and wakes those waiting for it.
    void finish_refresh(const RefreshCost& cost);

    // The parts of the image that may differ from a buffer composed from
    // `was`, on which the desktop has changed in `drawn` since; none when
    // nothing does (desktop coordinates).
    DamageRects to_compose(const ComposedFrom& now, const ComposedFrom& was,
                           const DamageRects& drawn) const;
    Region image_rect(Rect r) const;
    void note_refresh_time(Clock::time_point now);
    // Frames, setups and refresh rate of the last second; the host title.
    void update_figures(Clock::time_point now, const OverlayPlacement& placement);
    std::string titled() const;

    Machine& m_;
    const PresenterChoice choice_;
    std::unique_ptr<Presenter> presenter_;
    const char* presenter_name_ = "none";
    SessionHook* const session_; // nullptr for none

    uint64_t frame_version_ = 0; // bumped at every new overlay front buffer
    std::vector<Xrgb> work_;     // the image being composed

    ComposedFrom work_from_{};     // work_'s contents
    ComposedFrom output_from_{};   // m_.last_output's contents
    DamageRects work_drawn_;       // drawn on the desktop since work_ was composed
    DamageRects output_drawn_;     // ... since m_.last_output was
    uint64_t desktop_version_ = 0; // Desktop::version() at this refresh
    bool desktop_drawn_ = false;   // ... differs from the refresh before
    struct KeyUnder {
        bool valid = false;
        uint64_t desktop_version = 0;
        Rect dest;
        Xrgb key = 0;
        bool only_key = false;
    };
    KeyUnder key_under_;
    std::vector<Xrgb> key_row_; // one row of the key, for only_key_under's areas

    std::string base_title_ = "Presentation Manager";
    bool have_figures_ = false;
    OverlayPlacement last_placement_{};
    uint64_t placement_changes_ = 0;
    uint64_t published_at_ = 0;
    Clock::time_point figures_at_{};

    Clock::time_point last_refresh_{};
    double mean_interval_s_ = 1.0 / kRefreshHz;

    std::thread thread_;
    std::thread::id thread_id_;
    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
    bool stop_ = false;
};

} // namespace display
