// Modal loops (tracking, the system menu, message boxes) read the adapter's
// input directly while keeping the rest of the thread's windows alive.
#include "internal.h"

#include "display/adapter.h"

namespace pmwin {

namespace {

// Dispatches what is posted to q, leaving WM_QUIT for the main loop.
void dispatch_posted(Queue& q) {
    for (int budget = 256; budget > 0; --budget) {
        QMSG m{};
        {
            std::lock_guard lock(wm().mutex);
            auto it = q.posted.begin();
            while (it != q.posted.end() && it->msg == WM_QUIT)
                ++it;
            if (it == q.posted.end()) return;
            m = *it;
            q.posted.erase(it);
        }
        dispatch(m);
    }
}

} // namespace

void run_modal_loop(const std::function<bool(const display::InputEvent&)>& on_event) {
    Manager& m = wm();
    install_input_wakeup();
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard lock(m.mutex);
            seen = m.wake_seq;
        }
        if (auto q = current_queue()) {
            process_sent(*q);
            dispatch_posted(*q);
        }
        paint_all_pending();
        if (auto e = next_input_event()) {
            note_input_state(*e);
            if (!on_event(*e)) return;
            continue;
        }
        wait_for_wake(seen);
    }
}

} // namespace pmwin
