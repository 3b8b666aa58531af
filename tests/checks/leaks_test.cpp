// The leak checks: the reachability scan on the probe library (a block lost
// inside a call is found with the call, its size and a stack; a cache kept
// from a global is not; a list of blocks pointing to each other is found
// whole; a thread the library started is the library's), and the rule for a
// run that never closes on made-up curves of the library's live bytes.
#include "leak_rules.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace {

using checks_test::run_probe;

bool has_line(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

TEST(Leaks, LostBlocksAreFoundAndACacheIsNot) {
    const auto run = run_probe({PROBE_LIB_PATH, "leak"});
    if (run.out.starts_with("no ledger")) GTEST_SKIP() << "no allocation ledger in this build";
    ASSERT_TRUE(run.status.exited && run.status.code == 0) << run.out;
    std::string err;
    for (const std::string& l : run.err_lines)
        err += l + "\n";
    // 1000 (lost), 5 x 64 (the chain), 300 (the thread's); the cache's 3 x
    // 4096 are kept (with what the C library keeps for the thread), and the
    // 2000 outside a call are not the library's.
    EXPECT_NE(run.out.find("lost 7 bytes 1620 kept "), std::string::npos) << run.out << err;
    EXPECT_NE(run.out.find("again lost 0\n"), std::string::npos) << run.out;
    EXPECT_TRUE(has_line(run.err_lines, "pmchecks: finding: leak: 1.6 KiB in 7 block(s)")) << err;
    EXPECT_TRUE(has_line(run.err_lines, "at the probe's end")) << err;
    // Each group: count, size, the call, and a symbolised stack in the probe.
    EXPECT_TRUE(has_line(run.err_lines, "1 block(s), 1000 bytes (1000 bytes each), inside "
                                        "probe_lose, allocated at:"))
        << err;
    EXPECT_TRUE(has_line(run.err_lines, "5 block(s), 320 bytes (64 bytes each), inside "
                                        "probe_lose_chain, allocated at:"))
        << err;
    EXPECT_TRUE(has_line(run.err_lines, "on a thread started in probe_thread_lose")) << err;
    EXPECT_TRUE(has_line(run.err_lines, "probe_lose_chain (probe_lib.cpp:")) << err;
    EXPECT_TRUE(has_line(run.err_lines, "probe_lose (probe_lib.cpp:")) << err;
    EXPECT_FALSE(has_line(run.err_lines, "probe_keep")) << err;
    EXPECT_TRUE(has_line(run.err_lines, "still held and reachable: ")) << err;
}

// Feeds one sample a second for `seconds`; the time of the first verdict.
std::optional<double> first_verdict(double seconds, const std::function<double(double)>& mib_at) {
    checks::leaks::GrowthRule rule;
    for (double t = 0; t <= seconds; t += 1)
        if (rule.sample(t, int64_t(mib_at(t) * 1024 * 1024))) return t;
    return std::nullopt;
}

TEST(LeakGrowthRule, TellsGrowthWithoutBoundFromGrowthThatStops) {
    struct Case {
        const char* name;
        std::function<double(double)> mib_at;
        std::optional<double> found_by; // seconds, or never
    };
    const Case cases[] = {
        {"1.4 MiB a second from the start", [](double t) { return 1.4 * t; }, 6},
        {"after a quiet minute", [](double t) { return t < 60 ? 2.0 : 2 + 1.4 * (t - 60); }, 66},
        {"0.5 MiB a second", [](double t) { return 0.5 * t; }, std::nullopt},
        {"flat", [](double) { return 3.0; }, std::nullopt},
        {"a window's buffer growing and shrinking",
         [](double t) { return 4 + 3 * std::sin(t / 3); }, std::nullopt},
        {"a pool filling, then full", [](double t) { return std::min(t, 4.0) * 5; }, std::nullopt},
        {"steps with pauses", [](double t) { return 3 * std::floor(t / 2); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> at = first_verdict(300, c.mib_at);
        EXPECT_EQ(at.has_value(), c.found_by.has_value());
        if (at && c.found_by) {
            EXPECT_LE(*at, *c.found_by);
        }
    }
}

} // namespace
