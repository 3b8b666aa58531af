// The input router: turns the adapter's input events into window messages.
// Pointer messages go to the capture window or the topmost window under the
// pointer, keys to the focus window. A button press activates the frame it
// lands in before the button message is delivered.
#include "internal.h"

#include "display/adapter.h"

#include <cstdlib>
#include <iterator>

namespace pmwin {

namespace {

using display::InputEvent;
using display::Key;

// Depth-first search for the innermost window under a desktop point, or 0. Children are kept
// topmost first, so the first match at each level wins. A hidden or dying window is skipped with
// its whole subtree, and parts of a nested child that stick out of its parent cannot be hit.
HWND hit_test_locked(Manager& m, const Window& parent, int32_t x, int32_t y) {
    for (HWND c : parent.children) {
        auto w = m.find_locked(c);
        if (!w || !(w->style & WS_VISIBLE) || w->destroying) continue;
        if (!gpi::contains(m.desktop_rect_locked(*w), x, y)) continue;
        if (HWND inner = hit_test_locked(m, *w, x, y)) return inner;
        return c;
    }
    return 0;
}

// Posts a pointer message to w with (x, y) in w's coordinates.
void post_pointer(HWND target, ULONG msg, int32_t x, int32_t y) {
    std::shared_ptr<Queue> q;
    int32_t lx = x, ly = y;
    // Accept::Ordinary refuses the desktop, so events over bare desktop end here, as do those for
    // a window destroyed meanwhile. The queue is used only after the lock is released.
    const bool found = wm().with_window(target, Accept::Ordinary, [&](Window& w) {
        const Rect dr = wm().desktop_rect_locked(w);
        // A window at (100, 50) sees desktop point (130, 45) as (30, -5); negative values occur
        // when a captured pointer leaves the window.
        lx -= dr.x;
        ly -= dr.y;
        q = w.queue;
    });
    if (!found) return;
    post_to_queue(q, target, msg, mp_2short(lx, ly), MPFROMLONG(0));
}

HWND pointer_target(int32_t x, int32_t y) {
    {
        std::lock_guard lock(wm().mutex);
        // A capture handle whose window has died is ignored, falling through to the hit test. The
        // lock's scope ends first because hit_test takes the same non-recursive mutex.
        if (wm().capture && wm().find_locked(wm().capture)) return wm().capture;
    }
    return hit_test(x, y);
}

// What each key sends in WM_CHAR: its virtual key, its scan code (keys with
// a fixed place on the keyboard) and its character. Indexed by Key; a
// printable character (Key::Char) carries its own.
struct KeyCodes {
    uint16_t vk = 0;
    uint8_t scan = 0;
    uint16_t ch = 0;
};
constexpr KeyCodes kKeyCodes[] = {
    /* None      */ {},
    /* Enter     */ {VK_NEWLINE, 0x1C, '\r'},
    /* Esc       */ {VK_ESC, 0x01, 0x1B},
    /* Space     */ {VK_SPACE, 0x39, ' '},
    /* Tab       */ {VK_TAB, 0x0F, '\t'},
    /* Backspace */ {VK_BACKSPACE, 0x0E, 0x08},
    /* Delete    */ {VK_DELETE, 0, 0},
    /* Insert    */ {VK_INSERT, 0, 0},
    /* Home      */ {VK_HOME, 0, 0},
    /* End       */ {VK_END, 0, 0},
    /* PageUp    */ {VK_PAGEUP, 0, 0},
    /* PageDown  */ {VK_PAGEDOWN, 0, 0},
    /* Left      */ {VK_LEFT, 0, 0},
    /* Right     */ {VK_RIGHT, 0, 0},
    /* Up        */ {VK_UP, 0, 0},
    /* Down      */ {VK_DOWN, 0, 0},
    /* F1        */ {VK_F1, 0x3B, 0},
    /* F2        */ {VK_F1 + 1, 0x3C, 0},
    /* F3        */ {VK_F1 + 2, 0x3D, 0},
    /* F4        */ {VK_F1 + 3, 0x3E, 0},
    /* F5        */ {VK_F1 + 4, 0x3F, 0},
    /* F6        */ {VK_F1 + 5, 0x40, 0},
    /* F7        */ {VK_F1 + 6, 0x41, 0},
    /* F8        */ {VK_F1 + 7, 0x42, 0},
    /* F9        */ {VK_F1 + 8, 0x43, 0},
    /* F10       */ {VK_F1 + 9, 0x44, 0},
    /* F11       */ {VK_F1 + 10, 0x57, 0},
    /* F12       */ {VK_F1 + 11, 0x58, 0},
    /* Char      */ {},
};
// This checks the count only; the rows must also stay in Key's order, because the key's value is
// the index.
static_assert(std::size(kKeyCodes) == size_t(Key::Char) + 1, "one entry per key");

KeyCodes key_codes(const InputEvent& e) {
    if (size_t(e.key) >= std::size(kKeyCodes)) return {};
    KeyCodes k = kKeyCodes[size_t(e.key)];
    if (e.key == Key::Char) {
        char32_t c = e.ch;
        // Shift changes only a to z here; other characters are passed on as the event gave them. A
        // character from 0x100 up becomes 0, which key_message treats as no character.
        if ((e.mods & display::kShift) && c >= 'a' && c <= 'z') c = c - 'a' + 'A';
        k.ch = c < 0x100 ? uint16_t(c) : 0;
    }
    return k;
}

HWND first_top_level_frame_locked(Manager& m) {
    for (HWND c : m.desktop->children)
        if (auto w = m.find_locked(c); w && w->kind == Kind::Frame && !w->destroying) return c;
    return 0;
}

} // namespace

// Returns false for anything but a key event and leaves both outputs untouched. mp1 packs the
// flags in bits 0-15, a repeat count of 1 from bit 16 and the scan code from bit 24; mp2 holds the
// character low and the virtual key high. Enter therefore gives 0x1C01 in mp1's upper half and
// 0x000D in mp2's lower half.
bool key_message(const InputEvent& e, MPARAM* mp1, MPARAM* mp2) {
    if (e.kind != InputEvent::Kind::KeyDown && e.kind != InputEvent::Kind::KeyUp) return false;
    const KeyCodes codes = key_codes(e);
    const uint16_t vk = codes.vk, ch = codes.ch;
    const uint8_t sc = codes.scan;
    ULONG flags = 0;
    if (vk) flags |= KC_VIRTUALKEY;
    // With Ctrl or Alt down the character still travels in mp2, but KC_CHAR is withheld.
    if (ch && !(e.mods & (display::kCtrl | display::kAlt))) flags |= KC_CHAR;
    if (sc) flags |= KC_SCANCODE;
    if (e.mods & display::kShift) flags |= KC_SHIFT;
    if (e.mods & display::kCtrl) flags |= KC_CTRL;
    if (e.mods & display::kAlt) flags |= KC_ALT;
    if (e.kind == InputEvent::Kind::KeyUp) flags |= KC_KEYUP | KC_PREVDOWN;
    *mp1 = MPFROMLONG(flags | (1u << 16) | (ULONG(sc) << 24));
    *mp2 = MPFROMLONG(ULONG(ch) | (ULONG(vk) << 16));
    return true;
}

std::optional<InputEvent> next_input_event() {
    {
        // Events handed back come before new adapter input, so the older ones are handled first.
        // The lock is dropped before the adapter call, as the locking rule demands.
        std::lock_guard lock(wm().mutex);
        if (!wm().pushed_back.empty()) {
            InputEvent e = wm().pushed_back.front();
            wm().pushed_back.pop_front();
            return e;
        }
    }
    return display::adapter().input().pop();
}

void push_back_event(const InputEvent& e) {
    std::lock_guard lock(wm().mutex);
    // Of two events pushed back in a row, the second is read first. The bump makes a waiting loop
    // look again.
    wm().pushed_back.push_front(e);
    wm().bump_locked();
}

HWND hit_test(int32_t x, int32_t y) {
    Manager& m = wm();
    std::lock_guard lock(m.mutex);
    const HWND h = hit_test_locked(m, *m.desktop, x, y);
    return h ? h : HWND_DESKTOP;
}

void note_input_state(const InputEvent& e) {
    InputState& s = wm().input;
    std::lock_guard lock(wm().mutex);
    switch (e.kind) {
    case InputEvent::Kind::Motion:
    case InputEvent::Kind::ButtonDown:
    case InputEvent::Kind::ButtonUp:
        s.x = e.x;
        s.y = e.y;
        break;
    default:
        break;
    }
    if (e.kind == InputEvent::Kind::ButtonDown && e.button == 2) s.button2 = true;
    if (e.kind == InputEvent::Kind::ButtonUp && e.button == 2) s.button2 = false;
    // Only the release of button 1 is recorded here; route_event records the press, because it
    // knows the target window. Resetting all three fields ends the press even when a modal loop
    // consumed the event.
    if (e.kind == InputEvent::Kind::ButtonUp && e.button == 1) {
        s.button1 = false;
        s.button1_window = 0;
        s.motion_started = false;
    }
}

bool set_capture(HWND hwnd) {
    Manager& m = wm();
    std::lock_guard lock(m.mutex);
    if (hwnd == NULLHANDLE || hwnd == HWND_DESKTOP) {
        m.capture = 0;
        return true;
    }
    // On a bad handle or the object window the error is set and the present capture stays as it
    // was.
    if (!m.live_window_locked(hwnd, Accept::NotObject)) return false;
    m.capture = hwnd;
    return true;
}

// Tries in order: WM_CLOSE to the active frame, or failing that to the topmost top-level frame;
// dismissal of an open message box when there is no such frame; WM_QUIT to the main queue. The
// choice is made under the lock, but send runs after its release because it may call the window
// procedure.
void handle_close_request() {
    Manager& m = wm();
    HWND target = 0;
    HMQ main = 0;
    {
        std::lock_guard lock(m.mutex);
        if (auto a = m.find_locked(m.active); a && a->kind == Kind::Frame && !a->destroying)
            target = m.active;
        else
            target = first_top_level_frame_locked(m);
        if (!target && m.open_message_boxes > 0) {
            m.dismiss_message_box = true;
            m.bump_locked();
            return;
        }
        main = m.main_queue;
    }
    if (target) {
        send(target, WM_CLOSE);
        return;
    }
    std::shared_ptr<Queue> q;
    {
        std::lock_guard lock(m.mutex);
        q = m.queues.get(main);
    }
    post_to_queue(q, 0, WM_QUIT, nullptr, nullptr);
}

// Each case decides under short locks and posts with the mutex released, since post_pointer,
// hit_test and queue_of lock it themselves.
void route_event(const InputEvent& e) {
    Manager& m = wm();
    switch (e.kind) {
    case InputEvent::Kind::Motion: {
        note_input_state(e);
        const HWND target = pointer_target(e.x, e.y);
        post_pointer(target, WM_MOUSEMOVE, e.x, e.y);
        HWND start = 0;
        {
            std::lock_guard lock(m.mutex);
            InputState& s = m.input;
            // One WM_BUTTON1MOTIONSTART per press, once the pointer has moved far enough along
            // either axis from the press point. It goes to the capture window or the window
            // pressed, even if the pointer is now over another.
            if (s.button1 && s.button1_window && !s.motion_started &&
                (std::abs(e.x - s.down_x) >= kMotionStartDistance ||
                 std::abs(e.y - s.down_y) >= kMotionStartDistance)) {
                s.motion_started = true;
                start = m.capture ? m.capture : s.button1_window;
            }
        }
        if (start) post_pointer(start, WM_BUTTON1MOTIONSTART, e.x, e.y);
        break;
    }
    case InputEvent::Kind::ButtonDown: {
        note_input_state(e);
        const HWND target = pointer_target(e.x, e.y);
        HWND top = 0;
        bool capture_on = false;
        {
            std::lock_guard lock(m.mutex);
            capture_on = m.capture != 0;
            top = target != HWND_DESKTOP ? m.top_level_locked(target) : 0;
            if (e.button == 1) {
                m.input.button1 = true;
                m.input.button1_window = target != HWND_DESKTOP ? target : 0;
                m.input.down_x = e.x;
                m.input.down_y = e.y;
                m.input.motion_started = false;
            }
        }
        if (top && !capture_on) {
            bool focus_inside = false;
            {
                std::lock_guard lock(m.mutex);
                // A frame that is active and already contains the focus is not activated again.
                // Focus on the frame itself counts, since is_ancestor_locked accepts equality.
                focus_inside = m.focus && m.is_ancestor_locked(top, m.focus) && m.active == top;
            }
            if (!focus_inside) activate_frame(top, true);
        }
        post_pointer(target, e.button == 2 ? WM_BUTTON2DOWN : WM_BUTTON1DOWN, e.x, e.y);
        break;
    }
    case InputEvent::Kind::ButtonUp: {
        const HWND target = pointer_target(e.x, e.y);
        note_input_state(e);
        post_pointer(target, e.button == 2 ? WM_BUTTON2UP : WM_BUTTON1UP, e.x, e.y);
        break;
    }
    case InputEvent::Kind::KeyDown:
    case InputEvent::Kind::KeyUp: {
        HWND target = 0, active = 0;
        std::shared_ptr<Queue> q;
        {
            std::lock_guard lock(m.mutex);
            target = m.focus ? m.focus : m.active;
            active = m.active;
        }
        // Alt+F4 is the system's close accelerator: the active frame gets SC_CLOSE.
        if (e.kind == InputEvent::Kind::KeyDown && e.key == Key::F4 && (e.mods & display::kAlt)) {
            // The press is consumed here whether or not a frame is active; the later key-up of F4
            // takes the ordinary path as WM_CHAR.
            if (active) q = m.queue_of(active);
            if (q) post_to_queue(q, active, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROMLONG(1));
            break;
        }
        if (!target) break;
        q = m.queue_of(target);
        MPARAM mp1, mp2;
        if (key_message(e, &mp1, &mp2)) post_to_queue(q, target, WM_CHAR, mp1, mp2);
        break;
    }
    case InputEvent::Kind::Close:
        handle_close_request();
        break;
    }
}

} // namespace pmwin
