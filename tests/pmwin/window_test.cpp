// Windows: coordinates, relations, handles, destruction, notifications,
// focus, activation, keys and the frame's buttons.
#include "fixture.h"

#include <functional>
#include <thread>

namespace pmtest {
namespace {

// --- coordinates ---

TEST_F(PmTest, MapWindowPointsRoundTripsBetweenAnyTwoWindows) {
    register_class("PLAIN", nullptr);
    HWND client = 0;
    const HWND frame = create_frame("PLAIN", &client);
    const HWND title = WinWindowFromID(frame, FID_TITLEBAR);
    POINTL p{7, 9};
    ASSERT_TRUE(WinMapWindowPoints(client, HWND_DESKTOP, &p, 1));
    // The shell puts the frame at an eighth of the width and a quarter of the height, and the
    // client sits 4 pixels inside it. On a 320 × 240 desktop the point lands at 40 + 4 + 7 = 51
    // and 60 + 4 + 9 = 73.
    EXPECT_EQ(p.x, screen_w / 8 + 4 + 7);
    EXPECT_EQ(p.y, screen_h / 4 + 4 + 9);
    ASSERT_TRUE(WinMapWindowPoints(HWND_DESKTOP, client, &p, 1));
    EXPECT_EQ(p.x, 7);
    EXPECT_EQ(p.y, 9);

    // Going client, title bar, frame and back to the client must cancel out. (-3, 100) lies
    // outside the client, so this also shows that points are neither clipped nor refused.
    POINTL pts[2] = {{0, 0}, {-3, 100}};
    ASSERT_TRUE(WinMapWindowPoints(client, title, pts, 2));
    ASSERT_TRUE(WinMapWindowPoints(title, frame, pts, 2));
    ASSERT_TRUE(WinMapWindowPoints(frame, client, pts, 2));
    EXPECT_EQ(pts[0].x, 0);
    EXPECT_EQ(pts[0].y, 0);
    EXPECT_EQ(pts[1].x, -3);
    EXPECT_EQ(pts[1].y, 100);
}

TEST_F(PmTest, MapWindowPointsWithNoPointsIsANoOpAndANullArrayFails) {
    register_class("PLAIN", nullptr);
    HWND client = 0;
    create_frame("PLAIN", &client);
    // With a count of 0 the array is not needed, so null is fine. With a count of 1 it is an
    // error, and a negative count fails without touching the point.
    EXPECT_TRUE(WinMapWindowPoints(client, HWND_DESKTOP, nullptr, 0));
    EXPECT_FALSE(WinMapWindowPoints(client, HWND_DESKTOP, nullptr, 1));
    EXPECT_EQ(WinGetLastError(hab), err(PMERR_INVALID_PARAMETER));
    POINTL p{1, 1};
    EXPECT_FALSE(WinMapWindowPoints(client, HWND_DESKTOP, &p, -1));
    EXPECT_EQ(p.x, 1);
}

// --- invalid handles ---

struct BadHandleCall {
    const char* name;
    std::function<bool(HWND)> fails; // true when the call reported failure
};

class InvalidHandles : public PmTest, public ::testing::WithParamInterface<BadHandleCall> {};

// Passes four kinds of dead handle to one call per case. Each must report failure and leave
// PMERR_INVALID_HWND, and the window that now lives in the stale handle's slot must come through
// unchanged.
TEST_P(InvalidHandles, FailWithInvalidHwndAndNeverCrash) {
    register_class("PLAIN", nullptr);
    const HWND destroyed = WinCreateWindow(HWND_DESKTOP, "PLAIN", "", 0, 0, 0, 10, 10, 0, HWND_TOP,
                                           1, nullptr, nullptr);
    // A handle whose table slot now holds another window.
    const HWND stale = WinCreateWindow(HWND_DESKTOP, "PLAIN", "", 0, 0, 0, 10, 10, 0, HWND_TOP, 2,
                                       nullptr, nullptr);
    // The order matters: the slot freed last is the one the next window takes, so stale has to be
    // destroyed after destroyed.
    ASSERT_TRUE(WinDestroyWindow(destroyed));
    ASSERT_TRUE(WinDestroyWindow(stale));
    const HWND reuser = WinCreateWindow(HWND_DESKTOP, "PLAIN", "kept", 0, 0, 0, 10, 10, 0, HWND_TOP,
                                        3, nullptr, nullptr);
    // The low 16 bits of a handle pick the slot; the bits above them must tell the old window from
    // the new one. If slots were handed out in another order, the test would stop here instead of
    // passing without testing reuse.
    ASSERT_EQ(reuser & 0xFFFF, stale & 0xFFFF) << "the new window reuses the stale one's slot";
    ASSERT_TRUE(WinSetWindowULong(reuser, 0, 77));
    for (HWND bad : {HWND(0x80FF0123), destroyed, HWND(0x12345678), stale}) {
        SCOPED_TRACE(bad);
        // Reads away any error left from before, so the code checked below comes from the call
        // under test.
        WinGetLastError(hab);
        EXPECT_TRUE(GetParam().fails(bad));
        EXPECT_EQ(WinGetLastError(hab), err(PMERR_INVALID_HWND));
    }
    // The window in the reused slot was not touched through the stale handle.
    ASSERT_TRUE(WinIsWindow(hab, reuser));
    char text[8] = {};
    // The SetWindowText, SetWindowULong and DestroyWindow cases would have left "x", 1 or no
    // window at all had the stale handle reached this one.
    EXPECT_EQ(WinQueryWindowText(reuser, 8, text), 4);
    EXPECT_STREQ(text, "kept");
    EXPECT_EQ(WinQueryWindowULong(reuser, 0), 77u);
    EXPECT_TRUE(WinDestroyWindow(reuser));
}

// One slot created and destroyed over and over: each window gets a handle
// no earlier window had, also after the slot's generations run out.
TEST_F(PmTest, AHandleNeverNamesALaterWindow) {
    register_class("PLAIN", nullptr);
    const HWND first =
        WinCreateWindow(HWND_DESKTOP, "PLAIN", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 1, nullptr, nullptr);
    ASSERT_NE(first, 0u);
    ASSERT_TRUE(WinDestroyWindow(first));
    HWND previous = first;
    // 0x1100 is 4352 rounds. Each new handle is compared with the very first, which catches
    // numbering that starts over, and with the one just before. The first handle must also stay
    // dead while a new window is alive.
    for (int i = 0; i < 0x1100; ++i) {
        const HWND h = WinCreateWindow(HWND_DESKTOP, "PLAIN", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 1,
                                       nullptr, nullptr);
        ASSERT_NE(h, 0u) << i;
        ASSERT_NE(h, first) << "after " << i << " reuses";
        ASSERT_NE(h, previous) << i;
        ASSERT_FALSE(WinIsWindow(hab, first)) << i;
        ASSERT_TRUE(WinDestroyWindow(h)) << i;
        previous = h;
    }
}

// Each lambda turns its call's own way of failing, FALSE, 0 or a null result, into true. A null
// from WinSendMsg or WinDefWindowProc can also be a normal answer, so for those cases the error
// check in the test body is what counts.
INSTANTIATE_TEST_SUITE_P(
    Calls, InvalidHandles,
    ::testing::Values(
        BadHandleCall{
            "SetWindowPos",
            [](HWND h) { return !WinSetWindowPos(h, 0, 1, 1, 5, 5, SWP_MOVE | SWP_SIZE); }},
        BadHandleCall{"QueryWindowPos",
                      [](HWND h) {
                          SWP s;
                          return !WinQueryWindowPos(h, &s);
                      }},
        BadHandleCall{"QueryWindowRect",
                      [](HWND h) {
                          RECTL r;
                          return !WinQueryWindowRect(h, &r);
                      }},
        BadHandleCall{"DestroyWindow", [](HWND h) { return !WinDestroyWindow(h); }},
        BadHandleCall{"SubclassWindow",
                      [](HWND h) { return !WinSubclassWindow(h, WinDefWindowProc); }},
        BadHandleCall{"QueryWindow", [](HWND h) { return !WinQueryWindow(h, QW_PARENT); }},
        BadHandleCall{"WindowFromID", [](HWND h) { return !WinWindowFromID(h, FID_CLIENT); }},
        BadHandleCall{"SetWindowText", [](HWND h) { return !WinSetWindowText(h, "x"); }},
        BadHandleCall{"QueryWindowText",
                      [](HWND h) {
                          // The buffer starts as "keep" to show that a failed query leaves the
                          // caller's text alone.
                          char b[8] = "keep";
                          return WinQueryWindowText(h, 8, b) == 0 && b[0] == 'k';
                      }},
        BadHandleCall{"SetWindowULong", [](HWND h) { return !WinSetWindowULong(h, 0, 1); }},
        BadHandleCall{"QueryWindowULong", [](HWND h) { return WinQueryWindowULong(h, 0) == 0; }},
        BadHandleCall{"SendMsg", [](HWND h) { return WinSendMsg(h, WM_USER, 0, 0) == nullptr; }},
        BadHandleCall{"PostMsg", [](HWND h) { return !WinPostMsg(h, WM_USER, 0, 0); }},
        BadHandleCall{"BeginPaint", [](HWND h) { return WinBeginPaint(h, 0, nullptr) == 0; }},
        BadHandleCall{"InvalidateRect",
                      [](HWND h) { return !WinInvalidateRect(h, nullptr, FALSE); }},
        BadHandleCall{"MapWindowPoints",
                      [](HWND h) {
                          POINTL p{};
                          return !WinMapWindowPoints(h, HWND_DESKTOP, &p, 1);
                      }},
        BadHandleCall{"DefWindowProc",
                      [](HWND h) { return WinDefWindowProc(h, WM_CLOSE, 0, 0) == nullptr; }},
        BadHandleCall{"SetFocus", [](HWND h) { return !WinSetFocus(HWND_DESKTOP, h); }},
        BadHandleCall{"SetCapture", [](HWND h) { return !WinSetCapture(HWND_DESKTOP, h); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives each call a made-up handle of the kind it takes, or another bad argument, and expects the
// matching error instead of a general one. Each error is read right after its call, before the
// next one can replace it.
TEST_F(PmTest, OtherHandleKindsFailWithTheirOwnErrors) {
    EXPECT_FALSE(WinIsWindow(hab, 0x80FF0001));
    EXPECT_FALSE(WinDestroyMsgQueue(0x90FF0001));
    EXPECT_EQ(WinGetLastError(hab), err(PMERR_INVALID_HMQ));
    EXPECT_FALSE(WinTerminate(0xA0FF0001));
    EXPECT_EQ(WinGetLastError(hab), err(PMERR_INVALID_HAB));
    EXPECT_EQ(WinCreateMsgQueue(0xA0FF0001, 0), 0u);
    EXPECT_EQ(WinGetLastError(hab), err(PMERR_INVALID_HAB));
    EXPECT_FALSE(WinEndPaint(0xB0FF0001));
    EXPECT_EQ(WinGetLastError(hab), err(PMERR_INVALID_HPS));
    EXPECT_FALSE(GpiSetColor(0xB0FF0001, 0));
    EXPECT_EQ(WinGetLastError(hab), err(PMERR_INVALID_HPS));
    EXPECT_FALSE(WinRegisterClass(hab, "NOPROC", nullptr, 0, 0));
    EXPECT_EQ(WinGetLastError(hab), err(PMERR_INVALID_PARAMETER));
    ULONG fl = FCF_TITLEBAR;
    // Starts at 1 so the last check proves that a failed WinCreateStdWindow sets the client handle
    // to 0.
    HWND client = 1;
    EXPECT_EQ(WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "NOSUCHCLASS", "", 0, 0, 0, &client), 0u);
    EXPECT_EQ(WinGetLastError(hab), err(PMERR_CLASS_NOT_REGISTERED));
    EXPECT_EQ(client, 0u);
}

// --- destruction ---

std::vector<ULONG> g_destroyed;
// Goes up by one when both calls made on a just destroyed window fail. The WM_WINDOWPOSCHANGED
// route does not count here.
int g_after_destroy_calls = 0;

// Destroys its own window from inside a message, by three routes: a sent or posted WM_USER, a
// button press, and a position change. Window word 0 holds the tag that make() stores, so
// g_destroyed shows which windows went and in what order.
MRESULT EXPENTRY self_destroying_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_DESTROY:
        // The window words can still be read during WM_DESTROY; the recorded tag depends on that.
        g_destroyed.push_back(WinQueryWindowULong(hwnd, 0));
        return nullptr;
    case WM_USER:
    case WM_BUTTON1DOWN:
        WinDestroyWindow(hwnd);
        // Everything on the dead handle fails cleanly.
        if (!WinSetWindowULong(hwnd, 0, 5) && !WinSetWindowPos(hwnd, 0, 0, 0, 1, 1, SWP_SIZE))
            ++g_after_destroy_calls;
        // The sender must still get this 1, although the window it sent to no longer exists.
        return MRFROMLONG(1);
    case WM_WINDOWPOSCHANGED:
        // Tag 99 alone picks this route, so the other windows can move and size normally. After
        // the destroy, WinDefWindowProc is called with a dead handle and has to cope with it.
        if (WinQueryWindowULong(hwnd, 0) == 99) WinDestroyWindow(hwnd);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class Destruction : public PmTest {
  protected:
    void SetUp() override {
        PmTest::SetUp();
        register_class("SELF", self_destroying_proc, CS_MOVENOTIFY | CS_SIZEREDRAW, 4);
        // These globals outlive a test, so they are reset before each one.
        g_destroyed.clear();
        g_after_destroy_calls = 0;
    }
    // The tag is both the window's ID and its word 0. The word is written after WinCreateWindow
    // returns, so a position message during creation does not see 99 and cannot destroy the window
    // too early.
    HWND make(HWND parent, ULONG tag, LONG x = 0, LONG y = 0) {
        const HWND h = WinCreateWindow(parent, "SELF", "", WS_VISIBLE, x, y, 40, 40, 0, HWND_TOP,
                                       tag, nullptr, nullptr);
        WinSetWindowULong(h, 0, tag);
        return h;
    }
};

TEST_F(Destruction, ProcedureDestroyingItsOwnWindowIsSafe) {
    const HWND sent = make(HWND_DESKTOP, 1);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(sent, WM_USER, 0, 0)), 1u);
    EXPECT_FALSE(WinIsWindow(hab, sent));

    const HWND posted = make(HWND_DESKTOP, 2);
    ASSERT_TRUE(WinPostMsg(posted, WM_USER, 0, 0));
    pump();
    EXPECT_FALSE(WinIsWindow(hab, posted));

    // The window covers 100 to 139 both ways, so (110, 110) hits it. The press destroys it, and
    // the release then arrives at a spot where it no longer is.
    const HWND clicked = make(HWND_DESKTOP, 3, 100, 100);
    down(110, 110);
    up(110, 110);
    pump();
    EXPECT_FALSE(WinIsWindow(hab, clicked));

    const HWND moving = make(HWND_DESKTOP, 99);
    // The move makes the procedure destroy the window while WinSetWindowPos is still running, with
    // a Z-order change and activation asked for in the same call. The call must still return TRUE.
    EXPECT_TRUE(
        WinSetWindowPos(moving, HWND_TOP, 50, 50, 0, 0, SWP_MOVE | SWP_ZORDER | SWP_ACTIVATE));
    EXPECT_FALSE(WinIsWindow(hab, moving));
    pump();

    // The sent, posted and clicked windows add one each; the moving one takes the uncounted route.
    // All four still get exactly one WM_DESTROY, in the order they were destroyed.
    EXPECT_EQ(g_after_destroy_calls, 3);
    EXPECT_EQ(g_destroyed, (std::vector<ULONG>{1, 2, 3, 99}));
}

TEST_F(Destruction, ChildrenAreDestroyedFirstEachWithWmDestroy) {
    // The tree is 10 with children 11 and 12, and 111 under 11. Only the top window is destroyed
    // by hand. The checks want 10 last and 111 before 11; the order of the siblings 11 and 12 is
    // left open.
    const HWND parent = make(HWND_DESKTOP, 10);
    const HWND a = make(parent, 11);
    make(a, 111);
    make(parent, 12);
    ASSERT_TRUE(WinDestroyWindow(parent));
    ASSERT_EQ(g_destroyed.size(), 4u);
    EXPECT_EQ(g_destroyed.back(), 10u);
    // 111 before its parent 11
    auto at = [](ULONG v) {
        return std::find(g_destroyed.begin(), g_destroyed.end(), v) - g_destroyed.begin();
    };
    EXPECT_LT(at(111), at(11));
    EXPECT_FALSE(WinIsWindow(hab, a));
}

// --- relations, words, text ---

TEST_F(PmTest, QueryWindowFollowsTheZOrder) {
    register_class("PLAIN", nullptr, 0, 8);
    const HWND parent = WinCreateWindow(HWND_DESKTOP, "PLAIN", "p", 0, 0, 0, 50, 50, 0, HWND_TOP, 1,
                                        nullptr, nullptr);
    HWND kid[3];
    // Each child is created at HWND_TOP, so the last one ends up in front: kid[2], kid[1], kid[0]
    // from top to bottom. The parent is passed as owner too, which the QW_OWNER check relies on.
    for (ULONG i = 0; i < 3; ++i)
        kid[i] = WinCreateWindow(parent, "PLAIN", "", 0, 0, 0, 5, 5, parent, HWND_TOP, 10 + i,
                                 nullptr, nullptr);
    EXPECT_EQ(WinQueryWindow(parent, QW_TOP), kid[2]);
    EXPECT_EQ(WinQueryWindow(parent, QW_BOTTOM), kid[0]);
    EXPECT_EQ(WinQueryWindow(kid[2], QW_NEXT), kid[1]);
    EXPECT_EQ(WinQueryWindow(kid[1], QW_PREV), kid[2]);
    EXPECT_EQ(WinQueryWindow(kid[0], QW_NEXT), 0u);
    EXPECT_EQ(WinQueryWindow(kid[0], QW_PARENT), parent);
    EXPECT_EQ(WinQueryWindow(kid[0], QW_OWNER), parent);
    EXPECT_EQ(WinQueryWindow(parent, QW_PARENT), HWND_DESKTOP);
    EXPECT_EQ(WinWindowFromID(parent, 11), kid[1]);

    // Moving kid[0] to the top gives kid[0], kid[2], kid[1]. The next call names kid[1] as the
    // window to go behind, which gives kid[2], kid[1], kid[0].
    ASSERT_TRUE(WinSetWindowPos(kid[0], HWND_TOP, 0, 0, 0, 0, SWP_ZORDER));
    EXPECT_EQ(WinQueryWindow(parent, QW_TOP), kid[0]);
    ASSERT_TRUE(WinSetWindowPos(kid[0], kid[1], 0, 0, 0, 0, SWP_ZORDER));
    EXPECT_EQ(WinQueryWindow(kid[1], QW_NEXT), kid[0]);

    // The class has 8 extra bytes, so offset 4 is the last place a 4-byte value fits. Offset 5
    // would need bytes 5 to 8, one too many.
    EXPECT_TRUE(WinSetWindowULong(parent, 4, 0xDEADBEEF));
    EXPECT_EQ(WinQueryWindowULong(parent, 4), 0xDEADBEEFu);
    EXPECT_FALSE(WinSetWindowULong(parent, 5, 1)); // past the 8 bytes
    EXPECT_EQ(WinGetLastError(hab), err(PMERR_PARAMETER_OUT_OF_RANGE));

    char buf[4];
    ASSERT_TRUE(WinSetWindowText(parent, "hello"));
    // A 4-byte buffer has room for three characters and the terminator. "hello" is cut to "hel",
    // and the returned length leaves the terminator out.
    EXPECT_EQ(WinQueryWindowText(parent, sizeof buf, buf), 3);
    EXPECT_STREQ(buf, "hel");
}

// --- notifications ---

std::vector<std::pair<ULONG, std::pair<ULONG, ULONG>>> g_notes; // msg, (mp1, mp2)

// Notes the message with both parameters before passing it on, so default processing goes on as
// usual. focus_client_proc uses it as its next step.
MRESULT EXPENTRY noting_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_SIZE || msg == WM_MOVE || msg == WM_SETFOCUS)
        g_notes.push_back({msg, {LONGFROMMP(mp1), LONGFROMMP(mp2)}});
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(PmTest, SizeAndMoveNotificationsFollowPositionChanges) {
    register_class("NOTE", noting_proc, CS_MOVENOTIFY, 4);
    register_class("PLAIN", nullptr);
    const HWND parent = WinCreateWindow(HWND_DESKTOP, "PLAIN", "", WS_VISIBLE, 10, 10, 100, 100, 0,
                                        HWND_TOP, 1, nullptr, nullptr);
    const HWND child = WinCreateWindow(parent, "NOTE", "", WS_VISIBLE, 5, 5, 20, 20, 0, HWND_TOP, 2,
                                       nullptr, nullptr);
    // Drops whatever was noted while the windows were being created, so the counts below belong to
    // one call each.
    g_notes.clear();
    ASSERT_TRUE(WinSetWindowPos(child, 0, 0, 0, 30, 25, SWP_SIZE));
    ASSERT_EQ(g_notes.size(), 1u);
    EXPECT_EQ(g_notes[0].first, ULONG(WM_SIZE));
    // WM_SIZE carries the old size in mp1 and the new one in mp2. A pure size change must not
    // bring a WM_MOVE as well, hence the count of exactly one.
    EXPECT_EQ(g_notes[0].second.first, LONGFROMMP(MPFROM2SHORT(20, 20)));
    EXPECT_EQ(g_notes[0].second.second, LONGFROMMP(MPFROM2SHORT(30, 25)));

    g_notes.clear();
    // The child stays at (5, 5) in its parent, but on the screen it goes from (15, 15) to (55,
    // 65). CS_MOVENOTIFY on its class is what makes it hear about that.
    ASSERT_TRUE(
        WinSetWindowPos(parent, 0, 50, 60, 0, 0, SWP_MOVE)); // the child moves on the screen
    ASSERT_EQ(g_notes.size(), 1u);
    EXPECT_EQ(g_notes[0].first, ULONG(WM_MOVE));

    g_notes.clear();
    ASSERT_TRUE(WinSetWindowPos(child, 0, 50, 60, 0, 0, SWP_MOVE));
    ASSERT_EQ(g_notes.size(), 1u);
    EXPECT_EQ(g_notes[0].first, ULONG(WM_MOVE));
    g_notes.clear();
    ASSERT_TRUE(WinSetWindowPos(child, 0, 50, 60, 0, 0, SWP_MOVE)); // no change, no news
    EXPECT_TRUE(g_notes.empty());
}

// --- focus and activation ---

bool g_create_returned = false;
bool g_focus_during_create = false;

MRESULT EXPENTRY focus_client_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    // A nonzero low half of mp2 means the window gains the focus. The flag is set only while
    // g_create_returned is still false, that is, while create_frame is running.
    if (msg == WM_SETFOCUS && SHORT1FROMMP(mp2) && !g_create_returned) g_focus_during_create = true;
    return noting_proc(hwnd, msg, mp1, mp2);
}

TEST_F(PmTest, VisibleFrameIsActivatedAndItsClientFocusedBeforeCreationReturns) {
    register_class("FOCUS", focus_client_proc, 0, 4);
    // Both flags must be false before create_frame, and g_create_returned turns true right after
    // it. A focus message that came later could then not pass for an early one.
    g_create_returned = false;
    g_focus_during_create = false;
    HWND client = 0;
    const HWND frame = create_frame("FOCUS", &client);
    g_create_returned = true;
    EXPECT_TRUE(g_focus_during_create);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), client);
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), frame);
}

TEST_F(PmTest, ClickActivatesAFrameAndMovesTheFocus) {
    register_class("FOCUS", noting_proc, 0, 4);
    HWND c1 = 0, c2 = 0;
    const HWND f1 = create_frame("FOCUS", &c1);
    const HWND f2 = create_frame("FOCUS", &c2, kProgramFlags & ~FCF_SHELLPOSITION);
    // f2 now covers x 150 to 299 and y 20 to 119, f1 x 40 to 199 and y 60 to 179. They overlap
    // from x 150 on, so a click at (60, 100) reaches f1 alone.
    ASSERT_TRUE(WinSetWindowPos(f2, 0, 150, 20, 150, 100, SWP_MOVE | SWP_SIZE));
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), f2);
    g_notes.clear();
    down(60, 100); // f1's client, below f2 in the Z-order but not covered here
    up(60, 100);
    pump();
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), f1);
    EXPECT_EQ(WinQueryWindow(HWND_DESKTOP, QW_TOP), f1);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), c1);
    // Lost by c2 (mp1 = c1, FALSE), then gained by c1 (mp1 = c2, TRUE).
    std::vector<std::pair<ULONG, ULONG>> focus;
    // Other messages are noted as well, so the focus changes are picked out first. The low 16 bits
    // of mp2 are the gained or lost flag; the rest is masked off.
    for (auto& n : g_notes)
        if (n.first == WM_SETFOCUS) focus.push_back({n.second.first, n.second.second & 0xFFFF});
    ASSERT_EQ(focus.size(), 2u);
    EXPECT_EQ(focus[0], (std::pair<ULONG, ULONG>{c1, 0}));
    EXPECT_EQ(focus[1], (std::pair<ULONG, ULONG>{c2, 1}));
}

// --- pointer ---

std::vector<std::pair<ULONG, ULONG>> g_pointer; // msg, mp1 (x, y)

// Notes the mouse messages from WM_MOUSEMOVE to WM_BUTTON2DBLCLK as one range.
// WM_BUTTON1MOTIONSTART is tested for by itself.
MRESULT EXPENTRY pointer_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if ((msg >= WM_MOUSEMOVE && msg <= WM_BUTTON2DBLCLK) || msg == WM_BUTTON1MOTIONSTART)
        g_pointer.push_back({msg, LONGFROMMP(mp1)});
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(PmTest, PointerMessagesCarryWindowCoordinatesAndFollowTheCapture) {
    register_class("POINTER", pointer_proc);
    const HWND w = WinCreateWindow(HWND_DESKTOP, "POINTER", "", WS_VISIBLE, 100, 50, 40, 40, 0,
                                   HWND_TOP, 1, nullptr, nullptr);
    g_pointer.clear();
    // The window's origin is (100, 50), so screen point (110, 60) arrives as (10, 10). Button 2
    // goes first and brings no motion start.
    down(110, 60, 2);
    up(111, 61, 2);
    down(110, 60);
    motion(112, 61); // under four pixels: no motion start yet
    motion(114, 60); // four: the drag begins, once
    motion(120, 70);
    up(120, 70);
    pump();
    // The order is part of the test: the move that reaches four pixels is reported before the
    // motion start it sets off, at the same point, and the later move to (20, 20) does not start
    // the drag again.
    const std::vector<std::pair<ULONG, ULONG>> want{
        {WM_BUTTON2DOWN, LONGFROMMP(MPFROM2SHORT(10, 10))},
        {WM_BUTTON2UP, LONGFROMMP(MPFROM2SHORT(11, 11))},
        {WM_BUTTON1DOWN, LONGFROMMP(MPFROM2SHORT(10, 10))},
        {WM_MOUSEMOVE, LONGFROMMP(MPFROM2SHORT(12, 11))},
        {WM_MOUSEMOVE, LONGFROMMP(MPFROM2SHORT(14, 10))},
        {WM_BUTTON1MOTIONSTART, LONGFROMMP(MPFROM2SHORT(14, 10))},
        {WM_MOUSEMOVE, LONGFROMMP(MPFROM2SHORT(20, 20))},
        {WM_BUTTON1UP, LONGFROMMP(MPFROM2SHORT(20, 20))},
    };
    EXPECT_EQ(g_pointer, want);

    // With the capture, the pointer outside still talks to the window.
    ASSERT_TRUE(WinSetCapture(HWND_DESKTOP, w));
    EXPECT_EQ(WinQueryCapture(HWND_DESKTOP), w);
    g_pointer.clear();
    motion(5, 5);
    pump();
    ASSERT_EQ(g_pointer.size(), 1u);
    EXPECT_EQ(g_pointer[0].first, ULONG(WM_MOUSEMOVE));
    // (5, 5) less the origin (100, 50) is (-95, -45). The two values are packed as 16-bit halves,
    // so without the SHORT casts they would read as large positive numbers.
    EXPECT_EQ(SHORT(g_pointer[0].second & 0xFFFF), -95);
    EXPECT_EQ(SHORT(g_pointer[0].second >> 16), -45);
    // Releasing the capture must send the next outside move elsewhere, so nothing more is noted.
    ASSERT_TRUE(WinSetCapture(HWND_DESKTOP, NULLHANDLE));
    g_pointer.clear();
    motion(6, 6);
    pump();
    EXPECT_TRUE(g_pointer.empty());
}

// --- keys ---

std::vector<std::pair<ULONG, ULONG>> g_chars; // mp1, mp2 of WM_CHAR
PFNWP g_old_frame = nullptr;

// Sits in front of the frame's own procedure and notes each WM_CHAR that gets as far as the frame,
// then lets the old procedure handle it.
MRESULT EXPENTRY char_frame_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_CHAR) g_chars.push_back({LONGFROMMP(mp1), LONGFROMMP(mp2)});
    return g_old_frame(hwnd, msg, mp1, mp2);
}

TEST_F(PmTest, UnprocessedKeysGoUpToTheFrame) {
    register_class("PLAIN", nullptr);
    HWND client = 0;
    const HWND frame = create_frame("PLAIN", &client);
    g_old_frame = WinSubclassWindow(frame, char_frame_proc);
    g_chars.clear();
    // Pushed by hand because key() sends both a press and a release, while this wants a press
    // alone with a character and Shift. The frame must see 'A' for the 'a' given here.
    display::InputEvent e;
    e.kind = display::InputEvent::Kind::KeyDown;
    e.key = display::Key::Char;
    e.ch = U'a';
    e.mods = display::kShift;
    display::adapter().input().push(e);
    key(display::Key::Enter);
    pump();
    ASSERT_EQ(g_chars.size(), 3u); // 'A' down, Enter down, Enter up
    EXPECT_TRUE(g_chars[0].first & KC_CHAR);
    EXPECT_TRUE(g_chars[0].first & KC_SHIFT);
    EXPECT_EQ(g_chars[0].second & 0xFFFF, ULONG('A'));
    EXPECT_TRUE(g_chars[1].first & KC_VIRTUALKEY);
    // mp2 holds the character in its low half and the virtual key in its high half. mp1 holds the
    // KC_ flags at the bottom and the scan code in its top byte.
    EXPECT_EQ(g_chars[1].second >> 16, ULONG(VK_NEWLINE));
    EXPECT_EQ(g_chars[1].first >> 24, 0x1Cu); // scan code
    EXPECT_TRUE(g_chars[2].first & KC_KEYUP);
}

// --- closing and the frame's buttons ---

struct CloseCase {
    const char* name;
    std::function<void(HWND frame)> act;
};

class Closing : public PmTest, public ::testing::WithParamInterface<CloseCase> {};

// Each case asks for a close in its own way and must end the message loop. Closing does not
// destroy the frame: its handle is still valid after the loop.
TEST_P(Closing, EndsTheMessageLoop) {
    register_class("PLAIN", nullptr);
    HWND client = 0;
    const HWND frame = create_frame("PLAIN", &client);
    GetParam().act(frame);
    run_until_quit(); // hangs (and times out) when the close never arrives
    EXPECT_TRUE(WinIsWindow(hab, frame));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Closing,
    ::testing::Values(
        CloseCase{"alt_f4", [](HWND) { PmTest::key_for_test(display::Key::F4, display::kAlt); }},
        CloseCase{"host_close", [](HWND) { PmTest::close_for_test(); }},
        CloseCase{"wm_char_alt_f4_to_frame",
                  [](HWND f) {
                      // Sends the key message straight to the frame, so neither the input queue
                      // nor the focus plays a part. The 1 shifted by 16 is the repeat count.
                      WinSendMsg(f, WM_CHAR, MPFROMLONG(KC_VIRTUALKEY | KC_ALT | (1 << 16)),
                                 MPFROM2SHORT(0, VK_F4));
                  }},
        CloseCase{"system_menu_click",
                  [](HWND f) {
                      RECTL r = PmTest::rect_for_test(WinWindowFromID(f, FID_SYSMENU));
                      const LONG x = (r.xLeft + r.xRight) / 2, y = (r.yBottom + r.yTop) / 2;
                      PmTest::click_for_test(x, y);
                      // Y grows upwards, so 10 below the button's bottom edge is a subtraction.
                      // The first click has to open the menu before this one can hit an item.
                      PmTest::click_for_test(x + 10, r.yBottom - 10); // the "Close" item below
                  }},
        CloseCase{"system_menu_enter",
                  [](HWND f) {
                      RECTL r = PmTest::rect_for_test(WinWindowFromID(f, FID_SYSMENU));
                      PmTest::click_for_test((r.xLeft + r.xRight) / 2, (r.yBottom + r.yTop) / 2);
                      // No arrow key comes first, so Enter has to pick "Close" from the menu as it
                      // opens.
                      PmTest::key_for_test(display::Key::Enter, 0);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PmTest, HostCloseWithNothingOpenQuitsTheMainQueue) {
    // The test has opened no window here, so the request has no frame to go to and must end the
    // loop directly.
    close_request();
    run_until_quit();
    SUCCEED();
}

TEST_F(PmTest, MinimiseRestoreAndMaximiseThroughTheButtons) {
    register_class("PLAIN", nullptr);
    HWND client = 0;
    const HWND frame = create_frame("PLAIN", &client);
    // One control holds both buttons: 5 pixels in from the left edge is minimise, 5 in from the
    // right is maximise.
    const RECTL mm = desktop_rect(WinWindowFromID(frame, FID_MINMAX));
    const LONG y = (mm.yBottom + mm.yTop) / 2;
    SWP before{};
    WinQueryWindowPos(frame, &before);

    click(mm.xLeft + 5, y); // minimise
    pump();
    SWP s{};
    WinQueryWindowPos(frame, &s);
    EXPECT_TRUE(s.fl & SWP_HIDE);
    EXPECT_TRUE(s.fl & SWP_MINIMIZE);
    EXPECT_TRUE(WinQueryWindowULong(frame, QWL_STYLE) & WS_MINIMIZED);
    // Minimising hides the frame and puts a separate icon window, owned by the frame, on top at
    // the lower-left corner of the desktop. Restoring must destroy that icon again.
    const HWND icon = WinQueryWindow(HWND_DESKTOP, QW_TOP);
    ASSERT_NE(icon, frame);
    EXPECT_EQ(WinQueryWindow(icon, QW_OWNER), frame);
    EXPECT_EQ(desktop_rect(icon).xLeft, 0);
    EXPECT_EQ(desktop_rect(icon).yBottom, 0);

    click(10, 10); // the icon at the lower-left corner restores
    pump();
    WinQueryWindowPos(frame, &s);
    EXPECT_TRUE(s.fl & SWP_SHOW);
    EXPECT_EQ(s.x, before.x);
    EXPECT_EQ(s.cx, before.cx);
    EXPECT_FALSE(WinIsWindow(hab, icon));
    EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), frame);

    // The rectangle read at the start can be used again because the restored frame is back where
    // it was.
    click(mm.xRight - 5, y); // maximise
    pump();
    WinQueryWindowPos(frame, &s);
    EXPECT_EQ(s.cx, screen_w);
    EXPECT_EQ(s.cy, screen_h);
    // The buttons have moved with the maximised frame, so their place is read afresh. The
    // right-hand one now restores, and position and size must match what was saved in before.
    const RECTL mm2 = desktop_rect(WinWindowFromID(frame, FID_MINMAX));
    click(mm2.xRight - 5, (mm2.yBottom + mm2.yTop) / 2); // restore
    pump();
    WinQueryWindowPos(frame, &s);
    EXPECT_EQ(s.x, before.x);
    EXPECT_EQ(s.y, before.y);
    EXPECT_EQ(s.cx, before.cx);
    EXPECT_EQ(s.cy, before.cy);
}

} // namespace
} // namespace pmtest
