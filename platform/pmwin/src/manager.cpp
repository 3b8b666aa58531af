/*
 * Builds the single Manager and answers questions about its window tree: handle to window, parent
 * chain, desktop position, visible area. The lookups walk parent handles through find_locked under
 * a lock the caller already holds, so they can be combined within one critical section. Message
 * loops sleep in wait_for_wake on the wake_seq counter, which the adapter's input callback bumps
 * once install_input_wakeup has run. Each thread's queue sits in a thread-local pointer beside
 * this shared state.
 */
#include "internal.h"
#include "sys_colours.h"

#include "display/adapter.h"
#include "pmgpi/gpi.h"

namespace pmwin {

namespace {
thread_local std::shared_ptr<Queue> t_queue;
} // namespace

Manager::Manager() {
    auto& adapter = display::adapter();
    const display::Size size = adapter.desktop().size();
    {
        // Repaint exposed desktop in the colour the adapter started with.
        auto access = adapter.desktop().access();
        if (size.w > 0 && size.h > 0) {
            // Takes the top-left pixel and drops its high byte. The size check above keeps an
            // empty desktop from being read; a pixel equal to the key colour leaves the default in
            // place.
            const display::Xrgb c = access.row_top_first(0)[0] & 0xFFFFFF;
            if (c != kOverlayKeyColour) desktop_colour = c;
        }
    }
    // Gets *this because wm() is still initialising its static while this constructor runs, and
    // calling it from here would re-enter that.
    register_builtin_classes(*this);

    desktop = std::make_shared<Window>();
    desktop->hwnd = HWND_DESKTOP;
    desktop->kind = Kind::Desktop;
    desktop->style = WS_VISIBLE;
    desktop->rect = {0, 0, size.w, size.h};
    object = std::make_shared<Window>();
    object->hwnd = HWND_OBJECT;
    object->kind = Kind::Object;
}

Manager& wm() {
    // Lives until the process ends: windows may still be touched by static
    // destructors of a program.
    static Manager* m = new Manager;
    return *m;
}

std::shared_ptr<Window> Manager::find_locked(HWND h, Accept accept) const {
    std::shared_ptr<Window> w = h == HWND_DESKTOP  ? desktop
                                : h == HWND_OBJECT ? object
                                                   : windows.get(h);
    const bool refused = w && ((accept != Accept::Any && w->kind == Kind::Object) ||
                               (accept == Accept::Ordinary && w->kind == Kind::Desktop));
    return refused ? nullptr : w;
}

std::shared_ptr<Window> Manager::live_window_locked(HWND h, Accept accept) const {
    auto w = find_locked(h, accept);
    if (!w) set_error(PMERR_INVALID_HWND);
    return w;
}

void Manager::return_capture_locked(HWND holder, HWND previous) {
    // If the capture moved elsewhere during the loop, it stays there.
    if (capture == holder) capture = find_locked(previous) ? previous : 0;
}

Rect Manager::desktop_rect_locked(const Window& w) const {
    Rect r = w.rect;
    if (w.kind == Kind::Desktop) return r;
    // Each rect is relative to its parent, so origins add up: a child at (10,5) in a frame at
    // (100,200) lands at (110,205). Size is not clipped.
    for (HWND p = w.parent; p && p != HWND_DESKTOP && p != HWND_OBJECT;) {
        auto pw = find_locked(p);
        if (!pw) break;
        r.x += pw->rect.x;
        r.y += pw->rect.y;
        p = pw->parent;
    }
    return r;
}

bool Manager::visible_locked(const Window& w) const {
    const Window* cur = &w;
    std::shared_ptr<Window> hold;
    while (cur) {
        if (cur->kind == Kind::Desktop) return true;
        if (cur->kind == Kind::Object) return false;
        if (!(cur->style & WS_VISIBLE)) return false;
        hold = find_locked(cur->parent);
        cur = hold.get();
    }
    return false;
}

HWND Manager::top_level_locked(HWND h) const {
    auto w = find_locked(h);
    // A window directly on the desktop returns itself; the desktop, the object window and a broken
    // parent chain give 0.
    while (w && w->parent != HWND_DESKTOP) {
        if (w->kind == Kind::Desktop || w->kind == Kind::Object || !w->parent) return 0;
        w = find_locked(w->parent);
    }
    return w ? w->hwnd : 0;
}

bool Manager::is_ancestor_locked(HWND ancestor, HWND h) const {
    // The walk starts at h, so a window counts as its own ancestor.
    for (auto w = find_locked(h); w; w = find_locked(w->parent)) {
        if (w->hwnd == ancestor) return true;
        if (w->kind == Kind::Desktop || w->kind == Kind::Object) break;
    }
    return false;
}

std::shared_ptr<Window> Manager::child_by_id_locked(const Window& parent, ULONG id) const {
    for (HWND c : parent.children)
        if (auto cw = find_locked(c); cw && cw->id == id) return cw;
    return nullptr;
}

Region Manager::visible_region_locked(const Window& w, bool exclude_children) const {
    if (!visible_locked(w)) return {};
    Region r(desktop_rect_locked(w));
    // Clip to every ancestor and cut out the siblings above each level.
    const Window* cur = &w;
    std::shared_ptr<Window> hold;
    while (cur && cur->kind != Kind::Desktop) {
        auto parent = find_locked(cur->parent);
        if (!parent) return {};
        r.intersect(desktop_rect_locked(*parent));
        // Children are stored topmost first, so with {A, B, C} only A is cut from B.
        for (HWND s : parent->children) {
            if (s == cur->hwnd) break;
            auto sw = find_locked(s);
            if (sw && (sw->style & WS_VISIBLE)) r.subtract(desktop_rect_locked(*sw));
        }
        hold = parent;
        cur = hold.get();
    }
    if (exclude_children)
        for (HWND c : w.children) {
            auto cw = find_locked(c);
            if (cw && (cw->style & WS_VISIBLE)) r.subtract(desktop_rect_locked(*cw));
        }
    return r;
}

std::shared_ptr<Queue> current_queue() {
    std::lock_guard lock(wm().mutex);
    // Queue::alive is guarded by the mutex, so a dead queue is noticed and released here.
    if (t_queue && !t_queue->alive) t_queue.reset();
    return t_queue;
}

void set_current_queue(std::shared_ptr<Queue> q) {
    t_queue = std::move(q);
}

void set_error(uint32_t code) {
    gpi::set_last_error(code);
}

bool wait_for_wake(uint64_t seen) {
    Manager& m = wm();
    std::unique_lock lock(m.mutex);
    if (m.wake_seq != seen) return false;
    lock.unlock();
    display::adapter().note_queue_idle();
    lock.lock();
    // A bump while the lock was released is not lost: if seen is 7 and wake_seq became 8, this
    // returns without blocking.
    m.changed.wait(lock, [&] { return m.wake_seq != seen; });
    return true;
}

void install_input_wakeup() {
    Manager& m = wm();
    {
        std::lock_guard lock(m.mutex);
        if (m.wakeup_installed) return;
        m.wakeup_installed = true;
    }
    // Registered after the lock is released, since the callback takes the same non-recursive
    // mutex.
    display::adapter().input().set_wakeup([] {
        Manager& mm = wm();
        std::lock_guard lock(mm.mutex);
        mm.bump_locked();
    });
}

} // namespace pmwin
