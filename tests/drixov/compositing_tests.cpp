// What the library's calls put on the screen, read back from the adapter's
// composed output: placement, source rectangle and colour key honoured,
// nothing left after Close.
#include "drixov_module.h"

#include <drixov.h>

#include <display/adapter.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace drixov_test {
namespace {

constexpr display::Xrgb kKey = 0x080808;
constexpr display::Xrgb kDesktop = 0x404040;
// The key region painted on the desktop and where the overlay goes.
constexpr display::Rect kKeyRegion{40, 40, 120, 100};  // x 40..159, y 40..139
constexpr display::Rect kPlacement{100, 20, 160, 160}; // x 100..259, y 20..179

struct Point {
    int32_t x, y;
};
// Well inside the regions (bilinear edges aside).
constexpr Point kOverlayUpper{120, 130}; // key region and placement, placement's upper half
constexpr Point kOverlayLower{120, 50};  // key region and placement, lower half
constexpr Point kKeyOnly{60, 80};        // key region outside the placement
constexpr Point kDesktopOnly{200, 130};  // placement outside the key region

std::string rgb(display::Xrgb c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%06X", c & 0xFFFFFF);
    return buf;
}
bool bright(display::Xrgb c) {
    return ((c >> 16) & 0xFF) >= 250 && ((c >> 8) & 0xFF) >= 250 && (c & 0xFF) >= 250;
}
bool black(display::Xrgb c) {
    return ((c >> 16) & 0xFF) <= 2 && ((c >> 8) & 0xFF) <= 2 && (c & 0xFF) <= 2;
}

class DrixovCompositing : public ::testing::Test {
  protected:
    void SetUp() override {
        lib.close();
        display::Desktop& desktop = display::adapter().desktop();
        desktop.fill({0, 0, desktop.size().w, desktop.size().h}, kDesktop);
        desktop.fill(kKeyRegion, kKey);
    }
    void TearDown() override { lib.close(); }

    // Publishes one frame whose luma is upper above line split_line and lower
    // below it, or left / right of column split_column.
    void show_frame(uint8_t luma_a, uint8_t luma_b, int split_line, int split_column) {
        auto* buffer = static_cast<uint8_t*>(lib.start_overlay(nullptr));
        ASSERT_NE(buffer, nullptr);
        for (int line = 0; line < 480; ++line)
            for (int column = 0; column < 640; ++column)
                buffer[line * 1280 + column * 2] =
                    (line < split_line && column < split_column) ? luma_a : luma_b;
        ASSERT_EQ(lib.overlay_display(), DRIXV_OK);
    }

    // The composed colour at desktop point p, two refreshes from now.
    display::Xrgb shown_at(Point p) {
        display::adapter().wait_refresh();
        display::adapter().wait_refresh();
        return pixel(display::adapter().last_output(), p);
    }
    static display::Xrgb pixel(const std::vector<display::Xrgb>& image, Point p) {
        display::Size s = display::adapter().desktop().size();
        return image.at(size_t(s.h - 1 - p.y) * size_t(s.w) + size_t(p.x)) & 0xFFFFFF;
    }

    const Module& lib = module();
};

TEST_F(DrixovCompositing, OverlayShowsInThePlacementWhereTheKeyIsAndNowhereAfterClose) {
    ASSERT_EQ(lib.init(), DRIXV_OK);
    ASSERT_EQ(setup({kPlacement.x, kPlacement.y, kPlacement.cx, kPlacement.cy, 1, 0, 0, 640, 480}),
              DRIXV_OK);
    ASSERT_EQ(lib.set_attribute(DRIXV_ATTR_COLORKEY, kKey), DRIXV_OK);
    show_frame(235, 16, 240, 640); // white top half, black bottom half of the source

    display::adapter().wait_refresh();
    display::adapter().wait_refresh();
    auto image = display::adapter().last_output();
    EXPECT_PRED1(bright, pixel(image, kOverlayUpper)) << rgb(pixel(image, kOverlayUpper));
    EXPECT_PRED1(black, pixel(image, kOverlayLower)) << rgb(pixel(image, kOverlayLower));
    EXPECT_EQ(rgb(pixel(image, kKeyOnly)), rgb(kKey)) << "overlay outside its placement";
    EXPECT_EQ(rgb(pixel(image, kDesktopOnly)), rgb(kDesktop)) << "overlay where the key is not";

    ASSERT_EQ(lib.close(), DRIXV_OK);
    image.clear();
    display::adapter().wait_refresh();
    display::adapter().wait_refresh();
    image = display::adapter().last_output();
    EXPECT_EQ(rgb(pixel(image, kOverlayUpper)), rgb(kKey)) << "overlay still shown after Close";
    EXPECT_EQ(rgb(pixel(image, kOverlayLower)), rgb(kKey));
}

TEST_F(DrixovCompositing, SourceRectangleKeyChangeAndRejectedSetupAsShown) {
    ASSERT_EQ(lib.init(), DRIXV_OK);
    ASSERT_EQ(lib.set_attribute(DRIXV_ATTR_COLORKEY, kKey), DRIXV_OK);
    // Left half of the source black, right half white; show only the right half.
    ASSERT_EQ(
        setup({kPlacement.x, kPlacement.y, kPlacement.cx, kPlacement.cy, 1, 320, 0, 320, 480}),
        DRIXV_OK);
    show_frame(16, 235, 480, 320);
    EXPECT_PRED1(bright, shown_at(kOverlayLower)) << "source rectangle not honoured";

    ASSERT_EQ(setup({kPlacement.x, kPlacement.y, kPlacement.cx, kPlacement.cy, 1, 0, 0, 320, 480}),
              DRIXV_OK);
    EXPECT_PRED1(black, shown_at(kOverlayLower));

    // A rejected setup (source too wide) leaves the left half in place.
    ASSERT_EQ(setup({0, 0, 320, 240, 1, 0, 0, 641, 480}), DRIXV_ERR_BAD_SOURCE);
    EXPECT_PRED1(black, shown_at(kOverlayLower));
    EXPECT_EQ(rgb(shown_at(kKeyOnly)), rgb(kKey));

    // Keyed on the desktop colour instead: the overlay moves out of the key
    // region into the rest of its placement; upper bits of the value are ignored.
    ASSERT_EQ(lib.set_attribute(DRIXV_ATTR_COLORKEY, 0xFF000000 | kDesktop), DRIXV_OK);
    EXPECT_PRED1(black, shown_at(kDesktopOnly));
    EXPECT_EQ(rgb(shown_at(kOverlayLower)), rgb(kKey));
}

} // namespace
} // namespace drixov_test
