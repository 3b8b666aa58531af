// Moving and sizing frames with the pointer: the frame follows the pointer's
// travel exactly, through WM_WINDOWPOSCHANGED at every step.
#include "fixture.h"

namespace pmtest {
namespace {

// On a 320 × 240 desktop the shell-positioned frame is (40, 60) 160 × 120:
// title bar y 156..175, sizing border 4 pixels.
constexpr LONG kX = 40, kY = 60, kW = 160, kH = 120;

PFNWP g_old = nullptr;
std::vector<POINTL> g_moves; // frame positions reported by WM_WINDOWPOSCHANGED

MRESULT EXPENTRY recording_frame_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_WINDOWPOSCHANGED) {
        const auto* swp = static_cast<const SWP*>(PVOIDFROMMP(mp1));
        if (LONGFROMMP(mp2) & SWP_MOVE) g_moves.push_back({swp[0].x, swp[0].y});
    }
    return g_old(hwnd, msg, mp1, mp2);
}

// A client that starts a frame move when a drag begins on it, like the program's.
MRESULT EXPENTRY dragging_client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_BUTTON1MOTIONSTART)
        return WinSendMsg(WinQueryWindow(hwnd, QW_PARENT), WM_TRACKFRAME, MPFROMSHORT(TF_MOVE), 0);
    return colour_proc(hwnd, msg, mp1, mp2);
}

class Tracking : public PmTest {
  protected:
    void SetUp() override {
        PmTest::SetUp();
        register_class("DRAG", dragging_client_proc, CS_SIZEREDRAW | CS_MOVENOTIFY, 4);
        frame = create_frame("DRAG", &client);
        ASSERT_NE(frame, 0u);
        g_old = WinSubclassWindow(frame, recording_frame_proc);
        g_moves.clear();
    }
    SWP pos() const {
        SWP s{};
        WinQueryWindowPos(frame, &s);
        return s;
    }
    HWND frame = 0, client = 0;
};

TEST_F(Tracking, TitleBarDragMovesByThePointersTravel) {
    down(100, 166);
    motion(110, 160);
    motion(130, 150);
    motion(150, 140);
    up(150, 140);
    close_request();
    run_until_quit();
    const SWP s = pos();
    EXPECT_EQ(s.x, kX + 50);
    EXPECT_EQ(s.y, kY - 26);
    EXPECT_EQ(s.cx, kW);
    const std::vector<std::pair<LONG, LONG>> want{{50, 54}, {70, 44}, {90, 34}};
    ASSERT_EQ(g_moves.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(g_moves[i].x, want[i].first) << i;
        EXPECT_EQ(g_moves[i].y, want[i].second) << i;
    }
}

TEST_F(Tracking, DragStartedOnTheClientKeepsTheGrabbedPointUnderThePointer) {
    down(120, 100);
    motion(121, 100); // under the motion-start distance
    motion(125, 101); // WM_BUTTON1MOTIONSTART -> WM_TRACKFRAME
    motion(140, 90);
    up(140, 90);
    close_request();
    run_until_quit();
    const SWP s = pos();
    EXPECT_EQ(s.x, kX + 20);
    EXPECT_EQ(s.y, kY - 10);
    ASSERT_GE(g_moves.size(), 2u);
    EXPECT_EQ(g_moves.front().x, kX + 5); // the travel before tracking began counts
    EXPECT_EQ(g_moves.front().y, kY + 1);
    // The client moved on the screen with its frame: it was told.
    RECTL r = desktop_rect(client);
    EXPECT_EQ(r.xLeft, kX + 20 + 4);
}

TEST_F(Tracking, EscCancelsAndRestoresTheStartingRectangle) {
    down(100, 166);
    motion(140, 120);
    key(display::Key::Esc);
    close_request();
    run_until_quit();
    const SWP s = pos();
    EXPECT_EQ(s.x, kX);
    EXPECT_EQ(s.y, kY);
    ASSERT_FALSE(g_moves.empty());
    EXPECT_EQ(g_moves.back().x, kX);
}

struct SizeCase {
    const char* name;
    LONG px, py;       // where button 1 goes down (on the border)
    LONG dx, dy;       // pointer travel
    LONG x, y, cx, cy; // expected frame rectangle
};

class Sizing : public Tracking, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(Sizing, BorderAndCornerSizeFromThatEdge) {
    const SizeCase& c = GetParam();
    down(c.px, c.py);
    motion(c.px + c.dx / 2, c.py + c.dy / 2);
    motion(c.px + c.dx, c.py + c.dy);
    up(c.px + c.dx, c.py + c.dy);
    close_request();
    run_until_quit();
    const SWP s = pos();
    EXPECT_EQ(s.x, c.x);
    EXPECT_EQ(s.y, c.y);
    EXPECT_EQ(s.cx, c.cx);
    EXPECT_EQ(s.cy, c.cy);
    // The client follows the new size.
    SWP cl{};
    WinQueryWindowPos(client, &cl);
    EXPECT_EQ(cl.cx, std::max<LONG>(0, c.cx - 8));
    EXPECT_EQ(cl.cy, std::max<LONG>(0, c.cy - 28));
}

INSTANTIATE_TEST_SUITE_P(
    Edges, Sizing,
    ::testing::Values(SizeCase{"left", 41, 120, -10, 0, 30, 60, 170, 120},
                      SizeCase{"right", 198, 120, 10, 0, 40, 60, 170, 120},
                      SizeCase{"bottom", 120, 61, 0, -10, 40, 50, 160, 130},
                      SizeCase{"top", 120, 178, 0, 10, 40, 60, 160, 130},
                      SizeCase{"bottom_left", 41, 61, -10, -10, 30, 50, 170, 130},
                      SizeCase{"bottom_right", 198, 61, 10, -10, 40, 50, 170, 130},
                      SizeCase{"top_left", 41, 178, -10, 10, 30, 60, 170, 130},
                      SizeCase{"top_right", 198, 178, 10, 10, 40, 60, 170, 130},
                      // Shrinking stops at the minimum tracking size (client 1 × 1).
                      SizeCase{"right_to_minimum", 198, 120, -400, 0, 40, 60, 9, 120},
                      SizeCase{"bottom_to_minimum", 120, 61, 0, 400, 40, 151, 160, 29}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace pmtest
