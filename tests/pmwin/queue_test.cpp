// Anchor blocks and queues: who may own one, injected failures, sending
// across threads, and the order messages come out in.
#include "fixture.h"

#include "doscalls/failpoints.h"
#include "doscalls/process.h"

#include <atomic>
#include <functional>
#include <thread>

namespace pmtest {
namespace {

struct TypeCase {
    ULONG type;
    bool allowed;
};

class QueueByProcessType : public ::testing::TestWithParam<TypeCase> {};

// The process type applies to the whole process, so it is set before the thread starts and put
// back to PT_PM at the end. The body runs on a fresh thread because a thread can hold one queue,
// and this one must start without any.
TEST_P(QueueByProcessType, OnlyPmProcessesGetAQueue) {
    process::set_type(GetParam().type);
    std::thread([&] {
        const HAB hab = WinInitialize(0);
        ASSERT_NE(hab, 0u);
        const HMQ hmq = WinCreateMsgQueue(hab, 0);
        // Both refusals return 0, so the error code is what tells them apart: a second queue on a
        // PM thread gives PMERR_MSG_QUEUE_ALREADY_EXISTS, a process of the wrong type
        // PMERR_NOT_IN_A_PM_SESSION.
        if (GetParam().allowed) {
            EXPECT_NE(hmq, 0u);
            EXPECT_EQ(WinCreateMsgQueue(hab, 0), 0u); // one per thread
            EXPECT_EQ(WinGetLastError(hab), err(PMERR_MSG_QUEUE_ALREADY_EXISTS));
            EXPECT_TRUE(WinDestroyMsgQueue(hmq));
        } else {
            EXPECT_EQ(hmq, 0u);
            EXPECT_EQ(WinGetLastError(hab), err(PMERR_NOT_IN_A_PM_SESSION));
        }
        WinTerminate(hab);
    }).join();
    // Reached even when the ASSERT in the lambda fails, since that returns from the lambda and not
    // from the test. Without this line the type would leak into later tests.
    process::set_type(PT_PM);
}

INSTANTIATE_TEST_SUITE_P(Types, QueueByProcessType,
                         ::testing::Values(TypeCase{PT_FULLSCREEN, false},
                                           TypeCase{PT_WINDOWABLEVIO, false},
                                           TypeCase{PT_PM, true}),
                         [](const auto& info) { return "type" + std::to_string(info.param.type); });

struct FailCase {
    const char* name;
    std::function<bool(HAB)> fails; // true when the call failed as the platform would
};

class InjectedFailure : public PmTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(InjectedFailure, NamedCallFails) {
    // Registered before the failpoint is set, so no injected failure can hit this setup step.
    register_class("PLAIN", nullptr);
    failpoints::set({GetParam().name});
    // The same call is made on a helper thread and then here. Both must fail, so a failpoint is
    // neither used up by its first hit nor tied to one thread. It stays on until the empty set
    // clears it.
    std::thread([&] { EXPECT_TRUE(GetParam().fails(hab)); }).join();
    EXPECT_TRUE(GetParam().fails(hab));
    failpoints::set({});
}

INSTANTIATE_TEST_SUITE_P(
    Names, InjectedFailure,
    ::testing::Values(
        FailCase{"WinInitialize", [](HAB) { return WinInitialize(0) == 0; }},
        FailCase{"WinCreateMsgQueue",
                 [](HAB) {
                     const HAB h = WinInitialize(0);
                     const bool failed = WinCreateMsgQueue(h, 0) == 0;
                     // The code matters as well as the zero: a thread that already has a queue
                     // also gets 0, but with PMERR_MSG_QUEUE_ALREADY_EXISTS.
                     return failed && WinGetLastError(h) == err(PMERR_INJECTED_FAILURE);
                 }},
        FailCase{"WinRegisterClass",
                 [](HAB h) { return !WinRegisterClass(h, "X", WinDefWindowProc, 0, 0); }},
        FailCase{"WinCreateStdWindow",
                 [](HAB) {
                     ULONG fl = 0x5C3B;
                     // Starts at 7 so that the check for 0 proves the failing call cleared the
                     // client handle.
                     HWND c = 7;
                     return WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fl, "PLAIN", "t", 0, 0, 1,
                                               &c) == 0 &&
                            c == 0;
                 }},
        FailCase{"WinCreateWindow",
                 [](HAB) {
                     return WinCreateWindow(HWND_DESKTOP, "PLAIN", "", 0, 0, 0, 1, 1, 0, HWND_TOP,
                                            1, nullptr, nullptr) == 0;
                 }},
        FailCase{"WinBeginPaint",
                 [](HAB h) {
                     const HWND w = WinCreateWindow(HWND_DESKTOP, "PLAIN", "", WS_VISIBLE, 0, 0, 4,
                                                    4, 0, HWND_TOP, 1, nullptr, nullptr);
                     // A bad window handle would also make WinBeginPaint return 0, so the error
                     // code is checked too. It is read before WinDestroyWindow, which could
                     // otherwise replace it.
                     const bool failed = WinBeginPaint(w, 0, nullptr) == 0 &&
                                         WinGetLastError(h) == err(PMERR_INJECTED_FAILURE);
                     WinDestroyWindow(w);
                     return failed;
                 }},
        FailCase{"WinMessageBox",
                 [](HAB) {
                     return WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "t", "c", 0, MB_OK) ==
                            MBID_ERROR;
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// A window on a helper thread with its own queue and message loop.
class HelperThread {
  public:
    // Starts the thread and spins until its window exists, so hwnd is usable as soon as the
    // constructor returns. The lambda holds this, so the object must stay in place. Call quit()
    // before it is destroyed: the destructor of a std::thread that was not joined ends the
    // program.
    explicit HelperThread(PFNWP proc, bool destroy_queue = true) {
        thread_ = std::thread([this, proc, destroy_queue] {
            const HAB hab = WinInitialize(0);
            const HMQ hmq = WinCreateMsgQueue(hab, 0);
            WinRegisterClass(hab, "HELPER", proc, 0, 4);
            hwnd = WinCreateWindow(HWND_OBJECT, "HELPER", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1,
                                   nullptr, nullptr);
            ready = true;
            QMSG q;
            while (WinGetMsg(hab, &q, 0, 0, 0))
                WinDispatchMsg(hab, &q);
            // With destroy_queue false the thread ends with its window and queue still in place,
            // which is the state SendToAWindowWhoseThreadEndedIsRefused needs.
            if (destroy_queue) {
                WinDestroyWindow(hwnd);
                WinDestroyMsgQueue(hmq);
            }
            WinTerminate(hab);
        });
        while (!ready)
            std::this_thread::yield();
    }
    // Posts to the helper's window so that WM_QUIT lands in the helper's queue and not the
    // caller's. After the join the thread's teardown is complete; hwnd keeps its old value, which
    // the tests then use as a dead handle.
    void quit() {
        WinPostMsg(hwnd, WM_QUIT, 0, 0);
        thread_.join();
    }
    std::atomic<HWND> hwnd{0};
    std::atomic<bool> ready{false};

  private:
    std::thread thread_;
};

std::atomic<std::thread::id> g_ran_on;
std::atomic<HWND> g_main_window{0};

MRESULT EXPENTRY helper_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_USER) {
        g_ran_on = std::this_thread::get_id();
        return MRFROMLONG(LONGFROMMP(mp1) + 1);
    }
    // The value takes a round trip: 21 goes to main_proc, which doubles it, and the helper hands
    // back 42 without adding its own 1.
    if (msg == WM_USER + 1) // sends back to the main thread while the main thread waits on us
        return WinSendMsg(g_main_window, WM_USER, mp1, 0);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY main_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_USER) return MRFROMLONG(LONGFROMMP(mp1) * 2);
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST_F(PmTest, SendToAnotherThreadsWindowRunsThereAndWaitsForTheResult) {
    HelperThread helper(helper_proc);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(helper.hwnd, WM_USER, MPFROMLONG(41), 0)), 42u);
    EXPECT_NE(g_ran_on.load(), std::this_thread::get_id());

    // The helper sends back to us while we wait: no deadlock.
    register_class("MAIN", main_proc);
    // Must be set before WM_USER + 1 is sent, because helper_proc reads it. The window belongs to
    // the test thread, so its message has to be served while that thread is still inside
    // WinSendMsg.
    g_main_window =
        WinCreateWindow(HWND_OBJECT, "MAIN", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr, nullptr);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(helper.hwnd, WM_USER + 1, MPFROMLONG(21), 0)), 42u);
    helper.quit();

    // The window is gone with its queue: refused, not hung.
    EXPECT_EQ(WinSendMsg(helper.hwnd, WM_USER, 0, 0), nullptr);
    EXPECT_EQ(WinGetLastError(hab), err(PMERR_INVALID_HWND));
}

TEST_F(PmTest, SendToAWindowWhoseThreadEndedIsRefused) {
    HelperThread helper(helper_proc, /*destroy_queue=*/false);
    helper.quit(); // ends without destroying its queue or window
    // The handle is still valid here, unlike after a full teardown, so the error names the queue
    // (PMERR_INVALID_HMQ) and not the window.
    EXPECT_TRUE(WinIsWindow(hab, helper.hwnd));
    EXPECT_EQ(WinSendMsg(helper.hwnd, WM_USER, 0, 0), nullptr);
    EXPECT_EQ(WinGetLastError(hab), err(PMERR_INVALID_HMQ));
    EXPECT_FALSE(WinPostMsg(helper.hwnd, WM_USER, 0, 0));
}

TEST_F(PmTest, PaintComesOnlyWhenTheQueueIsOtherwiseEmpty) {
    register_class("PLAIN", nullptr);
    // Being visible, the window needs painting from the start, before either message is posted.
    // WM_PAINT must still come out last.
    const HWND w = WinCreateWindow(HWND_DESKTOP, "PLAIN", "", WS_VISIBLE, 0, 0, 20, 20, 0, HWND_TOP,
                                   1, nullptr, nullptr);
    ASSERT_TRUE(WinPostMsg(w, WM_USER, 0, 0));
    ASSERT_TRUE(WinPostMsg(w, WM_USER + 1, 0, 0));
    QMSG q;
    ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
    EXPECT_EQ(q.msg, ULONG(WM_USER));
    ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
    EXPECT_EQ(q.msg, ULONG(WM_USER + 1));
    ASSERT_TRUE(WinGetMsg(hab, &q, 0, 0, 0));
    EXPECT_EQ(q.msg, ULONG(WM_PAINT));
    EXPECT_EQ(q.hwnd, w);
    WinDispatchMsg(hab, &q); // WinDefWindowProc validates
    EXPECT_FALSE(WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE));

    // Window 0 means the calling thread's own queue. WinGetMsg returns FALSE for WM_QUIT but still
    // fills in q.
    ASSERT_TRUE(WinPostMsg(0, WM_QUIT, 0, 0));
    EXPECT_FALSE(WinGetMsg(hab, &q, 0, 0, 0));
    EXPECT_EQ(q.msg, ULONG(WM_QUIT));
}

TEST(PmNoQueue, CallsWithoutAQueueFailCleanly) {
    std::thread([] {
        QMSG q;
        // This thread has neither anchor block nor queue. WinGetMsg complains about the missing
        // queue, WinRegisterClass about the anchor block, and the error can be read with anchor
        // block 0.
        EXPECT_FALSE(WinGetMsg(0, &q, 0, 0, 0));
        EXPECT_EQ(WinGetLastError(0), err(PMERR_INVALID_HMQ));
        EXPECT_FALSE(WinRegisterClass(0, "X", WinDefWindowProc, 0, 0));
        EXPECT_EQ(WinGetLastError(0), err(PMERR_INVALID_HAB));
    }).join();
}

} // namespace
} // namespace pmtest
