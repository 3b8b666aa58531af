/*
 * Turns environment settings into typed values, each read on its function's first call and kept in
 * a local static, so threads racing to that call wait for one read.
 */
#include "env.h"

#include <doscalls/settings.h>

namespace checks::env {

const std::string& findings_path() {
    // Never destroyed: the watcher may report while exit() runs the destructors.
    static const std::string& path = *new std::string(settings::text("PM_FINDINGS").value_or(""));
    return path;
}

const std::string& records_path() {
    static const std::string& path =
        *new std::string(settings::text("PM_FINDINGS_JSON").value_or(""));
    return path;
}

bool checks_on() {
    // Unset counts as 1, so on; a negative number is on too.
    static const bool on = settings::integer("PM_CHECKS").value_or(1) != 0;
    return on;
}

std::optional<int64_t> leak_limit_mb() {
    static const std::optional<int64_t> mb = settings::integer("PM_LEAK_MB");
    return mb;
}

std::optional<uint64_t> shake_seed() {
    static const std::optional<uint64_t> seed = []() -> std::optional<uint64_t> {
        // 0 is a seed, distinct from unset; a negative one wraps, -1 becoming 2^64 - 1.
        if (auto n = settings::integer("PM_SHAKE")) return uint64_t(*n);
        return std::nullopt;
    }();
    return seed;
}

int64_t watchdog_ms() {
    static const int64_t ms = settings::integer("DRIXOV_WATCHDOG_MS").value_or(2000);
    return ms;
}

} // namespace checks::env
