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

constexpr int32_t kIconSize = 40;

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

} // namespace

bool set_window_pos(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    // The move and every notification it sends (the program places its
    // overlay in them) reach the screen in one refresh.
    display::FrameHold hold;
    Manager& m = wm();
    SWP swp[2];
    ULONG applied = 0;
    StateChange sc;
    bool screen_moved = false;
    struct PixelCopy {
        Region dest;
        int32_t dx, dy;
    };
    std::optional<PixelCopy> copy;
    {
        std::lock_guard lock(m.mutex);
        auto w = m.find_locked(hwnd);
        if (!w || w->kind == Kind::Desktop || w->kind == Kind::Object) {
            set_error(PMERR_INVALID_HWND);
            return false;
        }
        if ((fl & SWP_ZORDER) && behind != HWND_TOP && behind != HWND_BOTTOM) {
            auto b = m.find_locked(behind);
            if (!b || b->parent != w->parent) {
                set_error(PMERR_INVALID_HWND);
                return false;
            }
        }
        fill_swp_locked(m, *w, &swp[1]);
        const bool was_visible = m.visible_locked(*w);
        const Region old_area = m.visible_region_locked(*w, false);
        const Rect old_desktop = m.desktop_rect_locked(*w);

        sc = apply_minmax_locked(m, *w, fl, x, y, cx, cy);
        Rect r = w->rect;
        if (fl & SWP_MOVE) {
            r.x = x;
            r.y = y;
        }
        if (fl & SWP_SIZE) {
            r.cx = std::max<LONG>(0, cx);
            r.cy = std::max<LONG>(0, cy);
        }
        const bool moved = r.x != w->rect.x || r.y != w->rect.y;
        const bool sized = r.cx != w->rect.cx || r.cy != w->rect.cy;
        w->rect = r;
        bool shown = false, hidden = false;
        if ((fl & SWP_SHOW) && !(w->style & WS_VISIBLE)) {
            w->style |= WS_VISIBLE;
            shown = true;
        } else if ((fl & SWP_HIDE) && (w->style & WS_VISIBLE)) {
            w->style &= ~WS_VISIBLE;
            hidden = true;
        }
        const bool reordered = (fl & SWP_ZORDER) && reorder_locked(m, *w, behind);
        fill_swp_locked(m, *w, &swp[0]);

        if (moved) applied |= SWP_MOVE;
        if (sized) applied |= SWP_SIZE;
        if (shown) applied |= SWP_SHOW;
        if (hidden) applied |= SWP_HIDE;
        if (reordered) applied |= SWP_ZORDER;
        applied |= fl & (SWP_MINIMIZE | SWP_MAXIMIZE | SWP_RESTORE);
        swp[0].fl = applied | (swp[0].fl & (SWP_MINIMIZE | SWP_MAXIMIZE));

        const bool now_visible = m.visible_locked(*w);
        const Rect new_desktop = m.desktop_rect_locked(*w);
        screen_moved = new_desktop.x != old_desktop.x || new_desktop.y != old_desktop.y;
        if (!(fl & SWP_NOREDRAW)) {
            if (was_visible && (moved || sized || hidden || reordered)) {
                // What the window covered before and no longer does.
                Region uncovered = old_area;
                if (now_visible) {
                    const Region covered = m.visible_region_locked(*w, false);
                    for (const Rect& a : covered.rects())
                        uncovered.subtract(a);
                }
                for (const Rect& a : uncovered.rects())
                    expose_locked(a);
            }
            if (now_visible) {
                if (moved && !sized && !shown && !reordered && was_visible) {
                    // A pure move keeps what was on the screen: those pixels are
                    // copied to the new place, only the rest is repainted.
                    const Region now_area = m.visible_region_locked(*w, false);
                    Region keep = old_area;
                    keep.translate(new_desktop.x - old_desktop.x, new_desktop.y - old_desktop.y);
                    keep.intersect(now_area);
                    Region fresh = now_area;
                    for (const Rect& a : keep.rects())
                        fresh.subtract(a);
                    for (const Rect& a : fresh.rects())
                        expose_locked(a);
                    copy = PixelCopy{keep, new_desktop.x - old_desktop.x,
                                     new_desktop.y - old_desktop.y};
                } else if (moved || shown || reordered) {
                    invalidate_locked(*w, nullptr, true);
                } else if (sized) {
                    if (w->cls && (w->cls->style & CS_SIZEREDRAW)) {
                        invalidate_locked(*w, nullptr, false);
                    } else {
                        // Only what the window did not cover before.
                        Region fresh(new_desktop);
                        fresh.subtract(old_desktop);
                        for (const Rect& a : fresh.rects())
                            expose_locked(a);
                    }
                }
            }
        }
        m.bump_locked();
    }
    // The window's old pixels move before the desktop paints over the old place.
    if (copy) gpi::copy_region(copy->dest, copy->dx, copy->dy);
    paint_desktop();

    if (sc.destroy_icon && sc.icon) destroy_window(sc.icon);
    if (sc.create_icon) {
        std::string title;
        {
            std::lock_guard lock(m.mutex);
            if (auto w = m.find_locked(hwnd)) title = w->text;
        }
        CreateParams p;
        p.cls = find_class("#icon");
        p.text = title;
        p.style = WS_VISIBLE;
        p.rect = {0, 0, kIconSize, kIconSize};
        p.owner = hwnd;
        p.need_queue = false;
        const HWND icon = create_window(p);
        std::lock_guard lock(m.mutex);
        if (auto w = m.find_locked(hwnd); w && w->frame) w->frame->icon_window = icon;
    }
    bool deactivate = false;
    if (fl & SWP_DEACTIVATE) {
        std::lock_guard lock(m.mutex);
        deactivate = m.active && m.active == m.top_level_locked(hwnd);
    }
    if ((applied & SWP_HIDE) || (fl & SWP_MINIMIZE) || deactivate) drop_focus_from(hwnd);

    if (applied) send(hwnd, WM_WINDOWPOSCHANGED, MPFROMP(swp), MPFROMLONG(applied));
    if (screen_moved) notify_moves(hwnd);

    if ((fl & SWP_ACTIVATE) || ((fl & SWP_RESTORE) && (applied & SWP_RESTORE))) {
        HWND top = 0;
        {
            std::lock_guard lock(m.mutex);
            auto w = m.find_locked(hwnd);
            if (w && m.visible_locked(*w)) top = m.top_level_locked(hwnd);
        }
        if (top) activate_frame(top, true);
    }
    return true;
}

void notify_moves(HWND root) {
    Manager& m = wm();
    std::vector<std::pair<HWND, Rect>> todo;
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
            todo.emplace_back(h, w->rect);
        }
    }
    for (auto& [h, r] : todo)
        send(h, WM_MOVE, nullptr, nullptr);
}

bool query_window_pos(HWND hwnd, SWP* out) {
    Manager& m = wm();
    std::lock_guard lock(m.mutex);
    auto w = m.find_locked(hwnd);
    if (!w) {
        set_error(PMERR_INVALID_HWND);
        return false;
    }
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
        auto a = m.find_locked(from ? from : HWND_DESKTOP);
        auto b = m.find_locked(to ? to : HWND_DESKTOP);
        if (!a || !b) {
            set_error(PMERR_INVALID_HWND);
            return false;
        }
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
