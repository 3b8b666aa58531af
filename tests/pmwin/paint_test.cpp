// Painting: clipping to what is visible, exposure after moves, and the
// update region that WinBeginPaint hands out.
#include "fixture.h"

namespace pmtest {
namespace {

constexpr display::Xrgb kRed = 0xD02020, kBlue = 0x2020D0, kGreen = 0x20B020;

class Painting : public PmTest {
  protected:
    // The background is sampled before any window exists, so it is the bare desktop's colour.
    void SetUp() override {
        PmTest::SetUp();
        register_class("COLOUR", colour_proc, 0, 4);
        register_class("REDRAW", colour_proc, CS_SIZEREDRAW, 4);
        background = pixel(screen_w - 1, screen_h - 1);
    }
    // Creates the window hidden, stores its colour in window word 0 and only then shows it, so
    // that the first WM_PAINT already finds the colour. A class passed as cls needs at least 4
    // bytes of window words.
    HWND make(HWND parent, LONG x, LONG y, LONG cx, LONG cy, display::Xrgb colour,
              const char* cls = "COLOUR") {
        const HWND h =
            WinCreateWindow(parent, cls, "", 0, x, y, cx, cy, 0, HWND_TOP, 1, nullptr, nullptr);
        WinSetWindowULong(h, 0, colour);
        WinSetWindowPos(h, 0, 0, 0, 0, 0, SWP_SHOW);
        return h;
    }
    display::Xrgb background = 0;
};

// The windows cover 10 to 109 and 60 to 159, so (80, 80) and (105, 105) lie in the overlap; the
// later window is on top.
TEST_F(Painting, AWindowBelowAnotherNeverPaintsOverIt) {
    const HWND lower = make(HWND_DESKTOP, 10, 10, 100, 100, kRed);
    make(HWND_DESKTOP, 60, 60, 100, 100, kBlue);
    pump();
    // Repaint only the lower one: the overlap must stay blue.
    ASSERT_TRUE(WinInvalidateRect(lower, nullptr, FALSE));
    pump();
    EXPECT_EQ(pixel(20, 20), kRed);
    EXPECT_EQ(pixel(80, 80), kBlue);
    EXPECT_EQ(pixel(105, 105), kBlue);
    EXPECT_EQ(pixel(150, 150), kBlue);
}

TEST_F(Painting, AParentDoesNotPaintOverItsChildren) {
    const HWND parent = make(HWND_DESKTOP, 10, 10, 100, 100, kRed);
    // Child positions are relative to the parent: 20 here is 30 on the desktop, so (35, 35) is
    // inside.
    make(parent, 20, 20, 30, 30, kGreen);
    pump();
    ASSERT_TRUE(WinInvalidateRect(parent, nullptr, FALSE));
    pump();
    EXPECT_EQ(pixel(15, 15), kRed);
    EXPECT_EQ(pixel(35, 35), kGreen);
    // A child is clipped to its parent.
    const HWND wide = make(parent, 80, 80, 100, 100, kGreen);
    pump();
    // The child starts at 10 + 80 = 90 and would reach 189, but the parent ends at 109. Hence 105
    // is green and 115 is bare desktop.
    EXPECT_EQ(pixel(105, 105), kGreen);
    EXPECT_EQ(pixel(115, 115), background);
    WinDestroyWindow(wide);
}

TEST_F(Painting, MovingAWindowRepaintsWhatItUncovered) {
    const HWND lower = make(HWND_DESKTOP, 10, 10, 100, 100, kRed);
    const HWND upper = make(HWND_DESKTOP, 60, 60, 100, 100, kBlue);
    pump();
    ASSERT_TRUE(WinSetWindowPos(upper, 0, 200, 130, 0, 0, SWP_MOVE));
    pump();
    // (80, 80) was in the overlap and belongs to the lower window again, while (150, 150) was
    // covered by the upper one alone.
    EXPECT_EQ(pixel(80, 80), kRed);         // the lower window's uncovered part
    EXPECT_EQ(pixel(150, 150), background); // bare desktop
    EXPECT_EQ(pixel(210, 140), kBlue);
    ASSERT_TRUE(WinSetWindowPos(upper, 0, 0, 0, 0, 0, SWP_HIDE));
    pump();
    EXPECT_EQ(pixel(210, 140), background);
    ASSERT_TRUE(WinSetWindowPos(lower, 0, 0, 0, 0, 0, SWP_HIDE));
    // There is no pump() before this check, so the desktop must not depend on the message loop.
    EXPECT_EQ(pixel(20, 20), background); // the desktop repaints itself at once
}

int g_paints = 0;
// Counts, then really paints, so that the pixel checks still hold.
MRESULT EXPENTRY counting_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_PAINT) ++g_paints;
    return colour_proc(hwnd, msg, mp1, mp2);
}

TEST_F(Painting, APureMoveCarriesThePixelsAndRepaintsOnlyWhatWasHidden) {
    register_class("COUNT", counting_proc, 0, 4);
    const HWND w = make(HWND_DESKTOP, 10, 10, 40, 30, kGreen, "COUNT");
    pump();
    g_paints = 0;
    // Overlapping its old place: the pixels move, nothing needs repainting.
    ASSERT_TRUE(WinSetWindowPos(w, 0, 25, 20, 0, 0, SWP_MOVE));
    pump();
    EXPECT_EQ(g_paints, 0);
    EXPECT_EQ(pixel(25, 20), kGreen);
    // The far corner of a 40 × 30 window at (25, 20): 25 + 39 = 64 and 20 + 29 = 49.
    EXPECT_EQ(pixel(64, 49), kGreen);
    EXPECT_EQ(pixel(15, 15), background);
    // Partly off the screen and back: the part that was off is painted again.
    ASSERT_TRUE(WinSetWindowPos(w, 0, -30, 20, 0, 0, SWP_MOVE));
    pump();
    // At x = -30 only the last 10 columns are visible, and they were on screen before, so their
    // pixels can be copied.
    EXPECT_EQ(g_paints, 0);
    ASSERT_TRUE(WinSetWindowPos(w, 0, 100, 100, 0, 0, SWP_MOVE));
    pump();
    // The 30 columns that were off the screen have no pixels to copy and need one paint.
    EXPECT_EQ(g_paints, 1);
    EXPECT_EQ(pixel(100, 100), kGreen);
    EXPECT_EQ(pixel(139, 129), kGreen);
    EXPECT_EQ(pixel(5, 25), background);
}

RECTL g_update;
// Draws nothing and only records the update rectangle in g_update, so the colour passed to make()
// does not matter.
MRESULT EXPENTRY update_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_PAINT) {
        HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &g_update);
        WinEndPaint(hps);
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(Painting, SizeRedrawClassesAreInvalidatedWholeOnASizeChange) {
    register_class("UPDATE_REDRAW", update_proc, CS_SIZEREDRAW, 4);
    register_class("UPDATE_PLAIN", update_proc, 0, 4);
    for (const char* cls : {"UPDATE_REDRAW", "UPDATE_PLAIN"}) {
        SCOPED_TRACE(cls);
        const HWND w = make(HWND_DESKTOP, 10, 10, 50, 40, 0, cls);
        pump();
        // Cleared after the first pump(), since showing the window already filled it with the
        // whole window.
        g_update = {};
        ASSERT_TRUE(WinSetWindowPos(w, 0, 0, 0, 80, 40, SWP_SIZE));
        pump();
        const bool whole = std::string(cls) == "UPDATE_REDRAW";
        // Growing from 50 to 80 wide exposes only the strip from 50 to 80; the CS_SIZEREDRAW class
        // must get everything from 0.
        EXPECT_EQ(g_update.xLeft, whole ? 0 : 50);
        EXPECT_EQ(g_update.xRight, 80);
        EXPECT_EQ(g_update.yTop, 40);
        // Both classes report through the same g_update, so the first window must be gone before
        // the second is tested.
        WinDestroyWindow(w);
    }
}

} // namespace
} // namespace pmtest
