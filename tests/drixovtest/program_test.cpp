// The program's window procedures and worker, driven directly for the cases
// that no session reaches: a layout without the client, a move before any
// layout, the pass-through results.
#include "drixovtest.h"

#include "display/adapter.h"
#include "doscalls/trace.h"

#include <drixov.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

MRESULT g_old_result = 0;
ULONG g_old_msg = 0;
int g_old_calls = 0;
SWP g_layout[3];
USHORT g_layout_count = 0;

// Stands in for the frame's own procedure.
MRESULT EXPENTRY fake_frame_proc(HWND, ULONG msg, MPARAM mp1, MPARAM) {
    ++g_old_calls;
    g_old_msg = msg;
    if (msg == WM_FORMATFRAME) {
        PSWP out = static_cast<PSWP>(PVOIDFROMMP(mp1));
        for (USHORT i = 0; i < g_layout_count; ++i)
            out[i] = g_layout[i];
    }
    return g_old_result;
}

class FrameSubclass : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(DRIXVOutInit(), ULONG(DRIXV_OK));
        hab = WinInitialize(0);
        ASSERT_NE(hab, 0u);
        hmq_ = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq_, 0u);
        ASSERT_TRUE(WinRegisterClass(hab, "TESTFRAME", WinDefWindowProc, 0, 0));
    }
    void SetUp() override {
        oldFRProc = fake_frame_proc;
        g_old_calls = 0;
        clSwp = SWP{0, 100, 100, 0, 0, 0, 0, 0, 0};
        hWndFrame = 0;
    }
    static HMQ hmq_;
};
HMQ FrameSubclass::hmq_ = 0;

TEST_F(FrameSubclass, PositionChangeBeforeAnyLayoutPlacesAHundredSquareAtTheFrameCorner) {
    HWND frame = WinCreateWindow(HWND_DESKTOP, "TESTFRAME", "", WS_VISIBLE, 200, 150, 300, 200, 0,
                                 HWND_TOP, 1, nullptr, nullptr);
    ASSERT_NE(frame, 0u);
    hWndFrame = frame;
    g_old_result = MRFROMLONG(0x55);
    SWP pos[2] = {};
    EXPECT_EQ(FRWndProc(frame, WM_WINDOWPOSCHANGED, MPFROMP(pos), 0), MRFROMLONG(0x55));
    EXPECT_EQ(g_old_calls, 1);
    auto p = display::adapter().overlay().placement();
    EXPECT_EQ(p.dest, (display::Rect{200, 150, 100, 100}));
    EXPECT_EQ(p.key, 0x080808u);
    EXPECT_TRUE(p.visible);
    WinDestroyWindow(frame);
}

// A refused placement on a position change answers 1, whatever the frame's
// own procedure answered, says "error setup", and leaves the placement and
// the colour key as they were.
TEST_F(FrameSubclass, FailedPlacementOnAPositionChangeReturnsOne) {
    HWND frame = WinCreateWindow(HWND_DESKTOP, "TESTFRAME", "", WS_VISIBLE, 200, 150, 300, 200, 0,
                                 HWND_TOP, 1, nullptr, nullptr);
    ASSERT_NE(frame, 0u);
    hWndFrame = frame;
    const auto before = display::adapter().overlay().placement();
    for (uintptr_t old_result : {uintptr_t(0), uintptr_t(0x55), uintptr_t(2)}) {
        clSwp = SWP{0, 0, 100, 10, 20, 0, 0, 0, 0}; // no height: the library refuses it
        g_old_calls = 0;
        g_old_result = reinterpret_cast<MRESULT>(old_result);
        SWP pos[2] = {};
        testing::internal::CaptureStdout();
        MRESULT r = FRWndProc(frame, WM_WINDOWPOSCHANGED, MPFROMP(pos), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r, MRFROMLONG(1)) << "frame procedure answered " << old_result;
        EXPECT_EQ(out, "error setup\n");
        EXPECT_EQ(g_old_calls, 1);
        const auto after = display::adapter().overlay().placement();
        EXPECT_TRUE(after == before);
    }
    WinDestroyWindow(frame);
}

TEST_F(FrameSubclass, LayoutWithoutTheClientKeepsTheSavedPosition) {
    g_layout_count = 3;
    for (USHORT i = 0; i < 3; ++i)
        g_layout[i] = SWP{SWP_MOVE, 10, 20, 5, 5, 0, HWND(0x7000 + i), 0, 0};
    g_old_result = MRFROMSHORT(3);
    SWP out[3] = {};
    SWP before = clSwp;
    EXPECT_EQ(SHORT1FROMMR(FRWndProc(HWND_DESKTOP, WM_FORMATFRAME, MPFROMP(out), 0)), 3);
    EXPECT_EQ(std::memcmp(&clSwp, &before, sizeof before), 0);
}

TEST_F(FrameSubclass, PassThroughResults) {
    struct Case {
        ULONG msg;
        uintptr_t old_result;
        uintptr_t want;
    } cases[] = {
        {WM_QUERYTRACKINFO, 0, 1}, // always 1
        {WM_QUERYTRACKINFO, 1, 1},
        {WM_QUERYFRAMECTLCOUNT, 0x12345, 0x2345}, // cut to 16 bits
        {WM_QUERYFRAMECTLCOUNT, 4, 4},
        {WM_CLOSE, 0xabcdef, 0xabcdef}, // anything else: as the frame says
    };
    for (const auto& c : cases) {
        g_old_calls = 0;
        g_old_result = reinterpret_cast<MRESULT>(c.old_result);
        TRACKINFO ti{};
        MRESULT r = FRWndProc(HWND_DESKTOP, c.msg, 0, MPFROMP(&ti));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(r), c.want) << std::hex << c.msg;
        EXPECT_EQ(g_old_calls, 1);
        EXPECT_EQ(g_old_msg, c.msg);
    }
}

TEST(FillBuffer, WritesRandOnlyIntoTheEvenBytesOfOneRun) {
    constexpr size_t kFrame = 640 * 480 * 2;
    std::vector<unsigned char> buf(kFrame + 64, 0xAB);
    srand(1);
    fill_buffer(buf.data());
    srand(1);
    for (size_t i = 0; i < kFrame; i += 2) {
        ASSERT_EQ(buf[i], static_cast<unsigned char>(rand() & 0xFF)) << i;
        ASSERT_EQ(buf[i + 1], 0xAB) << i + 1;
    }
    for (size_t i = kFrame; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], 0xAB) << i;
    fill_buffer(nullptr); // nothing happens
}

TEST(Worker, EndsWithoutAnyLibraryCallWhenShutdownIsAlreadySet) {
    std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                       "/program_test_worker_" + std::to_string(getpid());
    ASSERT_TRUE(trace::open(path.c_str()));
    Shutdown = 1;
    worker(nullptr);
    Shutdown = 0;
    trace::close();
    std::ifstream in(path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find("DRIXVOut"), std::string::npos) << all;
    std::remove(path.c_str());
}

} // namespace
