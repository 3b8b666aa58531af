// The checks' settings, read once from the environment (an empty value is
// the same as none).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace checks::env {

// PM_FINDINGS: the findings file; empty when none.
const std::string& findings_path();
// PM_FINDINGS_JSON: the records file, when set (the sink's default is
// beside the findings file).
const std::string& records_path();
// PM_CHECKS: false for 0.
bool checks_on();
// PM_LEAK_MB: the memory limit in MiB, when set.
std::optional<int64_t> leak_limit_mb();
// PM_SHAKE: the seed of the shaken timing, when set.
std::optional<uint64_t> shake_seed();
// DRIXOV_WATCHDOG_MS: the hang limit, default 2000.
int64_t watchdog_ms();

} // namespace checks::env
