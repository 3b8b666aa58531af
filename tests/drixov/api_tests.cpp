// Results of every entry point for bad input and calls in the wrong order,
// through the real module bound by ordinal.
#include "drixov_module.h"

#include <drixov.h>

#include <display/adapter.h>

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

namespace drixov_test {
namespace {

// Calls the library through the module's function table and checks both the returned code and the
// display plane behind it. The order a caller must follow is init, an accepted setup,
// start_overlay, overlay_display, then close; the tests break that order on purpose and pass bad
// arguments. Library and plane state outlive a single test, so the fixture closes the library
// before and after each one. Placement, claim flag and published-frame count are read from the
// plane directly, which shows whether a refused call changed anything.
constexpr ULONG kUntouched = 0xDEADBEEF;
// An accepted setup used as the baseline: 160 by 120 at (100, 50), format 1, showing the whole 640
// by 480 source.
constexpr SetupArgs kGood{100, 50, 160, 120, 1, 0, 0, 640, 480};

// Bypasses the library, so the tests can see what its calls really did and can claim the plane
// themselves.
display::OverlayPlane& plane() {
    return display::adapter().overlay();
}

class DrixovApi : public ::testing::Test {
  protected:
    void SetUp() override { module().close(); } // whatever an earlier test left open
    // Runs even when an ASSERT ended the test early, so the next test does not find the library
    // open.
    void TearDown() override { module().close(); }
    const Module& lib = module();
};

struct SetupCase {
    const char* what;
    SetupArgs args;
    ULONG expected;
};

// The source must end within 640 by 480: 639 + 1 = 640 passes, 1 + 640 = 641 does not. In the
// overflow row INT32_MAX + INT32_MAX is 4294967294, which would wrap to -2 in 32 bits and look
// small enough. The origin may be any of the extremes, while the extent runs from 1 to 16384, with
// different codes below and above. The last row is wrong in size, format and source at once, which
// pins size as the first check.
const SetupCase kSetupCases[] = {
    {"far off screen, lower left", {-100000, -100000, 640, 480, 1, 0, 0, 640, 480}, DRIXV_OK},
    {"origin INT32_MIN", {INT32_MIN, INT32_MIN, 100, 100, 1, 0, 0, 640, 480}, DRIXV_OK},
    {"origin INT32_MAX", {INT32_MAX, INT32_MAX, 100, 100, 1, 0, 0, 640, 480}, DRIXV_OK},
    {"largest extent at INT32_MAX",
     {INT32_MAX, INT32_MIN, 16384, 16384, 1, 0, 0, 640, 480},
     DRIXV_OK},
    {"largest extent", {0, 0, 16384, 16384, 1, 0, 0, 640, 480}, DRIXV_OK},
    {"one pixel", {5, 5, 1, 1, 1, 0, 0, 640, 480}, DRIXV_OK},
    {"source part", {10, 10, 200, 100, 1, 100, 50, 320, 240}, DRIXV_OK},
    {"source last pixel", {10, 10, 200, 100, 1, 639, 479, 1, 1}, DRIXV_OK},
    {"cx 0", {10, 10, 0, 100, 1, 0, 0, 640, 480}, DRIXV_ERR_BAD_SIZE},
    {"cy 0", {10, 10, 100, 0, 1, 0, 0, 640, 480}, DRIXV_ERR_BAD_SIZE},
    {"cx -1", {10, 10, -1, 100, 1, 0, 0, 640, 480}, DRIXV_ERR_BAD_SIZE},
    {"cy -480", {10, 10, 100, -480, 1, 0, 0, 640, 480}, DRIXV_ERR_BAD_SIZE},
    {"cx INT32_MIN", {10, 10, INT32_MIN, 100, 1, 0, 0, 640, 480}, DRIXV_ERR_BAD_SIZE},
    {"cy INT32_MIN", {10, 10, 100, INT32_MIN, 1, 0, 0, 640, 480}, DRIXV_ERR_BAD_SIZE},
    {"cx 16385", {10, 10, 16385, 100, 1, 0, 0, 640, 480}, DRIXV_ERR_TOO_LARGE},
    {"cy 16385", {10, 10, 100, 16385, 1, 0, 0, 640, 480}, DRIXV_ERR_TOO_LARGE},
    {"cx INT32_MAX", {10, 10, INT32_MAX, 100, 1, 0, 0, 640, 480}, DRIXV_ERR_TOO_LARGE},
    {"cy INT32_MAX", {10, 10, 100, INT32_MAX, 1, 0, 0, 640, 480}, DRIXV_ERR_TOO_LARGE},
    {"format 0", {10, 10, 100, 100, 0, 0, 0, 640, 480}, DRIXV_ERR_BAD_FORMAT},
    {"format 2", {10, 10, 100, 100, 2, 0, 0, 640, 480}, DRIXV_ERR_BAD_FORMAT},
    {"format -1", {10, 10, 100, 100, -1, 0, 0, 640, 480}, DRIXV_ERR_BAD_FORMAT},
    {"srcX -1", {10, 10, 100, 100, 1, -1, 0, 640, 480}, DRIXV_ERR_BAD_SOURCE},
    {"srcY -1", {10, 10, 100, 100, 1, 0, -1, 640, 480}, DRIXV_ERR_BAD_SOURCE},
    {"srcCx 0", {10, 10, 100, 100, 1, 0, 0, 0, 480}, DRIXV_ERR_BAD_SOURCE},
    {"srcCy 0", {10, 10, 100, 100, 1, 0, 0, 640, 0}, DRIXV_ERR_BAD_SOURCE},
    {"srcCx negative", {10, 10, 100, 100, 1, 0, 0, -640, 480}, DRIXV_ERR_BAD_SOURCE},
    {"source one column too wide", {10, 10, 100, 100, 1, 1, 0, 640, 480}, DRIXV_ERR_BAD_SOURCE},
    {"source one line too tall", {10, 10, 100, 100, 1, 0, 1, 640, 480}, DRIXV_ERR_BAD_SOURCE},
    {"srcX at the right edge", {10, 10, 100, 100, 1, 640, 0, 1, 480}, DRIXV_ERR_BAD_SOURCE},
    {"source end overflows 32 bits",
     {10, 10, 100, 100, 1, INT32_MAX, 0, INT32_MAX, 480},
     DRIXV_ERR_BAD_SOURCE},
    {"srcCy INT32_MAX", {10, 10, 100, 100, 1, 0, 0, 640, INT32_MAX}, DRIXV_ERR_BAD_SOURCE},
    {"size is checked before format and source",
     {10, 10, 0, 100, 7, -1, 0, 0, 0},
     DRIXV_ERR_BAD_SIZE},
};

// Runs the table against an open library with a placement and a colour key set. Rejected rows must
// leave the whole placement as it was; accepted rows must store the rectangles unclipped, even off
// screen, and keep the key.
TEST_F(DrixovApi, SetupAcceptsWhatCanBeShownAndRejectsTheRestKeepingThePlacement) {
    ASSERT_EQ(lib.init(), DRIXV_OK);
    ASSERT_EQ(setup(kGood), DRIXV_OK);
    ASSERT_EQ(lib.set_attribute(DRIXV_ATTR_COLORKEY, 0xFF123456), DRIXV_OK);
    for (const SetupCase& c : kSetupCases) {
        SCOPED_TRACE(c.what);
        // A copy, so it still holds the old placement after setup runs.
        const display::OverlayPlacement before = plane().placement();
        EXPECT_EQ(setup(c.args), c.expected);
        const display::OverlayPlacement after = plane().placement();
        if (c.expected != DRIXV_OK) {
            EXPECT_EQ(after, before) << "a rejected setup changed the placement";
            continue;
        }
        const SetupArgs& a = c.args;
        EXPECT_EQ(after.dest, (display::Rect{a.x, a.y, a.cx, a.cy}));
        EXPECT_EQ(after.src, (display::Rect{a.src_x, a.src_y, a.src_cx, a.src_cy}));
        EXPECT_EQ(after.key, 0x123456u) << "setup must keep the colour key (low 24 bits)";
        EXPECT_TRUE(after.visible);
        // Back to the baseline, so each row starts from the same placement. Rejected rows skip
        // this, as they must not have moved it.
        ASSERT_EQ(setup(kGood), DRIXV_OK);
    }
}

// No setup is made here, which shows that init alone is enough to set the colour key and have it
// reach the plane.
TEST_F(DrixovApi, OnlyTheColourKeyAttributeIsKnown) {
    ASSERT_EQ(lib.init(), DRIXV_OK);
    for (ULONG attribute : {0u, 1u, 5u, 7u, 0xFFFFFFFFu}) {
        SCOPED_TRACE("attribute " + std::to_string(attribute));
        EXPECT_EQ(lib.set_attribute(attribute, 0x080808), DRIXV_ERR_BAD_ATTRIBUTE);
    }
    EXPECT_EQ(lib.set_attribute(DRIXV_ATTR_COLORKEY, 0x00ABCDEF), DRIXV_OK);
    EXPECT_EQ(plane().placement().key, 0xABCDEFu);
}

// The closed library, however it got there: every call but Init fails
// cleanly and nothing touches the plane.
struct ClosedState {
    const char* what;
    // Called with the library closed; must return with it closed and the plane unclaimed, or the
    // checks that follow fail.
    std::function<void(const Module&)> reach;
};

// An ASSERT inside a lambda leaves only that lambda, so the test still goes on to its own checks.
const ClosedState kClosedStates[] = {
    {"never opened", [](const Module&) {}},
    {"opened and closed",
     [](const Module& m) {
         ASSERT_EQ(m.init(), DRIXV_OK);
         ASSERT_EQ(m.close(), DRIXV_OK);
     }},
    {"closed with a buffer out",
     [](const Module& m) {
         ASSERT_EQ(m.init(), DRIXV_OK);
         ASSERT_EQ(setup(kGood), DRIXV_OK);
         ASSERT_NE(m.start_overlay(nullptr), nullptr);
         ASSERT_EQ(m.close(), DRIXV_OK);
     }},
    {"init refused because the plane is taken",
     [](const Module& m) {
         // The test itself takes the plane, so init finds it in use. It must also release it, or
         // the claimed() check and later init calls would fail.
         ASSERT_TRUE(plane().claim());
         EXPECT_EQ(m.init(), DRIXV_ERR_NO_PLANE);
         plane().release();
     }},
};

TEST_F(DrixovApi, EveryCallButInitFailsCleanlyWhileClosed) {
    for (const ClosedState& state : kClosedStates) {
        SCOPED_TRACE(state.what);
        state.reach(lib);
        const uint64_t published = plane().frames_published();
        EXPECT_EQ(setup(kGood), DRIXV_ERR_NOT_OPEN);
        EXPECT_EQ(lib.set_attribute(DRIXV_ATTR_COLORKEY, 0x080808), DRIXV_ERR_NOT_OPEN);
        // A marker value: if it is still there afterwards, the failed start_overlay wrote nothing
        // through the pointer.
        ULONG bpl = kUntouched;
        EXPECT_EQ(lib.start_overlay(&bpl), nullptr);
        EXPECT_EQ(bpl, kUntouched);
        EXPECT_EQ(lib.start_overlay(nullptr), nullptr);
        EXPECT_EQ(lib.overlay_display(), DRIXV_ERR_NOT_OPEN);
        EXPECT_EQ(lib.close(), DRIXV_ERR_NOT_OPEN);
        EXPECT_EQ(lib.close(), DRIXV_ERR_NOT_OPEN);
        EXPECT_EQ(plane().frames_published(), published);
        EXPECT_FALSE(plane().claimed());
        EXPECT_FALSE(plane().placement().visible);
    }
}

// A second init is refused with its own code, not DRIXV_ERR_NO_PLANE, and does not count as
// another open: one close afterwards frees the plane.
TEST_F(DrixovApi, InitClaimsThePlaneOnceAndAgainAfterClose) {
    ASSERT_EQ(lib.init(), DRIXV_OK);
    EXPECT_TRUE(plane().claimed());
    EXPECT_EQ(lib.init(), DRIXV_ERR_ALREADY_OPEN);
    EXPECT_EQ(lib.close(), DRIXV_OK);
    EXPECT_FALSE(plane().claimed());
    EXPECT_EQ(lib.close(), DRIXV_ERR_NOT_OPEN);
    ASSERT_EQ(lib.init(), DRIXV_OK);
    EXPECT_TRUE(plane().claimed());
}

// start_overlay needs an accepted setup, and overlay_display needs a buffer handed out. Init alone
// gives neither.
TEST_F(DrixovApi, NoBufferBeforeTheFirstSetupAndNoDisplayWithoutOne) {
    ASSERT_EQ(lib.init(), DRIXV_OK);
    const uint64_t published = plane().frames_published();
    ULONG bpl = kUntouched;
    EXPECT_EQ(lib.start_overlay(&bpl), nullptr);
    EXPECT_EQ(bpl, kUntouched);
    EXPECT_EQ(lib.overlay_display(), DRIXV_ERR_NOT_STARTED);
    EXPECT_EQ(setup({10, 10, 0, 0, 1, 0, 0, 640, 480}), DRIXV_ERR_BAD_SIZE);
    EXPECT_EQ(lib.start_overlay(&bpl), nullptr) << "a rejected setup places nothing";
    EXPECT_EQ(lib.overlay_display(), DRIXV_ERR_NOT_STARTED);
    EXPECT_EQ(plane().frames_published(), published);
}

TEST_F(DrixovApi, StartHandsOutTheSameBufferUntilDisplayPublishesIt) {
    ASSERT_EQ(lib.init(), DRIXV_OK);
    ASSERT_EQ(setup(kGood), DRIXV_OK);
    const uint64_t published = plane().frames_published();

    auto* first = static_cast<uint8_t*>(lib.start_overlay(nullptr));
    ASSERT_NE(first, nullptr);
    ULONG bpl = kUntouched;
    // Asking again while a buffer is out returns the same pointer, this time also filling in the
    // line length.
    EXPECT_EQ(lib.start_overlay(&bpl), first);
    EXPECT_EQ(bpl, ULONG(DRIXV_BYTES_PER_LINE));
    // 480 lines of 1280 bytes, chroma neutral: the whole buffer is ours to write.
    for (size_t i = 1; i < size_t(DRIXV_BYTES_PER_LINE) * DRIXV_SOURCE_HEIGHT; i += 2)
        ASSERT_EQ(first[i], 128) << "chroma byte " << i;
    // Even bytes are luma, odd ones chroma. The last write is at byte 614398 of 1280 * 480 =
    // 614400, so the buffer must be writable to its end.
    for (size_t i = 0; i < size_t(DRIXV_BYTES_PER_LINE) * DRIXV_SOURCE_HEIGHT; i += 2)
        first[i] = 200;

    EXPECT_EQ(lib.overlay_display(), DRIXV_OK);
    EXPECT_EQ(plane().frames_published(), published + 1);
    // Publishing takes the buffer back, so a second display without a new start is refused and the
    // frame count stays put.
    EXPECT_EQ(lib.overlay_display(), DRIXV_ERR_NOT_STARTED) << "nothing is out any more";
    EXPECT_EQ(plane().frames_published(), published + 1);

    auto* second = static_cast<uint8_t*>(lib.start_overlay(&bpl));
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first) << "the published buffer belongs to the scanout now";
    EXPECT_EQ(lib.overlay_display(), DRIXV_OK);
}

// Builds up a placement, a key and a buffer, closes, and checks that none of the three survives
// into the next init.
TEST_F(DrixovApi, ReopeningStartsAfreshWithNothingPlacedAndKeyBlack) {
    ASSERT_EQ(lib.init(), DRIXV_OK);
    ASSERT_EQ(setup(kGood), DRIXV_OK);
    ASSERT_EQ(lib.set_attribute(DRIXV_ATTR_COLORKEY, 0x080808), DRIXV_OK);
    ASSERT_NE(lib.start_overlay(nullptr), nullptr);
    ASSERT_EQ(lib.close(), DRIXV_OK);

    ASSERT_EQ(lib.init(), DRIXV_OK);
    EXPECT_EQ(lib.start_overlay(nullptr), nullptr);
    EXPECT_EQ(lib.overlay_display(), DRIXV_ERR_NOT_STARTED)
        << "the buffer out before Close is gone";
    ASSERT_EQ(setup(kGood), DRIXV_OK);
    // Had the earlier key been kept, 0x080808 would show here.
    EXPECT_EQ(plane().placement().key, 0u);
    EXPECT_NE(lib.start_overlay(nullptr), nullptr);
}

} // namespace
} // namespace drixov_test
