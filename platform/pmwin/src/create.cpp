// Classes, window creation and destruction.
#include "internal.h"

#include "doscalls/failpoints.h"

#include <algorithm>

namespace pmwin {

namespace {

// Built-in class names carry a '#' so no program class can collide.
std::shared_ptr<WindowClass> builtin(Manager& m, const char* name, PFNWP proc, ULONG style,
                                     Kind kind) {
    auto c = std::make_shared<WindowClass>();
    c->name = name;
    c->proc = proc;
    c->style = style;
    c->kind = kind;
    // An entry already stored under this name is replaced.
    m.classes[name] = c;
    return c;
}

// The children list runs from front to back. With children 10 and 20, inserting 30 behind 10 gives
// 10, 30, 20. A sibling that isn't in the list counts as HWND_TOP.
void insert_child_locked(Window& parent, HWND child, HWND behind) {
    auto& kids = parent.children;
    if (behind == HWND_BOTTOM) {
        kids.push_back(child);
        return;
    }
    auto it = std::find(kids.begin(), kids.end(), behind);
    if (behind == HWND_TOP || it == kids.end())
        kids.insert(kids.begin(), child);
    else
        kids.insert(it + 1, child);
}

void unlink_locked(Manager& m, Window& w) {
    if (auto parent = m.find_locked(w.parent)) {
        auto& kids = parent->children;
        kids.erase(std::remove(kids.begin(), kids.end(), w.hwnd), kids.end());
    }
}

// Appends children before their parent, which gives destroy_window its bottom-up order. Handles
// that no longer resolve are skipped.
void collect_subtree_locked(Manager& m, HWND h, std::vector<HWND>& out) {
    auto w = m.find_locked(h);
    if (!w) return;
    for (HWND c : w->children)
        collect_subtree_locked(m, c, out);
    out.push_back(h);
}

} // namespace

// The frame class is also kept in m.frame_class, because find_class has to return it for a numeric
// name and create_std_window uses it directly.
void register_builtin_classes(Manager& m) {
    m.frame_class = builtin(m, "#1", frame_proc, CS_FRAME, Kind::Frame);
    builtin(m, "#9", titlebar_proc, 0, Kind::TitleBar);
    builtin(m, "#sysmenu", sysmenu_proc, 0, Kind::SysMenu);
    builtin(m, "#minmax", minmax_proc, 0, Kind::MinMax);
    builtin(m, "#icon", icon_window_proc, 0, Kind::IconWindow);
    builtin(m, "#popup", popup_proc, CS_SAVEBITS, Kind::Popup);
}

std::shared_ptr<WindowClass> find_class(PCSZ name) {
    Manager& m = wm();
    std::lock_guard lock(m.mutex);
    // WC_FRAME and its relatives are small integers in a pointer.
    const auto value = reinterpret_cast<uintptr_t>(name);
    // 0xFFFF0001 gives the frame class and 0xFFFF0003 gives nothing. This test has to precede the
    // map lookup, which would read the number as the address of a string.
    if ((value >> 16) == 0xFFFF) {
        if ((value & 0xFFFF) == 1) return m.frame_class;
        return nullptr;
    }
    if (!name) return nullptr;
    auto it = m.classes.find(name);
    return it == m.classes.end() ? nullptr : it->second;
}

// Works in stages: link the window in under the lock, send WM_CREATE with the lock released, then
// lock again to expose it. Returns 0 on failure.
HWND create_window(const CreateParams& p) {
    Manager& m = wm();
    if (!p.cls) {
        set_error(PMERR_CLASS_NOT_REGISTERED);
        return 0;
    }
    auto queue = current_queue();
    if (p.need_queue && !queue) {
        set_error(PMERR_INVALID_HMQ);
        return 0;
    }
    auto w = std::make_shared<Window>();
    HWND h;
    {
        std::lock_guard lock(m.mutex);
        auto parent = m.live_window_locked(p.parent ? p.parent : HWND_DESKTOP);
        if (!parent) return 0;
        if (p.owner && !m.live_window_locked(p.owner)) return 0;
        w->kind = p.cls->kind;
        w->cls = p.cls;
        w->proc = p.cls->proc;
        w->parent = parent->hwnd;
        w->owner = p.owner;
        // Only the listed class bits are copied into the window style. Others, such as
        // CS_MOVENOTIFY, are read from the class when needed.
        w->style = p.style | (p.cls->style & (CS_CLIPCHILDREN | CS_CLIPSIBLINGS | CS_PARENTCLIP |
                                              CS_SAVEBITS | CS_SYNCPAINT));
        w->id = p.id;
        w->rect = {p.rect.x, p.rect.y, std::max(0, p.rect.cx), std::max(0, p.rect.cy)};
        w->text = p.text;
        w->words.assign(p.cls->window_data, 0);
        w->thread = std::this_thread::get_id();
        w->queue = queue;
        if (w->kind == Kind::Frame) {
            w->frame = std::make_unique<FrameData>();
        }
        // The handle is obtained before the window is linked to its parent, so a failure here
        // leaves nothing to undo.
        h = m.windows.add(w);
        if (!h) {
            set_error(PMERR_PARAMETER_OUT_OF_RANGE);
            return 0;
        }
        w->hwnd = h;
        insert_child_locked(*parent, h, p.behind);
    }
    // A window that refuses WM_CREATE is destroyed again.
    if (send(h, WM_CREATE, p.ctl_data, nullptr)) {
        destroy_window(h);
        set_error(PMERR_INVALID_PARAMETER);
        return 0;
    }
    {
        std::lock_guard lock(m.mutex);
        // Looked up afresh because the WM_CREATE handler may have destroyed the window.
        auto again = m.live_window_locked(h);
        if (!again) return 0;
        if (m.visible_locked(*again)) {
            const Rect dr = m.desktop_rect_locked(*again);
            expose_locked(dr);
        }
        const Rect dr = m.desktop_rect_locked(*again);
        // The starting point for the move test in def_window_proc; without it, the first position
        // change could report a move that never happened.
        again->notified_x = dr.x;
        again->notified_y = dr.y;
    }
    paint_desktop();
    return h;
}

// Takes down a window and its whole subtree. Messages go out with the lock released, while the
// handles they name are still registered.
bool destroy_window(HWND hwnd) {
    Manager& m = wm();
    std::vector<HWND> order; // children first
    {
        std::lock_guard lock(m.mutex);
        auto w = m.live_window_locked(hwnd, Accept::Ordinary);
        if (!w) return false;
        if (w->destroying) return true; // a WM_DESTROY handler destroying itself again
        collect_subtree_locked(m, hwnd, order);
        // The whole subtree is marked before any message goes out, so a handler that destroys one
        // of these windows doesn't start a second teardown.
        for (HWND h : order)
            if (auto d = m.find_locked(h)) d->destroying = true;
        if (m.visible_locked(*w)) {
            // Hide it first so what lay beneath gets repainted.
            const Rect dr = m.desktop_rect_locked(*w);
            w->style &= ~WS_VISIBLE;
            expose_locked(dr);
        }
        // The capture and the pressed-button window must not keep a handle that is about to be
        // removed.
        if (m.capture && std::find(order.begin(), order.end(), m.capture) != order.end())
            m.capture = 0;
        if (m.input.button1_window &&
            std::find(order.begin(), order.end(), m.input.button1_window) != order.end())
            m.input.button1_window = 0;
    }
    // Has to run before the removal loop, since it walks the ancestry and sends messages to the
    // windows losing focus and activation.
    drop_focus_from(hwnd);
    const HWND icon_window =
        m.with_window(hwnd, [](Window& w) -> HWND { return w.frame ? w.frame->icon_window : 0; });
    // The icon window is recorded in FrameData, not collected from the children list, so it gets
    // its own call.
    if (icon_window) destroy_window(icon_window);
    for (HWND h : order) {
        // The window is still registered while it handles WM_DESTROY and is removed right after,
        // before its parent's turn comes.
        send(h, WM_DESTROY);
        m.with_window(h, [&](Window& d) {
            unlink_locked(m, d);
            d.children.clear();
            m.windows.remove(h);
            // Cleared again because a WM_DESTROY handler may have moved the focus or activation
            // back here.
            if (m.focus == h) m.focus = 0;
            if (m.active == h) m.active = 0;
            m.bump_locked();
        });
    }
    paint_desktop();
    return true;
}

} // namespace pmwin
