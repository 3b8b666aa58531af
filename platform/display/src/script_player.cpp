#include "script_player.h"

#include <cstdio>
#include <utility>

namespace display {

ScriptPlayer::ScriptPlayer(std::vector<ScriptCommand> commands, std::string script_name)
    : commands_(std::move(commands)), name_(std::move(script_name)) {}

void ScriptPlayer::step(Clock::time_point now, Machine& m) {
    switch (state_) {
    case State::Finished:
    case State::SyncCompose:
    case State::Snapshot:
        return; // waiting for the refresh to be composed
    case State::Waiting:
        if (now < deadline_) return;
        state_ = State::Running;
        break;
    case State::SyncIdle:
        // An idle report by a program that had taken every event pushed
        // before the sync. It may have been made before the sync started: a
        // program that went idle and has had no input since is still idle.
        if (m.idle_count.load(std::memory_order_acquire) > 0 &&
            m.idle_posted.load(std::memory_order_relaxed) >= posted_at_sync_) {
            state_ = State::SyncCompose; // done once this refresh is composed
            return;
        }
        if (now < deadline_) return;
        std::fprintf(stderr,
                     "pmdisplay: %s:%d: sync gave up after %lld s (the program's queue never "
                     "went idle); going on\n",
                     name_.c_str(), sync_line_, static_cast<long long>(kSyncTimeout.count()));
        state_ = State::Running;
        break;
    case State::Running:
        break;
    }
    while (next_ < commands_.size()) {
        const ScriptCommand& c = commands_[next_++];
        last_was_close_ = c.op == ScriptCommand::Op::Close;
        if (!run(c, now, m)) return;
    }
    // The end of the script asks the desktop to close (unless it just did).
    if (!last_was_close_) m.post(InputEvent{.kind = InputEvent::Kind::Close}, InputSource::Script);
    state_ = State::Finished;
}

bool ScriptPlayer::run(const ScriptCommand& c, Clock::time_point now, Machine& m) {
    using Op = ScriptCommand::Op;
    using Kind = InputEvent::Kind;
    int32_t x = 0, y = 0;
    m.pointer(&x, &y); // buttons happen where the pointer is
    switch (c.op) {
    case Op::Move:
        m.post(InputEvent{.kind = Kind::Motion, .x = c.x, .y = c.y}, InputSource::Script);
        return true;
    case Op::Down:
    case Op::Up:
        m.post(InputEvent{.kind = c.op == Op::Down ? Kind::ButtonDown : Kind::ButtonUp,
                          .x = x,
                          .y = y,
                          .button = c.button},
               InputSource::Script);
        return true;
    case Op::Key: {
        InputEvent e{.kind = Kind::KeyDown, .key = c.key.key, .mods = c.key.mods, .ch = c.key.ch};
        m.post(e, InputSource::Script);
        e.kind = Kind::KeyUp;
        m.post(e, InputSource::Script);
        return true;
    }
    case Op::Wait:
        deadline_ = now + std::chrono::milliseconds(c.ms);
        state_ = State::Waiting;
        return false;
    case Op::Sync:
        // The events pushed above are queued; an idle report must cover them.
        posted_at_sync_ = m.input.pushed();
        deadline_ = now + kSyncTimeout;
        sync_line_ = c.line;
        state_ = State::SyncIdle;
        return false;
    case Op::Snapshot:
        snapshot_ = c.path;
        state_ = State::Snapshot;
        return false;
    case Op::Close:
        m.post(InputEvent{.kind = Kind::Close, .x = x, .y = y}, InputSource::Script);
        return true;
    }
    return true;
}

std::optional<std::string> ScriptPlayer::after_compose() {
    if (state_ == State::SyncCompose) {
        state_ = State::Running;
    } else if (state_ == State::Snapshot) {
        state_ = State::Running;
        return std::exchange(snapshot_, std::string());
    }
    return std::nullopt;
}

} // namespace display
