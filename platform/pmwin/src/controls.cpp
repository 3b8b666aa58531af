// The frame controls (title bar, system-menu button, min/max buttons), the
// icon that stands in for a minimised frame, and the plain popup window the
// system menu and message boxes draw themselves in. None of them is ever
// painted in the overlay's key colour.
#include "internal.h"
#include "sys_colours.h"

#include "pmgpi/gpi.h"

namespace pmwin {

namespace {

// Draws the small windows around a frame and turns clicks on them into frame actions. A paint
// handler first calls take_paint_region for its clip and rectangle, then info_of for a copy of the
// window and frame state, and draws from that copy. Clicks reach the frame in three ways: a sent
// WM_TRACKFRAME, a direct run_system_menu call or a posted WM_SYSCOMMAND. Popups have no look of
// their own: create_popup stores a PopupPainter in the window's extra slot, and popup_proc calls
// it.
constexpr display::Xrgb kFace = sys_colour(SysColour::Face);
constexpr display::Xrgb kShadow = sys_colour(SysColour::Shadow);
constexpr display::Xrgb kActiveTitle = sys_colour(SysColour::ActiveTitle);
constexpr display::Xrgb kActiveText = sys_colour(SysColour::ActiveTitleText);
constexpr display::Xrgb kInactiveTitle = sys_colour(SysColour::InactiveTitle);
constexpr display::Xrgb kInactiveText = sys_colour(SysColour::InactiveTitleText);

// A snapshot taken inside with_window so that drawing can go on after it returns. The shared
// pointers keep the icon pixels and the painter alive until the snapshot goes. A frame of 0 means
// no frame was found, and the click handlers then do nothing.
struct ControlInfo {
    HWND frame = 0;
    bool frame_active = false;
    bool maximised = false;
    ULONG fcf = 0;
    std::string text;
    std::shared_ptr<const Icon> icon;
    std::shared_ptr<void> extra;
};

// What a control needs to know about itself and its frame (or owner).
ControlInfo info_of(HWND hwnd, bool use_owner) {
    Manager& m = wm();
    return m.with_window(hwnd, [&](Window& w) {
        ControlInfo ci;
        ci.text = w.text;
        ci.extra = w.extra;
        // An icon window finds its frame through its owner, the other controls through their
        // parent. If that window is missing or has no FrameData, the frame fields keep their
        // defaults.
        auto f = m.find_locked(use_owner ? w.owner : w.parent);
        if (f && f->frame) {
            ci.frame = f->hwnd;
            ci.frame_active = m.active == f->hwnd;
            ci.maximised = f->style & WS_MAXIMIZED;
            ci.fcf = f->frame->fcf;
            ci.icon = f->frame->icon;
            if (use_owner && ci.text.empty()) ci.text = f->text;
        }
        return ci;
    });
}

// The fill has to come first, as it would cover the outline.
void bevel(const Region& clip, const Rect& r) {
    gpi::fill(clip, r, kFace);
    gpi::frame_rect(clip, r, kShadow);
}

// Posted, not sent, so the click handler returns before the frame starts to change size or state.
void post_syscommand(HWND frame, USHORT cmd) {
    post_to_queue(wm().queue_of(frame), frame, WM_SYSCOMMAND, MPFROMSHORT(cmd), MPFROMLONG(1));
}

} // namespace

MRESULT EXPENTRY titlebar_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PAINT: {
        Region clip;
        Rect dr;
        if (!take_paint_region(hwnd, &clip, &dr)) return nullptr;
        const ControlInfo ci = info_of(hwnd, false);
        gpi::fill(clip, dr, ci.frame_active ? kActiveTitle : kInactiveTitle);
        // Text is clipped two pixels in from the left and right ends, so a long title stops short
        // of the bar's edges.
        Region inner = clip;
        inner.intersect(Rect{dr.x + 2, dr.y, dr.cx - 4, dr.cy});
        const int32_t w = gpi::text_width(ci.text);
        // Centres the title but never starts it left of offset 2. In a bar 100 wide, a text of 60
        // starts at 20; a text of 120 would give -10 and starts at 2, so its beginning stays
        // visible and its tail is cut.
        const int32_t x = dr.x + std::max(2, (dr.cx - w) / 2);
        const int32_t y = dr.y + (dr.cy - gpi::font_height()) / 2;
        gpi::draw_text(inner, x, y, ci.text, ci.frame_active ? kActiveText : kInactiveText);
        return nullptr;
    }
    case WM_BUTTON1DOWN: {
        const ControlInfo ci = info_of(hwnd, false);
        // A maximised frame can't be dragged. The message is sent, so frame_proc runs the whole
        // move before this click returns.
        if (ci.frame && !ci.maximised) send(ci.frame, WM_TRACKFRAME, MPFROMSHORT(TF_MOVE), nullptr);
        return MRFROMLONG(TRUE);
    }
    default:
        return def_window_proc(hwnd, msg, mp1, mp2);
    }
}

MRESULT EXPENTRY sysmenu_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PAINT: {
        Region clip;
        Rect dr;
        if (!take_paint_region(hwnd, &clip, &dr)) return nullptr;
        const ControlInfo ci = info_of(hwnd, false);
        bevel(clip, dr);
        if (ci.icon) {
            // One pixel is left free on each side so the outline from bevel stays visible.
            gpi::draw_image_scaled(clip, {dr.x + 1, dr.y + 1, dr.cx - 2, dr.cy - 2}, ci.icon->w,
                                   ci.icon->h, ci.icon->argb.data());
        } else {
            // The classic system-menu mark: a short bar.
            gpi::fill(clip, {dr.x + dr.cx / 4, dr.y + dr.cy / 2 - 1, dr.cx / 2, 3}, kShadow);
        }
        return nullptr;
    }
    case WM_BUTTON1DOWN: {
        const ControlInfo ci = info_of(hwnd, false);
        if (ci.frame) run_system_menu(ci.frame);
        return MRFROMLONG(TRUE);
    }
    default:
        return def_window_proc(hwnd, msg, mp1, mp2);
    }
}

MRESULT EXPENTRY minmax_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PAINT: {
        Region clip;
        Rect dr;
        if (!take_paint_region(hwnd, &clip, &dr)) return nullptr;
        const ControlInfo ci = info_of(hwnd, false);
        // A button is left out only when the other one alone was asked for. With neither flag set
        // both are drawn, which matches the double width that minmax_width in frame.cpp reserves.
        const bool has_min = (ci.fcf & FCF_MINBUTTON) || !(ci.fcf & FCF_MAXBUTTON);
        const bool has_max = (ci.fcf & FCF_MAXBUTTON) || !(ci.fcf & FCF_MINBUTTON);
        // Each button is a square whose side is the control's height. x moves on only past a drawn
        // minimise button, so a lone maximise button starts at the left edge.
        const int32_t t = dr.cy;
        int32_t x = dr.x;
        gpi::fill(clip, dr, kFace);
        if (has_min) {
            const Rect b{x, dr.y, t, t};
            bevel(clip, b);
            gpi::fill(clip, {b.x + t / 3, b.y + t / 3, t / 3, 2}, kShadow);
            x += t;
        }
        if (has_max) {
            const Rect b{x, dr.y, t, t};
            bevel(clip, b);
            if (ci.maximised) { // restore: two small overlapping windows
                gpi::frame_rect(clip, {b.x + 5, b.y + 4, t / 2, t / 2}, kShadow);
                gpi::frame_rect(clip, {b.x + 8, b.y + 7, t / 2, t / 2}, kShadow);
            } else {
                gpi::frame_rect(clip, {b.x + 4, b.y + 4, t - 8, t - 8}, kShadow);
                // y grows upwards, so this thickens the top edge of the outline. With t = 20 the
                // outline covers rows 4 to 15 and this fills rows 14 and 15.
                gpi::fill(clip, {b.x + 4, b.y + t - 6, t - 8, 2}, kShadow);
            }
        }
        return nullptr;
    }
    case WM_BUTTON1DOWN: {
        const ControlInfo ci = info_of(hwnd, false);
        if (!ci.frame) return MRFROMLONG(TRUE);
        // Must stay the same test as in WM_PAINT, or clicks would land on a button other than the
        // one drawn there.
        const bool has_min = (ci.fcf & FCF_MINBUTTON) || !(ci.fcf & FCF_MAXBUTTON);
        const Rect dr = wm().with_window(hwnd, [](Window& w) { return w.rect; });
        // The height doubles as the button width. At height 20, x from 0 to 19 is minimise and the
        // rest maximise or restore; without a minimise button the whole control is the latter.
        const bool on_min = has_min && short1(mp1) < dr.cy;
        post_syscommand(ci.frame, on_min ? SC_MINIMIZE : (ci.maximised ? SC_RESTORE : SC_MAXIMIZE));
        return MRFROMLONG(TRUE);
    }
    default:
        return def_window_proc(hwnd, msg, mp1, mp2);
    }
}

MRESULT EXPENTRY icon_window_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PAINT: {
        Region clip;
        Rect dr;
        if (!take_paint_region(hwnd, &clip, &dr)) return nullptr;
        const ControlInfo ci = info_of(hwnd, true);
        bevel(clip, dr);
        // The icon is drawn unscaled and centred: 32 pixels in a 40-pixel window start at offset
        // 4. A larger icon gets a negative offset and is cut by the clip.
        if (ci.icon)
            gpi::draw_image(clip, dr.x + (dr.cx - ci.icon->w) / 2, dr.y + (dr.cy - ci.icon->h) / 2,
                            ci.icon->w, ci.icon->h, ci.icon->argb.data());
        else
            gpi::fill(clip, {dr.x + 8, dr.y + 8, dr.cx - 16, dr.cy - 16}, kActiveTitle);
        return nullptr;
    }
    case WM_BUTTON1DOWN: {
        const ControlInfo ci = info_of(hwnd, true);
        if (ci.frame) post_syscommand(ci.frame, SC_RESTORE);
        return MRFROMLONG(TRUE);
    }
    default:
        return def_window_proc(hwnd, msg, mp1, mp2);
    }
}

MRESULT EXPENTRY popup_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg != WM_PAINT) return def_window_proc(hwnd, msg, mp1, mp2);
    Region clip;
    Rect dr;
    if (!take_paint_region(hwnd, &clip, &dr)) return nullptr;
    const ControlInfo ci = info_of(hwnd, false);
    // The cast is unchecked because extra is a void pointer, so nothing but a PopupPainter may be
    // stored there for a "#popup" window. The copy in ci keeps the painter alive while it paints.
    if (auto painter = std::static_pointer_cast<PopupPainter>(ci.extra); painter && painter->paint)
        painter->paint(clip, dr);
    return nullptr;
}

// The painter is stored before the window is shown, since a WM_PAINT without one draws nothing.
// Clearing need_queue lets a thread without a message queue open a popup. Returns 0 if the window
// can't be created.
HWND create_popup(const Rect& desktop_rect, std::shared_ptr<PopupPainter> painter) {
    CreateParams p;
    p.cls = find_class("#popup");
    p.rect = desktop_rect;
    p.need_queue = false;
    const HWND h = create_window(p);
    if (!h) return 0;
    wm().with_window(h, [&](Window& w) { w.extra = std::move(painter); });
    set_window_pos(h, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ZORDER);
    return h;
}

} // namespace pmwin
