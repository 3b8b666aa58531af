#include "env.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace checks::env {
namespace {

const char* value(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

template <class T>
std::optional<T> whole_number(const char* name) {
    const char* v = value(name);
    if (!v) return std::nullopt;
    std::string_view s(v);
    T n{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

} // namespace

const std::string& findings_path() {
    static const std::string path = value("PM_FINDINGS") ? value("PM_FINDINGS") : "";
    return path;
}

bool checks_on() {
    static const bool on = !(value("PM_CHECKS") && std::string_view(value("PM_CHECKS")) == "0");
    return on;
}

std::optional<int64_t> leak_limit_mb() {
    static const std::optional<int64_t> mb = whole_number<int64_t>("PM_LEAK_MB");
    return mb;
}

std::optional<uint64_t> shake_seed() {
    static const std::optional<uint64_t> seed = whole_number<uint64_t>("PM_SHAKE");
    return seed;
}

int64_t watchdog_ms() {
    static const int64_t ms = [] {
        const char* text = value("DRIXOV_WATCHDOG_MS");
        if (!text) return int64_t(2000);
        auto n = whole_number<int64_t>("DRIXOV_WATCHDOG_MS");
        if (n && *n >= 1 && *n <= INT32_MAX) return *n;
        std::fprintf(stderr,
                     "pmdisplay: DRIXOV_WATCHDOG_MS: '%s' is not a whole number of milliseconds "
                     "from 1 to 2147483647; using 2000\n",
                     text);
        return int64_t(2000);
    }();
    return ms;
}

} // namespace checks::env
