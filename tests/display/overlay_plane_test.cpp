// The overlay plane's buffer hand-off and placement.
#include "display/overlay_plane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>

namespace display {
namespace {

constexpr size_t kWords = OverlayPlane::kBufferBytes / sizeof(uint64_t);

void stamp(uint8_t* buf, uint64_t n) {
    auto* w = reinterpret_cast<uint64_t*>(buf);
    std::fill_n(w, kWords, n);
}

// The frame number a buffer carries, or nullopt when it is not uniform
// (written while scanned, or two frames mixed).
std::optional<uint64_t> stamp_of(const uint8_t* buf) {
    const auto* w = reinterpret_cast<const uint64_t*>(buf);
    for (size_t i = 1; i < kWords; ++i)
        if (w[i] != w[0]) return std::nullopt;
    return w[0];
}

TEST(OverlayPlane, HandOffBetweenProducerAndScanout) {
    OverlayPlane plane;
    ASSERT_TRUE(plane.claim());
    constexpr uint64_t kFrames = 300;
    std::atomic<bool> done{false};

    std::thread producer([&] {
        for (uint64_t n = 1; n <= kFrames; ++n) {
            stamp(plane.back_buffer(), n);
            plane.publish();
        }
        done.store(true);
    });

    uint64_t last = 0;
    uint64_t seen_frames = 0;
    bool bad_buffer = false, went_back = false, wrong_sequence = false;
    for (;;) {
        const bool producer_done = done.load();
        bool fresh = false;
        const uint8_t* front = plane.acquire_front(&fresh);
        if (front && fresh) {
            const auto n = stamp_of(front);
            if (!n)
                bad_buffer = true;
            else if (*n < last)
                went_back = true;
            else
                last = *n;
            // The n-th publish is frame n: the stamp and the sequence agree.
            if (n && plane.front_sequence() != *n) wrong_sequence = true;
            ++seen_frames;
        }
        // After the producer's last publish, one more acquire must show it.
        if (producer_done && !fresh) break;
    }
    producer.join();
    EXPECT_FALSE(bad_buffer) << "a buffer was written while it was scanned";
    EXPECT_FALSE(went_back) << "an older frame was shown after a newer one";
    EXPECT_FALSE(wrong_sequence) << "front_sequence names another frame than the one shown";
    EXPECT_EQ(last, kFrames) << "the newest published frame is the one shown";
    EXPECT_GE(seen_frames, 1u);
    EXPECT_EQ(plane.frames_published(), kFrames);
    EXPECT_EQ(plane.frames_taken(), seen_frames);
}

TEST(OverlayPlane, ClaimPresetsEveryBufferToBlackNeutral) {
    OverlayPlane plane;
    ASSERT_TRUE(plane.claim());
    // Dirty all three buffers, then claim again: each buffer the producer
    // gets must be preset, including the one the scanout held.
    for (int i = 0; i < 3; ++i) {
        std::memset(plane.back_buffer(), 0xAB, OverlayPlane::kBufferBytes);
        plane.publish();
        bool fresh = false;
        plane.acquire_front(&fresh);
    }
    plane.release();
    ASSERT_TRUE(plane.claim());
    std::set<const uint8_t*> checked;
    for (int i = 0; i < 6; ++i) {
        uint8_t* b = plane.back_buffer();
        if (checked.insert(b).second) {
            for (size_t k = 0; k < OverlayPlane::kBufferBytes; ++k)
                ASSERT_EQ(b[k], k % 2 ? 128 : 16) << "buffer " << i << " byte " << k;
        }
        plane.publish();
        bool fresh = false;
        plane.acquire_front(&fresh);
    }
    EXPECT_EQ(checked.size(), 3u);
}

TEST(OverlayPlane, BackBufferStaysUntilPublish) {
    OverlayPlane plane;
    EXPECT_EQ(plane.back_buffer(), nullptr) << "unclaimed";
    ASSERT_TRUE(plane.claim());
    EXPECT_FALSE(plane.claim()) << "one owner at a time";
    uint8_t* b = plane.back_buffer();
    EXPECT_EQ(plane.back_buffer(), b);
    bool fresh = true;
    EXPECT_EQ(plane.acquire_front(&fresh), nullptr) << "nothing published yet";
    EXPECT_FALSE(fresh);
    plane.publish();
    EXPECT_NE(plane.back_buffer(), b);
    EXPECT_EQ(plane.acquire_front(&fresh), b);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(plane.acquire_front(&fresh), b) << "the last one shown stays";
    EXPECT_FALSE(fresh);
}

TEST(OverlayPlane, NothingShowsAfterReclaimUntilPublish) {
    OverlayPlane plane;
    ASSERT_TRUE(plane.claim());
    plane.publish();
    bool fresh = false;
    ASSERT_NE(plane.acquire_front(&fresh), nullptr);
    OverlayPlacement p;
    p.dest = {1, 2, 3, 4};
    p.visible = true;
    plane.set_placement(p);
    plane.release();
    EXPECT_FALSE(plane.claimed());
    EXPECT_FALSE(plane.placement().visible) << "release hides the plane";
    plane.publish(); // ignored while unclaimed
    ASSERT_TRUE(plane.claim());
    EXPECT_EQ(plane.acquire_front(&fresh), nullptr);
    EXPECT_EQ(plane.front_sequence(), 0u) << "nothing shown, no sequence";
    plane.publish();
    EXPECT_NE(plane.acquire_front(&fresh), nullptr);
    EXPECT_TRUE(fresh);
}

// Two writers and a reader race; every placement read must be one of the two
// written, never a mix of their words. On x86 (stores kept in order) this
// passes even with the writer's word stores made relaxed; it catches the
// ordering on a weakly ordered CPU (ARM, POWER) and under ThreadSanitizer.
TEST(OverlayPlane, PlacementIsReadAsOneValue) {
    OverlayPlane plane;
    OverlayPlacement a, b;
    a.dest = {1, 2, 3, 4};
    a.src = {5, 6, 7, 8};
    a.key = 0x010203;
    a.visible = true;
    b.dest = {-100, -200, 300, 400};
    b.src = {0, 0, 640, 480};
    b.key = 0x080808;
    b.visible = false;
    plane.set_placement(a);
    std::atomic<bool> stop{false};
    auto write = [&](int phase) {
        for (int i = phase; !stop.load(std::memory_order_relaxed); ++i)
            plane.set_placement(i % 2 ? a : b);
    };
    std::thread writer1(write, 0);
    std::thread writer2(write, 1);
    int mixed = 0;
    for (int i = 0; i < 200000; ++i) {
        const OverlayPlacement p = plane.placement();
        if (!(p == a || p == b)) ++mixed;
    }
    stop.store(true);
    writer1.join();
    writer2.join();
    EXPECT_EQ(mixed, 0) << "placements read as a mix of two writes";
}

} // namespace
} // namespace display
