// WM_TRACKFRAME: moving and sizing a frame with the pointer. The frame
// follows every pointer motion through the normal WinSetWindowPos path, so
// its procedure (and any subclass) sees WM_WINDOWPOSCHANGED at each step.
#include "internal.h"

#include <algorithm>

namespace pmwin {

namespace {

using display::InputEvent;

struct Tracker {
    HWND frame;
    ULONG flags;
    TRACKINFO info;
    Rect start;     // in the frame's parent's coordinates
    int32_t ax, ay; // pointer anchor (desktop)
    Rect current;

    Rect rect_for(int32_t px, int32_t py) const {
        const int32_t dx = px - ax, dy = py - ay;
        Rect r = start;
        const LONG min_cx = std::max<LONG>(0, info.ptlMinTrackSize.x);
        const LONG min_cy = std::max<LONG>(0, info.ptlMinTrackSize.y);
        const LONG max_cx = std::max<LONG>(min_cx, info.ptlMaxTrackSize.x);
        const LONG max_cy = std::max<LONG>(min_cy, info.ptlMaxTrackSize.y);
        if ((flags & TF_MOVE) == TF_MOVE) {
            r.x += dx;
            r.y += dy;
            return r;
        }
        const int32_t right = start.x + start.cx, top = start.y + start.cy;
        if (flags & TF_LEFT) {
            const LONG cx = std::clamp<LONG>(start.cx - dx, min_cx, max_cx);
            r.cx = cx;
            r.x = right - cx;
        } else if (flags & TF_RIGHT) {
            r.cx = std::clamp<LONG>(start.cx + dx, min_cx, max_cx);
        }
        if (flags & TF_BOTTOM) {
            const LONG cy = std::clamp<LONG>(start.cy - dy, min_cy, max_cy);
            r.cy = cy;
            r.y = top - cy;
        } else if (flags & TF_TOP) {
            r.cy = std::clamp<LONG>(start.cy + dy, min_cy, max_cy);
        }
        return r;
    }

    void apply(const Rect& r) {
        if (r == current) return;
        ULONG fl = 0;
        if (r.x != current.x || r.y != current.y) fl |= SWP_MOVE;
        if (r.cx != current.cx || r.cy != current.cy) fl |= SWP_SIZE;
        current = r;
        set_window_pos(frame, 0, r.x, r.y, r.cx, r.cy, fl);
    }
};

} // namespace

bool track_frame(HWND frame, ULONG flags) {
    Manager& m = wm();
    if (!(flags & TF_MOVE)) return false;
    Tracker t{};
    t.frame = frame;
    t.flags = flags;
    t.info.fs = flags;
    if (!send(frame, WM_QUERYTRACKINFO, MPFROMLONG(flags), MPFROMP(&t.info))) return false;
    t.start = {t.info.rclTrack.xLeft, t.info.rclTrack.yBottom,
               t.info.rclTrack.xRight - t.info.rclTrack.xLeft,
               t.info.rclTrack.yTop - t.info.rclTrack.yBottom};
    bool button_held = false;
    HWND old_capture = 0;
    const bool found = m.with_window(frame, [&](Window& w) {
        t.current = w.rect;
        button_held = m.input.button1;
        // Relative to where button 1 went down, so the grabbed point stays
        // under the pointer even when tracking starts after the pointer moved.
        t.ax = button_held ? m.input.down_x : m.input.x;
        t.ay = button_held ? m.input.down_y : m.input.y;
        old_capture = m.capture;
        m.capture = frame;
        // The press is the tracker's now: no motion start, no button-up message.
        m.input.motion_started = true;
    });
    if (!found) return false;
    int32_t px, py;
    {
        std::lock_guard lock(m.mutex);
        px = m.input.x;
        py = m.input.y;
    }
    if (button_held) t.apply(t.rect_for(px, py));

    bool accepted = true;
    run_modal_loop([&](const InputEvent& e) {
        switch (e.kind) {
        case InputEvent::Kind::Motion:
            t.apply(t.rect_for(e.x, e.y));
            return true;
        case InputEvent::Kind::ButtonUp:
            if (e.button != 1) return true;
            t.apply(t.rect_for(e.x, e.y));
            return false;
        case InputEvent::Kind::ButtonDown:
            // Without a held button (keyboard move), a click ends tracking.
            return button_held;
        case InputEvent::Kind::KeyDown:
            if (e.key == display::Key::Esc) {
                accepted = false;
                return false;
            }
            if (e.key == display::Key::Enter) return false;
            return true;
        case InputEvent::Kind::Close:
            push_back_event(e);
            return false;
        default:
            return true;
        }
    });
    if (!accepted) t.apply(t.start);
    {
        std::lock_guard lock(m.mutex);
        m.return_capture_locked(frame, old_capture);
    }
    return accepted;
}

} // namespace pmwin
