// The judge of what the screen shows, fed by hand: a desktop, the program's
// requests and the window system's "queue ran empty" count.
#include "no_picture.h"

#include <picture_checks/overlay_checks.h>

#include <checks/findings.h>
#include <checks/overlay_requests.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace picture_checks {
namespace {

using namespace display;

constexpr Size kScreen{640, 480};
constexpr Xrgb kKey = 0x0A0B0C;

class Judge : public ::testing::Test {
  protected:
    void SetUp() override { checks::overlay::key_requested(kKey); }

    // The program asks for dest; the plane shows shown.
    void request(Rect dest) { checks::overlay::setup_requested(dest); }
    // The client painted in the key colour at r (the desktop under it first).
    void paint_client(Rect old, Rect r) {
        desktop.fill(old, kDesktopColour);
        desktop.fill(r, kKey);
        ++desktop_version;
    }
    // The program's queue runs empty (after the refresh that saw its change,
    // as when the program paints and idles between two refreshes).
    void idle() { idle_count.fetch_add(1); }
    // n refreshes showing the overlay at dest; the findings made meanwhile.
    uint64_t refreshes(int n, Rect dest) {
        const uint64_t before = checks::count();
        OverlayPlacement p;
        p.dest = dest;
        p.key = kKey;
        p.visible = true;
        for (int i = 0; i < n; ++i) {
            Desktop::Access a = desktop.access();
            judge.after_compose(OverlayChecks::Frame{.refresh = ++refresh,
                                                     .placement = p,
                                                     .claimed = true,
                                                     .front = image.data(),
                                                     .desktop_version = desktop_version,
                                                     .idle_count = &idle_count,
                                                     .output = output.data()},
                                a);
        }
        return checks::count() - before;
    }

    Desktop desktop{kScreen};
    PlacementCheck placements{kScreen, write_no_picture}; // as the session has it
    OverlayChecks judge{kScreen, write_no_picture, &placements};
    std::atomic<uint64_t> idle_count{0};
    uint64_t desktop_version = 0, refresh = 0;
    std::vector<uint8_t> image = std::vector<uint8_t>(OverlayPort::kBufferBytes, 16);
    std::vector<Xrgb> output = std::vector<Xrgb>(size_t(kScreen.w) * kScreen.h);
};

// The program shrinks its client by a column and places the overlay for it
// at once; the window system paints the smaller client later, from the
// queue. Until then the desktop still shows the old key-coloured area, long
// settled: a correct library showing the new request is not misplaced.
TEST_F(Judge, ARequestAheadOfTheClientsPaintIsNotMisplaced) {
    const Rect wide{50, 40, 508, 360}, narrow{50, 40, 507, 360};
    paint_client({}, wide);
    request(wide);
    EXPECT_EQ(refreshes(1, wide), 0u);
    idle();
    EXPECT_EQ(refreshes(5, wide), 0u) << "settled and covered";

    request(narrow); // the layout; the client's paint waits in the queue
    EXPECT_EQ(refreshes(5, narrow), 0u) << "the program has not answered in full yet";

    paint_client(wide, narrow);
    EXPECT_EQ(refreshes(1, narrow), 0u);
    idle();
    EXPECT_EQ(refreshes(5, narrow), 0u);
}

// The same steps with a library that places the overlay a column to the
// right: found once the client has settled.
TEST_F(Judge, AnOverlayBesideTheSettledClientIsMisplaced) {
    const Rect wide{50, 40, 508, 360}, narrow{50, 40, 507, 360}, beside{51, 40, 507, 360};
    paint_client({}, wide);
    request(wide);
    EXPECT_EQ(refreshes(1, wide), 0u);
    idle();
    EXPECT_EQ(refreshes(5, wide), 0u);
    request(narrow);
    EXPECT_EQ(refreshes(2, beside), 0u);
    paint_client(wide, narrow);
    EXPECT_EQ(refreshes(1, beside), 0u) << "the change seen, the queue not yet empty";
    idle();
    EXPECT_EQ(refreshes(5, beside), 1u) << "reported once";
}

// Sized from the lower-left corner: the plane settles at the position of the
// request before with the size of the newest. That is a tear, not an offset.
TEST_F(Judge, ASettledMixtureOfTwoRequestsIsTornNotMisplaced) {
    const Rect before{50, 40, 508, 360}, after{40, 30, 518, 370}, mixed{50, 40, 518, 370};
    paint_client({}, before);
    request(before);
    EXPECT_EQ(refreshes(1, before), 0u);
    idle();
    EXPECT_EQ(refreshes(5, before), 0u);
    request(after);
    paint_client(before, after);
    EXPECT_EQ(refreshes(1, mixed), 0u);
    idle();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(refreshes(5, mixed), 1u) << "reported once";
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("pmchecks: finding: torn: the plane shows the overlay settled at (50, 40) "
                       "518 x 370"),
              std::string::npos)
        << err;
}

// A drag or a size from the left edge, a column at a time, and libraries
// that leave the plane a column right of the newest request: one places every
// request a column to the right, one drops the newest, one programs the
// newest's size at the position before from its render thread. Each plane
// placement is also an older request, or the position of the request before
// with the newest's size. The signature tells them apart by what the library
// programmed inside the newest request's Setup.
TEST_F(Judge, AnOffsetADroppedRequestAndATearGetTheirOwnSignatures) {
    struct Case {
        const char* name;
        int offset;        // what the library adds to each request's x
        bool sized;        // the left edge moves, the right one stays
        bool drops_newest; // whether it programs nothing for the newest
        bool in_setup;     // whether it programs inside the Setup
        const char* signature;
        bool first_size = false; // it keeps the size of the first request
    };
    int y = 20;
    for (const Case c :
         {Case{"offset, moved", 1, false, false, true, "misplaced:dx:+1..2,dy:0,size:same"},
          Case{"offset, sized", 1, true, false, true, "misplaced:dx:+1..2,dy:0,size:same"},
          Case{"dropped", 0, false, true, true, "misplaced:older-request"},
          Case{"torn, sized", 1, true, false, false, "torn:position-older,size-newer"},
          // Applied half by half from its render thread, the size's half
          // last seen 21 requests back: a tear too, however far back.
          Case{"torn, a size from far back", 0, true, false, false,
               "torn:position-newer,size-older", true}}) {
        // The boundary keeps every request of the process: a row of its own
        // for each case, so that no case's plane is an older case's request.
        y += 20;
        Desktop fresh{kScreen};
        PlacementCheck own{kScreen, write_no_picture};
        OverlayChecks check{kScreen, write_no_picture, &own};
        Rect plane{}, first{};
        const auto ask = [&](Rect dest, bool drop) {
            request(dest);
            if (first.cx == 0) first = dest;
            const Size size = c.first_size ? Size{first.cx, first.cy} : Size{dest.cx, dest.cy};
            const OverlayPlacement p{.dest = Rect{dest.x + c.offset, dest.y, size.w, size.h},
                                     .key = kKey,
                                     .visible = true};
            if (!drop && c.in_setup) own.programmed(p, 0);
            checks::overlay::setup_returned();
            if (!drop && !c.in_setup) own.programmed(p, 0);
            if (!drop) plane = p.dest;
        };
        for (int x = 71; x >= 50; --x)
            ask(Rect{x, y, c.sized ? 558 - x : 508, 360}, c.drops_newest && x == 50);
        fresh.fill(Rect{50, y, 508, 360}, kKey);
        ::testing::internal::CaptureStderr();
        uint64_t found = 0;
        for (int i = 0; i < 12; ++i) {
            if (i == 2) idle();
            const uint64_t before = checks::count();
            Desktop::Access a = fresh.access();
            check.after_compose(
                OverlayChecks::Frame{.refresh = ++refresh,
                                     .placement = {.dest = plane, .key = kKey, .visible = true},
                                     .claimed = true,
                                     .front = image.data(),
                                     .desktop_version = 1,
                                     .idle_count = &idle_count,
                                     .output = output.data()},
                a);
            found += checks::count() - before;
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(found, 1u) << c.name << "\n" << err;
        EXPECT_NE(err.find(std::string("signature: ") + c.signature), std::string::npos)
            << c.name << "\n"
            << err;
        if (c.first_size) { // 22 requests, the first the size's
            EXPECT_NE(err.find("the 22nd newest request"), std::string::npos) << err;
        }
    }
}

} // namespace
} // namespace picture_checks
