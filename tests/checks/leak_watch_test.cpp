// The leak rule on made-up memory curves: a steady slope after the warm-up
// or a passed limit is a leak; growth while warming up, a plateau and a
// sawtooth that keeps coming back are not.
#include "leak_watch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

namespace {

using checks::LeakWatch;

// Feeds one sample a second for `seconds`; the time of the first verdict.
std::optional<double> first_verdict(LeakWatch::Rules rules, double seconds,
                                    const std::function<double(double)>& mb_at) {
    LeakWatch watch(rules);
    for (double t = 0; t <= seconds; t += 1)
        if (watch.sample(t, mb_at(t))) return t;
    return std::nullopt;
}

TEST(LeakWatch, TellsGrowthWithoutBoundFromGrowthThatStops) {
    struct Case {
        const char* name;
        std::function<double(double)> mb_at;
        bool leak;
    };
    const Case cases[] = {
        {"90 MiB a minute", [](double t) { return 20 + 1.5 * t; }, true},
        {"6 MiB a minute", [](double t) { return 20 + 0.1 * t; }, true},
        {"3 MiB a minute, under the rule", [](double t) { return 20 + 0.05 * t; }, false},
        {"flat", [](double) { return 30.0; }, false},
        {"grows while warming up, then flat", [](double t) { return t < 10 ? 20 + 5 * t : 70.0; },
         false},
        {"sawtooth: a cache filled and trimmed",
         [](double t) { return 40 + 8 * std::fmod(t, 6.0); }, false},
        {"steps that stop", [](double t) { return t < 25 ? 20 + t : 45.0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> at = first_verdict({}, 120, c.mb_at);
        EXPECT_EQ(at.has_value(), c.leak);
        if (at) {
            EXPECT_LE(*at, 41) << "found once the window after the warm-up is full";
        }
    }
}

TEST(LeakWatch, ALimitIsFoundAtOnceAndOnce) {
    LeakWatch::Rules rules;
    rules.limit_mb = 50;
    LeakWatch watch(rules);
    EXPECT_FALSE(watch.sample(1, 49));
    EXPECT_TRUE(watch.sample(2, 51)) << "no warm-up for a limit";
    EXPECT_FALSE(watch.sample(3, 80)) << "reported once";
}

} // namespace
