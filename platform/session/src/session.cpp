// The session: what this process does with the machine, attached to the
// display when the library is loaded. It observes each refresh through the
// display's hook: the input script and its player, the recording, the frame
// log, the picture checks, snapshots, close signals and the responsiveness
// watch. Every decision to end the process goes through the exit policy
// (session/exit.h).
#include "frame_log.h"
#include "line_prefix.h"
#include "names.h"
#include "responsiveness.h"
#include "script_player.h"
#include "signals.h"

#include "display/session_hook.h"
#include "doscalls/outputs.h"
#include "doscalls/trace.h"
#include "session/exit.h"
#include "session/settings.h"
#include "session/snapshot.h"

#include <picture_checks/content_check.h>
#include <picture_checks/overlay_checks.h>
#include <picture_checks/placement_check.h>

#include <checks/close_request.h>
#include <checks/findings.h>
#include <checks/image_hash.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>

namespace session {
namespace {

class Session final : public display::SessionHook {
  public:
    void attach(SessionPort& port) override {
        const Settings& s = settings();
        port_ = &port;
        if (!s.script_path.empty()) player_.emplace(s.script, s.script_path, port);
        if (s.record_fd >= 0)
            recorder_ = open_recording(s.record_fd, s.record_is_pipe, s.record_path, s.screen);
        record_scripted_ = s.record_scripted;
        if (checks::enabled()) {
            placements_.emplace(s.screen, write_png);
            checks_.emplace(s.screen, write_png, &*placements_);
            content_.emplace(write_png);
            // A close hang is reported at the hang limit; its evidence takes
            // a moment more.
            std::lock_guard lock(watch_mutex_);
            watch_.set_close_grace(std::chrono::nanoseconds(checks::close_request::limit_ns()) +
                                   std::chrono::seconds(1));
        }
        if (s.frame_log_fd >= 0)
            frame_log_.emplace(s.frame_log_fd, s.frame_log_is_pipe, s.frame_log_path);
    }

    void scanout_started() override { install_close_signals(); }
    void started() override {
        if (player_) player_->start();
    }
    void stopping() override {
        if (player_) player_->stop();
    }
    void stopped() override {
        if (content_) content_->scanout_stopped();
    }
    bool plays_input() const override { return !settings().script_path.empty(); }

    void refresh_begins(Clock::time_point) override { take_signals(); }
    void input_pumped(Clock::time_point now) override { watch_program(now); }

    void composed(const Composed& c, Desktop::Access& desk) override {
        if (frame_log_) frame_log_->log(desk, c.placement, c.shown);
        if (checks_) check(c, desk);
    }

    void shown(const Composed& c) override { write_due_snapshot(c); }

    void placement_programmed(const OverlayPlacement& p, uint64_t refreshes) override {
        if (placements_) placements_->programmed(p, refreshes);
    }

    // Every posted event: the recording, and close requests for the watch.
    void posted(const InputEvent& e, InputSource source, uint64_t) override {
        if (recorder_ && (source == InputSource::Host || record_scripted_)) recorder_->record(e);
        if (e.kind == InputEvent::Kind::Close) {
            if (checks::enabled()) checks::close_request::requested(); // a hang if it never ends
            std::lock_guard lock(watch_mutex_);
            watch_.close_requested(Clock::now());
        }
    }

    void failed(int status, const std::string& why) override { end_process(status, why); }
    void failed_now(int status, const char* line) override { end_process_now(status, line); }

  private:
    // What each of the program's threads last called ("thread N: <call>"
    // lines), from the control program's trace bookkeeping.
    static std::function<std::string()> thread_report() {
        return [] { return trace::last_calls(); };
    }

    // Each close signal is a close request like the host window's; the watch
    // ends a program that is still here after a second one (the third is
    // ended by the handler itself).
    void take_signals() {
        const CloseSignals sig = take_close_signals();
        for (int n = 0; n < sig.taken; ++n)
            port_->post(InputEvent{.kind = InputEvent::Kind::Close}, InputSource::Host);
    }

    // Whether the program takes its input; may end the process.
    void watch_program(Clock::time_point now) {
        uint64_t pushed = 0, popped = 0;
        port_->input_counts(&pushed, &popped);
        if (popped != input_taken_) {
            input_taken_ = popped;
            checks::close_request::input_taken(); // slow to close, not stuck
        }
        ResponsivenessWatch::Verdict v;
        {
            std::lock_guard lock(watch_mutex_); // the script player's posts update the watch too
            v = watch_.check(now, pushed, popped);
        }
        if (v.end_process) end_unresponsive(v.close_waited_s);
        if (v.not_responding) {
            char head[200];
            std::snprintf(head, sizeof head,
                          "%sthe program is not responding: it has taken no input for "
                          "%.1f s while %llu event(s) wait\n",
                          kLinePrefix, v.stalled_s, static_cast<unsigned long long>(v.waiting));
            print_with_report_async(head, thread_report());
        }
    }

    [[noreturn]] void end_unresponsive(double waited_s) {
        char head[200];
        std::snprintf(head, sizeof head,
                      "%sthe program did not respond to the close request made %.1f s "
                      "ago and was asked again; ending it (status 3)\n",
                      kLinePrefix, waited_s);
        std::string text = head;
        if (const auto calls = report_within(thread_report(), std::chrono::milliseconds(200)))
            text += indent_thread_report(*calls);
        checks::close_request::before_forced_end(); // its hang, whole
        end_process(3, text);
    }

    void check(const Composed& c, Desktop::Access& desk) {
        checks::note_refresh(c.refresh);
        // One hash of the image shown serves both picture checks.
        const uint64_t hash = c.shown
                                  ? checks::image_hash(c.front, OverlayPlane::kHeight,
                                                       OverlayPlane::kPitch, OverlayPlane::kPitch)
                                  : 0;
        content_->after_compose(
            picture_checks::ContentCheck::Frame{.refresh = c.refresh,
                                                .claimed = c.claimed,
                                                .shown = c.shown,
                                                .front = c.front,
                                                .front_hash = hash,
                                                .fresh = c.fresh,
                                                .front_sequence = c.front_sequence,
                                                .placement = c.placement});
        placements_->composed(c.placement, c.shown, c.refresh, c.image);
        checks_->after_compose(
            picture_checks::OverlayChecks::Frame{.refresh = c.refresh,
                                                 .placement = c.placement,
                                                 .claimed = c.claimed,
                                                 .front = c.front,
                                                 .front_hash = hash,
                                                 .fresh = c.fresh,
                                                 .front_sequence = c.front_sequence,
                                                 .desktop_version = c.desktop_version,
                                                 .idle_count = &port_->idle_count(),
                                                 .output = c.image},
            desk);
    }

    void write_due_snapshot(const Composed& c) {
        if (!player_) return;
        const auto path = player_->snapshot_due(c.begun);
        if (!path) return;
        std::string error;
        if (!write_png(*path, c.image, c.size, &error)) {
            std::fprintf(stderr, "%s%s\n", kLinePrefix, error.c_str());
            outputs::note_failure();
        }
        player_->snapshot_taken();
    }

    SessionPort* port_ = nullptr;
    std::optional<ScriptPlayer> player_;
    std::unique_ptr<ScriptRecorder> recorder_; // under the port's post (posted())
    bool record_scripted_ = false;
    std::optional<FrameLog> frame_log_;
    // The fault checks on what the screen shows (off with PM_CHECKS=0).
    std::optional<picture_checks::PlacementCheck>
        placements_; // set before the adapter exists: read unlocked
    std::optional<picture_checks::OverlayChecks> checks_;
    std::optional<picture_checks::ContentCheck> content_;
    std::mutex watch_mutex_;
    ResponsivenessWatch watch_;
    uint64_t input_taken_ = 0; // events the program has taken (watch_program's thread)
};

// The one session of the process. Never destroyed (the scanout may still
// call it while exit handlers run).
Session& the_session() {
    static Session* const session = new Session;
    return *session;
}

// Attaches the session when the library is loaded: before the program's
// main, so before anything creates the adapter.
__attribute__((constructor)) void attach_at_load() {
    display::attach_session(&the_session());
}

} // namespace
} // namespace session
