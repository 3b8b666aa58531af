// Plays an input script on a thread of its own, on the script's own clock:
// each command runs when the waits before it add up (counted from the start
// of the script, or from the end of the last sync or snapshot), so events
// keep their recorded spacing whatever a refresh costs, a late command does
// not delay the ones after it, and `wait 0` costs nothing. `sync` and
// `snapshot` wait for the scanout: the scanout asks snapshot_due() after each
// compose and writes the image the script asked for.
#pragma once

#include "names.h"
#include "session/script.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace session {

class ScriptPlayer {
  public:
    static constexpr std::chrono::seconds kSyncTimeout{20};

    ScriptPlayer(std::vector<ScriptCommand> commands, std::string script_name, SessionPort& port);
    ~ScriptPlayer();
    ScriptPlayer(const ScriptPlayer&) = delete;
    ScriptPlayer& operator=(const ScriptPlayer&) = delete;

    void start();
    // Ends the thread (a wait is cut short) and waits for it, unless called on it.
    void stop();

    // The scanout, once refresh number `refresh` (SessionPort::refreshes_begun's count)
    // is composed: the snapshot to write of it, if the script asked for one
    // before that refresh began. snapshot_taken() lets the script go on.
    std::optional<std::string> snapshot_due(uint64_t refresh);
    void snapshot_taken();

  private:
    // Starts the player's thread; throws std::system_error when none can be had.
    void launch();
    void run();
    // Runs one command; false when the player is stopping.
    bool play(const ScriptCommand& c);
    // Sleeps until t; false when the player is stopping.
    bool sleep_until(Clock::time_point t);
    // Waits until the program's queue has gone idle after the events posted
    // so far and one refresh has been composed after that (or kSyncTimeout).
    bool sync(int line);
    bool snapshot(const std::string& path);
    // Waits on the refresh signal until done() holds (checked under the
    // port's refresh lock), the scanout has stopped or the player is stopping.
    template <class Done> void wait_refresh(Done done);
    bool stopping() const { return stopping_.load(std::memory_order_acquire); }

    std::vector<ScriptCommand> commands_;
    std::string name_;
    SessionPort& port_;
    Clock::time_point due_{}; // when the next command is to run

    // Under snapshot_mutex_: the snapshot asked for and the last refresh
    // begun before it was asked.
    mutable std::mutex snapshot_mutex_;
    std::optional<std::string> snapshot_;
    uint64_t snapshot_after_ = 0;

    std::atomic<bool> stopping_{false};
    bool started_ = false;
    std::mutex stop_mutex_;
    std::condition_variable stop_cv_;
    std::thread::id thread_id_; // under stop_mutex_
    bool finished_ = false;     // under stop_mutex_: run() has returned
};

} // namespace session
