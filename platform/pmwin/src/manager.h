// The window manager's state: windows, classes, queues, focus, capture and
// the input router's memory, behind one lock.
//
// Locking rule: `Manager::mutex` guards every field below and every Window.
// It is never held while a window procedure runs, while drawing, while
// waiting, or across any call into the display adapter. Functions named
// *_locked expect the caller to hold it; everything else takes it itself.
// After any call out, a window is looked up again by handle: a procedure
// may have destroyed it meanwhile (the shared_ptr keeps the object alive,
// the handle becomes invalid).
#pragma once

#include "handle_table.h"
#include "pmwin.h"

#include "display/desktop.h"
#include "display/input.h"
#include "pmgpi/region.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace pmwin {

using display::Rect;
using gpi::Region;

// Built-in window kinds; their procedures live in this library.
enum class Kind : uint8_t {
    Desktop,
    Object,
    Plain,
    Frame,
    TitleBar,
    SysMenu,
    MinMax,
    IconWindow,
    Popup
};

struct WindowClass {
    std::string name;
    PFNWP proc = nullptr;
    ULONG style = 0;
    ULONG window_data = 0; // bytes of window words
    Kind kind = Kind::Plain;
};

struct Icon {
    int32_t w = 32, h = 32;
    std::vector<uint32_t> argb; // top row first
};

struct FrameData {
    ULONG fcf = 0;
    int32_t border_x = 0, border_y = 0;
    std::shared_ptr<const Icon> icon;
    Rect restore{}; // the normal rectangle while minimised or maximised
    bool has_restore = false;
    HWND icon_window = 0; // while minimised
    HWND last_focus = 0;  // focus inside the frame when it was deactivated
};

struct Queue;

// Which windows a caller may name: any window, any but the object window,
// or only ordinary ones (neither the desktop nor the object window).
enum class Accept : uint8_t { Any, NotObject, Ordinary };

struct Window {
    HWND hwnd = 0;
    Kind kind = Kind::Plain;
    std::shared_ptr<WindowClass> cls;
    PFNWP proc = nullptr;
    HWND parent = 0, owner = 0;
    std::vector<HWND> children; // topmost first
    ULONG style = 0;
    ULONG id = 0;
    Rect rect{}; // relative to the parent's lower-left corner
    std::string text;
    std::vector<uint8_t> words;
    std::thread::id thread;
    std::shared_ptr<Queue> queue; // null for windows of a thread without one
    Region invalid;               // window coordinates
    bool destroying = false;
    // Screen position last reported with WM_MOVE (CS_MOVENOTIFY windows).
    int32_t notified_x = INT32_MIN, notified_y = INT32_MIN;
    std::unique_ptr<FrameData> frame;
    // Per-kind state of built-in windows (message box, menu); owned elsewhere.
    std::shared_ptr<void> extra;
};

struct SentMessage {
    HWND hwnd = 0;
    ULONG msg = 0;
    MPARAM mp1 = nullptr, mp2 = nullptr;
    MRESULT result = nullptr;
    bool done = false;
    bool failed = false;
};

struct Queue {
    HMQ handle = 0;
    std::thread::id thread;
    bool alive = true;
    std::deque<QMSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
};

struct Anchor {
    HAB handle = 0;
    std::thread::id thread;
};

// What the router remembers between input events.
struct InputState {
    int32_t x = 0, y = 0; // last pointer position seen
    bool button1 = false, button2 = false;
    HWND button1_window = 0;        // where button 1 went down
    int32_t down_x = 0, down_y = 0; // desktop point where it went down
    bool motion_started = false;    // WM_BUTTON1MOTIONSTART sent for this press
};

class Manager {
  public:
    Manager();

    std::mutex mutex;
    std::condition_variable changed; // notified whenever wake_seq moves
    uint64_t wake_seq = 0;

    HandleTable<Window> windows{0x8};
    HandleTable<Queue> queues{0x9};
    HandleTable<Anchor> anchors{0xA};
    std::shared_ptr<Window> desktop, object;
    std::map<std::string, std::shared_ptr<WindowClass>> classes;
    std::shared_ptr<WindowClass> frame_class;
    HMQ main_queue = 0;

    HWND focus = 0, active = 0, capture = 0;
    InputState input;
    std::deque<display::InputEvent> pushed_back; // events a modal loop handed back
    int open_message_boxes = 0;
    bool dismiss_message_box = false; // the host asked to close with only a box open
    display::Xrgb desktop_colour = display::kDesktopColour;
    bool wakeup_installed = false;

    // --- lookups (lock held) ---
    // The live window h names, if `accept` admits it; otherwise null and no
    // error (a handle the system holds itself, whose window may be gone).
    std::shared_ptr<Window> find_locked(HWND h, Accept accept = Accept::Any) const;
    // The same, but a miss sets PMERR_INVALID_HWND (the caller was given a
    // bad handle).
    std::shared_ptr<Window> live_window_locked(HWND h, Accept accept = Accept::Any) const;
    Rect desktop_rect_locked(const Window& w) const; // the window's rectangle on the desktop
    bool visible_locked(const Window& w) const;      // it and all its ancestors are shown
    HWND top_level_locked(HWND h) const;             // the ancestor whose parent is the desktop
    bool is_ancestor_locked(HWND ancestor, HWND h) const;
    std::shared_ptr<Window> child_by_id_locked(const Window& parent, ULONG id) const;
    // Visible part of the window on the desktop, with or without its children cut out.
    Region visible_region_locked(const Window& w, bool exclude_children) const;

    // --- one lookup under the lock (lock not held) ---
    // Takes the lock and returns what `use` makes of the window h names (if
    // `accept` admits it), or a value-initialised result when there is none;
    // a `use` that returns nothing gives whether the window was there. Sets
    // no error, like find_locked.
    template <class Use> auto with_window(HWND h, Accept accept, Use&& use) {
        using Result = std::invoke_result_t<Use&, Window&>;
        std::lock_guard lock(mutex);
        auto w = find_locked(h, accept);
        if constexpr (std::is_void_v<Result>) {
            if (w) use(*w);
            return w != nullptr;
        } else {
            if (!w) return Result();
            return use(*w);
        }
    }
    template <class Use> auto with_window(HWND h, Use&& use) {
        return with_window(h, Accept::Any, use);
    }
    // The queue of the window h names (null when there is none).
    std::shared_ptr<Queue> queue_of(HWND h) {
        return with_window(h, [](Window& w) { return w.queue; });
    }

    // The end of a modal loop whose window `holder` took the capture: it goes
    // back to `previous` if that window still lives, else to nobody.
    void return_capture_locked(HWND holder, HWND previous);

    // Wakes every waiting loop (a message, input, an invalidation).
    void bump_locked() {
        ++wake_seq;
        changed.notify_all();
    }
};

Manager& wm();

// The blocking step of every message loop: unless something woke the window
// manager since `seen` (a wake_seq read earlier), tells the adapter the queue
// is idle and blocks until something does. False when it was already woken.
bool wait_for_wake(uint64_t seen);

// The calling thread's queue and anchor block (null/0 when it has none).
std::shared_ptr<Queue> current_queue();
void set_current_queue(std::shared_ptr<Queue> q);

// Sets the calling thread's error for WinGetLastError.
void set_error(uint32_t code);

// Makes sure the adapter's input queue wakes our loops.
void install_input_wakeup();

} // namespace pmwin
