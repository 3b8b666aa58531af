// WinMessageBox: dismissed by the keys and the button it offers, by the
// host's close request, with or without a queue.
#include "fixture.h"

#include <functional>
#include <thread>

namespace pmtest {
namespace {

// The error box for a one-line text on a 320 × 240 desktop is 200 × 102,
// centred (lower-left corner at 60, 69); its 64 × 22 OK button is centred
// 12 pixels above the box's bottom edge.
struct DismissCase {
    const char* name;
    std::function<void()> input;
};

class MessageBoxDismissal : public PmTest, public ::testing::WithParamInterface<DismissCase> {};

TEST_P(MessageBoxDismissal, ReturnsOkAndRestoresTheDesktop) {
    const display::Xrgb background = pixel(screen_w / 2, screen_h / 2);
    GetParam().input();
    ::testing::internal::CaptureStderr();
    const ULONG r =
        WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "Something failed", "Error", 0, MB_ERROR | MB_OK);
    const std::string err_text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, ULONG(MBID_OK));
    EXPECT_NE(err_text.find("Error: Something failed\n"), std::string::npos);
    EXPECT_EQ(pixel(screen_w / 2, screen_h / 2), background);
}

constexpr int32_t kOkX = 160, kOkY = 69 + 12 + 11; // centre of the OK button

INSTANTIATE_TEST_SUITE_P(
    Inputs, MessageBoxDismissal,
    ::testing::Values(DismissCase{"enter", [] { PmTest::key_for_test(display::Key::Enter, 0); }},
                      DismissCase{"space", [] { PmTest::key_for_test(display::Key::Space, 0); }},
                      DismissCase{"esc", [] { PmTest::key_for_test(display::Key::Esc, 0); }},
                      DismissCase{"click_ok", [] { PmTest::click_for_test(kOkX, kOkY); }},
                      // A click beside the button does nothing; Enter then ends it.
                      DismissCase{"click_elsewhere_then_enter",
                                  [] {
                                      PmTest::click_for_test(5, 5);
                                      PmTest::key_for_test(display::Key::Enter, 0);
                                  }},
                      DismissCase{"host_close", [] { PmTest::close_for_test(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PmTest, HostCloseWithAFrameOpenClosesTheFrameAndLeavesTheBox) {
    register_class("PLAIN", nullptr);
    HWND client = 0;
    create_frame("PLAIN", &client);
    close_request();
    key(display::Key::Enter);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "t", "c", 0, MB_OK), ULONG(MBID_OK));
    ::testing::internal::GetCapturedStderr();
    QMSG q;
    EXPECT_FALSE(WinGetMsg(hab, &q, 0, 0, 0)); // WM_CLOSE reached the frame: WM_QUIT is queued
}

TEST(PmMessageBoxWithoutQueue, WorksBeforeWinInitialize) {
    std::thread([] {
        PmTest::key_for_test(display::Key::Esc, 0);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, "no queue", "Error", 0, MB_ERROR),
                  ULONG(MBID_OK));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: no queue\n");
    }).join();
}

} // namespace
} // namespace pmtest
