// Variants measured in turn in one process: every round runs each variant
// once (A B C .. A B C ..), starting at a different variant each round, so
// that a change of machine load or clock falls on all of them alike.
// Figures are medians over rounds; ratios are taken within each round
// (variant / anchor of the same round) and reported as their median with
// the quartiles around it.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Spread {
    double median = 0, p25 = 0, p75 = 0;
    // Half the interquartile range, in % of the median.
    double plus_minus_percent() const { return median > 0 ? (p75 - p25) / 2 / median * 100 : 0; }
};

inline Spread spread_of(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[size_t(q * double(v.size() - 1) + 0.5)]; };
    s.median = at(0.5);
    s.p25 = at(0.25);
    s.p75 = at(0.75);
    return s;
}

class Rounds {
  public:
    // before runs untimed ahead of every timed run (a warm-up run of the
    // same variant, or an eviction of its buffers).
    Rounds(int rounds, std::function<void(size_t variant)> before)
        : rounds_(rounds), before_(std::move(before)) {}

    size_t add(std::string name, std::function<void()> run) {
        names_.push_back(std::move(name));
        runs_.push_back(std::move(run));
        return runs_.size() - 1;
    }

    void measure() {
        using Clock = std::chrono::steady_clock;
        us_.assign(runs_.size(), {});
        for (int r = 0; r < rounds_; ++r)
            for (size_t k = 0; k < runs_.size(); ++k) {
                const size_t v = (k + size_t(r)) % runs_.size();
                before_(v);
                const auto t0 = Clock::now();
                runs_[v]();
                us_[v].push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
    }

    Spread time_us(size_t v) const { return spread_of(us_[v]); }
    // variant / anchor, round by round.
    Spread ratio(size_t variant, size_t anchor) const {
        std::vector<double> r;
        for (size_t i = 0; i < us_[variant].size(); ++i)
            r.push_back(us_[variant][i] / us_[anchor][i]);
        return spread_of(std::move(r));
    }
    // The variant of `among` with the lowest median.
    size_t fastest(const std::vector<size_t>& among) const {
        return *std::min_element(among.begin(), among.end(), [&](size_t a, size_t b) {
            return time_us(a).median < time_us(b).median;
        });
    }
    const std::string& name(size_t v) const { return names_[v]; }

  private:
    int rounds_;
    std::function<void(size_t)> before_;
    std::vector<std::string> names_;
    std::vector<std::function<void()>> runs_;
    std::vector<std::vector<double>> us_;
};

} // namespace bench
