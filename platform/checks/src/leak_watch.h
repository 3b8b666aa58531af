// Memory growth without bound: the process's resident size, sampled once a
// second, is a leak when after a warm-up it grows at a steady slope over a
// window (more than 4 MiB a minute over 30 s) or passes PM_LEAK_MB.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace checks {

class LeakWatch {
  public:
    struct Rules {
        double warm_up_s = 10;
        double window_s = 30;
        double slope_mb_per_min = 4;
        double min_growth_mb = 2; // over the window
        double min_r2 = 0.8;      // how steady the growth must be
        std::optional<int64_t> limit_mb;
    };
    explicit LeakWatch(Rules r) : rules_(r) {}

    struct Verdict {
        std::string summary;  // the finding's line
        std::string evidence; // its evidence
    };
    // Adds a sample (seconds since start, resident MiB); a verdict the first
    // time the rules are broken (once per run).
    std::optional<Verdict> sample(double t_s, double rss_mb);

  private:
    struct Point {
        double t, mb;
    };
    Rules rules_;
    std::vector<Point> points_;
    bool reported_ = false;
};

// The process's resident set in MiB (/proc/self/statm), or -1.
double resident_mb();

} // namespace checks
