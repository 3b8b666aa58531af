// Sending, posting and the message loop's engine.
#include "internal.h"

#include "display/adapter.h"

namespace pmwin {

namespace {

// A null filter accepts messages for any window, and a range of 0 to 0 accepts any message number.
// WM_QUIT is exempt from the range, so a caller waiting for, say, only mouse messages still learns
// that it must end.
bool matches(const QMSG& m, HWND filter, ULONG first, ULONG last) {
    if (filter && m.hwnd != filter) return false;
    if ((first || last) && (m.msg < first || m.msg > last) && m.msg != WM_QUIT) return false;
    return true;
}

// Copies the procedure and handle under the lock but calls with the lock released, because a
// window procedure may run for long and may itself send, post or invalidate, all of which take the
// mutex. A window with no procedure or a zero handle yields a null result.
MRESULT call_proc(const std::shared_ptr<Window>& w, ULONG msg, MPARAM mp1, MPARAM mp2) {
    PFNWP proc = nullptr;
    HWND h = 0;
    {
        std::lock_guard lock(wm().mutex);
        proc = w->proc;
        h = w->hwnd;
    }
    if (!proc || !h) return nullptr;
    return proc(h, msg, mp1, mp2);
}

// Delivers a message to a window of another thread and waits for its result,
// running messages sent to our own queue meanwhile (so two threads sending to
// each other do not deadlock).
MRESULT send_cross_thread(std::shared_ptr<Queue> target, HWND hwnd, ULONG msg, MPARAM mp1,
                          MPARAM mp2, bool* ok) {
    Manager& m = wm();
    auto own = current_queue();
    auto sm = std::make_shared<SentMessage>();
    sm->hwnd = hwnd;
    sm->msg = msg;
    sm->mp1 = mp1;
    sm->mp2 = mp2;
    std::unique_lock lock(m.mutex);
    // The check and the push below happen under one hold of the lock, so the queue cannot be
    // marked dead under that lock between them.
    if (!target || !target->alive) {
        lock.unlock();
        set_error(PMERR_INVALID_HMQ);
        if (ok) *ok = false;
        return nullptr;
    }
    target->sent.push_back(sm);
    m.bump_locked();
    while (!sm->done) {
        // process_sent takes the mutex itself, so it is released around the call. The continue
        // then tests done again, since the reply may have come in while the lock was free.
        if (own && own->alive && !own->sent.empty()) {
            lock.unlock();
            process_sent(*own);
            lock.lock();
            continue;
        }
        // A target that dies without answering would leave this thread waiting forever, so the
        // wait ends here as a failure.
        if (!target->alive) {
            sm->done = true;
            sm->failed = true;
            break;
        }
        m.changed.wait(lock);
    }
    const bool failed = sm->failed;
    lock.unlock();
    if (failed) {
        set_error(PMERR_INVALID_HMQ);
        if (ok) *ok = false;
        return nullptr;
    }
    if (ok) *ok = true;
    return sm->result;
}

} // namespace

// A window of the calling thread has its procedure called directly, ahead of anything queued; for
// another thread the message goes through that thread's queue and the caller waits. A null result
// may be a genuine answer, so callers that must tell it from a failure pass ok.
MRESULT send(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, bool* ok) {
    Manager& m = wm();
    std::shared_ptr<Window> w;
    std::shared_ptr<Queue> target;
    bool same_thread = false;
    {
        std::lock_guard lock(m.mutex);
        w = m.live_window_locked(hwnd, Accept::Ordinary);
        if (w) {
            same_thread = w->thread == std::this_thread::get_id();
            target = w->queue;
        }
    }
    if (!w) {
        if (ok) *ok = false;
        return nullptr;
    }
    if (same_thread) {
        if (ok) *ok = true;
        return call_proc(w, msg, mp1, mp2);
    }
    return send_cross_thread(std::move(target), hwnd, msg, mp1, mp2, ok);
}

// Returns false for a null or dead queue without setting an error; post() adds the error. The
// message is stamped with the pointer position at the time of posting, not of reading.
bool post_to_queue(const std::shared_ptr<Queue>& q, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    Manager& m = wm();
    std::lock_guard lock(m.mutex);
    if (!q || !q->alive) return false;
    QMSG qm{};
    qm.hwnd = hwnd;
    qm.msg = msg;
    qm.mp1 = mp1;
    qm.mp2 = mp2;
    qm.ptl = {m.input.x, m.input.y};
    q->posted.push_back(qm);
    m.bump_locked();
    return true;
}

bool post(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    std::shared_ptr<Queue> q;
    {
        std::lock_guard lock(wm().mutex);
        if (hwnd == NULLHANDLE) {
            // No window: the calling thread's own queue.
        } else {
            auto w = wm().live_window_locked(hwnd, Accept::Ordinary);
            if (!w) return false;
            q = w->queue;
        }
    }
    // A thread that has no queue gets a null q here, which post_to_queue refuses.
    if (hwnd == NULLHANDLE) q = current_queue();
    if (!post_to_queue(q, hwnd, msg, mp1, mp2)) {
        set_error(PMERR_INVALID_HMQ);
        return false;
    }
    return true;
}

// Takes one message per round and unlinks it before the call, so a nested run from inside the
// window procedure cannot deliver it twice. The lock is not held while the procedure runs.
void process_sent(Queue& q) {
    Manager& m = wm();
    for (;;) {
        std::shared_ptr<SentMessage> sm;
        {
            std::lock_guard lock(m.mutex);
            if (q.sent.empty()) return;
            sm = q.sent.front();
            q.sent.pop_front();
        }
        std::shared_ptr<Window> w;
        {
            std::lock_guard lock(m.mutex);
            w = m.find_locked(sm->hwnd);
        }
        MRESULT r = w ? call_proc(w, sm->msg, sm->mp1, sm->mp2) : nullptr;
        std::lock_guard lock(m.mutex);
        sm->result = r;
        // A window that vanished before delivery counts as a failure, which the sender sees as ok
        // being false rather than as a plain null result.
        sm->failed = !w;
        sm->done = true;
        m.bump_locked();
    }
}

// The caller holds the mutex. Marking each message done lets its sender leave the wait in
// send_cross_thread; this function does not bump, so waking the senders is left to the caller.
void fail_pending_sends_locked(Queue& q) {
    for (auto& sm : q.sent) {
        sm->done = true;
        sm->failed = true;
    }
    q.sent.clear();
}

MRESULT dispatch(const QMSG& msg) {
    if (!msg.hwnd) return nullptr;
    return send(msg.hwnd, msg.msg, msg.mp1, msg.mp2);
}

namespace {

enum class Next { Message, Quit, Nothing };

// One pass over everything that can produce a message: sent messages run,
// then posted messages, input, and paints in that order. With wait set it
// blocks until something arrives.
Next next_message(Queue& q, QMSG* out, HWND filter, ULONG first, ULONG last, bool remove,
                  bool wait) {
    Manager& m = wm();
    install_input_wakeup();
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard lock(m.mutex);
            // Read before any source is checked, so that nothing arriving during the pass is
            // missed. If seen is 7 and a post raises the counter to 8 after the queue was scanned,
            // the comparison further down finds a difference and makes another pass.
            seen = m.wake_seq;
            if (!q.alive) {
                *out = QMSG{};
                out->msg = WM_QUIT;
                return Next::Quit;
            }
            if (q.sent.empty()) {
                for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
                    if (!matches(*it, filter, first, last)) continue;
                    *out = *it;
                    if (remove) q.posted.erase(it);
                    return out->msg == WM_QUIT ? Next::Quit : Next::Message;
                }
            }
        }
        process_sent(q);
        if (auto e = next_input_event()) {
            route_event(*e);
            // Starting over gives sent and posted messages their turn before more input is read or
            // anything is painted.
            continue;
        }
        paint_desktop();
        // WM_PAINT is made up on the spot and never queued. The window's invalid region is left as
        // it is, so the same message comes again until begin_paint, take_paint_region or validate
        // clears it.
        if (HWND h = find_paint_pending();
            h && (!filter || filter == h) &&
            (!(first || last) || (WM_PAINT >= first && WM_PAINT <= last))) {
            *out = QMSG{};
            out->hwnd = h;
            out->msg = WM_PAINT;
            return Next::Message;
        }
        if (!wait) {
            std::lock_guard lock(m.mutex);
            if (m.wake_seq == seen) return Next::Nothing;
            continue;
        }
        wait_for_wake(seen);
    }
}

} // namespace

// False means WM_QUIT or a dead queue; with wait set, next_message does not return Nothing.
bool get_message(Queue& q, QMSG* out, HWND filter, ULONG first, ULONG last) {
    return next_message(q, out, filter, first, last, true, true) == Next::Message;
}

// A quit counts as a message found, so the caller has to look at out->msg to notice it.
bool peek_message(Queue& q, QMSG* out, HWND filter, ULONG first, ULONG last, bool remove) {
    return next_message(q, out, filter, first, last, remove, false) != Next::Nothing;
}

} // namespace pmwin
