// The watch over whether the program takes its input: fed counts and times
// by hand, so nothing here waits.
#include "responsiveness.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace session {
namespace {

using std::chrono::milliseconds;

class Watch : public ::testing::Test {
  protected:
    // Time since the start of the test.
    Clock::time_point at(int ms) const { return t0 + milliseconds(ms); }
    ResponsivenessWatch::Verdict check(int ms) { return watch.check(at(ms), pushed, popped); }
    // Pushes a close request at ms.
    bool close(int ms) {
        ++pushed;
        return watch.close_requested(at(ms));
    }

    const Clock::time_point t0 = Clock::now();
    ResponsivenessWatch watch;
    uint64_t pushed = 0, popped = 0;
};

TEST_F(Watch, InputWaitingFiveSecondsIsReportedOnceUntilTheProgramTakesInputAgain) {
    EXPECT_FALSE(check(0).not_responding);
    pushed = 3;
    EXPECT_FALSE(check(100).not_responding);
    EXPECT_FALSE(check(5099).not_responding);
    const auto v = check(5100);
    EXPECT_TRUE(v.not_responding);
    EXPECT_EQ(v.waiting, 3u);
    EXPECT_GE(v.stalled_s, 5.0);
    pushed = 10; // more input while still stuck: said once
    EXPECT_FALSE(check(9000).not_responding);
    EXPECT_FALSE(check(60000).not_responding);

    popped = 4; // takes one, then stalls again
    EXPECT_FALSE(check(60100).not_responding);
    EXPECT_FALSE(check(65000).not_responding);
    EXPECT_TRUE(check(65100).not_responding);
}

TEST_F(Watch, ABusyButTakingProgramOrAnIdleOneIsNeverReported) {
    // The queue never empties but the program keeps taking from it.
    for (int ms = 0; ms <= 20000; ms += 500) {
        pushed += 5;
        popped += 4;
        EXPECT_FALSE(check(ms).not_responding) << ms;
    }
    popped = pushed; // nothing waits, for a long time
    EXPECT_FALSE(check(40000).not_responding);
    EXPECT_FALSE(check(90000).not_responding);
}

TEST_F(Watch, OneCloseAloneNeverEndsTheProcess) {
    EXPECT_FALSE(close(0));
    EXPECT_FALSE(check(5000).end_process) << "unanswered";
    popped = pushed;
    EXPECT_FALSE(check(60000).end_process) << "taken, and the program still here";
}

// A second close request ends a program still here once the first was asked
// kCloseGrace ago, whether or not the program took the first (stuck before
// it, or after it: joining its worker, in the library's close).
struct SecondClose {
    const char* name;
    bool first_taken; // the program took the first close
    int second_at;    // ms after the first
    int ends_at;      // the first check (ms) that ends the process
};
void PrintTo(const SecondClose& c, std::ostream* os) {
    *os << c.name;
}

class WatchSecondClose : public Watch, public ::testing::WithParamInterface<SecondClose> {};

TEST_P(WatchSecondClose, EndsTheProcessOnceTheFirstIsAGraceOld) {
    const SecondClose c = GetParam();
    EXPECT_FALSE(close(0));
    if (c.first_taken) popped = pushed;
    EXPECT_FALSE(check(c.second_at - 1).end_process);
    EXPECT_TRUE(close(c.second_at)) << "the second insists";
    if (c.ends_at > c.second_at) {
        EXPECT_FALSE(check(c.ends_at - 1).end_process);
    }
    const auto v = check(c.ends_at);
    EXPECT_TRUE(v.end_process);
    EXPECT_NEAR(v.close_waited_s, c.ends_at / 1000.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchSecondClose,
                         ::testing::Values(SecondClose{"untaken_late", false, 5200, 5200},
                                           SecondClose{"untaken_soon", false, 200, 1000},
                                           SecondClose{"taken_late", true, 3000, 3000},
                                           SecondClose{"taken_soon", true, 300, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Watch, ABurstOfClosesWaitsForTheGraceToo) {
    // A script closing many times at once: a program that ends within the
    // grace ends by itself.
    for (int i = 0; i < 5; ++i)
        close(i);
    EXPECT_FALSE(check(10).end_process);
    EXPECT_FALSE(check(999).end_process);
    EXPECT_TRUE(check(1000).end_process);
}

TEST(ThreadReport, EachLineIsIndentedUnderTheAdaptersName) {
    EXPECT_EQ(indent_thread_report("thread 1: WinGetMsg\nthread 2: DosSleep\n"),
              "pmsession:   thread 1: WinGetMsg\npmsession:   thread 2: DosSleep\n");
    EXPECT_EQ(indent_thread_report("thread 1: X"), "pmsession:   thread 1: X\n");
    EXPECT_EQ(indent_thread_report(""), "");
}

TEST(ThreadReport, AReportThatDoesNotReturnIsNotWaitedFor) {
    auto gate = std::make_shared<std::promise<void>>();
    std::shared_future<void> opened = gate->get_future().share();
    const auto got = report_within(
        [opened] {
            opened.wait();
            return std::string("late");
        },
        milliseconds(20));
    EXPECT_FALSE(got.has_value());
    gate->set_value(); // let the reporting thread finish
    EXPECT_EQ(report_within([] { return std::string("thread 1: X\n"); }, std::chrono::seconds(60)),
              "thread 1: X\n");
}

} // namespace
} // namespace session
