// The host window's view of the desktop: what a partial redraw sends must be
// exactly the window pixels that show the changed rectangle, drawn as a
// whole redraw would draw them, and the pointer maps back to the pixel it is
// over.
#include "presenters/host_view.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace display {
namespace {

struct Case {
    Size image, window;
};

// Shrunk, 1:1, enlarged, letterboxed both ways, one pixel.
const Case kCases[] = {
    {{1920, 1080}, {1800, 1012}}, {{800, 600}, {800, 600}}, {{320, 240}, {1000, 700}},
    {{1600, 1200}, {1280, 500}},  {{640, 480}, {300, 900}}, {{1, 1}, {7, 5}},
};

// The whole window as a full redraw draws it; -1 in the bars.
std::vector<int64_t> full_window(const HostView& v, const std::vector<Xrgb>& image, Case c) {
    std::vector<int64_t> px(size_t(c.window.w) * size_t(c.window.h), -1);
    std::vector<Xrgb> row(size_t(c.window.w));
    const WindowRect& r = v.view();
    for (int32_t y = r.y; y < r.y + r.h; ++y) {
        v.scale_row(image.data() + size_t(v.row_of()[size_t(y - r.y)]) * size_t(c.image.w), r.x,
                    r.x + r.w, row.data());
        for (int32_t x = r.x; x < r.x + r.w; ++x)
            px[size_t(y) * size_t(c.window.w) + size_t(x)] = row[size_t(x)];
    }
    return px;
}

TEST(HostView, PartialRedrawCoversExactlyThePixelsShowingTheChange) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << c.image.w << "x" << c.image.h << " in " << c.window.w << "x" << c.window.h);
        const HostView v(c.image, c.window);
        const WindowRect& view = v.view();
        // The view keeps the image's shape (within a pixel) and is centred.
        EXPECT_TRUE(view.w == c.window.w || view.h == c.window.h);
        EXPECT_NEAR(double(view.w) / view.h, double(c.image.w) / c.image.h,
                    double(c.image.w) / c.image.h * (1.0 / view.w + 1.0 / view.h) + 1e-9);
        EXPECT_LE(std::abs((c.window.w - view.w) - 2 * view.x), 1);
        EXPECT_LE(std::abs((c.window.h - view.h) - 2 * view.y), 1);

        // Each image pixel a distinct value: the full redraw shows who samples what.
        std::vector<Xrgb> image(size_t(c.image.w) * size_t(c.image.h));
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = Xrgb(i);
        const std::vector<int64_t> full = full_window(v, image, c);
        const int32_t w = c.image.w, h = c.image.h;
        const ImageRect changes[] = {ImageRect::whole(c.image),
                                     {0, 1, 0, 1},
                                     {h - 1, h, w - 1, w},
                                     {h / 3, h / 2 + 1, w / 4, w / 2 + 1},
                                     {h / 2, h / 2 + 1, 0, w}};
        for (const ImageRect& ch : changes) {
            const WindowRect r = v.window_rect(ch);
            for (int32_t y = 0; y < c.window.h; ++y)
                for (int32_t x = 0; x < c.window.w; ++x) {
                    const int64_t p = full[size_t(y) * size_t(c.window.w) + size_t(x)];
                    const bool shows = p >= 0 && p / w >= ch.r0 && p / w < ch.r1 &&
                                       p % w >= ch.c0 && p % w < ch.c1;
                    const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
                    // Inside the rectangle sent: only view pixels; every pixel
                    // that shows the change is inside it.
                    ASSERT_TRUE(!shows || inside) << "window pixel " << x << ", " << y;
                    ASSERT_TRUE(!inside || p >= 0) << "a bar pixel at " << x << ", " << y;
                }
            // Drawing only that rectangle's columns gives the full redraw's pixels.
            if (r.empty()) continue;
            std::vector<Xrgb> row(size_t(c.window.w), 0xDEADBEEF);
            const int32_t y = r.y;
            v.scale_row(image.data() + size_t(v.row_of()[size_t(y - view.y)]) * size_t(w), r.x,
                        r.x + r.w, row.data());
            for (int32_t x = 0; x < c.window.w; ++x) {
                const int64_t want = full[size_t(y) * size_t(c.window.w) + size_t(x)];
                if (x >= r.x && x < r.x + r.w)
                    ASSERT_EQ(int64_t(row[size_t(x)]), want) << x;
                else
                    ASSERT_EQ(row[size_t(x)], 0xDEADBEEFu) << "written outside at " << x;
            }
        }
        // The pointer: a view pixel maps back to the pixel it shows; bars clamp.
        for (int32_t y = 0; y < c.window.h; y += 7)
            for (int32_t x = 0; x < c.window.w; x += 5) {
                int32_t col = -1, row = -1;
                v.image_point(x, y, &col, &row);
                ASSERT_TRUE(col >= 0 && col < w && row >= 0 && row < h);
                const int64_t p = full[size_t(y) * size_t(c.window.w) + size_t(x)];
                ASSERT_TRUE(p < 0 || int64_t(row) * w + col == p) << x << ", " << y;
            }
    }
}

} // namespace
} // namespace display
