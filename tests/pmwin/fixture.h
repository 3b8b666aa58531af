// The window services' test fixture: a PM thread with an anchor block and a
// queue on a small headless desktop, plus helpers that feed the adapter's
// input queue and run the message loop.
#pragma once

#include "os2.h"

#include "display/adapter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pmtest {

// ERRORID for a platform error code.
constexpr ERRORID err(ULONG code) {
    return (ERRORID(SEVERITY_ERROR) << 16) | code;
}

constexpr display::Xrgb kKey = 0x080808;

class PmTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Registers a class whose procedure is proc (defaults to WinDefWindowProc).
    void register_class(const char* name, PFNWP proc, ULONG style = 0, ULONG words = 4);
    // A standard frame with the program's flags (or fcf) and client class.
    HWND create_frame(const char* client_class, HWND* client, ULONG fcf = kProgramFlags,
                      ULONG resource = 1);

    // Dispatches until nothing is left (posted, input, paints); stops at WM_QUIT.
    // True when WM_QUIT was seen.
    bool pump();
    // Runs WinGetMsg / WinDispatchMsg until WM_QUIT.
    void run_until_quit();

    static void motion(int32_t x, int32_t y);
    static void down(int32_t x, int32_t y, uint8_t button = 1);
    static void up(int32_t x, int32_t y, uint8_t button = 1);
    static void key(display::Key k, uint8_t mods = 0);
    static void close_request();
    static void click(int32_t x, int32_t y) {
        down(x, y);
        up(x, y);
    }

  public:
    // For parameter tables, which cannot reach protected members.
    static void key_for_test(display::Key k, uint8_t mods) { key(k, mods); }
    static void close_for_test() { close_request(); }
    static void click_for_test(int32_t x, int32_t y) { click(x, y); }
    static RECTL rect_for_test(HWND h) { return desktop_rect(h); }

  protected:
    // Desktop pixel at (x, y), lower-left origin.
    static display::Xrgb pixel(int32_t x, int32_t y);
    // Window rectangle on the desktop.
    static RECTL desktop_rect(HWND hwnd);

    static constexpr ULONG kProgramFlags = 0x5C3B;
    HAB hab = 0;
    HMQ hmq = 0;
    int32_t screen_w = 0, screen_h = 0;
};

// Fills the window's update region with a colour stored in its first window word.
MRESULT EXPENTRY colour_proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

} // namespace pmtest
