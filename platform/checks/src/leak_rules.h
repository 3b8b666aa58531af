// The leak checks' parts inside the platform: the rule for a run that never
// closes, and the watcher's and the first call's hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace checks::leaks {

// The library's live bytes (the ledger's), sampled once a second, grow
// without bound: they rose at every one of the last `steps` samples and by at
// least min_growth over them. A buffer the size of the window grows and
// shrinks with it, and a pool fills and then stops: neither rises at every
// step for long. A library losing a block a frame rises at every step.
class GrowthRule {
  public:
    struct Rules {
        int steps = 5;
        int64_t min_growth = 6 << 20;
    };
    GrowthRule() = default;
    explicit GrowthRule(Rules r) : rules_(r) {}

    // A sample (seconds since start, live bytes); the growth over the rule's
    // steps the first time it is broken (once per run).
    std::optional<int64_t> sample(double t_s, int64_t bytes) {
        if (reported_) return std::nullopt;
        points_.push_back({t_s, bytes});
        while (points_.size() > size_t(rules_.steps) + 1)
            points_.pop_front();
        if (points_.size() <= size_t(rules_.steps)) return std::nullopt;
        for (size_t i = 1; i < points_.size(); ++i)
            if (points_[i].bytes <= points_[i - 1].bytes) return std::nullopt;
        const int64_t growth = points_.back().bytes - points_.front().bytes;
        if (growth < rules_.min_growth) return std::nullopt;
        reported_ = true;
        return growth;
    }
    double window_s() const {
        return points_.size() < 2 ? 0 : points_.back().t - points_.front().t;
    }

  private:
    struct Point {
        double t;
        int64_t bytes;
    };
    Rules rules_;
    std::deque<Point> points_;
    bool reported_ = false;
};

// Once a second from the watcher: the growth rule on the ledger.
void sample_running(double t_s);

// At the first library call: the check at exit is armed.
void arm_exit_check();

} // namespace checks::leaks
