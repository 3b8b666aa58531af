// The window services' internal entry points. The C API (window_api.cpp,
// anchor_api.cpp) is a thin traced edge over these; inside the library only
// these are called, so the trace shows the program's own calls.
#pragma once

#include "frame_metrics.h"
#include "manager.h"

#include "display/input.h"

#include <functional>
#include <optional>

namespace pmwin {

// --- messages (messages.cpp) ---
// Calls the window's procedure (directly on its own thread, through its
// queue from another thread). *ok is false when the message could not be
// delivered; the error is set then.
MRESULT send(HWND hwnd, ULONG msg, MPARAM mp1 = nullptr, MPARAM mp2 = nullptr, bool* ok = nullptr);
bool post(HWND hwnd, ULONG msg, MPARAM mp1 = nullptr, MPARAM mp2 = nullptr);
bool post_to_queue(const std::shared_ptr<Queue>& q, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Runs every message other threads sent to q's windows.
void process_sent(Queue& q);
// WinGetMsg's engine; false on WM_QUIT.
bool get_message(Queue& q, QMSG* out, HWND filter, ULONG first, ULONG last);
// WinPeekMsg's: true when a message was there (removed when remove is set).
bool peek_message(Queue& q, QMSG* out, HWND filter, ULONG first, ULONG last, bool remove);
MRESULT dispatch(const QMSG& m);
void fail_pending_sends_locked(Queue& q);

// --- window lifetime (create.cpp) ---
struct CreateParams {
    HWND parent = HWND_DESKTOP;
    std::shared_ptr<WindowClass> cls;
    std::string text;
    ULONG style = 0;
    Rect rect{};
    HWND owner = 0;
    HWND behind = HWND_TOP;
    ULONG id = 0;
    PVOID ctl_data = nullptr;
    bool need_queue = true; // program windows need a queue; built-in ones do not
};
// 0 on failure (error set).
HWND create_window(const CreateParams& p);
bool destroy_window(HWND hwnd);
std::shared_ptr<WindowClass> find_class(PCSZ name);
void register_builtin_classes(Manager& m);

// --- default procedures ---
MRESULT def_window_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY frame_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY titlebar_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY sysmenu_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY minmax_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY icon_window_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY popup_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// --- positions (position.cpp) ---
bool set_window_pos(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
bool query_window_pos(HWND hwnd, SWP* out);
bool map_points(HWND from, HWND to, POINTL* pts, LONG count);
// Sends WM_MOVE to the CS_MOVENOTIFY windows of the subtree whose place on
// the screen changed since they were last told.
void notify_moves(HWND root);

// --- frame (frame.cpp) ---
struct StdWindowParams {
    HWND parent = HWND_DESKTOP;
    ULONG style = 0;
    ULONG fcf = 0;
    PCSZ client_class = nullptr;
    std::string title;
    ULONG client_style = 0;
    HMODULE hmod = 0;
    ULONG resource_id = 0;
};
HWND create_std_window(const StdWindowParams& p, HWND* client);
// Lays the frame out through WM_FORMATFRAME sent to its current procedure.
void format_frame(HWND frame);
// Layout geometry of a frame: border and title row.
struct FrameMetrics {
    int32_t border_x = 0, border_y = 0, title = 0;
};
FrameMetrics frame_metrics(HWND frame);

// --- tracking (track.cpp) ---
bool track_frame(HWND frame, ULONG flags);

// --- system menu (menu.cpp) ---
void run_system_menu(HWND frame);

// --- painting (paint.cpp) ---
// Adds the rectangle (window coordinates; null = whole window) to the
// window's invalid region, as far as it is visible.
void invalidate(HWND hwnd, const Rect* r, bool include_children);
void invalidate_locked(Window& w, const Rect* r, bool include_children);
// Invalidates whatever is visible in the desktop area now.
void expose_locked(const Rect& desktop_area);
// Paints the desktop window's invalid parts.
void paint_desktop();
// A window of this thread that needs WM_PAINT, or 0.
HWND find_paint_pending();
HPS begin_paint(HWND hwnd, HPS given, PRECTL update);
bool end_paint(HPS hps);
// Takes the window's invalid region for painting it: the clip (desktop
// coordinates) and the window's desktop rectangle. False for a bad handle.
bool take_paint_region(HWND hwnd, Region* clip, Rect* desktop_rect);
// Validates without drawing.
void validate(HWND hwnd);
// Paints everything pending on this thread (modal loops).
void paint_all_pending();

// --- focus (focus.cpp) ---
bool set_focus(HWND hwnd);
void activate_frame(HWND frame, bool give_focus);
// Moves the focus away from a window that is going away or hidden.
void drop_focus_from(HWND subtree);

// --- input (input.cpp) ---
std::optional<display::InputEvent> next_input_event();
void push_back_event(const display::InputEvent& e);
void route_event(const display::InputEvent& e);
HWND hit_test(int32_t x, int32_t y);
// Keeps the router's pointer and button state up to date (modal loops too).
void note_input_state(const display::InputEvent& e);
void handle_close_request();
bool set_capture(HWND hwnd);
// WM_CHAR parameters for a key event.
bool key_message(const display::InputEvent& e, MPARAM* mp1, MPARAM* mp2);

// --- modal loops (modal.cpp) ---
// Runs until on_event returns false. Between events it runs sent messages,
// dispatches posted ones (WM_QUIT stays queued), paints, and when idle tells
// the adapter and waits without polling.
void run_modal_loop(const std::function<bool(const display::InputEvent&)>& on_event);

// --- built-in popups (controls.cpp): menus and message boxes paint through this ---
struct PopupPainter {
    std::function<void(const Region& clip, const Rect& desktop_rect)> paint;
};
HWND create_popup(const Rect& desktop_rect, std::shared_ptr<PopupPainter> painter);

// --- message box (msgbox.cpp) ---
ULONG message_box(const std::string& text, const std::string& caption, ULONG style);

// --- icons (icon.cpp) ---
std::shared_ptr<const Icon> load_icon_resource(HMODULE hmod, ULONG id);

// --- system values (sysvalues.cpp) ---
LONG query_sys_value(LONG id);

// --- geometry helpers ---
inline MPARAM mp_2short(int32_t a, int32_t b) {
    return MPFROM2SHORT(SHORT(a), SHORT(b));
}
inline int32_t short1(MPARAM mp) {
    return SHORT(SHORT1FROMMP(mp));
}
inline int32_t short2(MPARAM mp) {
    return SHORT(SHORT2FROMMP(mp));
}

} // namespace pmwin
