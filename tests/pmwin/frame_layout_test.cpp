// The standard frame's layout: WM_FORMATFRAME arrays for a few styles and
// border sizes, what gets applied, shell position and tracking limits.
#include "fixture.h"

#include <map>

namespace pmtest {
namespace {

// Position and size in the parent's coordinates, with y counted from the bottom. EXPECT_EQ needs
// the comparison, and the stream operator makes a mismatch readable.
struct Place {
    LONG x, y, cx, cy;
    friend bool operator==(const Place&, const Place&) = default;
};
std::ostream& operator<<(std::ostream& os, const Place& p) {
    return os << "(" << p.x << "," << p.y << " " << p.cx << "x" << p.cy << ")";
}

struct LayoutCase {
    const char* name;
    ULONG fcf;
    LONG border; // 0: leave the frame's own border
    // Expected entries in order, by control id. The desktop is 320 × 240, so
    // the shell-positioned frame is 160 × 120.
    std::vector<std::pair<ULONG, Place>> entries;
};

class FrameLayout : public PmTest, public ::testing::WithParamInterface<LayoutCase> {};

constexpr ULONG kShell = FCF_SHELLPOSITION;

// Checks each layout twice: the array that WM_FORMATFRAME fills, and the positions the controls
// already have from the frame's own layout pass.
TEST_P(FrameLayout, FormatFrameFillsOneEntryPerControlClientLast) {
    const LayoutCase& c = GetParam();
    register_class("LAYOUT", nullptr);
    HWND client = 0;
    // The shell position is added to each case's flags so that every frame has the same 160 × 120
    // size, on which the expected numbers rest.
    const HWND frame = create_frame("LAYOUT", &client, c.fcf | kShell);
    ASSERT_NE(frame, 0u);
    // Sent before the queries, because the new border moves every control.
    if (c.border) WinSendMsg(frame, WM_SETBORDERSIZE, MPFROMSHORT(c.border), MPFROMSHORT(c.border));

    EXPECT_EQ(LONGFROMMR(WinSendMsg(frame, WM_QUERYFRAMECTLCOUNT, 0, 0)), c.entries.size());
    // Eight slots leave room to spare; the largest case fills four.
    std::vector<SWP> swp(8);
    RECTL client_rect{};
    const ULONG n =
        LONGFROMMR(WinSendMsg(frame, WM_FORMATFRAME, MPFROMP(swp.data()), MPFROMP(&client_rect)));
    // Must be an ASSERT: the loop indexes both arrays up to n, and the last check reads entry n -
    // 1.
    ASSERT_EQ(n, c.entries.size());
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const auto& [id, want] = c.entries[i];
        EXPECT_EQ(swp[i].hwnd, WinWindowFromID(frame, id));
        EXPECT_EQ(swp[i].fl, ULONG(SWP_SIZE | SWP_MOVE | SWP_SHOW));
        EXPECT_EQ((Place{swp[i].x, swp[i].y, swp[i].cx, swp[i].cy}), want);
        // The layout was applied: the control sits where its entry says.
        SWP now{};
        ASSERT_TRUE(WinQueryWindowPos(swp[i].hwnd, &now));
        EXPECT_EQ((Place{now.x, now.y, now.cx, now.cy}), want);
    }
    EXPECT_EQ(swp[n - 1].hwnd, client);
}

// The numbers follow from the frame size, a 20-pixel title bar and the border. With border 4 the
// title row starts at 120 - 4 - 20 = 96, the two buttons at 160 - 4 - 40 = 116, and the title bar
// fills 24 to 116, which is 92 wide. The client gets 160 - 8 = 152 by 120 - 8 - 20 = 92. The
// dialog border is 3 with a single 20-pixel button, hence 160 - 3 - 20 = 137. Without a title bar,
// only the border of 1 is taken off each side.
INSTANTIATE_TEST_SUITE_P(
    Styles, FrameLayout,
    ::testing::Values(LayoutCase{"program",
                                 0x5C3B,
                                 0,
                                 {{FID_SYSMENU, {4, 96, 20, 20}},
                                  {FID_TITLEBAR, {24, 96, 92, 20}},
                                  {FID_MINMAX, {116, 96, 40, 20}},
                                  {FID_CLIENT, {4, 4, 152, 92}}}},
                      LayoutCase{"program_border2",
                                 0x5C3B,
                                 2,
                                 {{FID_SYSMENU, {2, 98, 20, 20}},
                                  {FID_TITLEBAR, {22, 98, 96, 20}},
                                  {FID_MINMAX, {118, 98, 40, 20}},
                                  {FID_CLIENT, {2, 2, 156, 96}}}},
                      LayoutCase{"titlebar_only",
                                 FCF_TITLEBAR | FCF_SIZEBORDER,
                                 0,
                                 {{FID_TITLEBAR, {4, 96, 152, 20}}, {FID_CLIENT, {4, 4, 152, 92}}}},
                      LayoutCase{
                          "thin_border_no_title", FCF_BORDER, 0, {{FID_CLIENT, {1, 1, 158, 118}}}},
                      LayoutCase{"dialog_border_one_button",
                                 FCF_SYSMENU | FCF_TITLEBAR | FCF_MINBUTTON | FCF_DLGBORDER,
                                 0,
                                 {{FID_SYSMENU, {3, 97, 20, 20}},
                                  {FID_TITLEBAR, {23, 97, 114, 20}},
                                  {FID_MINMAX, {137, 97, 20, 20}},
                                  {FID_CLIENT, {3, 3, 154, 94}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A subclass that reports fewer entries than it was given.
PFNWP g_old_frame_proc = nullptr;
// Shared with the window procedure, which has no other way to report to the test; reset before
// each step that is counted.
int g_format_calls = 0;
// Lets the old procedure fill the whole array but claims one entry, so the array holds valid data
// that the caller is expected to ignore.
MRESULT EXPENTRY count_one_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_FORMATFRAME) {
        ++g_format_calls;
        g_old_frame_proc(hwnd, msg, mp1, mp2);
        return MRFROMSHORT(1);
    }
    return g_old_frame_proc(hwnd, msg, mp1, mp2);
}

TEST_F(PmTest, SubclassReturnedCountIsWhatGetsApplied) {
    register_class("LAYOUT", nullptr);
    HWND client = 0;
    const HWND frame = create_frame("LAYOUT", &client);
    ASSERT_NE(frame, 0u);
    g_old_frame_proc = WinSubclassWindow(frame, count_one_proc);
    // count_one_proc calls this pointer without a check, so the test must stop here if subclassing
    // failed.
    ASSERT_NE(g_old_frame_proc, nullptr);
    g_format_calls = 0;

    // Grows the frame from 160 × 120 to 200 × 150, so an applied entry can be told from a stale
    // one.
    ASSERT_TRUE(WinSetWindowPos(frame, 0, 0, 0, 200, 150, SWP_SIZE));
    EXPECT_EQ(g_format_calls, 1);
    SWP sys{}, cl{}, title{};
    WinQueryWindowPos(WinWindowFromID(frame, FID_SYSMENU), &sys);
    WinQueryWindowPos(WinWindowFromID(frame, FID_TITLEBAR), &title);
    WinQueryWindowPos(client, &cl);
    // The system menu comes first in the array, so it alone moves, from y 96 to 126.
    EXPECT_EQ(sys.y, 150 - 4 - 20);   // the first entry moved with the new height
    EXPECT_EQ(title.y, 120 - 4 - 20); // the rest kept the old layout
    EXPECT_EQ(cl.cx, 152);
    EXPECT_EQ(cl.cy, 92);

    // WM_SETBORDERSIZE lays out through the subclass too.
    g_format_calls = 0;
    WinSendMsg(frame, WM_SETBORDERSIZE, MPFROMSHORT(2), MPFROMSHORT(2));
    EXPECT_EQ(g_format_calls, 1);
    WinQueryWindowPos(WinWindowFromID(frame, FID_SYSMENU), &sys);
    EXPECT_EQ(sys.x, 2);
    WinQueryWindowPos(client, &cl);
    // Still the old border of 4, because the client's entry lies beyond the returned count; the
    // system menu above did move to 2.
    EXPECT_EQ(cl.x, 4);
}

TEST_F(PmTest, ShellPositionIsCentredHalfOfTheDesktop) {
    register_class("LAYOUT", nullptr);
    HWND client = 0;
    const HWND frame = create_frame("LAYOUT", &client);
    SWP swp{};
    ASSERT_TRUE(WinQueryWindowPos(frame, &swp));
    EXPECT_EQ(swp.x, screen_w / 8);
    EXPECT_EQ(swp.y, screen_h / 4);
    EXPECT_EQ(swp.cx, screen_w / 2);
    EXPECT_EQ(swp.cy, screen_h / 2);
}

TEST_F(PmTest, QueryTrackInfoKeepsTheClientAtLeastOnePixel) {
    register_class("LAYOUT", nullptr);
    HWND client = 0;
    const HWND frame = create_frame("LAYOUT", &client);
    // A border other than the default 4 shows that the tracking data follows the current setting.
    WinSendMsg(frame, WM_SETBORDERSIZE, MPFROMSHORT(2), MPFROMSHORT(2));
    TRACKINFO ti{};
    ASSERT_TRUE(
        LONGFROMMR(WinSendMsg(frame, WM_QUERYTRACKINFO, MPFROMSHORT(TF_MOVE), MPFROMP(&ti))));
    EXPECT_EQ(ti.cxBorder, 2);
    EXPECT_EQ(ti.cyBorder, 2);
    // Two borders of 2 plus one client pixel give 5; the height adds the 20-pixel title bar and
    // gives 25.
    EXPECT_EQ(ti.ptlMinTrackSize.x, 2 * 2 + 1);
    EXPECT_EQ(ti.ptlMinTrackSize.y, 2 * 2 + 20 + 1);
    EXPECT_GE(ti.ptlMaxTrackSize.x, screen_w);
    EXPECT_EQ(ti.rclTrack.xLeft, screen_w / 8);
    // The top edge is the frame's bottom plus its height: 60 + 120 = 180 on a 240-line desktop.
    EXPECT_EQ(ti.rclTrack.yTop, screen_h / 4 + screen_h / 2);
    EXPECT_EQ(ti.rclBoundary.xRight, screen_w);
    EXPECT_EQ(ti.rclBoundary.yTop, screen_h);
}

TEST_F(PmTest, FrameIsCreatedWithoutIconWhenTheResourceIsBad) {
    register_class("LAYOUT", nullptr);
    HWND client = 0;
    ::testing::internal::CaptureStderr();
    // These are EXPECTs so that a failure still reaches the call that ends the stderr capture.
    // Both frames stay open until TearDown destroys them.
    EXPECT_NE(create_frame("LAYOUT", &client, kProgramFlags, 2), 0u);  // truncated icon
    EXPECT_NE(create_frame("LAYOUT", &client, kProgramFlags, 77), 0u); // no such resource
    ::testing::internal::GetCapturedStderr();
    // The second call reused the variable, so this looks at the client of the frame with the
    // unknown resource.
    EXPECT_NE(client, 0u);
}

} // namespace
} // namespace pmtest
