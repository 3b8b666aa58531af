// Focus and activation. The focus window gets the keyboard; the active frame
// is the top-level window that contains it, shown on top with an active
// title bar.
#include "internal.h"

namespace pmwin {

namespace {

// Moves the keyboard focus and the active frame together, each function calling the other when its
// own change requires it. set_focus stores the new focus and calls activate_frame if the target
// lies in another top-level window; activate_frame picks a focus target and hands it to set_focus.
// State changes under the manager's lock, and messages go out after it is released, so code
// following a send must allow for handlers having changed things. Each frame keeps its last focus
// window in FrameData.
void invalidate_titlebar(HWND frame) {
    const HWND title = wm().with_window(frame, [](Window& f) -> HWND {
        auto t = wm().child_by_id_locked(f, FID_TITLEBAR);
        return t ? t->hwnd : 0;
    });
    if (title) invalidate(title, nullptr, false);
}

} // namespace

// set_focus passes give_focus as false because it has already stored the focus. Windows that
// aren't direct children of the desktop are ignored.
void activate_frame(HWND frame, bool give_focus) {
    Manager& m = wm();
    HWND old_active = 0, focus_target = 0;
    const bool top_level = m.with_window(frame, [&](Window& f) {
        if (f.parent != HWND_DESKTOP) return false;
        old_active = m.active;
        if (give_focus) {
            focus_target = frame;
            // The remembered window is used only if it still exists inside this frame. Next comes
            // the client, and with neither the frame itself takes the focus.
            if (f.frame && f.frame->last_focus && m.find_locked(f.frame->last_focus) &&
                m.is_ancestor_locked(frame, f.frame->last_focus))
                focus_target = f.frame->last_focus;
            else if (auto client = m.child_by_id_locked(f, FID_CLIENT))
                focus_target = client->hwnd;
            if (m.focus && m.is_ancestor_locked(frame, m.focus)) focus_target = 0; // already inside
        }
        return true;
    });
    if (!top_level) return;
    // Done even for a frame that is already active, so activating it again still raises it.
    set_window_pos(frame, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER);
    if (old_active != frame) {
        {
            std::lock_guard lock(m.mutex);
            m.active = frame;
            // Saves the focus only if it is still inside the old frame. When set_focus is the
            // caller it has already moved, and set_focus has saved it.
            if (auto old = m.find_locked(old_active);
                old && old->frame && m.focus && m.is_ancestor_locked(old_active, m.focus))
                old->frame->last_focus = m.focus;
        }
        if (old_active) {
            send(old_active, WM_ACTIVATE, MPFROMSHORT(FALSE), MPFROMHWND(frame));
            invalidate_titlebar(old_active);
        }
        send(frame, WM_ACTIVATE, MPFROMSHORT(TRUE), MPFROMHWND(old_active));
        invalidate_titlebar(frame);
    }
    // Comes last, once m.active is this frame, so set_focus finds no need to activate it again and
    // the two calls don't loop.
    if (focus_target) set_focus(focus_target);
}

// 0 and HWND_DESKTOP both clear the focus. Setting the focus it already has succeeds without
// messages; a window that fails the lookup returns false.
bool set_focus(HWND hwnd) {
    Manager& m = wm();
    HWND old = 0, top = 0;
    bool need_activate = false;
    {
        std::lock_guard lock(m.mutex);
        if (hwnd != 0 && hwnd != HWND_DESKTOP) {
            if (!m.live_window_locked(hwnd, Accept::NotObject)) return false;
            top = m.top_level_locked(hwnd);
        } else {
            hwnd = 0;
        }
        old = m.focus;
        if (old == hwnd) return true;
        need_activate = top && top != m.active;
        // The frame being left remembers where its focus was.
        if (auto oa = m.find_locked(m.active);
            need_activate && oa && oa->frame && old && m.is_ancestor_locked(m.active, old))
            oa->frame->last_focus = old;
        // Stored before activation, so WM_ACTIVATE handlers already find the new focus.
        m.focus = hwnd;
    }
    if (need_activate) activate_frame(top, false);
    {
        std::lock_guard lock(m.mutex);
        if (m.focus != hwnd) return true; // a handler moved it on meanwhile
    }
    // The loser is told before the gainer, and each gets the other's handle in mp1.
    if (old) send(old, WM_SETFOCUS, MPFROMHWND(hwnd), MPFROMSHORT(FALSE));
    if (hwnd) send(hwnd, WM_SETFOCUS, MPFROMHWND(old), MPFROMSHORT(TRUE));
    return true;
}

// Used by destroy_window while the subtree still exists. Both fields are cleared before the
// messages go out, and no replacement is chosen.
void drop_focus_from(HWND subtree) {
    Manager& m = wm();
    HWND lost = 0, lost_active = 0;
    {
        std::lock_guard lock(m.mutex);
        if (m.focus && m.is_ancestor_locked(subtree, m.focus)) {
            lost = m.focus;
            m.focus = 0;
        }
        if (m.active && m.is_ancestor_locked(subtree, m.active)) {
            lost_active = m.active;
            m.active = 0;
        }
    }
    if (lost) send(lost, WM_SETFOCUS, MPFROMHWND(0), MPFROMSHORT(FALSE));
    if (lost_active) {
        send(lost_active, WM_ACTIVATE, MPFROMSHORT(FALSE), MPFROMHWND(0));
        invalidate_titlebar(lost_active);
    }
}

} // namespace pmwin
