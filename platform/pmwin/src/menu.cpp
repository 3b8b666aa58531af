// The system menu: a small popup under the system-menu button with one
// item, "Close". A click on the item or Enter closes the frame; Esc or a
// click anywhere else dismisses the menu.
#include "internal.h"
#include "sys_colours.h"

#include "pmgpi/gpi.h"

#include <algorithm>

namespace pmwin {

namespace {
constexpr int32_t kMenuWidth = 90;
constexpr int32_t kItemHeight = 18;
} // namespace

// Blocks until the menu is gone. It finds the button, shows the popup, takes the capture, reads
// input through run_modal_loop, then undoes these steps in reverse order. The chosen command goes
// out only after that, so the frame handles it with the menu already removed.
void run_system_menu(HWND frame) {
    Manager& m = wm();
    Rect button{};
    display::Size screen;
    const bool found = m.with_window(frame, [&](Window& f) {
        auto sm = m.child_by_id_locked(f, FID_SYSMENU);
        // A frame without a system-menu button gets the menu under its own rectangle instead.
        button = sm ? m.desktop_rect_locked(*sm) : m.desktop_rect_locked(f);
        screen = {m.desktop->rect.cx, m.desktop->rect.cy};
    });
    if (!found) return;
    // y grows upwards, so the menu lies below the button: with button.y at 100 it starts at 78, is
    // 22 high and its upper edge touches 100.
    Rect menu{button.x, button.y - kItemHeight - 4, kMenuWidth, kItemHeight + 4};
    // The inner max keeps the upper bound from falling below 0 on a screen smaller than the menu,
    // which std::clamp does not allow.
    menu.x = std::clamp(menu.x, 0, std::max(0, screen.w - menu.cx));
    menu.y = std::clamp(menu.y, 0, std::max(0, screen.h - menu.cy));
    const Rect item{menu.x + 2, menu.y + 2, menu.cx - 4, kItemHeight};

    auto painter = std::make_shared<PopupPainter>();
    painter->paint = [item](const Region& clip, const Rect& r) {
        gpi::fill(clip, r, sys_colour(SysColour::MenuBackground));
        gpi::frame_rect(clip, r, sys_colour(SysColour::Shadow));
        gpi::fill(clip, item, sys_colour(SysColour::ActiveTitle));
        gpi::draw_text(clip, item.x + 6, item.y + (item.cy - gpi::font_height()) / 2, "Close",
                       sys_colour(SysColour::ActiveTitleText));
    };
    const HWND popup = create_popup(menu, painter);
    if (!popup) return;
    HWND old_capture;
    {
        std::lock_guard lock(m.mutex);
        old_capture = m.capture;
        m.capture = popup;
    }
    bool close = false;
    run_modal_loop([&](const display::InputEvent& e) {
        using K = display::InputEvent::Kind;
        switch (e.kind) {
        case K::ButtonDown:
            close = gpi::contains(item, e.x, e.y);
            return false;
        case K::KeyDown:
            if (e.key == display::Key::Enter) {
                close = true;
                return false;
            }
            return e.key != display::Key::Esc;
        case K::Close:
            // The event goes back for whoever reads input next, and the menu ends without choosing
            // Close.
            push_back_event(e);
            return false;
        default:
            return true;
        }
    });
    {
        std::lock_guard lock(m.mutex);
        m.return_capture_locked(popup, old_capture);
    }
    destroy_window(popup);
    if (close) send(frame, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROMLONG(1));
}

} // namespace pmwin
