// Resident memory past PM_LEAK_MB: a `memory` finding that names what grew,
// from /proc/self/smaps_rollup at the watcher's start and now. Resident
// growth alone is never a leak (pages touched for the first time, mappings,
// stacks); lost blocks are (see leaks.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace checks::memory {

// smaps_rollup's "Name: N kB" fields, in its order.
using Rollup = std::vector<std::pair<std::string, int64_t>>;
Rollup parse_rollup(std::string_view text);
Rollup read_rollup();

// The fields that grew by 64 kB or more, most first: "Anonymous: 12.0 -> 52.5 MiB (+40.5 MiB)"
// lines. Pss and Rss themselves lead only when nothing finer grew.
std::vector<std::string> grown(const Rollup& before, const Rollup& after);

// The process's resident set in MiB (/proc/self/statm), or -1.
double resident_mb();

} // namespace checks::memory
