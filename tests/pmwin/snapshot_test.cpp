// A frame as the display shows it: the composed output after a refresh has
// the title text, the icon in the system-menu button and the client where
// the layout put it; nothing of the frame is in the overlay's key colour.
#include "fixture.h"

#include "icon_builder.h"

namespace pmtest {
namespace {

constexpr display::Xrgb kClient = 0x3070B0;

TEST_F(PmTest, ComposedOutputShowsTitleIconAndClient) {
    register_class("SNAP", colour_proc, CS_SIZEREDRAW, 4);
    HWND client = 0;
    const HWND frame = create_frame("SNAP", &client);
    ASSERT_NE(frame, 0u);
    WinSetWindowULong(client, 0, kClient);
    WinInvalidateRect(client, nullptr, FALSE);
    pump();
    // The pointer sprite would sit over the client: hide it for the picture.
    ASSERT_TRUE(WinShowPointer(HWND_DESKTOP, FALSE));
    EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_POINTERLEVEL), 1);
    display::adapter().wait_refresh();
    display::adapter().wait_refresh();
    const std::vector<display::Xrgb> out = display::adapter().last_output();
    ASSERT_EQ(out.size(), size_t(screen_w) * size_t(screen_h));
    auto at = [&](LONG x, LONG y) {
        return out[size_t(screen_h - 1 - y) * size_t(screen_w) + size_t(x)] & 0xFFFFFF;
    };
    auto count_in = [&](const RECTL& r, auto pred) {
        int n = 0;
        for (LONG y = r.yBottom; y < r.yTop; ++y)
            for (LONG x = r.xLeft; x < r.xRight; ++x)
                n += pred(at(x, y));
        return n;
    };

    // The active title bar: its background and white text pixels.
    const RECTL title = desktop_rect(WinWindowFromID(frame, FID_TITLEBAR));
    EXPECT_GT(count_in(title, [](display::Xrgb c) { return c == 0xFFFFFF; }), 20);
    EXPECT_GT(count_in(title, [](display::Xrgb c) { return c != 0xFFFFFF; }), 100);

    // The icon (red left half, green right half) scaled into the button.
    const RECTL sys = desktop_rect(WinWindowFromID(frame, FID_SYSMENU));
    const auto& pal = test_palette();
    EXPECT_GT(count_in(sys, [&](display::Xrgb c) { return c == pal[1]; }), 20);
    EXPECT_GT(count_in(sys, [&](display::Xrgb c) { return c == pal[2]; }), 20);

    // The client where the layout says: (4, 4) inside the frame, 152 × 92.
    const RECTL fr = desktop_rect(frame);
    const RECTL cl{fr.xLeft + 4, fr.yBottom + 4, fr.xLeft + 4 + 152, fr.yBottom + 4 + 92};
    EXPECT_EQ(count_in(cl, [](display::Xrgb c) { return c != kClient; }), 0);
    EXPECT_NE(at(cl.xLeft - 1, cl.yBottom), kClient);
    EXPECT_NE(at(cl.xRight, cl.yTop - 1), kClient);

    // Nothing of the frame is in the key colour.
    EXPECT_EQ(count_in(fr, [](display::Xrgb c) { return c == kKey; }), 0);
    ASSERT_TRUE(WinShowPointer(HWND_DESKTOP, TRUE));
    ASSERT_TRUE(WinShowPointer(HWND_DESKTOP, TRUE)); // never below 0
    EXPECT_EQ(WinQuerySysValue(HWND_DESKTOP, SV_POINTERLEVEL), 0);
}

} // namespace
} // namespace pmtest
