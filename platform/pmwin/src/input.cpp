// The input router: turns the adapter's input events into window messages.
// Pointer messages go to the capture window or the topmost window under the
// pointer, keys to the focus window. A button press activates the frame it
// lands in before the button message is delivered.
#include "internal.h"

#include "display/adapter.h"

#include <cstdlib>

namespace pmwin {

namespace {

using display::InputEvent;
using display::Key;

constexpr int32_t kMotionStartDistance = 4;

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
    {
        std::lock_guard lock(wm().mutex);
        auto w = wm().find_locked(target);
        if (!w || w->kind == Kind::Desktop || w->kind == Kind::Object) return;
        const Rect dr = wm().desktop_rect_locked(*w);
        lx -= dr.x;
        ly -= dr.y;
        q = w->queue;
    }
    post_to_queue(q, target, msg, mp_2short(lx, ly), MPFROMLONG(0));
}

HWND pointer_target(int32_t x, int32_t y) {
    {
        std::lock_guard lock(wm().mutex);
        if (wm().capture && wm().find_locked(wm().capture)) return wm().capture;
    }
    return hit_test(x, y);
}

uint16_t virtual_key(Key k) {
    switch (k) {
    case Key::Enter:
        return VK_NEWLINE;
    case Key::Esc:
        return VK_ESC;
    case Key::Space:
        return VK_SPACE;
    case Key::Tab:
        return VK_TAB;
    case Key::Backspace:
        return VK_BACKSPACE;
    case Key::Delete:
        return VK_DELETE;
    case Key::Insert:
        return VK_INSERT;
    case Key::Home:
        return VK_HOME;
    case Key::End:
        return VK_END;
    case Key::PageUp:
        return VK_PAGEUP;
    case Key::PageDown:
        return VK_PAGEDOWN;
    case Key::Left:
        return VK_LEFT;
    case Key::Right:
        return VK_RIGHT;
    case Key::Up:
        return VK_UP;
    case Key::Down:
        return VK_DOWN;
    default:
        break;
    }
    if (k >= Key::F1 && k <= Key::F12) return uint16_t(VK_F1 + (int(k) - int(Key::F1)));
    return 0;
}

// Scan codes of the keys that have a fixed place on the keyboard.
uint8_t scan_code(Key k) {
    switch (k) {
    case Key::Esc:
        return 0x01;
    case Key::Backspace:
        return 0x0E;
    case Key::Tab:
        return 0x0F;
    case Key::Enter:
        return 0x1C;
    case Key::Space:
        return 0x39;
    case Key::F11:
        return 0x57;
    case Key::F12:
        return 0x58;
    default:
        break;
    }
    if (k >= Key::F1 && k <= Key::F10) return uint8_t(0x3B + (int(k) - int(Key::F1)));
    return 0;
}

uint16_t char_code(const InputEvent& e) {
    switch (e.key) {
    case Key::Enter:
        return '\r';
    case Key::Esc:
        return 0x1B;
    case Key::Space:
        return ' ';
    case Key::Tab:
        return '\t';
    case Key::Backspace:
        return 0x08;
    case Key::Char: {
        char32_t c = e.ch;
        if ((e.mods & display::kShift) && c >= 'a' && c <= 'z') c = c - 'a' + 'A';
        return c < 0x100 ? uint16_t(c) : 0;
    }
    default:
        return 0;
    }
}

HWND first_top_level_frame_locked(Manager& m) {
    for (HWND c : m.desktop->children)
        if (auto w = m.find_locked(c); w && w->kind == Kind::Frame && !w->destroying) return c;
    return 0;
}

} // namespace

bool key_message(const InputEvent& e, MPARAM* mp1, MPARAM* mp2) {
    if (e.kind != InputEvent::Kind::KeyDown && e.kind != InputEvent::Kind::KeyUp) return false;
    const uint16_t vk = virtual_key(e.key);
    const uint16_t ch = char_code(e);
    const uint8_t sc = scan_code(e.key);
    ULONG flags = 0;
    if (vk) flags |= KC_VIRTUALKEY;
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
    if (!m.live_window_locked(hwnd, Accept::NotObject)) return false;
    m.capture = hwnd;
    return true;
}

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
            if (active) {
                std::lock_guard lock(m.mutex);
                if (auto a = m.find_locked(active)) q = a->queue;
            }
            if (q) post_to_queue(q, active, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROMLONG(1));
            break;
        }
        if (!target) break;
        {
            std::lock_guard lock(m.mutex);
            if (auto w = m.find_locked(target)) q = w->queue;
        }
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
