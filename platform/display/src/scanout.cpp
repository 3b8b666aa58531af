#include "scanout.h"

#include "display/composite.h"
#include "display/kernel.h"
#include "doscalls/escape.h"
#include "doscalls/trace_events.h"
#include "failure.h"

#include <checks/findings.h>
#include <checks/shake.h>
#include <checks/steer.h>
#include <checks/threads.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <new>
#include <pthread.h>
#include <system_error>
#include <unistd.h>

namespace display {
namespace {

constexpr auto kPeriod =
    std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kRefreshHz));

int64_t ns_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
}

// Runs fn, adds the time it took to *ns and returns what fn returns.
template <class Fn> auto timed(int64_t* ns, Fn&& fn) {
    const Clock::time_point from = Clock::now();
    struct Add {
        int64_t* ns;
        Clock::time_point from;
        ~Add() { *ns += ns_between(from, Clock::now()); }
    } add{ns, from};
    // The result is complete before add is destroyed, so the time covers the whole call; this form
    // also works when fn returns void.
    return fn();
}

} // namespace

Scanout::Scanout(Machine& m, const Settings& s, SessionHook* session)
    : m_(m), choice_(s.presenter), session_(session), work_(size_t(m.size.w) * size_t(m.size.h)) {
    // The observer holds the bare session pointer, so the session must outlive any posting of
    // input.
    if (session_)
        m_.input.set_observer([session](const InputEvent& e, InputSource source, uint64_t seq) {
            session->posted(e, source, seq);
        });
}

bool Scanout::start(std::string* error) {
    std::promise<std::string> opened;
    std::future<std::string> result = opened.get_future();
    try {
        thread_ = start_thread(std::move(opened));
    } catch (const std::system_error& e) {
        char line[160];
        std::snprintf(line, sizeof line, "pmdisplay: cannot start the scanout's thread: %s",
                      std::strerror(e.code().value()));
        report_failure_now(kResourceStatus, line);
        *error =
            std::string("cannot start the scanout's thread: ") + std::strerror(e.code().value());
        return false;
    }
    thread_id_ = thread_.get_id();
    *error = result.get();
    if (!error->empty()) {
        thread_.join();
        return false;
    }
    if (session_) session_->started();
    return true;
}

std::thread Scanout::start_thread(std::promise<std::string> opened) {
    return std::thread([this, opened = std::move(opened)]() mutable {
        // Named, so that per-thread figures (bench/idle_threads.sh, top -H) tell it apart.
        pthread_setname_np(pthread_self(), "pmscanout");
        if (checks::enabled()) checks::evidence::add_alternate_stack();
        std::string why;
        const bool ok = open_presenter(&why);
        if (ok && session_) session_->scanout_started();
        opened.set_value(ok ? std::string() : why);
        if (ok) run_guarded();
        m_.clock.stopped();
    });
}

// Called on the scanout thread, so the presenter is created, used and, at the end of run(),
// destroyed on one thread. An explicit choice that fails is an error; only Auto falls back to
// headless.
bool Scanout::open_presenter(std::string* error) {
    auto create = [&](const char* name, std::string* why) {
        for (const PresenterBackend& b : kPresenterBackends) {
            if (std::string_view(b.name) == name) {
                presenter_ = b.create(m_.size, why);
                presenter_name_ = b.name;
                return presenter_ != nullptr;
            }
        }
        return false;
    };
    std::string why;
    switch (choice_) {
    case PresenterChoice::Headless:
        return create("headless", error);
    case PresenterChoice::Window:
        if (create("window", &why)) return true;
        *error = "PM_DISPLAY=window: " + text::escaped(why);
        return false;
    case PresenterChoice::Auto:
        if (host_display_named()) {
            if (create("window", &why)) return true;
            std::fprintf(stderr, "pmdisplay: host display not reachable (%s); running headless\n",
                         text::escaped(why).c_str());
        }
        return create("headless", error);
    }
    return false;
}

// Memory or a thread the refreshes cannot get (a large desktop under
// `ulimit -v`) is the platform's own failure, said with its own status.
void Scanout::run_guarded() {
    try {
        run();
    } catch (const std::bad_alloc&) {
        report_failure_now(kResourceStatus,
                           "pmdisplay: the scanout cannot get the memory it needs");
        throw;
    } catch (const std::system_error& e) {
        char line[160];
        std::snprintf(line, sizeof line, "pmdisplay: the scanout cannot get a thread it needs: %s",
                      std::strerror(e.code().value()));
        report_failure_now(kResourceStatus, line);
        throw;
    }
}

void Scanout::run() {
    Clock::time_point next = Clock::now();
    for (;;) {
        {
            std::unique_lock lock(stop_mutex_);
            // Waits for an absolute time, so the length of a refresh does not add to the period.
            // The predicate ends the wait early when stop() sets the flag.
            stop_cv_.wait_until(lock, next, [this] { return stop_; });
            if (stop_) break;
        }
        const Clock::time_point now = Clock::now();
        refresh(now);
        // With times in periods: a refresh due at 0 that ends at 1.5 leaves next at 1, so another
        // starts at once and the one after is due at 2, in step again. One that ends at 2.5 is
        // past 1 + 1, so next becomes 2.5 and the schedule starts anew from there.
        next += kPeriod;
        // More than a refresh behind (a stall, a slow snapshot): skip the
        // missed ones instead of racing to catch up.
        if (const auto after = Clock::now(); after > next + kPeriod) next = after;
    }
    // SDL_Quit and friends belong on this thread.
    presenter_.reset();
}

void Scanout::stop() {
    if (session_) session_->stopping();
    {
        std::lock_guard lock(stop_mutex_);
        stop_ = true;
    }
    stop_cv_.notify_all();
    if (std::this_thread::get_id() == thread_id_) return; // exit() on the scanout thread
    if (!thread_.joinable()) return;
    thread_.join();
    if (session_) session_->stopped();
}

void Scanout::refresh(Clock::time_point now) {
    const Clock::time_point began = Clock::now();
    checks::shake::point(2000);
    if (session_) session_->refresh_begins(now);
    take_host_requests();
    if (session_) session_->input_pumped(now);
    // The window system is between a change of the desktop and the
    // program's answer to it: the previous image stays on the screen.
    if (m_.holds.held(Clock::now())) {
        note_refresh_time(now);
        return;
    }
    const Scene scene = take_scene(now);
    if (trace_events::enabled()) trace_refresh(scene);
    RefreshCost cost{.refresh = m_.clock.composed() + 1};
    Region changed; // what differs from the image presented last (the other buffer)
    {
        Desktop::Access desk = m_.desktop.access();
        take_desktop_damage(desk);
        const ComposedFrom now_from = composed_from(scene);
        changed = image_rect(to_compose(now_from, output_from_, output_drawn_).bounds());
        const Region composed =
            timed(&cost.compose_ns, [&] { return compose_changes(scene, desk); });
        if (composed.empty()) cost.compose_ns = 0;
        cost.composed_w = composed.c1 - composed.c0;
        cost.composed_h = composed.r1 - composed.r0;
        work_from_ = now_from;
        if (session_)
            timed(&cost.checks_ns, [&] { session_->composed(composed_view(scene), desk); });
    }
    // The plane's placement is composed and the checks have seen it: a call
    // held for this refresh goes on (PM_STEER=HELD:refresh).
    checks::steer::refresh_taken();
    publish_composed_frame(scene);
    timed(&cost.present_ns, [&] { presenter_->present(work_.data(), m_.size, changed); });
    if (session_) session_->shown(composed_view(scene));
    hand_over_output();
    note_refresh_time(now);
    cost.total_ns = ns_between(began, Clock::now());
    finish_refresh(cost);
}

// The refresh, the plane's placement it shows and whether it took a newly
// published image, for the timed trace.
void Scanout::trace_refresh(const Scene& scene) {
    const Rect& d = scene.placement.dest;
    trace_events::instant("refresh", trace_events::kScanoutTid, trace_events::now_ns(),
                          "\"refresh\":" + std::to_string(scene.refresh_number) + ",\"plane\":[" +
                              std::to_string(d.x) + "," + std::to_string(d.y) + "," +
                              std::to_string(d.cx) + "," + std::to_string(d.cy) +
                              "],\"visible\":" + (scene.placement.visible ? "true" : "false") +
                              ",\"shown\":" + (scene.overlay_shown ? "true" : "false") +
                              ",\"new_image\":" + (scene.fresh ? "true" : "false"));
}

void Scanout::take_host_requests() {
    presenter_->pump([this](const InputEvent& e) { m_.input.post(e); });
    std::optional<std::string> title;
    std::optional<HostIcon> icon;
    m_.host.take(&title, &icon);
    if (title) {
        // Kept without the figures, so that titled() can add fresh ones to the same base each
        // time.
        base_title_ = *title;
        presenter_->set_title(titled());
    }
    if (icon) presenter_->set_icon(*icon);
}

Scanout::Scene Scanout::take_scene(Clock::time_point now) {
    Scene s;
    s.refresh_number = m_.clock.begin();
    s.placement = m_.overlay.placement();
    update_figures(now, s.placement);
    s.claimed = m_.overlay.claimed();
    s.taken_at = Clock::now();
    // The newest overlay frame; the composite converts the rows it needs.
    s.front = m_.overlay.acquire_front(&s.fresh);
    // fresh is true for one refresh, but both buffers need the new image. When the version goes
    // from 7 to 8, this buffer is composed with 8; at the next refresh the other one still records
    // 7 and is redrawn although fresh is false.
    if (s.fresh) ++frame_version_;
    s.overlay_shown = s.front && s.claimed && s.placement.visible;
    s.pointer_shown = m_.input.pointer_level() == 0;
    m_.input.pointer(&s.pointer_x, &s.pointer_y);
    return s;
}

// Damage is taken from the desktop once but is owed to both buffers, so it goes into both lists.
// Must run before anything compares them in this refresh.
void Scanout::take_desktop_damage(Desktop::Access& desk) {
    const DamageRects drawn = desk.take_damage();
    work_drawn_.add(drawn, m_.size);
    output_drawn_.add(drawn, m_.size);
    const uint64_t version = m_.desktop.version();
    // True when the desktop version has moved since the last refresh that got this far;
    // only_key_under() uses it to put off its scan.
    desktop_drawn_ = version != desktop_version_;
    desktop_version_ = version;
}

Scanout::ComposedFrom Scanout::composed_from(const Scene& scene) const {
    return ComposedFrom{.valid = true,
                        .placement = scene.placement,
                        .overlay_shown = scene.overlay_shown,
                        .frame_version = frame_version_,
                        .pointer_shown = scene.pointer_shown,
                        .pointer_x = scene.pointer_x,
                        .pointer_y = scene.pointer_y};
}

// Brings work_ up to date part by part. The returned region is the bounding box of the parts, so
// it can be larger than what was composed.
Scanout::Region Scanout::compose_changes(const Scene& scene, Desktop::Access& desk) {
    const DamageRects parts = to_compose(composed_from(scene), work_from_, work_drawn_);
    // parts already includes this damage; from here the list gathers only what is drawn after this
    // composition.
    work_drawn_.clear();
    for (const Rect& r : parts.rects())
        compose_region(scene, image_rect(r), desk);
    return image_rect(parts.bounds());
}

void Scanout::compose_region(const Scene& scene, const Region& r, Desktop::Access& desk) {
    // The region is composed as an image of its own (rows of the whole image
    // apart): the placement and the pointer move with its origin
    // (bottom-left, y upwards). A placement too far off for that in 32 bits
    // composes the whole image instead.
    const int64_t below = m_.size.h - r.r1;
    // On a screen 480 high, a region of rows 100 to 200 from column 64 has 280 rows below it. A
    // plane at x 100, y 300 then sits at x 36, y 20 within the region.
    const int64_t x = int64_t(scene.placement.dest.x) - r.c0;
    const int64_t y = int64_t(scene.placement.dest.y) - below;
    const bool whole = x != int32_t(x) || y != int32_t(y);
    const Region part = whole ? Region::whole(m_.size) : r;
    ComposeArgs args;
    args.size = Size{part.c1 - part.c0, part.r1 - part.r0};
    args.stride = m_.size.w;
    // Both the desktop and the output start at the region's top left pixel, while the stride stays
    // that of the full image. For row 100, column 64 on a 640-wide screen that is 100 * 640 + 64 =
    // 64064.
    const size_t origin = size_t(part.r0) * size_t(m_.size.w) + size_t(part.c0);
    args.desktop = desk.pixels() + origin;
    args.out = work_.data() + origin;
    args.source_yuy2 = scene.overlay_shown ? scene.front : nullptr;
    args.placement = scene.placement;
    args.pointer_shown = scene.pointer_shown;
    args.pointer_x = scene.pointer_x;
    args.pointer_y = scene.pointer_y;
    if (!whole) {
        args.placement.dest.x = int32_t(x);
        args.placement.dest.y = int32_t(y);
        args.pointer_x -= r.c0;
        args.pointer_y -= int32_t(below);
        // A new frame in a client all in the key: the same pixels as from the
        // desktop, without reading it.
        if (scene.overlay_shown && only_key_under(scene, r, desk)) {
            // One row of key pixels stands in for the whole desktop part: with a stride of 0 every
            // row reads it again. The full screen width is enough for any region.
            key_row_.assign(size_t(m_.size.w), scene.placement.key & 0xFFFFFF);
            args.desktop = key_row_.data();
            args.desktop_stride = 0;
            args.stores = OutputStores::Streaming;
        }
    }
    compose(args, best_kernel(), refresh_compose_threads(args.size));
}

// Tells whether the region lies wholly inside the visible part of the plane and the desktop there
// is nothing but key. Outside the plane the desktop pixels must really be read, hence the
// containment test first.
bool Scanout::only_key_under(const Scene& scene, const Region& r, Desktop::Access& desk) {
    const Region dest = image_rect(clipped_to(scene.placement.dest, m_.size));
    if (dest.empty() || r.r0 < dest.r0 || r.r1 > dest.r1 || r.c0 < dest.c0 || r.c1 > dest.c1)
        return false;
    const Xrgb key = scene.placement.key & 0xFFFFFF;
    KeyUnder& k = key_under_;
    // The answer holds for the whole destination, not just this region, so it serves until the
    // desktop version, the placement or the key changes.
    if (k.valid && k.desktop_version == desktop_version_ && k.dest == scene.placement.dest &&
        k.key == key)
        return k.only_key;
    // The scan waits for a refresh in which the desktop was not drawn on. A desktop that changes
    // every time thus never pays for it; one that rests is scanned at the next call and answered
    // from key_under_ afterwards.
    if (desktop_drawn_) return false;
    k = KeyUnder{.valid = true,
                 .desktop_version = desktop_version_,
                 .dest = scene.placement.dest,
                 .key = key,
                 .only_key = true};
    for (int32_t row = dest.r0; row < dest.r1 && k.only_key; ++row) {
        const Xrgb* p = desk.row_top_first(row);
        // The very pixels of the row of the key (top byte 0 too): the compose
        // is given the same input.
        k.only_key = std::all_of(p + dest.c0, p + dest.c1, [key](Xrgb px) { return px == key; });
    }
    return k.only_key;
}

// The image is a pointer into work_, not a copy, so the view describes this refresh only until
// hand_over_output() swaps the buffer.
Composed Scanout::composed_view(const Scene& scene) const {
    return Composed{.refresh = m_.clock.composed() + 1,
                    .begun = scene.refresh_number,
                    .image = work_.data(),
                    .size = m_.size,
                    .placement = scene.placement,
                    .claimed = scene.claimed,
                    .shown = scene.overlay_shown,
                    .front = scene.front,
                    .fresh = scene.fresh,
                    .front_sequence = m_.overlay.front_sequence(),
                    .desktop_version = desktop_version_};
}

// The time runs from taken_at in take_scene() and so includes the session's check, unlike
// compose_ns in RefreshCost. Sequence 0 stands for no overlay shown.
void Scanout::publish_composed_frame(const Scene& scene) {
    const Clock::time_point composed_at = Clock::now();
    const ComposedFrame shown{.sequence = scene.overlay_shown ? m_.overlay.front_sequence() : 0,
                              .composed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                 composed_at.time_since_epoch())
                                                 .count(),
                              .compose_ns = ns_between(scene.taken_at, composed_at)};
    m_.record.set_frame(shown);
}

// Pixels, record and damage list must change places together, or a buffer would be judged by the
// other's history. The list just cleared goes with the new output; the other, with all damage
// since the previous composition, comes back with the buffer to be composed next.
void Scanout::hand_over_output() {
    m_.output.swap_in(work_);
    std::swap(work_from_, output_from_);
    std::swap(work_drawn_, output_drawn_);
}

void Scanout::finish_refresh(const RefreshCost& cost) {
    // The cost is recorded before the clock finishes, so it is in place by the time the refresh
    // counts as done.
    m_.record.set_cost(cost);
    m_.clock.finish();
}

// Lists the screen rectangles, with y upwards, in which a buffer composed from was, with drawn
// added since, can differ from now. Empty when nothing changed; a buffer not yet composed gets the
// whole screen.
DamageRects Scanout::to_compose(const ComposedFrom& now, const ComposedFrom& was,
                                const DamageRects& drawn) const {
    DamageRects parts;
    if (!was.valid) {
        parts.add(Rect{0, 0, m_.size.w, m_.size.h}, m_.size);
        return parts;
    }
    parts.add(drawn, m_.size);
    // The plane shows through the key only inside its placement: a change of
    // the placement (its rectangles, key or visibility) or of whether it
    // shows changes at most the old and the new placement, a new image only
    // the placement it shows in.
    if (was.placement != now.placement || was.overlay_shown != now.overlay_shown) {
        // A side that did not show the plane adds nothing: when the plane is switched off, only
        // the old placement is redrawn, to bring the desktop back.
        for (const ComposedFrom* f : {&was, &now})
            if (f->overlay_shown) parts.add(f->placement.dest, m_.size);
    } else if (now.overlay_shown && now.frame_version != was.frame_version) {
        parts.add(now.placement.dest, m_.size);
    }
    if (now.pointer_shown != was.pointer_shown || now.pointer_x != was.pointer_x ||
        now.pointer_y != was.pointer_y) {
        // The sprite hangs from its tip down and to the right; in 64 bits,
        // since the position may be anywhere in the plane.
        for (const ComposedFrom* f : {&now, &was}) {
            if (!f->pointer_shown) continue;
            const int64_t x0 = std::max<int64_t>(f->pointer_x, 0);
            // With a sprite 16 rows high and its tip at y 100, y0 is 85 and y1 is 101, the 16 rows
            // from 85 to 100. A sprite wholly off the screen ends with x0 >= x1 or y0 >= y1 and
            // adds nothing.
            const int64_t y0 = std::max<int64_t>(int64_t(f->pointer_y) - kPointerHeight + 1, 0);
            const int64_t x1 = std::min<int64_t>(int64_t(f->pointer_x) + kPointerWidth, m_.size.w);
            const int64_t y1 = std::min<int64_t>(int64_t(f->pointer_y) + 1, m_.size.h);
            if (x0 < x1 && y0 < y1)
                parts.add(Rect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)},
                          m_.size);
        }
    }
    return parts;
}

// A desktop rectangle inside the screen as image rows and columns.
Scanout::Region Scanout::image_rect(Rect r) const {
    if (r.empty()) return Region{};
    // Flips y, with the end row excluded: on a screen 480 high, y 300 and height 100 give rows 80
    // to 180.
    return Region{m_.size.h - (r.y + r.cy), m_.size.h - r.y, r.x, r.x + r.cx};
}

void Scanout::note_refresh_time(Clock::time_point now) {
    if (last_refresh_ != Clock::time_point{}) {
        const double dt = std::chrono::duration<double>(now - last_refresh_).count();
        // A running mean in which the newest interval weighs one twentieth: a mean of 20 ms
        // followed by an interval of 10 ms gives 19.5 ms, about 51.3 Hz. The first call has no
        // interval and only stores the time.
        mean_interval_s_ = 0.95 * mean_interval_s_ + 0.05 * dt;
        if (mean_interval_s_ > 0) m_.figures.set_refresh_hz(1.0 / mean_interval_s_);
    }
    last_refresh_ = now;
}

} // namespace display

namespace display {

void Scanout::update_figures(Clock::time_point now, const OverlayPlacement& placement) {
    // Compares what successive refreshes see, so several changes between two of them count as one.
    if (placement != last_placement_) {
        ++placement_changes_;
        last_placement_ = placement;
    }
    const uint64_t published = m_.overlay.frames_published();
    // The first call only sets the starting point; the count is cleared so that the initial
    // placement is not taken for a change.
    if (figures_at_ == Clock::time_point{}) {
        figures_at_ = now;
        published_at_ = published;
        placement_changes_ = 0;
        return;
    }
    const double dt = std::chrono::duration<double>(now - figures_at_).count();
    if (dt < 1.0) return;
    // Divides by the real interval, which is at least a second: 30 frames and 5 changes in 1.25 s
    // give 24 and 4 per second.
    m_.figures.set_rates(double(published - published_at_) / dt, double(placement_changes_) / dt);
    figures_at_ = now;
    published_at_ = published;
    placement_changes_ = 0;
    // Set before titled() is called, which otherwise returns the bare title.
    have_figures_ = true;
    presenter_->set_title(titled());
}

std::string title_with_figures(const std::string& base, const LiveFigures& f) {
    char figures[128];
    // Rounds to whole numbers: 29.97 frames per second shows as 30 fps.
    std::snprintf(figures, sizeof figures,
                  " \xE2\x80\x94 %.0f fps \xC2\xB7 %.0f setups/s \xC2\xB7 %.0f Hz", f.frames_per_s,
                  f.setups_per_s, f.refresh_hz);
    return base + figures;
}

std::string Scanout::titled() const {
    if (!have_figures_) return base_title_;
    return title_with_figures(base_title_, m_.figures.read());
}

} // namespace display
