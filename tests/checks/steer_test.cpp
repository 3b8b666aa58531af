// Steering: a held call waits until another thread is inside the awaited
// one, is woken by that thread's entry, and goes on alone after the limit.
#include "steer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using checks::steer::Steering;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(Steer, HeldCallWaitsUntilAnotherThreadIsInsideTheAwaitedOne) {
    // A limit no test machine reaches: the held call can only go on by the
    // other thread's entry.
    Steering s("Held", "Awaited", 0us, 600s);
    std::atomic<bool> held_returned{false}, awaited_entering{false};
    std::thread held([&] {
        EXPECT_EQ(s.enter("Held"), Steering::Held::Overlapped);
        EXPECT_TRUE(awaited_entering.load()) << "went on before the awaited call was entered";
        held_returned = true;
        s.leave("Held");
    });
    // Give the held thread time to be held; it must still be.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(held_returned.load());
    awaited_entering = true;
    EXPECT_EQ(s.enter("Awaited"), Steering::Held::No);
    held.join();
    EXPECT_TRUE(held_returned.load());
    s.leave("Awaited");
}

TEST(Steer, HeldCallGoesOnAtOnceWhileTheAwaitedOneIsInFlight) {
    Steering s("Held", "Awaited", 0us, 600s);
    EXPECT_EQ(s.enter("Awaited"), Steering::Held::No);
    std::thread held([&] { EXPECT_EQ(s.enter("Held"), Steering::Held::Overlapped); });
    held.join();
    s.leave("Awaited");
}

TEST(Steer, HeldCallGoesOnAloneAfterTheLimit) {
    // The real limit: 200 ms. Entered and left before, the awaited call does
    // not count: it must be in flight.
    Steering s("Held", "Awaited");
    s.enter("Awaited");
    s.leave("Awaited");
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(s.enter("Held"), Steering::Held::TimedOut);
    EXPECT_GE(Clock::now() - start, checks::steer::kLimit);
    EXPECT_EQ(checks::steer::kLimit, 200ms);
}

// Once the program is asked to close, a held call goes on at once and no
// call is held again: a hold would only delay the end, which the close
// check would take for a hang.
TEST(Steer, AtTheCloseHeldCallsGoOnAndNoneIsHeldAgain) {
    Steering s("Held", "Awaited", 0ns, 10s);
    const Clock::time_point start = Clock::now();
    std::thread held([&] { EXPECT_EQ(s.enter("Held"), Steering::Held::No); });
    std::this_thread::sleep_for(50ms);
    s.stop_holding();
    held.join();
    EXPECT_EQ(s.enter("Held"), Steering::Held::No);
    EXPECT_LT(Clock::now() - start, 5s) << "not held for its limit";
}

TEST(Steer, OtherCallsAreNeitherHeldNorCounted) {
    Steering s("Held", "Awaited", 0us, 600s);
    EXPECT_EQ(s.enter("Other"), Steering::Held::No);
    s.leave("Other");
    // Nothing inside the awaited call: the held one waits its limit.
    Steering quick("Held", "Awaited", 0us, 1ms);
    quick.enter("Other");
    EXPECT_EQ(quick.enter("Held"), Steering::Held::TimedOut);
}

TEST(Steer, WithAnOffsetTheHeldCallGoesOnThatFarIntoTheAwaitedOne) {
    Steering s("Held", "Awaited", 30ms, 600s);
    std::atomic<bool> awaited_inside{false};
    Clock::time_point entered{}, went_on{};
    std::thread held([&] {
        EXPECT_EQ(s.enter("Held"), Steering::Held::Overlapped);
        went_on = Clock::now();
        EXPECT_TRUE(awaited_inside.load());
    });
    std::this_thread::sleep_for(20ms);
    entered = Clock::now();
    awaited_inside = true;
    s.enter("Awaited");
    held.join();
    s.leave("Awaited");
    EXPECT_GE(went_on - entered, 30ms);
}

TEST(Steer, AnAwaitedCallThatLeavesBeforeTheOffsetIsNotTheOverlap) {
    // In and out within the offset, then no other: the held call waits its
    // whole limit.
    Steering s("Held", "Awaited", 50ms, 300ms);
    std::thread held([&] { EXPECT_EQ(s.enter("Held"), Steering::Held::TimedOut); });
    std::this_thread::sleep_for(20ms);
    s.enter("Awaited");
    s.leave("Awaited");
    held.join();
}

TEST(Steer, ASweepSpreadsItsHoldsEverMoreFinelyOverTheSpan) {
    // 1/2, 1/4, 3/4, 1/8, 5/8, 3/8, 7/8 of 800 us past 200 us.
    Steering s("Held", "Awaited", 200us, 600s, 1000us);
    const std::chrono::nanoseconds want[] = {600us, 400us, 800us, 300us, 700us, 500us, 900us};
    for (uint64_t n = 1; n <= std::size(want); ++n)
        EXPECT_EQ(s.offset(n), want[n - 1]) << "hold " << n;
    // Every hold lands inside the span, and any slice of an eighth of it is
    // hit within the first eight holds.
    for (uint64_t n = 0; n < 1000; ++n) {
        EXPECT_GE(s.offset(n), 200us);
        EXPECT_LT(s.offset(n), 1000us);
    }
    // One offset, no sweep: every hold the same.
    Steering fixed("Held", "Awaited", 300us, 600s);
    EXPECT_EQ(fixed.offset(0), 300us);
    EXPECT_EQ(fixed.offset(7), 300us);
}

TEST(Steer, ASweepOverTheAwaitedCallsLengthFollowsItsRecentCalls) {
    Steering s("Held", "Awaited", Steering::OverItsLength{}, 600s);
    EXPECT_EQ(s.recent_length(), checks::steer::kDefaultSpan); // none has ended yet
    EXPECT_EQ(s.offset(1), 1ms);                               // half of it
    for (int i = 0; i < 2; ++i) {
        s.enter("Awaited");
        std::this_thread::sleep_for(20ms);
        s.leave("Awaited");
    }
    s.enter("Awaited");
    s.leave("Awaited"); // one short one among them: the median is a long one
    EXPECT_GE(s.recent_length(), 20ms);
    EXPECT_LT(s.recent_length(), 2s);
    EXPECT_EQ(s.offset(1), s.recent_length() / 2);
    EXPECT_EQ(s.offset(3), s.recent_length() * 3 / 4);
    // Quick calls only (moves between resizes): the span stays the default.
    Steering quick("Held", "Awaited", Steering::OverItsLength{}, 600s);
    for (int i = 0; i < 8; ++i) {
        quick.enter("Awaited");
        quick.leave("Awaited");
    }
    EXPECT_EQ(quick.recent_length(), checks::steer::kDefaultSpan);
}

TEST(Steer, SuccessiveHoldsOfASweepGoOnAtTheirOwnOffsets) {
    // The first hold goes on half the span in, the second a quarter in.
    Steering s("Held", "Awaited", 0us, 600s, 160ms);
    s.enter("Awaited");
    Clock::time_point entered = Clock::now();
    EXPECT_EQ(s.enter("Held"), Steering::Held::Overlapped);
    const auto first = Clock::now() - entered;
    s.leave("Awaited");
    s.enter("Awaited");
    entered = Clock::now();
    EXPECT_EQ(s.enter("Held"), Steering::Held::Overlapped);
    const auto second = Clock::now() - entered;
    s.leave("Awaited");
    EXPECT_GE(first, 80ms);
    EXPECT_GE(second, 40ms);
    EXPECT_LT(second, first);
}

// HELD:refresh: after a new placement the held call goes on at the first
// refresh after it came (one before it does not count), alone after the
// limit, and at the close; with no placement since the last hold it is not
// held.
TEST(Steer, UntilRefreshTheHeldCallWaitsForTheNextRefresh) {
    Steering s("Held", Steering::UntilRefresh{}, 600s);
    EXPECT_EQ(s.enter("Held"), Steering::Held::No) << "no placement asked for yet";
    s.enter(checks::steer::kPlacement);
    s.leave(checks::steer::kPlacement);
    s.refreshed(); // before the hold: not the one it waits for
    std::atomic<bool> refreshed{false}, went_on{false};
    std::thread held([&] {
        EXPECT_EQ(s.enter("Held"), Steering::Held::Overlapped);
        EXPECT_TRUE(refreshed.load()) << "went on before the refresh";
        went_on = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(went_on.load());
    EXPECT_EQ(s.enter("Other"), Steering::Held::No);
    refreshed = true;
    s.refreshed();
    held.join();
    EXPECT_EQ(s.enter("Held"), Steering::Held::No) << "no new placement since";

    Steering quick("Held", Steering::UntilRefresh{}, 1ms);
    quick.enter(checks::steer::kPlacement);
    EXPECT_EQ(quick.enter("Held"), Steering::Held::TimedOut);

    Steering closing("Held", Steering::UntilRefresh{}, 600s);
    closing.enter(checks::steer::kPlacement);
    went_on = false;
    std::thread at_close([&] {
        EXPECT_EQ(closing.enter("Held"), Steering::Held::No);
        went_on = true;
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(went_on.load()) << "held until the close";
    closing.stop_holding();
    at_close.join();
}

} // namespace
