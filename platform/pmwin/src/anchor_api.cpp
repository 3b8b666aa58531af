// The C API of anchor blocks, queues and messages.
#include "api.h"
#include "internal.h"

#include "bsedos.h"
#include "doscalls/failpoints.h"
#include "doscalls/process.h"
#include "pmgpi/gpi.h"

namespace pmwin {

namespace {

// The calling thread's anchor block, or 0 when it has none.
thread_local HAB t_hab = 0;

// Marks the thread's queue dead when the thread ends without
// WinDestroyMsgQueue, so senders waiting on it are released. No window
// procedure runs then: the program's code may already be gone.
struct QueueOwner {
    // Keeps the queue object alive until the thread ends. WinDestroyMsgQueue resets it, and the
    // destructor then has nothing to do.
    std::shared_ptr<Queue> queue;
    ~QueueOwner() {
        if (!queue) return;
        Manager& m = wm();
        std::lock_guard lock(m.mutex);
        queue->alive = false;
        fail_pending_sends_locked(*queue);
        m.bump_locked();
    }
};
thread_local QueueOwner t_owner;

// Works in three steps: list the windows under the lock, destroy them without it, then retire the
// queue under the lock again. The queue still counts as alive while its windows are being
// destroyed.
void destroy_queue(const std::shared_ptr<Queue>& q) {
    Manager& m = wm();
    // Handles are gathered first so that neither children list is being walked, nor the lock held,
    // while destroy_window runs.
    std::vector<HWND> doomed;
    {
        std::lock_guard lock(m.mutex);
        if (!q->alive) return;
        // The queue's top-level windows go with it.
        for (HWND c : m.desktop->children)
            if (auto w = m.find_locked(c); w && w->queue == q) doomed.push_back(c);
        for (HWND c : m.object->children)
            if (auto w = m.find_locked(c); w && w->queue == q) doomed.push_back(c);
    }
    for (HWND h : doomed)
        destroy_window(h);
    std::lock_guard lock(m.mutex);
    q->alive = false;
    fail_pending_sends_locked(*q);
    q->posted.clear();
    m.queues.remove(q->handle);
    // With the main queue gone, the next queue created takes its place.
    if (m.main_queue == q->handle) m.main_queue = 0;
    m.bump_locked();
}

// An anchor block is valid only on the thread that created it. This takes the manager's lock
// itself, so the callers here use it before they lock.
bool valid_hab(HAB hab) {
    std::lock_guard lock(wm().mutex);
    auto a = wm().anchors.get(hab);
    return a && a->thread == std::this_thread::get_id();
}

} // namespace

} // namespace pmwin

using namespace pmwin;

extern "C" {

APIENTRY HAB WinInitialize(ULONG flOptions) {
    trace::Entry entry("WinInitialize");
    HAB hab = 0;
    if (failpoints::should_fail("WinInitialize")) {
        set_error(PMERR_INJECTED_FAILURE);
    } else if (t_hab && valid_hab(t_hab)) {
        hab = t_hab; // once per thread; a second call hands back the same block
    } else {
        Manager& m = wm();
        auto a = std::make_shared<Anchor>();
        a->thread = std::this_thread::get_id();
        std::lock_guard lock(m.mutex);
        hab = m.anchors.add(a);
        a->handle = hab;
        t_hab = hab;
    }
    return entry.returns(hx(hab), flOptions).v;
}

// Removes only the anchor block. The thread's queue stays until WinDestroyMsgQueue or the end of
// the thread.
APIENTRY BOOL WinTerminate(HAB hab) {
    trace::Entry entry("WinTerminate");
    BOOL ok = FALSE;
    if (!valid_hab(hab)) {
        set_error(PMERR_INVALID_HAB);
    } else {
        std::lock_guard lock(wm().mutex);
        wm().anchors.remove(hab);
        if (t_hab == hab) t_hab = 0;
        ok = TRUE;
    }
    return entry.returns(ok, hx(hab));
}

APIENTRY ERRORID WinGetLastError(HAB hab) {
    trace::Entry entry("WinGetLastError");
    // Reading clears the error, so a second call in a row returns 0. The error is that of the
    // calling thread; hab is only traced.
    const ERRORID e = gpi::take_last_error();
    return entry.returns(hx(e), hx(hab)).v;
}

// A thread can have one queue, and only in a process of type PT_PM with a valid anchor block. The
// first check that fails decides the error; cmsg is only traced and does not set a size.
APIENTRY HMQ WinCreateMsgQueue(HAB hab, LONG cmsg) {
    trace::Entry entry("WinCreateMsgQueue");
    HMQ hmq = 0;
    if (failpoints::should_fail("WinCreateMsgQueue")) {
        set_error(PMERR_INJECTED_FAILURE);
    } else if (process::type() != PT_PM) {
        set_error(PMERR_NOT_IN_A_PM_SESSION);
    } else if (!valid_hab(hab)) {
        set_error(PMERR_INVALID_HAB);
    } else if (current_queue()) {
        set_error(PMERR_MSG_QUEUE_ALREADY_EXISTS);
    } else {
        Manager& m = wm();
        auto q = std::make_shared<Queue>();
        q->thread = std::this_thread::get_id();
        {
            std::lock_guard lock(m.mutex);
            hmq = m.queues.add(q);
            q->handle = hmq;
            // The first queue becomes the main one and stays so until it is destroyed.
            if (!m.main_queue) m.main_queue = hmq;
        }
        // A handle of 0 means the table did not take the queue; the thread is then left without
        // one. Otherwise the queue is also given to t_owner, so that it is retired if the thread
        // ends early.
        if (hmq) {
            set_current_queue(q);
            t_owner.queue = q;
            install_input_wakeup();
        } else {
            set_error(PMERR_PARAMETER_OUT_OF_RANGE);
        }
    }
    return entry.returns(hx(hmq), hx(hab), cmsg).v;
}

APIENTRY BOOL WinDestroyMsgQueue(HMQ hmq) {
    trace::Entry entry("WinDestroyMsgQueue");
    BOOL ok = FALSE;
    // This reference keeps the queue alive after destroy_queue has taken it out of the table. The
    // lock is released first because destroy_queue takes it again.
    std::shared_ptr<Queue> q;
    {
        std::lock_guard lock(wm().mutex);
        q = wm().queues.get(hmq);
    }
    if (!q) {
        // Only the owning thread may destroy a queue, since the current queue and t_owner cleared
        // below are those of the calling thread.
        set_error(PMERR_INVALID_HMQ);
    } else if (q->thread != std::this_thread::get_id()) {
        set_error(PMERR_WRONG_THREAD);
    } else {
        destroy_queue(q);
        set_current_queue(nullptr);
        t_owner.queue.reset();
        ok = TRUE;
    }
    return entry.returns(ok, hx(hmq));
}

APIENTRY BOOL WinGetMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst,
                        ULONG msgFilterLast) {
    trace::Entry entry("WinGetMsg");
    BOOL ok = FALSE;
    auto q = current_queue();
    if (!pqmsg) {
        set_error(PMERR_INVALID_PARAMETER);
    } else if (!q) {
        set_error(PMERR_INVALID_HMQ);
        *pqmsg = QMSG{};
        // Without a queue the caller gets an empty WM_QUIT message along with FALSE, so a loop
        // that looks at either one ends and reads no leftover message.
        pqmsg->msg = WM_QUIT;
    } else {
        ok = get_message(*q, pqmsg, hwndFilter, msgFilterFirst, msgFilterLast) ? TRUE : FALSE;
    }
    return entry.returns(ok, hx(hab), pqmsg, hx(hwndFilter), msgFilterFirst, msgFilterLast);
}

APIENTRY BOOL WinPeekMsg(HAB hab, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst,
                         ULONG msgFilterLast, ULONG fl) {
    trace::Entry entry("WinPeekMsg");
    BOOL ok = FALSE;
    auto q = current_queue();
    if (!pqmsg) {
        set_error(PMERR_INVALID_PARAMETER);
    } else if (!q) {
        // Unlike WinGetMsg, this leaves *pqmsg unwritten when the thread has no queue.
        set_error(PMERR_INVALID_HMQ);
    } else {
        // Of fl, only PM_REMOVE is looked at; it decides whether the message is taken out of the
        // queue.
        ok = peek_message(*q, pqmsg, hwndFilter, msgFilterFirst, msgFilterLast, fl & PM_REMOVE)
                 ? TRUE
                 : FALSE;
    }
    return entry.returns(ok, hx(hab), pqmsg, hx(hwndFilter), msgFilterFirst, msgFilterLast, hx(fl));
}

APIENTRY MRESULT WinDispatchMsg(HAB hab, PQMSG pqmsg) {
    trace::Entry entry("WinDispatchMsg");
    MRESULT r = nullptr;
    if (!pqmsg)
        set_error(PMERR_INVALID_PARAMETER);
    else
        r = dispatch(*pqmsg);
    return entry.returns(r, hx(hab), pqmsg);
}

APIENTRY BOOL WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    trace::Entry entry("WinPostMsg");
    // The result tells only whether the message was posted; the window procedure's answer is
    // available through WinSendMsg.
    const BOOL ok = post(hwnd, msg, mp1, mp2) ? TRUE : FALSE;
    return entry.returns(ok, hx(hwnd), msg, mp1, mp2);
}

APIENTRY MRESULT WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    trace::Entry entry("WinSendMsg");
    MRESULT r = send(hwnd, msg, mp1, mp2);
    return entry.returns(r, hx(hwnd), msg, mp1, mp2);
}

} // extern "C"
