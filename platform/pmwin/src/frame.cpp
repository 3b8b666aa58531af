// The standard frame: its procedure (layout through WM_FORMATFRAME, tracking
// limits, sizing borders, system commands) and WinCreateStdWindow.
#include "internal.h"
#include "sys_colours.h"

#include "display/adapter.h"
#include "doscalls/failpoints.h"
#include "pmgpi/gpi.h"

#include <algorithm>
#include <array>

namespace pmwin {

namespace {

// Lays out, draws and runs a standard frame, and builds one with its controls and client. Layout
// is a dialogue by message: format_frame asks the frame for its SWP list, fill_format supplies it
// from the current size and borders, and format_frame applies it. A size change arrives as
// WM_WINDOWPOSCHANGED and starts that layout again. create_std_window builds the parts hidden,
// lays them out and shows the frame last. Coordinates start at the bottom left, so the title row
// lies at high y values.
constexpr display::Xrgb kBorderColour = sys_colour(SysColour::Face);
constexpr display::Xrgb kOutlineColour = sys_colour(SysColour::Shadow);
constexpr LONG kMaxTrack = 32767;

// A handle of 0 means the frame lacks that control. The double negation turns handles into 0 or 1,
// so a frame with just a title bar and a client counts 2.
struct Controls {
    HWND sysmenu = 0, titlebar = 0, minmax = 0, client = 0;
    int count() const { return !!sysmenu + !!titlebar + !!minmax + !!client; }
};

// Controls are recognised by child id alone, so a child given FID_CLIENT is laid out as the client
// whatever its class.
Controls controls_locked(Manager& m, const Window& f) {
    Controls c;
    if (auto w = m.child_by_id_locked(f, FID_SYSMENU)) c.sysmenu = w->hwnd;
    if (auto w = m.child_by_id_locked(f, FID_TITLEBAR)) c.titlebar = w->hwnd;
    if (auto w = m.child_by_id_locked(f, FID_MINMAX)) c.minmax = w->hwnd;
    if (auto w = m.child_by_id_locked(f, FID_CLIENT)) c.client = w->hwnd;
    return c;
}

FrameMetrics metrics_locked(Manager& m, const Window& f) {
    FrameMetrics fm;
    if (f.frame) {
        fm.border_x = f.frame->border_x;
        fm.border_y = f.frame->border_y;
    }
    const Controls c = controls_locked(m, f);
    // One control is enough to reserve the full title row; with none, the client reaches up to the
    // top border.
    fm.title = (c.sysmenu || c.titlebar || c.minmax) ? kTitleHeight : 0;
    return fm;
}

int32_t minmax_width(const Window& f, int32_t t) {
    const ULONG fcf = f.frame ? f.frame->fcf : 0;
    const bool min = fcf & FCF_MINBUTTON, max = fcf & FCF_MAXBUTTON;
    // One flag gives a single square; both or neither give two. For t = 20 that is 20 or 40, in
    // step with what minmax_proc draws and hit-tests.
    return (min != max) ? t : 2 * t;
}

// The frame's own WM_FORMATFRAME: one SWP per control, client last.
LONG fill_format(HWND hwnd, SWP* out, RECTL* client_rect) {
    Manager& m = wm();
    return m.with_window(hwnd, [&](Window& f) {
        const Controls c = controls_locked(m, f);
        const FrameMetrics fm = metrics_locked(m, f);
        const int32_t W = f.rect.cx, H = f.rect.cy;
        const int32_t b = fm.border_x, by = fm.border_y, t = fm.title;
        // For a frame 200 high with a border of 4 and a title of 20, the row starts at 176.
        const int32_t row_y = H - by - t;
        const int32_t mmw = c.minmax ? minmax_width(f, t) : 0;
        const int32_t smw = c.sysmenu ? t : 0;
        LONG n = 0;
        auto put = [&](HWND h, int32_t x, int32_t y, int32_t cx, int32_t cy) {
            // Missing controls leave no gap in the array, so n is both the next slot and the final
            // count. Without an output array nothing is written and the count stays 0.
            if (!h || !out) return;
            SWP& s = out[n++];
            s = SWP{};
            s.fl = SWP_SIZE | SWP_MOVE | SWP_SHOW;
            s.x = x;
            s.y = y;
            s.cx = std::max(0, cx);
            s.cy = std::max(0, cy);
            s.hwnd = h;
            // SWP_ZORDER is not among the flags, so this entry asks for no change in stacking.
            s.hwndInsertBehind = HWND_TOP;
        };
        put(c.sysmenu, b, row_y, t, t);
        // The title bar takes what the others leave: 300 wide with borders of 4, a menu of 20 and
        // buttons of 40 gives 232.
        put(c.titlebar, b + smw, row_y, W - 2 * b - smw - mmw, t);
        put(c.minmax, W - b - mmw, row_y, mmw, t);
        put(c.client, b, by, W - 2 * b, H - 2 * by - t);
        // These are edges, not sizes, and are filled in even when there is no client. The max
        // calls keep a frame smaller than its borders from giving a reversed rectangle.
        if (client_rect) *client_rect = {b, by, std::max(b, W - b), std::max(by, H - by - t)};
        return n;
    });
}

// Describes the limits for moving or sizing the frame. With borders of 4 and a title of 20 the
// minimum size is 9 by 29. rclTrack holds edges, so width and height are added to the origin.
void fill_track_info(HWND hwnd, ULONG flags, TRACKINFO* ti) {
    if (!ti) return;
    Manager& m = wm();
    m.with_window(hwnd, [&](Window& f) {
        const FrameMetrics fm = metrics_locked(m, f);
        ti->cxBorder = fm.border_x;
        ti->cyBorder = fm.border_y;
        ti->cxGrid = ti->cyGrid = 1;
        ti->cxKeyboard = ti->cyKeyboard = 8;
        ti->rclTrack = {f.rect.x, f.rect.y, f.rect.x + f.rect.cx, f.rect.y + f.rect.cy};
        ti->rclBoundary = {0, 0, m.desktop->rect.cx, m.desktop->rect.cy};
        // The client keeps at least one pixel each way.
        ti->ptlMinTrackSize = {2 * fm.border_x + 1, 2 * fm.border_y + fm.title + 1};
        ti->ptlMaxTrackSize = {kMaxTrack, kMaxTrack};
        ti->fs = flags;
    });
}

// Which edges a point on the sizing border grabs (TF_* bits), or 0.
ULONG border_hit(HWND hwnd, int32_t x, int32_t y) {
    Manager& m = wm();
    return m.with_window(hwnd, [&](Window& f) -> ULONG {
        if (!f.frame || !(f.frame->fcf & FCF_SIZEBORDER)) return 0;
        const FrameMetrics fm = metrics_locked(m, f);
        const int32_t W = f.rect.cx, H = f.rect.cy, b = fm.border_x, by = fm.border_y;
        // Corners reach further along the border than its thickness, which makes them easier to
        // grab. With a reach of 20 and a border of 4, the point (1, 10) is on the left border and
        // within 20 of the bottom, so it gives TF_LEFT and TF_BOTTOM.
        const int32_t corner = std::max({b, by, kTitleHeight});
        ULONG fl = 0;
        if (x < b) fl |= TF_LEFT;
        if (x >= W - b) fl |= TF_RIGHT;
        if (y < by) fl |= TF_BOTTOM;
        if (y >= H - by) fl |= TF_TOP;
        if (fl & (TF_LEFT | TF_RIGHT)) {
            if (y < corner) fl |= TF_BOTTOM;
            if (y >= H - corner) fl |= TF_TOP;
        }
        if (fl & (TF_TOP | TF_BOTTOM)) {
            if (x < corner) fl |= TF_LEFT;
            if (x >= W - corner) fl |= TF_RIGHT;
        }
        return fl;
    });
}

void paint_frame(HWND hwnd) {
    Region clip;
    Rect dr;
    if (!take_paint_region(hwnd, &clip, &dr)) return;
    gpi::fill(clip, dr, kBorderColour);
    gpi::frame_rect(clip, dr, kOutlineColour);
}

HWND client_of(HWND frame) {
    return wm().with_window(frame, [](Window& f) -> HWND {
        auto c = wm().child_by_id_locked(f, FID_CLIENT);
        return c ? c->hwnd : 0;
    });
}

} // namespace

FrameMetrics frame_metrics(HWND frame) {
    return wm().with_window(frame, [](Window& f) { return metrics_locked(wm(), f); });
}

// Asks by message instead of calling fill_format directly, so a procedure put in front of
// frame_proc can add or change entries.
void format_frame(HWND frame) {
    LONG capacity = LONG(LONGFROMMR(send(frame, WM_QUERYFRAMECTLCOUNT)));
    // Never below 4, because fill_format can write four entries and isn't told the array's size.
    // The upper bound limits the allocation if a handler answers with a huge number.
    capacity = std::clamp<LONG>(capacity, 4, 64);
    std::vector<SWP> swps(size_t(capacity) + 1);
    RECTL client{};
    const LONG n =
        LONG(LONGFROMMR(send(frame, WM_FORMATFRAME, MPFROMP(swps.data()), MPFROMP(&client))));
    // Keeps the loop inside the array whatever the handler returns: with a capacity of 4, an
    // answer of 100 becomes 4 and -1 becomes 0.
    const LONG count = std::clamp<LONG>(n, 0, capacity);
    for (LONG i = 0; i < count; ++i) {
        const SWP& s = swps[size_t(i)];
        // Entries naming a window that isn't a direct child of this frame are skipped.
        const bool ours = wm().with_window(s.hwnd, [&](Window& w) { return w.parent == frame; });
        if (!ours) continue;
        // Other flags, such as SWP_ACTIVATE or SWP_MINIMIZE, are masked out so that a layout can't
        // change activation or frame state.
        set_window_pos(s.hwnd, s.hwndInsertBehind, s.x, s.y, s.cx, s.cy,
                       s.fl & (SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_HIDE | SWP_ZORDER));
    }
}

MRESULT EXPENTRY frame_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CREATE:
        return nullptr;
    case WM_QUERYFRAMECTLCOUNT:
        return MRFROMLONG(
            wm().with_window(hwnd, [](Window& f) { return controls_locked(wm(), f).count(); }));
    case WM_FORMATFRAME:
        return MRFROMLONG(fill_format(hwnd, static_cast<SWP*>(PVOIDFROMMP(mp1)),
                                      static_cast<RECTL*>(PVOIDFROMMP(mp2))));
    case WM_SETBORDERSIZE: {
        const bool set = wm().with_window(hwnd, [&](Window& f) {
            if (!f.frame) return false;
            // Negative sizes become 0. The new border changes where the controls go, so the frame
            // is laid out again before it is invalidated.
            f.frame->border_x = std::max(0, short1(mp1));
            f.frame->border_y = std::max(0, short1(mp2));
            return true;
        });
        if (!set) return MRFROMLONG(FALSE);
        format_frame(hwnd);
        invalidate(hwnd, nullptr, false);
        return MRFROMLONG(TRUE);
    }
    case WM_QUERYBORDERSIZE: {
        auto* pt = static_cast<POINTL*>(PVOIDFROMMP(mp1));
        if (!pt) return MRFROMLONG(FALSE);
        const FrameMetrics fm = frame_metrics(hwnd);
        *pt = {fm.border_x, fm.border_y};
        return MRFROMLONG(TRUE);
    }
    case WM_WINDOWPOSCHANGED: {
        const auto* swp = static_cast<const SWP*>(PVOIDFROMMP(mp1));
        // A plain move needs no layout because the controls are placed relative to the frame.
        // Layout runs before the default procedure sends WM_SIZE, so a handler of that message
        // finds the controls in place.
        if (swp && (swp[0].cx != swp[1].cx || swp[0].cy != swp[1].cy)) format_frame(hwnd);
        return def_window_proc(hwnd, msg, mp1, mp2);
    }
    case WM_QUERYTRACKINFO:
        fill_track_info(hwnd, LONGFROMMP(mp1), static_cast<TRACKINFO*>(PVOIDFROMMP(mp2)));
        return MRFROMLONG(TRUE);
    case WM_TRACKFRAME:
        return MRFROMLONG(track_frame(hwnd, SHORT1FROMMP(mp1)));
    case WM_PAINT:
        paint_frame(hwnd);
        return nullptr;
    case WM_ERASEBACKGROUND:
        return MRFROMLONG(FALSE);
    case WM_BUTTON1DOWN: {
        // Zero means the click missed the sizing border, or the frame has none; it is then
        // consumed without effect.
        if (ULONG edges = border_hit(hwnd, short1(mp1), short2(mp1)))
            send(hwnd, WM_TRACKFRAME, MPFROMSHORT(edges), nullptr);
        return MRFROMLONG(TRUE);
    }
    case WM_CHAR: {
        const ULONG flags = SHORT1FROMMP(mp1);
        const ULONG vk = SHORT2FROMMP(mp2);
        // Acts on the press of Alt+F4 and ignores the release, so one stroke closes once. Keys the
        // client leaves unprocessed arrive here through def_window_proc.
        if ((flags & KC_ALT) && (flags & KC_VIRTUALKEY) && !(flags & KC_KEYUP) && vk == VK_F4) {
            send(hwnd, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROMLONG(1));
            return MRFROMLONG(TRUE);
        }
        return MRFROMLONG(FALSE);
    }
    case WM_SYSCOMMAND:
        switch (SHORT1FROMMP(mp1)) {
        case SC_CLOSE:
            send(hwnd, WM_CLOSE);
            break;
        case SC_MINIMIZE:
            // The zeros are fillers, as neither SWP_MOVE nor SWP_SIZE is set. Unlike maximise and
            // restore, minimising doesn't ask for activation.
            set_window_pos(hwnd, 0, 0, 0, 0, 0, SWP_MINIMIZE);
            break;
        case SC_MAXIMIZE:
            set_window_pos(hwnd, 0, 0, 0, 0, 0, SWP_MAXIMIZE | SWP_ACTIVATE);
            break;
        case SC_RESTORE:
            set_window_pos(hwnd, 0, 0, 0, 0, 0, SWP_RESTORE | SWP_ACTIVATE);
            break;
        case SC_MOVE:
            send(hwnd, WM_TRACKFRAME, MPFROMSHORT(TF_MOVE), nullptr);
            break;
        default:
            break;
        }
        return nullptr;
    case WM_CLOSE:
        // The client decides whether to close. If it passes the message on, def_window_proc posts
        // WM_QUIT; nothing here destroys the frame.
        if (HWND client = client_of(hwnd)) {
            send(client, WM_CLOSE);
            return nullptr;
        }
        return def_window_proc(hwnd, msg, mp1, mp2);
    case WM_MINMAXFRAME:
        return MRFROMLONG(FALSE);
    default:
        return def_window_proc(hwnd, msg, mp1, mp2);
    }
}

// Returns the frame and gives the client through client_out, which is set to 0 first so that a
// failure leaves no stale handle there.
HWND create_std_window(const StdWindowParams& p, HWND* client_out) {
    Manager& m = wm();
    if (client_out) *client_out = 0;
    std::shared_ptr<WindowClass> client_class;
    // Resolved before any window exists, so an unknown class leaves nothing to undo. A null or
    // empty name means a frame without a client.
    if (p.client_class && *p.client_class) {
        client_class = find_class(p.client_class);
        if (!client_class) {
            set_error(PMERR_CLASS_NOT_REGISTERED);
            return 0;
        }
    }
    CreateParams fp;
    fp.parent = p.parent;
    fp.cls = m.frame_class;
    fp.text = p.title;
    // Kept hidden while the parts are added; the requested visibility is applied at the end.
    fp.style = p.style & ~WS_VISIBLE;
    const HWND frame = create_window(fp);
    if (!frame) return 0;
    const bool framed = m.with_window(frame, [&](Window& f) {
        if (!f.frame) return false;
        f.frame->fcf = p.fcf;
        int32_t b = 0;
        // The first match wins, so a frame with both FCF_SIZEBORDER and FCF_BORDER gets the sizing
        // border.
        if (p.fcf & FCF_SIZEBORDER)
            b = kDefaultBorder;
        else if (p.fcf & FCF_DLGBORDER)
            b = 3;
        else if (p.fcf & FCF_BORDER)
            b = 1;
        f.frame->border_x = f.frame->border_y = b;
        return true;
    });
    if (!framed) return 0;
    if (p.fcf & FCF_SIZEBORDER) {
        // The system values replace the default just set and may differ between the two
        // directions. They are read before with_window is entered.
        const LONG bx = query_sys_value(SV_CXSIZEBORDER), by = query_sys_value(SV_CYSIZEBORDER);
        m.with_window(frame, [&](Window& f) {
            f.frame->border_x = bx;
            f.frame->border_y = by;
        });
    }
    std::shared_ptr<const Icon> icon;
    if (p.fcf & FCF_ICON) {
        icon = load_icon_resource(p.hmod, p.resource_id);
        m.with_window(frame, [&](Window& f) { f.frame->icon = icon; });
    }
    // Appending each control at the bottom makes the stacking follow the order of creation, with
    // the client behind the rest.
    auto make_control = [&](const char* cls, ULONG id) {
        CreateParams cp;
        cp.parent = frame;
        cp.owner = frame;
        cp.cls = find_class(cls);
        cp.style = WS_VISIBLE;
        cp.id = id;
        cp.behind = HWND_BOTTOM;
        // titlebar_proc draws its own window text, so the title has to be given to the control as
        // well as to the frame.
        if (id == FID_TITLEBAR) cp.text = p.title;
        return create_window(cp);
    };
    bool ok = true;
    // Once one control fails, the short circuit skips the remaining ones and the client.
    if (p.fcf & FCF_SYSMENU) ok = ok && make_control("#sysmenu", FID_SYSMENU);
    if (p.fcf & FCF_TITLEBAR) ok = ok && make_control("#9", FID_TITLEBAR);
    if (p.fcf & (FCF_MINBUTTON | FCF_MAXBUTTON)) ok = ok && make_control("#minmax", FID_MINMAX);
    HWND client = 0;
    // Created after the controls, so its WM_CREATE handler can already find them in the frame.
    if (ok && client_class) {
        CreateParams cp;
        cp.parent = frame;
        cp.owner = frame;
        cp.cls = client_class;
        cp.style = p.client_style | WS_VISIBLE;
        cp.id = FID_CLIENT;
        cp.behind = HWND_BOTTOM;
        client = create_window(cp);
        ok = client != 0;
    }
    if (!ok) {
        // Destroying the frame also takes down the controls made so far.
        destroy_window(frame);
        return 0;
    }
    // On a 1024 by 768 desktop this gives position (128, 192) and size 512 by 384. The other
    // branch changes no size, so it has to ask for the layout itself.
    if (p.fcf & FCF_SHELLPOSITION) {
        const display::Size s{m.desktop->rect.cx, m.desktop->rect.cy};
        set_window_pos(frame, 0, s.w / 8, s.h / 4, s.w / 2, s.h / 2, SWP_MOVE | SWP_SIZE);
    } else {
        format_frame(frame);
    }
    if (p.fcf & FCF_TASKLIST) {
        display::adapter().set_host_title(p.title);
        // The host gets a copy of the pixels, made only if the icon resource was loaded.
        if (icon) {
            display::HostIcon hi;
            hi.w = icon->w;
            hi.h = icon->h;
            hi.argb = icon->argb;
            display::adapter().set_host_icon(hi);
        }
    }
    // A visible frame is shown, activated and its client gets the focus.
    if (p.style & WS_VISIBLE)
        set_window_pos(frame, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ZORDER | SWP_ACTIVATE);
    {
        // Showing and activating run program handlers, which may have destroyed either window. A
        // lost frame makes the call fail; a lost client is just reported as 0.
        std::lock_guard lock(m.mutex);
        if (!m.live_window_locked(frame)) return 0;
        if (client && !m.find_locked(client)) client = 0;
    }
    if (client_out) *client_out = client;
    return frame;
}

} // namespace pmwin
