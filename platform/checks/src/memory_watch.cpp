/*
 * Reads the kernel's per-category memory totals for the process and tells which of them grew
 * between two readings. The text is parsed into name and kB pairs, and two such lists are compared
 * by name to give printable lines, largest growth first. A rollup that can't be opened yields an
 * empty list rather than an error.
 */
#include "memory_watch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace checks::memory {

Rollup parse_rollup(std::string_view text) {
    Rollup out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string_view::npos) nl = text.size();
        const std::string_view line = text.substr(at, nl - at);
        at = nl + 1;
        const size_t colon = line.find(':');
        // The first line of smaps_rollup is an address range, which can contain a colon but
        // doesn't end in kB, so it drops out here.
        if (colon == std::string_view::npos || !line.ends_with(" kB")) continue;
        // For "Rss:  1234 kB" this takes the text between the colon and " kB"; strtoll skips the
        // leading spaces.
        const std::string number(line.substr(colon + 1, line.size() - 3 - colon - 1));
        char* end = nullptr;
        const long long kb = std::strtoll(number.c_str(), &end, 10);
        if (end == number.c_str()) continue;
        out.emplace_back(std::string(line.substr(0, colon)), int64_t(kb));
    }
    return out;
}

Rollup read_rollup() {
    std::FILE* f = std::fopen("/proc/self/smaps_rollup", "re");
    if (!f) return {};
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return parse_rollup(text);
}

std::vector<std::string> grown(const Rollup& before, const Rollup& after) {
    struct Growth {
        std::string name;
        int64_t from, to;
    };
    std::vector<Growth> g;
    for (const auto& [name, to] : after) {
        // A field absent from the earlier reading counts from zero, so with an empty first list
        // the whole present size shows as growth.
        int64_t from = 0;
        for (const auto& [n, kb] : before)
            if (n == name) from = kb;
        if (to - from >= 64) g.push_back({name, from, to}); // kB: less is noise
    }
    // Totals after the parts they are made of.
    auto total = [](const std::string& n) { return n == "Rss" || n == "Pss"; };
    std::stable_sort(g.begin(), g.end(), [&](const Growth& a, const Growth& b) {
        // Anonymous up by 30 MiB comes before Rss up by 40 MiB, since the totals go last whatever
        // their size.
        if (total(a.name) != total(b.name)) return !total(a.name);
        return a.to - a.from > b.to - b.from;
    });
    std::vector<std::string> out;
    for (const Growth& one : g) {
        char line[160];
        std::snprintf(line, sizeof line, "%s: %.1f -> %.1f MiB (%+.1f MiB)", one.name.c_str(),
                      double(one.from) / 1024.0, double(one.to) / 1024.0,
                      double(one.to - one.from) / 1024.0);
        out.push_back(line);
    }
    return out;
}

double resident_mb() {
    std::FILE* f = std::fopen("/proc/self/statm", "re");
    if (!f) return -1;
    long size = 0, resident = 0;
    const int got = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    if (got != 2) return -1;
    // The second field of statm counts pages: 25600 pages of 4096 bytes are 100 MiB.
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace checks::memory
