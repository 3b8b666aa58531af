/*
 * Decides from a series of resident-size samples whether the process's memory grows without bound,
 * and reads that size from the kernel. Each sample joins a sliding window; an absolute limit is
 * tested first, then a straight line is fitted to the window and judged by slope, total growth and
 * steadiness. The first verdict ends the work: later samples return at once.
 */
#include "leak_watch.h"

#include <cstdio>
#include <malloc.h>
#include <unistd.h>

namespace checks {

std::optional<LeakWatch::Verdict> LeakWatch::sample(double t_s, double rss_mb) {
    if (reported_ || rss_mb < 0) return std::nullopt;
    points_.push_back({t_s, rss_mb});
    while (points_.size() > 2 && points_.front().t < t_s - rules_.window_s)
        points_.erase(points_.begin());
    char line[256];
    // The limit needs no history, so it can give a verdict even during the warm-up.
    if (rules_.limit_mb && rss_mb > double(*rules_.limit_mb)) {
        reported_ = true;
        std::snprintf(line, sizeof line,
                      "resident memory %.1f MiB passed the limit of %lld MiB (PM_LEAK_MB) %.1f s "
                      "after start",
                      rss_mb, static_cast<long long>(*rules_.limit_mb), t_s);
        return Verdict{line, {}};
    }
    if (t_s < rules_.warm_up_s + rules_.window_s || points_.size() < 5) return std::nullopt;
    const Point first = points_.front();
    // The window must lie wholly after the warm-up and be nearly full: with the default 30 s, its
    // samples must span at least 27 s.
    if (first.t < rules_.warm_up_s || t_s - first.t < rules_.window_s * 0.9) return std::nullopt;
    // Least squares over the window.
    double n = 0, st = 0, sm = 0, stt = 0, stm = 0, smm = 0;
    for (const Point& p : points_) {
        n += 1, st += p.t, sm += p.mb, stt += p.t * p.t, stm += p.t * p.mb, smm += p.mb * p.mb;
    }
    const double var_t = n * stt - st * st, var_m = n * smm - sm * sm;
    if (var_t <= 0) return std::nullopt;
    const double slope = (n * stm - st * sm) / var_t; // MiB per second
    // The squared correlation, from 0 to 1; a perfectly flat series has no variance and gets 0
    // instead of a division by zero.
    const double r2 = var_m > 0 ? (n * stm - st * sm) * (n * stm - st * sm) / (var_t * var_m) : 0;
    const double growth = rss_mb - first.mb;
    // With the defaults, a steady 0.1 MiB a second is 6 MiB a minute and 3 MiB over 30 s, which
    // passes both the slope and the growth test.
    if (slope * 60 <= rules_.slope_mb_per_min || growth < rules_.min_growth_mb ||
        r2 < rules_.min_r2)
        return std::nullopt;
    reported_ = true;
    std::snprintf(line, sizeof line,
                  "resident memory grows %.1f MiB a minute (from %.1f to %.1f MiB over the last "
                  "%.0f s, %.1f s after start)",
                  slope * 60, first.mb, rss_mb, t_s - first.t, t_s);
    Verdict v{line, {}};
    std::snprintf(line, sizeof line,
                  "slope %.2f MiB/min, steadiness r2 %.3f, %zu samples a second apart", slope * 60,
                  r2, points_.size());
    v.evidence += std::string(line) + "\n";
    v.evidence += "samples (s since start: MiB):";
    for (size_t i = 0; i < points_.size(); i += 5) {
        std::snprintf(line, sizeof line, " %.0f: %.1f", points_[i].t, points_[i].mb);
        v.evidence += line;
    }
    v.evidence += "\n";
    return v;
}

double resident_mb() {
    std::FILE* f = std::fopen("/proc/self/statm", "re");
    if (!f) return -1;
    long size = 0, resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    if (got != 2) return -1;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace checks
