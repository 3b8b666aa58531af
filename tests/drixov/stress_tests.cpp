// Two or three threads calling the library at full speed with no lock of
// their own: nothing deadlocks (the test ends) and every result is one the
// header documents for the arguments and state at hand.
#include "drixov_module.h"

#include <drixov.h>

#include <display/adapter.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

namespace drixov_test {
namespace {

using Clock = std::chrono::steady_clock;

// The result the header promises for a Setup on the open library.
ULONG documented_setup_result(const SetupArgs& a) {
    if (a.cx <= 0 || a.cy <= 0) return DRIXV_ERR_BAD_SIZE;
    if (a.cx > 16384 || a.cy > 16384) return DRIXV_ERR_TOO_LARGE;
    if (a.format != 1) return DRIXV_ERR_BAD_FORMAT;
    if (a.src_x < 0 || a.src_y < 0 || a.src_cx <= 0 || a.src_cy <= 0 ||
        int64_t(a.src_x) + a.src_cx > 640 || int64_t(a.src_y) + a.src_cy > 480)
        return DRIXV_ERR_BAD_SOURCE;
    return DRIXV_OK;
}

LONG any_origin(Random& r) {
    switch (r.between(0, 5)) {
    case 0:
        return INT32_MIN;
    case 1:
        return INT32_MAX;
    case 2:
        return LONG(r.between(INT32_MIN, INT32_MAX));
    default:
        return LONG(r.between(-2000, 2000));
    }
}

LONG any_extent(Random& r) {
    switch (r.between(0, 9)) {
    case 0:
        return 0;
    case 1:
        return LONG(r.between(-1000, -1));
    case 2:
        return 16385;
    case 3:
        return r.between(0, 1) ? INT32_MAX : INT32_MIN;
    case 4:
        return 16384;
    default:
        return LONG(r.between(1, 1200));
    }
}

SetupArgs random_setup(Random& r) {
    SetupArgs a{any_origin(r), any_origin(r), any_extent(r), any_extent(r), 1, 0, 0, 640, 480};
    if (r.between(0, 9) == 0) a.format = LONG(r.between(-2, 3));
    if (r.between(0, 4) == 0) {
        a.src_x = LONG(r.between(-10, 650));
        a.src_y = LONG(r.between(-10, 490));
        a.src_cx = LONG(r.between(-10, 650));
        a.src_cy = LONG(r.between(-10, 490));
    }
    return a;
}

void fill_luma_noise(uint8_t* buffer, Random& r) {
    for (size_t line = 0; line < 480; ++line) {
        uint8_t* p = buffer + line * 1280;
        for (size_t i = 0; i < 1280; i += 8) {
            uint64_t bits = r.next();
            for (size_t k = 0; k < 8; k += 2)
                p[i + k] = uint8_t(bits >> (k * 8));
        }
    }
}

// Runs body until the time is up and it has done at least min_rounds, so
// every thread gets real work in even on a busy machine.
template <class Body> uint64_t run_for(Clock::time_point until, uint64_t min_rounds, Body&& body) {
    uint64_t rounds = 0;
    while (Clock::now() < until || rounds < min_rounds)
        rounds += body() ? 1 : 0;
    return rounds;
}

class DrixovStress : public ::testing::Test {
  protected:
    void SetUp() override { module().close(); }
    void TearDown() override { module().close(); }
    const Module& lib = module();
};

TEST_F(DrixovStress, SetupAndAttributesRaceFramesWithoutHangOrSurprise) {
    ASSERT_EQ(lib.init(), DRIXV_OK);
    const uint64_t published_before = display::adapter().overlay().frames_published();
    const auto until = Clock::now() + std::chrono::seconds(2);
    std::atomic<bool> placed{false};
    std::atomic<uint64_t> wrong_setup{0}, wrong_attribute{0}, wrong_start{0}, wrong_display{0};

    SetupArgs last_placed{};
    ULONG last_key = 0;
    std::thread layout([&] {
        Random r(1);
        uint64_t n = run_for(until, 2000, [&] {
            SetupArgs a = random_setup(r);
            ULONG rc = setup(a);
            if (rc != documented_setup_result(a)) wrong_setup.fetch_add(1);
            if (rc == DRIXV_OK) {
                last_placed = a;
                placed.store(true);
            }
            last_key = ULONG(r.next());
            if (lib.set_attribute(DRIXV_ATTR_COLORKEY, last_key) != DRIXV_OK)
                wrong_attribute.fetch_add(1);
            return true;
        });
        std::printf("setups %llu, ", static_cast<unsigned long long>(n));
    });
    uint64_t frames = 0;
    std::thread worker([&] {
        Random r(2);
        frames = run_for(until, 20, [&] {
            bool was_placed = placed.load();
            ULONG bpl = 0;
            auto* buffer = static_cast<uint8_t*>(lib.start_overlay(&bpl));
            if (!buffer) {
                if (was_placed) wrong_start.fetch_add(1);
                std::this_thread::yield();
                return false;
            }
            if (bpl != 1280) wrong_start.fetch_add(1);
            fill_luma_noise(buffer, r);
            if (lib.overlay_display() != DRIXV_OK) wrong_display.fetch_add(1);
            return true;
        });
    });
    layout.join();
    worker.join();
    std::printf("frames %llu\n", static_cast<unsigned long long>(frames));

    EXPECT_EQ(wrong_setup.load(), 0u);
    EXPECT_EQ(wrong_attribute.load(), 0u);
    EXPECT_EQ(wrong_start.load(), 0u) << "a null or odd buffer after the first good setup";
    EXPECT_EQ(wrong_display.load(), 0u);
    EXPECT_EQ(display::adapter().overlay().frames_published() - published_before, frames);
    const display::OverlayPlacement shown = display::adapter().overlay().placement();
    EXPECT_EQ(shown.dest,
              (display::Rect{last_placed.x, last_placed.y, last_placed.cx, last_placed.cy}));
    EXPECT_EQ(shown.key, last_key & 0xFFFFFF);
    EXPECT_EQ(lib.close(), DRIXV_OK);
}

// Close and Init racing calls that are inside the library: whoever leaves
// last gives the plane back, so in the end it is free and Init works.
TEST_F(DrixovStress, CloseAndInitRaceCallsInsideTheLibrary) {
    const auto until = Clock::now() + std::chrono::seconds(1);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> wrong{0};

    std::thread layout([&] {
        Random r(3);
        while (!stop.load()) {
            SetupArgs a = random_setup(r);
            ULONG rc = setup(a);
            if (rc != documented_setup_result(a) && rc != DRIXV_ERR_NOT_OPEN) wrong.fetch_add(1);
            rc = lib.set_attribute(DRIXV_ATTR_COLORKEY, 0x080808);
            if (rc != DRIXV_OK && rc != DRIXV_ERR_NOT_OPEN) wrong.fetch_add(1);
        }
    });
    // Takes and shows buffers without writing them: a buffer must not be
    // written once Close may have taken it back.
    std::thread worker([&] {
        while (!stop.load()) {
            lib.start_overlay(nullptr);
            ULONG rc = lib.overlay_display();
            if (rc != DRIXV_OK && rc != DRIXV_ERR_NOT_STARTED && rc != DRIXV_ERR_NOT_OPEN)
                wrong.fetch_add(1);
        }
    });
    uint64_t cycles = 0;
    bool stuck = false;
    while (!stuck && (Clock::now() < until || cycles < 200)) {
        // A Close finishes when the last call inside leaves: moments, not minutes.
        const auto give_up = Clock::now() + std::chrono::seconds(30);
        ULONG rc;
        while ((rc = lib.init()) == DRIXV_ERR_CLOSING && Clock::now() < give_up)
            std::this_thread::yield();
        if (rc != DRIXV_OK) {
            ADD_FAILURE() << "Init gave " << rc << " after " << cycles << " cycles";
            stuck = true;
            break;
        }
        std::this_thread::yield();
        if (lib.close() != DRIXV_OK) wrong.fetch_add(1);
        ++cycles;
    }
    stop.store(true);
    layout.join();
    worker.join();
    std::printf("open/close cycles %llu\n", static_cast<unsigned long long>(cycles));

    EXPECT_EQ(wrong.load(), 0u);
    EXPECT_FALSE(display::adapter().overlay().claimed()) << "the last caller out did not release";
    EXPECT_FALSE(display::adapter().overlay().placement().visible);
    EXPECT_EQ(lib.init(), DRIXV_OK);
}

} // namespace
} // namespace drixov_test
