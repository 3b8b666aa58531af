// Invalid regions, WM_PAINT generation, WinBeginPaint/WinEndPaint and the
// desktop window's own painting.
#include "internal.h"

#include "pmgpi/gpi.h"

#include <algorithm>

namespace pmwin {

namespace {

// Presentation spaces handed out by begin_paint, and whether end_paint frees them.
struct PaintSession {
    HPS hps;
    bool owned; // created by begin_paint, freed by end_paint
};
// The caller holds the mutex. The list is allocated once and never freed, so it remains usable
// while static objects are being destroyed at exit.
std::vector<PaintSession>& sessions_locked() {
    static std::vector<PaintSession>* s = new std::vector<PaintSession>;
    return *s;
}

// Every window but the desktop keeps its invalid region relative to its own corner, so the region
// need not change when the window moves. For a window at (100, 50), a desktop area starting at
// (110, 60) is stored from (10, 10).
void add_invalid_locked(Manager& m, Window& w, const Region& desktop_area) {
    if (w.kind == Kind::Desktop) {
        w.invalid.add(desktop_area);
        return;
    }
    const Rect dr = m.desktop_rect_locked(w);
    Region local = desktop_area;
    local.translate(-dr.x, -dr.y);
    w.invalid.add(local);
}

// Marks the visible part of area in w and its descendants. The area stays in desktop coordinates
// all the way down, and a window that is not visible ends the walk for its whole branch.
void expose_subtree_locked(Manager& m, Window& w, const Rect& area) {
    if (!m.visible_locked(w)) return;
    Region vis = m.visible_region_locked(w, true);
    vis.intersect(area);
    if (!vis.empty()) add_invalid_locked(m, w, vis);
    for (HWND c : w.children)
        if (auto cw = m.find_locked(c)) expose_subtree_locked(m, *cw, area);
}

// Depth first, a parent before its children, in the order of the child list. A hidden window hides
// its branch from the search, but one of another thread is only passed over, as its children may
// belong to this thread.
HWND find_pending_locked(Manager& m, const Window& w, std::thread::id me) {
    for (HWND c : w.children) {
        auto cw = m.find_locked(c);
        if (!cw || !(cw->style & WS_VISIBLE)) continue;
        if (cw->thread == me && !cw->invalid.empty()) return c;
        if (HWND h = find_pending_locked(m, *cw, me)) return h;
    }
    return 0;
}

} // namespace

// The caller holds the mutex. r is relative to the window and null means all of it; the area is
// moved to desktop coordinates before it is clipped to what is visible.
void invalidate_locked(Window& w, const Rect* r, bool include_children) {
    Manager& m = wm();
    if (!m.visible_locked(w)) return;
    const Rect dr = m.desktop_rect_locked(w);
    Rect area = r ? Rect{r->x + dr.x, r->y + dr.y, r->cx, r->cy} : dr;
    Region vis = m.visible_region_locked(w, true);
    vis.intersect(area);
    if (!vis.empty()) add_invalid_locked(m, w, vis);
    if (include_children)
        for (HWND c : w.children)
            if (auto cw = m.find_locked(c)) expose_subtree_locked(m, *cw, area);
    m.bump_locked();
}

void invalidate(HWND hwnd, const Rect* r, bool include_children) {
    const bool found = wm().with_window(hwnd, [&](Window& w) {
        // For the desktop this reaches the windows lying in the area too, whatever
        // include_children says.
        if (w.kind == Kind::Desktop)
            expose_locked(r ? *r : w.rect);
        else
            invalidate_locked(w, r, include_children);
    });
    // Runs after with_window has finished, because paint_desktop takes the mutex itself.
    if (found) paint_desktop();
}

void expose_locked(const Rect& area) {
    Manager& m = wm();
    if (area.empty()) return;
    Region desk = m.visible_region_locked(*m.desktop, true);
    desk.intersect(area);
    if (!desk.empty()) m.desktop->invalid.add(desk);
    for (HWND c : m.desktop->children)
        if (auto cw = m.find_locked(c)) expose_subtree_locked(m, *cw, area);
    m.bump_locked();
}

// find_paint_pending looks only at the desktop's descendants, so the desktop gets no WM_PAINT and
// is filled here. The region is taken and cleared under the lock, and the drawing follows without
// it.
void paint_desktop() {
    Manager& m = wm();
    Region clip;
    display::Xrgb colour;
    {
        std::lock_guard lock(m.mutex);
        if (m.desktop->invalid.empty()) return;
        clip = m.visible_region_locked(*m.desktop, true);
        clip.intersect(m.desktop->invalid);
        m.desktop->invalid.clear();
        colour = m.desktop_colour;
    }
    for (const Rect& r : clip.rects())
        gpi::fill(clip, r, colour);
}

HWND find_paint_pending() {
    Manager& m = wm();
    std::lock_guard lock(m.mutex);
    return find_pending_locked(m, *m.desktop, std::this_thread::get_id());
}

// Limits drawing to the part of the window that is both visible and invalid. The window no longer
// counts as needing paint from here on, not from end_paint, so a procedure that invalidates while
// painting gets another WM_PAINT.
HPS begin_paint(HWND hwnd, HPS given, PRECTL update) {
    Manager& m = wm();
    std::lock_guard lock(m.mutex);
    auto w = m.live_window_locked(hwnd, Accept::NotObject);
    if (!w) return NULLHANDLE;
    const Rect dr = m.desktop_rect_locked(*w);
    Region clip = m.visible_region_locked(*w, true);
    Region inv = w->invalid;
    inv.translate(dr.x, dr.y);
    clip.intersect(inv);
    // The update region is handed to this paint; later invalidations stay.
    w->invalid.clear();
    if (update) {
        // The bounds become edges relative to the window: bounds at (110, 60) sized 20 by 10, in a
        // window at (100, 50), give 10, 10, 30, 20.
        const Rect b = inv.bounds();
        *update = {b.x - dr.x, b.y - dr.y, b.x - dr.x + b.cx, b.y - dr.y + b.cy};
    }
    if (given) {
        if (!gpi::set_ps_clip(given, dr.x, dr.y, std::move(clip))) {
            set_error(0x207F); // PMERR_INVALID_HPS
            return NULLHANDLE;
        }
        // A space supplied by the caller is only given a new clip and origin, and end_paint leaves
        // it alive.
        sessions_locked().push_back({given, false});
        return given;
    }
    const HPS hps = gpi::create_ps(dr.x, dr.y, std::move(clip));
    if (!hps) {
        set_error(PMERR_PARAMETER_OUT_OF_RANGE);
        return NULLHANDLE;
    }
    sessions_locked().push_back({hps, true});
    return hps;
}

// Each handle must match an open session from begin_paint; ending it again without another begin
// fails. The session is removed under the lock, and an owned space is destroyed after the lock is
// released.
bool end_paint(HPS hps) {
    Manager& m = wm();
    bool owned = false;
    {
        std::lock_guard lock(m.mutex);
        auto& s = sessions_locked();
        auto it =
            std::find_if(s.begin(), s.end(), [&](const PaintSession& p) { return p.hps == hps; });
        if (it == s.end()) {
            set_error(0x207F); // PMERR_INVALID_HPS
            return false;
        }
        owned = it->owned;
        s.erase(it);
    }
    if (owned) gpi::destroy_ps(hps);
    return true;
}

// Clears the invalid region as begin_paint does, but hands back the clip in desktop coordinates
// instead of a presentation space, so no end_paint follows.
bool take_paint_region(HWND hwnd, Region* clip, Rect* desktop_rect) {
    Manager& m = wm();
    return m.with_window(hwnd, [&](Window& w) {
        *desktop_rect = m.desktop_rect_locked(w);
        *clip = m.visible_region_locked(w, true);
        Region inv = w.invalid;
        inv.translate(desktop_rect->x, desktop_rect->y);
        clip->intersect(inv);
        w.invalid.clear();
    });
}

// Drops the window's own invalid region without drawing; its children keep theirs.
void validate(HWND hwnd) {
    wm().with_window(hwnd, [](Window& w) { w.invalid.clear(); });
}

void paint_all_pending() {
    paint_desktop();
    // Bounded: a procedure that never validates must not hang a modal loop.
    for (int i = 0; i < 256; ++i) {
        const HWND h = find_paint_pending();
        if (!h) return;
        // One window is handled per round and the search starts afresh, since a procedure may
        // invalidate or destroy others. Whatever is left after 256 rounds stays pending for a
        // later call.
        send(h, WM_PAINT);
    }
}

} // namespace pmwin
