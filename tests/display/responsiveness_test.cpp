// The watch over whether the program takes its input: fed counts and times
// by hand, so nothing here waits.
#include "responsiveness.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

namespace display {
namespace {

using std::chrono::milliseconds;

class Watch : public ::testing::Test {
  protected:
    // Time since the start of the test.
    Clock::time_point at(int ms) const { return t0 + milliseconds(ms); }
    ResponsivenessWatch::Verdict check(int ms) { return watch.check(at(ms), pushed, popped); }
    // Pushes a close request at ms.
    bool close(int ms) { return watch.close_requested(at(ms), ++pushed, popped); }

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

TEST_F(Watch, ASecondCloseWhileTheFirstWaitsEndsTheProcessOnceTheFirstWaitedTheGrace) {
    EXPECT_FALSE(close(0));
    EXPECT_FALSE(check(5000).end_process) << "one unanswered close alone ends nothing";
    EXPECT_TRUE(close(5200)) << "an earlier close is still waiting";
    const auto v = check(5200);
    EXPECT_TRUE(v.end_process);
    EXPECT_GE(v.close_waited_s, 5.0);
}

TEST_F(Watch, ASecondCloseSoonAfterTheFirstWaitsForTheGrace) {
    close(0);
    EXPECT_TRUE(close(200));
    EXPECT_FALSE(check(200).end_process);
    EXPECT_FALSE(check(999).end_process);
    EXPECT_TRUE(check(1000).end_process);
}

TEST_F(Watch, ATakenCloseIsAnswered) {
    close(0);
    popped = pushed; // the program took it and is busy closing
    EXPECT_FALSE(watch.close_waiting(popped));
    EXPECT_FALSE(close(3000));
    EXPECT_FALSE(check(3500).end_process);
    // The second one is the one watched now.
    EXPECT_TRUE(close(5000));
    EXPECT_TRUE(check(5000).end_process);
}

TEST_F(Watch, WhenTheFirstCloseIsTakenLateTheNextOneInTheQueueIsWatchedFromItsOwnTime) {
    close(0);
    close(500); // insists
    popped = 1; // the first is taken at last, the second still waits
    EXPECT_FALSE(check(1200).end_process);
    EXPECT_TRUE(watch.close_waiting(popped));
    EXPECT_TRUE(close(1300)); // a third, while the second waits
    EXPECT_FALSE(check(1400).end_process);
    EXPECT_TRUE(check(1500).end_process); // 1 s after the second
}

TEST(ThreadReport, EachLineIsIndentedUnderTheAdaptersName) {
    EXPECT_EQ(indent_thread_report("thread 1: WinGetMsg\nthread 2: DosSleep\n"),
              "pmdisplay:   thread 1: WinGetMsg\npmdisplay:   thread 2: DosSleep\n");
    EXPECT_EQ(indent_thread_report("thread 1: X"), "pmdisplay:   thread 1: X\n");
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
} // namespace display
