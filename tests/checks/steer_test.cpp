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
    Steering s("Held", "Awaited", 600s);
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
    Steering s("Held", "Awaited", 600s);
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

TEST(Steer, OtherCallsAreNeitherHeldNorCounted) {
    Steering s("Held", "Awaited", 600s);
    EXPECT_EQ(s.enter("Other"), Steering::Held::No);
    s.leave("Other");
    // Nothing inside the awaited call: the held one waits its limit.
    Steering quick("Held", "Awaited", 1ms);
    quick.enter("Other");
    EXPECT_EQ(quick.enter("Held"), Steering::Held::TimedOut);
}

} // namespace
