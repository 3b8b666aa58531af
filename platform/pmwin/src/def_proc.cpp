// WinDefWindowProc: what a window does with the messages its procedure
// hands on.
#include "internal.h"

namespace pmwin {

// Gives the default answer to messages a window procedure doesn't handle itself. A position change
// is broken down into WM_SIZE and WM_MOVE, while keys and system commands climb to another window.
// State is read inside with_window and messages are sent after it returns, so handlers run without
// its lock.
MRESULT def_window_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    Manager& m = wm();
    switch (msg) {
    case WM_PAINT:
        validate(hwnd);
        return nullptr;
    case WM_WINDOWPOSCHANGED: {
        const auto* swp = static_cast<const SWP*>(PVOIDFROMMP(mp1));
        if (!swp) return nullptr;
        // The sender must pass two SWPs in a row, the new position first and the old one second.
        const SWP now = swp[0], before = swp[1];
        if (now.cx != before.cx || now.cy != before.cy)
            send(hwnd, WM_SIZE, mp_2short(before.cx, before.cy), mp_2short(now.cx, now.cy));
        const bool tell_move = m.with_window(hwnd, [&](Window& w) {
            if (!w.cls || !(w.cls->style & CS_MOVENOTIFY)) return false;
            // Compares desktop positions, so a child also counts as moved when its parent moves
            // and its own rectangle stays the same. The new position is stored at once, so one
            // move gives one WM_MOVE.
            const Rect dr = m.desktop_rect_locked(w);
            if (dr.x == w.notified_x && dr.y == w.notified_y) return false;
            w.notified_x = dr.x;
            w.notified_y = dr.y;
            return true;
        });
        if (tell_move) send(hwnd, WM_MOVE);
        return nullptr;
    }
    case WM_CLOSE:
        post_to_queue(m.queue_of(hwnd), 0, WM_QUIT, nullptr, nullptr);
        return nullptr;
    case WM_CHAR: {
        // Unprocessed keys go up to the parent, or to the owner of a top-level window.
        const HWND next = m.with_window(hwnd, [](Window& w) -> HWND {
            const HWND up = (w.parent && w.parent != HWND_DESKTOP && w.parent != HWND_OBJECT)
                                ? w.parent
                                : w.owner;
            return up == HWND_DESKTOP || up == HWND_OBJECT ? 0 : up;
        });
        return next ? send(next, WM_CHAR, mp1, mp2) : MRFROMLONG(FALSE);
    }
    case WM_SYSCOMMAND: {
        // Handed up to the frame that contains the window.
        const HWND frame = m.with_window(hwnd, [&](Window& w) -> HWND {
            // A frame stops here rather than passing the command to a frame around it.
            if (w.kind == Kind::Frame) return 0;
            for (auto p = m.find_locked(w.parent); p && p->kind != Kind::Desktop;
                 p = m.find_locked(p->parent))
                if (p->kind == Kind::Frame) return p->hwnd;
            return 0;
        });
        return frame ? send(frame, msg, mp1, mp2) : nullptr;
    }
    // A zero count from WM_FORMATFRAME makes format_frame place no controls.
    case WM_QUERYTRACKINFO:
    case WM_TRACKFRAME:
    case WM_FORMATFRAME:
    case WM_QUERYFRAMECTLCOUNT:
        return MRFROMLONG(0);
    default:
        return nullptr;
    }
}

} // namespace pmwin
