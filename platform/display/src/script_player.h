// Plays an input script on the scanout thread, one refresh at a time:
// step() before the refresh is composed runs commands until one has to wait;
// after_compose() tells which snapshot (if any) to take of that refresh.
#pragma once

#include "display/script.h"
#include "machine.h"

#include <optional>
#include <string>
#include <vector>

namespace display {

class ScriptPlayer {
  public:
    static constexpr std::chrono::seconds kSyncTimeout{20};

    ScriptPlayer(std::vector<ScriptCommand> commands, std::string script_name);

    void step(Clock::time_point now, Machine& m);
    // Called once the refresh is composed; returns the snapshot to write.
    std::optional<std::string> after_compose();
    bool finished() const { return state_ == State::Finished; }

  private:
    enum class State { Running, Waiting, SyncIdle, SyncCompose, Snapshot, Finished };

    // Runs one command; false when the script has to stop for this refresh.
    bool run(const ScriptCommand& c, Clock::time_point now, Machine& m);

    std::vector<ScriptCommand> commands_;
    std::string name_;
    size_t next_ = 0;
    State state_ = State::Running;
    Clock::time_point deadline_{};
    uint64_t posted_at_sync_ = 0;
    int sync_line_ = 0;
    std::string snapshot_;
    bool last_was_close_ = false;
};

} // namespace display
