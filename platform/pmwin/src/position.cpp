// Window positions: WinSetWindowPos and its notifications, queries and
// coordinate mapping.
#include "internal.h"

#include "display/adapter.h"
#include "pmgpi/gpi.h"

#include <algorithm>

namespace pmwin {

namespace {

HWND behind_of_locked(Manager& m, const Window& w) {
    auto parent = m.find_locked(w.parent);
    if (!parent) return HWND_TOP;
    auto& kids = parent->children;
    auto it = std::find(kids.begin(), kids.end(), w.hwnd);
    if (it == kids.end() || it == kids.begin()) return HWND_TOP;
    return *(it - 1);
}

// Moves w in its parent's Z-order; true when the order changed.
bool reorder_locked(Manager& m, Window& w, HWND behind) {
    auto parent = m.find_locked(w.parent);
    if (!parent) return false;
    auto& kids = parent->children;
    const std::vector<HWND> before = kids;
    kids.erase(std::remove(kids.begin(), kids.end(), w.hwnd), kids.end());
    if (behind == HWND_BOTTOM) {
        kids.push_back(w.hwnd);
    } else {
        auto it = std::find(kids.begin(), kids.end(), behind);
        if (behind == HWND_TOP || it == kids.end())
            kids.insert(kids.begin(), w.hwnd);
        else
            kids.insert(it + 1, w.hwnd);
    }
    return kids != before;
}

void fill_swp_locked(Manager& m, const Window& w, SWP* s) {
    *s = SWP{};
    s->x = w.rect.x;
    s->y = w.rect.y;
    s->cx = w.rect.cx;
    s->cy = w.rect.cy;
    s->hwnd = w.hwnd;
    s->hwndInsertBehind = behind_of_locked(m, w);
    s->fl = (w.style & WS_VISIBLE) ? SWP_SHOW : SWP_HIDE;
    if (w.style & WS_MINIMIZED) s->fl |= SWP_MINIMIZE;
    if (w.style & WS_MAXIMIZED) s->fl |= SWP_MAXIMIZE;
}

// Minimise, maximise and restore of a frame turn into a plain change of
// rectangle and visibility; the minimised frame is stood in for by an icon
// window at the desktop's lower-left corner.
struct StateChange {
    bool create_icon = false;
    bool destroy_icon = false;
    HWND icon = 0;
};

StateChange apply_minmax_locked(Manager& m, Window& w, ULONG& fl, LONG& x, LONG& y, LONG& cx,
                                LONG& cy) {
    StateChange sc;
    if (!w.frame) {
        fl &= ~(SWP_MINIMIZE | SWP_MAXIMIZE | SWP_RESTORE);
        return sc;
    }
    FrameData& f = *w.frame;
    auto save_restore = [&] {
        if (!(w.style & (WS_MINIMIZED | WS_MAXIMIZED))) {
            f.restore = w.rect;
            f.has_restore = true;
        }
    };
    if (fl & SWP_MINIMIZE) {
        if (w.style & WS_MINIMIZED) {
            fl &= ~SWP_MINIMIZE;
            return sc;
        }
        save_restore();
        w.style = (w.style & ~WS_MAXIMIZED) | WS_MINIMIZED;
        fl = (fl & ~(SWP_SHOW | SWP_MAXIMIZE | SWP_RESTORE | SWP_ACTIVATE)) | SWP_HIDE;
        sc.create_icon = true;
    } else if (fl & SWP_MAXIMIZE) {
        const bool was_min = w.style & WS_MINIMIZED;
        save_restore();
        w.style = (w.style & ~WS_MINIMIZED) | WS_MAXIMIZED;
        const display::Size s{m.desktop->rect.cx, m.desktop->rect.cy};
        x = 0;
        y = 0;
        cx = s.w;
        cy = s.h;
        fl |= SWP_MOVE | SWP_SIZE | SWP_SHOW;
        if (was_min) {
            sc.destroy_icon = true;
            sc.icon = f.icon_window;
            f.icon_window = 0;
        }
    } else if (fl & SWP_RESTORE) {
        if (!(w.style & (WS_MINIMIZED | WS_MAXIMIZED))) {
            fl &= ~SWP_RESTORE;
            return sc;
        }
        if (w.style & WS_MINIMIZED) {
            sc.destroy_icon = true;
            sc.icon = f.icon_window;
            f.icon_window = 0;
        }
        w.style &= ~(WS_MINIMIZED | WS_MAXIMIZED);
        if (f.has_restore) {
            x = f.restore.x;
            y = f.restore.y;
            cx = f.restore.cx;
            cy = f.restore.cy;
            fl |= SWP_MOVE | SWP_SIZE;
        }
        fl |= SWP_SHOW;
    }
    return sc;
}

// --- the steps of set_window_pos ---

// What one placement changed, and what it needs done once the lock is gone.
struct Placement {
    SWP swp[2]{};      // [0] the new position, [1] the old one (WM_WINDOWPOSCHANGED)
    ULONG applied = 0; // the SWP_* changes that took effect
    StateChange state; // the icon window to create or destroy
    bool screen_moved = false;
    // A pure move keeps the window's pixels: they are copied to the new place.
    struct PixelCopy {
        Region dest;
        int32_t dx, dy;
    };
    std::optional<PixelCopy> copy;
};

// The window to place, or null with the error set. A Z-order change may
// only name a sibling to go behind.
std::shared_ptr<Window> window_to_place_locked(Manager& m, HWND hwnd, HWND behind, ULONG fl) {
    auto w = m.live_window_locked(hwnd, Accept::Ordinary);
    if (!w) return nullptr;
    if ((fl & SWP_ZORDER) && behind != HWND_TOP && behind != HWND_BOTTOM) {
        auto b = m.find_locked(behind);
        if (!b || b->parent != w->parent) {
            set_error(PMERR_INVALID_HWND);
            return nullptr;
        }
    }
    return w;
}

// What the window covered before and no longer does is repainted from beneath;
// what it covers now is copied (a pure move), invalidated, or, when only sized,
// repainted where it is new.
void repaint_after_placement_locked(Manager& m, Window& w, const Region& old_area,
                                    const Rect& old_desktop, bool was_visible, Placement& p) {
    const ULONG a = p.applied;
    const bool moved = a & SWP_MOVE, sized = a & SWP_SIZE, shown = a & SWP_SHOW,
               hidden = a & SWP_HIDE, reordered = a & SWP_ZORDER;
    const bool now_visible = m.visible_locked(w);
    const Rect new_desktop = m.desktop_rect_locked(w);
    if (was_visible && (moved || sized || hidden || reordered)) {
        Region uncovered = old_area;
        if (now_visible) {
            const Region covered = m.visible_region_locked(w, false);
            for (const Rect& r : covered.rects())
                uncovered.subtract(r);
        }
        for (const Rect& r : uncovered.rects())
            expose_locked(r);
    }
    if (!now_visible) return;
    if (moved && !sized && !shown && !reordered && was_visible) {
        const int32_t dx = new_desktop.x - old_desktop.x, dy = new_desktop.y - old_desktop.y;
        const Region now_area = m.visible_region_locked(w, false);
        Region keep = old_area;
        keep.translate(dx, dy);
        keep.intersect(now_area);
        Region fresh = now_area;
        for (const Rect& r : keep.rects())
            fresh.subtract(r);
        for (const Rect& r : fresh.rects())
            expose_locked(r);
        p.copy = Placement::PixelCopy{keep, dx, dy};
    } else if (moved || shown || reordered) {
        invalidate_locked(w, nullptr, true);
    } else if (sized) {
        if (w.cls && (w.cls->style & CS_SIZEREDRAW)) {
            invalidate_locked(w, nullptr, false);
        } else {
            Region fresh(new_desktop);
            fresh.subtract(old_desktop);
            for (const Rect& r : fresh.rects())
                expose_locked(r);
        }
    }
}

// Changes the window's rectangle, visibility and Z-order as fl asks, and
// records what changed and what the screen needs.
Placement apply_placement_locked(Manager& m, Window& w, HWND behind, LONG x, LONG y, LONG cx,
                                 LONG cy, ULONG& fl) {
    Placement p;
    fill_swp_locked(m, w, &p.swp[1]);
    const bool was_visible = m.visible_locked(w);
    const Region old_area = m.visible_region_locked(w, false);
    const Rect old_desktop = m.desktop_rect_locked(w);

    p.state = apply_minmax_locked(m, w, fl, x, y, cx, cy);
    Rect r = w.rect;
    if (fl & SWP_MOVE) {
        r.x = x;
        r.y = y;
    }
    if (fl & SWP_SIZE) {
        r.cx = std::max<LONG>(0, cx);
        r.cy = std::max<LONG>(0, cy);
    }
    if (r.x != w.rect.x || r.y != w.rect.y) p.applied |= SWP_MOVE;
    if (r.cx != w.rect.cx || r.cy != w.rect.cy) p.applied |= SWP_SIZE;
    w.rect = r;
    if ((fl & SWP_SHOW) && !(w.style & WS_VISIBLE)) {
        w.style |= WS_VISIBLE;
        p.applied |= SWP_SHOW;
    } else if ((fl & SWP_HIDE) && (w.style & WS_VISIBLE)) {
        w.style &= ~WS_VISIBLE;
        p.applied |= SWP_HIDE;
    }
    if ((fl & SWP_ZORDER) && reorder_locked(m, w, behind)) p.applied |= SWP_ZORDER;
    p.applied |= fl & (SWP_MINIMIZE | SWP_MAXIMIZE | SWP_RESTORE);
    fill_swp_locked(m, w, &p.swp[0]);
    p.swp[0].fl = p.applied | (p.swp[0].fl & (SWP_MINIMIZE | SWP_MAXIMIZE));

    const Rect new_desktop = m.desktop_rect_locked(w);
    p.screen_moved = new_desktop.x != old_desktop.x || new_desktop.y != old_desktop.y;
    if (!(fl & SWP_NOREDRAW))
        repaint_after_placement_locked(m, w, old_area, old_desktop, was_visible, p);
    m.bump_locked();
    return p;
}

// A minimised frame is stood in for by an icon window; restoring it removes that.
void update_icon_window(HWND hwnd, const StateChange& sc) {
    Manager& m = wm();
    if (sc.destroy_icon && sc.icon) destroy_window(sc.icon);
    if (!sc.create_icon) return;
    CreateParams p;
    p.cls = find_class("#icon");
    p.text = m.with_window(hwnd, [](Window& w) { return w.text; });
    p.style = WS_VISIBLE;
    p.rect = {0, 0, kIconSize, kIconSize};
    p.owner = hwnd;
    p.need_queue = false;
    const HWND icon = create_window(p);
    m.with_window(hwnd, [&](Window& w) {
        if (w.frame) w.frame->icon_window = icon;
    });
}

// The focus leaves a window that was hidden, minimised or deactivated.
void drop_focus_if_gone(HWND hwnd, ULONG fl, ULONG applied) {
    bool deactivate = false;
    if (fl & SWP_DEACTIVATE) {
        Manager& m = wm();
        std::lock_guard lock(m.mutex);
        deactivate = m.active && m.active == m.top_level_locked(hwnd);
    }
    if ((applied & SWP_HIDE) || (fl & SWP_MINIMIZE) || deactivate) drop_focus_from(hwnd);
}

// SWP_ACTIVATE, or a restore that took effect, activates the window's frame.
void activate_if_asked(HWND hwnd, ULONG fl, ULONG applied) {
    if (!(fl & SWP_ACTIVATE) && !((fl & SWP_RESTORE) && (applied & SWP_RESTORE))) return;
    Manager& m = wm();
    const HWND top = m.with_window(hwnd, [&](Window& w) -> HWND {
        return m.visible_locked(w) ? m.top_level_locked(hwnd) : 0;
    });
    if (top) activate_frame(top, true);
}

} // namespace

bool set_window_pos(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    // The move and every notification it sends (the program places its
    // overlay in them) reach the screen in one refresh.
    display::FrameHold hold;
    Manager& m = wm();
    Placement p;
    {
        std::lock_guard lock(m.mutex);
        auto w = window_to_place_locked(m, hwnd, behind, fl);
        if (!w) return false;
        p = apply_placement_locked(m, *w, behind, x, y, cx, cy, fl);
    }
    // The window's old pixels move before the desktop paints over the old place.
    if (p.copy) gpi::copy_region(p.copy->dest, p.copy->dx, p.copy->dy);
    paint_desktop();

    update_icon_window(hwnd, p.state);
    drop_focus_if_gone(hwnd, fl, p.applied);
    if (p.applied) send(hwnd, WM_WINDOWPOSCHANGED, MPFROMP(p.swp), MPFROMLONG(p.applied));
    if (p.screen_moved) notify_moves(hwnd);
    activate_if_asked(hwnd, fl, p.applied);
    return true;
}

void notify_moves(HWND root) {
    Manager& m = wm();
    std::vector<HWND> todo;
    {
        std::lock_guard lock(m.mutex);
        std::vector<HWND> stack{root};
        while (!stack.empty()) {
            const HWND h = stack.back();
            stack.pop_back();
            auto w = m.find_locked(h);
            if (!w) continue;
            for (HWND c : w->children)
                stack.push_back(c);
            if (!w->cls || !(w->cls->style & CS_MOVENOTIFY)) continue;
            const Rect dr = m.desktop_rect_locked(*w);
            if (dr.x == w->notified_x && dr.y == w->notified_y) continue;
            w->notified_x = dr.x;
            w->notified_y = dr.y;
            todo.push_back(h);
        }
    }
    for (HWND h : todo)
        send(h, WM_MOVE, nullptr, nullptr);
}

bool query_window_pos(HWND hwnd, SWP* out) {
    Manager& m = wm();
    std::lock_guard lock(m.mutex);
    auto w = m.live_window_locked(hwnd);
    if (!w) return false;
    if (!out) {
        set_error(PMERR_INVALID_PARAMETER);
        return false;
    }
    fill_swp_locked(m, *w, out);
    return true;
}

bool map_points(HWND from, HWND to, POINTL* pts, LONG count) {
    Manager& m = wm();
    int64_t dx = 0, dy = 0;
    {
        std::lock_guard lock(m.mutex);
        auto a = m.live_window_locked(from ? from : HWND_DESKTOP);
        auto b = a ? m.live_window_locked(to ? to : HWND_DESKTOP) : nullptr;
        if (!a || !b) return false;
        if (count < 0 || (count > 0 && !pts)) {
            set_error(PMERR_INVALID_PARAMETER);
            return false;
        }
        const Rect ra = a->kind == Kind::Desktop ? Rect{} : m.desktop_rect_locked(*a);
        const Rect rb = b->kind == Kind::Desktop ? Rect{} : m.desktop_rect_locked(*b);
        dx = int64_t(ra.x) - rb.x;
        dy = int64_t(ra.y) - rb.y;
    }
    for (LONG i = 0; i < count; ++i) {
        pts[i].x = LONG(pts[i].x + dx);
        pts[i].y = LONG(pts[i].y + dy);
    }
    return true;
}

} // namespace pmwin
