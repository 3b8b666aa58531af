#include "script_player.h"

#include "line_prefix.h"

#include "doscalls/escape.h"

#include "display/session_hook.h"
#include "session/exit.h"
#include "session/snapshot.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <string>
#include <system_error>
#include <utility>

namespace session {
namespace {

// How often a sync looks at the program's idle reports while it waits.
constexpr auto kSyncPoll = std::chrono::milliseconds(5);

// The player sleeps nearly all the time and must wake on time: where the
// system allows it (root, or an RLIMIT_RTPRIO), it takes the lowest real-time
// priority, which keeps a busy machine from waking it milliseconds late
// (measured here: worst wake-up 3.7 ms as a normal thread, 0.4 ms so).
// Otherwise it stays a normal thread.
void ask_for_timely_wakeups() {
    sched_param param{};
    param.sched_priority = 1;
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

} // namespace

ScriptPlayer::ScriptPlayer(std::vector<ScriptCommand> commands, std::string script_name,
                           SessionPort& port)
    : commands_(std::move(commands)), name_(std::move(script_name)), port_(port) {
    // Snapshot temporaries a killed run left where this script writes.
    std::set<std::string> dirs;
    for (const ScriptCommand& c : commands_) {
        if (c.op != ScriptCommand::Op::Snapshot) continue;
        const size_t slash = c.path.rfind('/');
        dirs.insert(slash == std::string::npos ? "." : slash == 0 ? "/" : c.path.substr(0, slash));
    }
    for (const std::string& dir : dirs)
        clear_stale_temps(dir);
}

ScriptPlayer::~ScriptPlayer() {
    stop();
}

void ScriptPlayer::start() {
    // Detached, and waited for through finished_: a process that ends by
    // _exit (a hung program's second close) leaves no thread unjoined.
    try {
        launch();
    } catch (const std::system_error& e) {
        char line[160];
        std::snprintf(line, sizeof line, "%scannot start the script player's thread: %s",
                      kLinePrefix, std::strerror(e.code().value()));
        end_process_now(display::kResourceStatus, line);
    }
}

void ScriptPlayer::launch() {
    std::thread([this] {
        {
            std::lock_guard lock(stop_mutex_);
            thread_id_ = std::this_thread::get_id();
        }
        ask_for_timely_wakeups();
        run();
        std::lock_guard lock(stop_mutex_);
        finished_ = true;
        stop_cv_.notify_all();
    }).detach();
    started_ = true;
}

void ScriptPlayer::stop() {
    stopping_.store(true, std::memory_order_release);
    { std::lock_guard lock(stop_mutex_); }
    stop_cv_.notify_all();
    port_.wake_refresh_waiters();
    if (!started_) return;
    std::unique_lock lock(stop_mutex_);
    if (thread_id_ == std::this_thread::get_id()) return;
    stop_cv_.wait(lock, [this] { return finished_; });
}

void ScriptPlayer::run() {
    using Op = ScriptCommand::Op;
    due_ = Clock::now();
    bool last_was_close = false;
    // A repeat plays from the list as it stands, with a count per open
    // repeat: a body repeated a million times costs no more memory than once.
    std::vector<uint32_t> left; // plays still to come of each open repeat, innermost last
    for (size_t i = 0; i < commands_.size(); ++i) {
        const ScriptCommand& c = commands_[i];
        if (c.op == Op::Repeat) {
            // A body of nothing but repeats plays nothing: skip it whole.
            const auto body = commands_.begin() + std::ptrdiff_t(i);
            if (std::all_of(
                    body + 1, commands_.begin() + std::ptrdiff_t(c.pair),
                    [](const ScriptCommand& b) { return b.op == Op::Repeat || b.op == Op::End; }))
                i = c.pair;
            else
                left.push_back(c.count);
            continue;
        }
        if (c.op == Op::End) {
            if (--left.back() > 0) {
                if (stopping()) return;
                i = c.pair; // the body again, after its Repeat
            } else {
                left.pop_back();
            }
            continue;
        }
        last_was_close = c.op == Op::Close;
        if (!play(c)) return;
    }
    // The end of the script asks the desktop to close (unless it just did).
    if (!last_was_close)
        port_.post(InputEvent{.kind = InputEvent::Kind::Close}, InputSource::Script);
}

bool ScriptPlayer::play(const ScriptCommand& c) {
    using Op = ScriptCommand::Op;
    using Kind = InputEvent::Kind;
    int32_t x = 0, y = 0;
    port_.pointer_position(&x, &y); // buttons happen where the pointer is
    switch (c.op) {
    case Op::Move:
        port_.post(InputEvent{.kind = Kind::Motion, .x = c.x, .y = c.y}, InputSource::Script);
        return true;
    case Op::Down:
    case Op::Up:
        port_.post(InputEvent{.kind = c.op == Op::Down ? Kind::ButtonDown : Kind::ButtonUp,
                              .x = x,
                              .y = y,
                              .button = c.button},
                   InputSource::Script);
        return true;
    case Op::Key: {
        InputEvent e{.kind = Kind::KeyDown, .key = c.key.key, .mods = c.key.mods, .ch = c.key.ch};
        port_.post(e, InputSource::Script);
        e.kind = Kind::KeyUp;
        port_.post(e, InputSource::Script);
        return true;
    }
    case Op::Wait:
        // On the script's clock: a command that ran late shortens the wait
        // after it, so the late part is not added to every later event.
        due_ += std::chrono::milliseconds(c.ms);
        return sleep_until(due_);
    case Op::Sync:
        if (!sync(c.line)) return false;
        due_ = Clock::now();
        return true;
    case Op::Snapshot:
        if (!snapshot(c.path)) return false;
        due_ = Clock::now();
        return true;
    case Op::Close:
        port_.post(InputEvent{.kind = Kind::Close, .x = x, .y = y}, InputSource::Script);
        return true;
    case Op::Repeat:
    case Op::End:
        return true; // run() plays the loop
    }
    return true;
}

bool ScriptPlayer::sleep_until(Clock::time_point t) {
    if (Clock::now() >= t) return !stopping();
    std::unique_lock lock(stop_mutex_);
    stop_cv_.wait_until(lock, t, [this] { return stopping(); });
    return !stopping();
}

template <class Done> void ScriptPlayer::wait_refresh(Done done) {
    port_.wait_refresh_until([&] { return done() || stopping(); });
}

bool ScriptPlayer::sync(int line) {
    // The events posted so far are queued; an idle report must cover them.
    // It may have been made before the sync started: a program that went
    // idle and has had no input since is still idle.
    uint64_t posted = 0, popped = 0;
    port_.input_counts(&posted, &popped);
    auto idle = [&] {
        return port_.idle_count().load(std::memory_order_acquire) > 0 &&
               port_.idle_covers() >= posted;
    };
    const Clock::time_point deadline = Clock::now() + kSyncTimeout;
    while (!idle()) {
        if (stopping()) return false;
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            std::fprintf(stderr,
                         "%s%s:%d: sync gave up after %lld s (the program's queue never "
                         "went idle); going on\n",
                         kLinePrefix, text::escaped(name_).c_str(), line,
                         static_cast<long long>(kSyncTimeout.count()));
            return true;
        }
        sleep_until(std::min(deadline, now + kSyncPoll));
    }
    // Then one refresh that begins after the idle report, composed.
    const uint64_t begun = port_.refreshes_begun();
    wait_refresh([&] { return port_.refreshes_composed() > begun; });
    return !stopping();
}

bool ScriptPlayer::snapshot(const std::string& path) {
    {
        std::lock_guard lock(snapshot_mutex_);
        snapshot_ = path;
        snapshot_after_ = port_.refreshes_begun();
    }
    wait_refresh([&] {
        std::lock_guard lock(snapshot_mutex_);
        return !snapshot_.has_value();
    });
    return !stopping();
}

std::optional<std::string> ScriptPlayer::snapshot_due(uint64_t refresh) {
    std::lock_guard lock(snapshot_mutex_);
    if (!snapshot_ || refresh <= snapshot_after_) return std::nullopt;
    return snapshot_;
}

void ScriptPlayer::snapshot_taken() {
    {
        std::lock_guard lock(snapshot_mutex_);
        snapshot_.reset();
    }
    port_.wake_refresh_waiters();
}

} // namespace session
