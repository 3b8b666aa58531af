/*
 * Gives each test a PM thread with an anchor block and a message queue, and removes its windows
 * afterwards. The input helpers only push events into the display adapter's queue; nothing reaches
 * a window until the test runs a message loop through pump() or run_until_quit(), or a call that
 * runs its own. pixel() and desktop_rect() then read back the result. The resource table supplies
 * the icons that create_frame() names by number.
 */
#include "fixture.h"

#include "icon_builder.h"

#include "doscalls/failpoints.h"
#include "doscalls/process.h"
#include "pmres.h"

#include <cstdlib>

namespace {

// Defaults for running the binary by hand; CTest sets the same.
const bool g_env = [] {
    // The last argument 0 keeps a value that is already in the environment.
    setenv("PM_DISPLAY", "headless", 0);
    setenv("PM_SCREEN", "320x240", 0);
    return true;
}();

const std::vector<uint8_t> g_icon = pmtest::sample_icon();
// Must follow g_icon, since globals in one file are initialised in order. Forty bytes end inside
// the second header, which starts at 32.
const std::vector<uint8_t> g_bad_icon(g_icon.begin(), g_icon.begin() + 40);

} // namespace

// Resource 1 is a good icon, resource 2 a truncated one.
extern "C" {
// A const array has internal linkage by default; this declaration makes the table visible outside
// the file.
extern __attribute__((visibility("default"))) const PMRESOURCE PmResourceTable[];
const PMRESOURCE PmResourceTable[] = {
    {RT_POINTER, 1, g_icon.data(), ULONG(g_icon.size())},
    {RT_POINTER, 2, g_bad_icon.data(), ULONG(g_bad_icon.size())},
    {0, 0, nullptr, 0},
};
}

namespace pmtest {

void PmTest::SetUp() {
    (void)g_env;
    process::set_type(PT_PM);
    failpoints::set({});
    hab = WinInitialize(0);
    ASSERT_NE(hab, 0u);
    hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_NE(hmq, 0u);
    screen_w = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
    screen_h = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    // Drops input left by an earlier test, which would otherwise reach this one's windows.
    while (display::adapter().input().pop()) {
    }
}

void PmTest::TearDown() {
    failpoints::set({});
    // Each pass destroys the current top window, so the next one becomes the top until none is
    // left.
    while (HWND top = WinQueryWindow(HWND_DESKTOP, QW_TOP))
        WinDestroyWindow(top);
    // TearDown also runs after a failed ASSERT in SetUp, so either handle may still be 0.
    if (hmq) WinDestroyMsgQueue(hmq);
    if (hab) WinTerminate(hab);
    WinGetLastError(0);
}

void PmTest::register_class(const char* name, PFNWP proc, ULONG style, ULONG words) {
    ASSERT_TRUE(WinRegisterClass(hab, name, proc ? proc : WinDefWindowProc, style, words));
}

HWND PmTest::create_frame(const char* client_class, HWND* client, ULONG fcf, ULONG resource) {
    ULONG flags = fcf;
    return WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &flags, client_class, "Test frame", 0, 0,
                              resource, client);
}

// Never waits for messages. WM_QUIT is removed when seen, and whatever is queued behind it stays
// there.
bool PmTest::pump() {
    QMSG q;
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) {
        if (q.msg == WM_QUIT) return true;
        WinDispatchMsg(hab, &q);
    }
    return false;
}

void PmTest::run_until_quit() {
    QMSG q;
    // WinGetMsg waits while the queue is empty, so a test whose windows never post WM_QUIT hangs
    // here.
    while (WinGetMsg(hab, &q, 0, 0, 0))
        WinDispatchMsg(hab, &q);
}

namespace {
void push(display::InputEvent::Kind kind, int32_t x, int32_t y, uint8_t button) {
    display::InputEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.button = button;
    display::adapter().input().push(e);
}
} // namespace

void PmTest::motion(int32_t x, int32_t y) {
    push(display::InputEvent::Kind::Motion, x, y, 0);
}
void PmTest::down(int32_t x, int32_t y, uint8_t b) {
    push(display::InputEvent::Kind::ButtonDown, x, y, b);
}
void PmTest::up(int32_t x, int32_t y, uint8_t b) {
    push(display::InputEvent::Kind::ButtonUp, x, y, b);
}
void PmTest::close_request() {
    push(display::InputEvent::Kind::Close, 0, 0, 0);
}

void PmTest::key(display::Key k, uint8_t mods) {
    display::InputEvent e;
    e.kind = display::InputEvent::Kind::KeyDown;
    e.key = k;
    e.mods = mods;
    display::adapter().input().push(e);
    e.kind = display::InputEvent::Kind::KeyUp;
    display::adapter().input().push(e);
}

display::Xrgb PmTest::pixel(int32_t x, int32_t y) {
    auto a = display::adapter().desktop().access();
    return a.row_at_y(y)[x] & 0xFFFFFF;
}

RECTL PmTest::desktop_rect(HWND hwnd) {
    SWP swp{};
    WinQueryWindowPos(hwnd, &swp);
    // The SWP position is relative to the parent, so the window's own origin is mapped to the
    // desktop instead, which works at any nesting depth.
    POINTL p{0, 0};
    WinMapWindowPoints(hwnd, HWND_DESKTOP, &p, 1);
    return {p.x, p.y, p.x + swp.cx, p.y + swp.cy};
}

MRESULT EXPENTRY colour_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_PAINT) {
        HPS hps = WinBeginPaint(hwnd, NULLHANDLE, nullptr);
        // RGB mode makes GpiSetColor take the window word as a 0xRRGGBB value, not a colour index.
        GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
        GpiSetColor(hps, LONG(WinQueryWindowULong(hwnd, 0)));
        RECTL r;
        WinQueryWindowRect(hwnd, &r);
        POINTL p{0, 0};
        GpiMove(hps, &p);
        // GpiBox includes its far corner, while xRight and yTop lie just outside the window.
        p = {r.xRight - 1, r.yTop - 1};
        GpiBox(hps, DRO_FILL, &p, 0, 0);
        WinEndPaint(hps);
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

} // namespace pmtest
