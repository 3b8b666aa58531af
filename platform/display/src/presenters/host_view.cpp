/*
 * Maps between a desktop image and the host window it is fitted into. The constructor places the
 * view and builds one sample table per axis, and the other methods only read these. Drawing and
 * pointer mapping look up the same tables, so a pointer position resolves to the pixel shown
 * there. The tables never decrease, which lets changed image areas be found by binary search.
 */
#include "presenters/host_view.h"

#include <algorithm>
#include <cstring>

namespace display {
namespace {

// Image index sampled by each of n window pixels showing `image` pixels.
std::vector<int32_t> samples(int32_t n, int32_t image) {
    std::vector<int32_t> of(size_t(std::max(n, 0)));
    // Samples at pixel centres: 2 image pixels over 4 window pixels give 0, 0, 1, 1.
    for (int32_t i = 0; i < n; ++i)
        of[size_t(i)] = int32_t((int64_t(2 * i + 1) * image) / (2 * int64_t(n)));
    return of;
}

// Window indices [*from, *to) whose samples fall into image [lo, hi).
void sampled_range(const std::vector<int32_t>& of, int32_t lo, int32_t hi, int32_t* from,
                   int32_t* to) {
    *from = int32_t(std::lower_bound(of.begin(), of.end(), lo) - of.begin());
    *to = int32_t(std::lower_bound(of.begin(), of.end(), hi) - of.begin());
}

} // namespace

HostView::HostView(Size image, Size window) : image_(image) {
    // The largest rectangle of the image's shape inside the window.
    int64_t w = window.w, h = int64_t(window.w) * image.h / std::max(image.w, 1);
    // Full width is too tall, so height sets the scale instead.
    if (h > window.h) {
        h = window.h;
        w = int64_t(window.h) * image.w / std::max(image.h, 1);
    }
    // Keeps a very thin image at least one pixel wide in a non-empty window.
    w = std::clamp<int64_t>(w, window.w > 0 ? 1 : 0, window.w);
    h = std::clamp<int64_t>(h, window.h > 0 ? 1 : 0, window.h);
    view_ = WindowRect{int32_t((window.w - w) / 2), int32_t((window.h - h) / 2), int32_t(w),
                       int32_t(h)};
    column_of_ = samples(view_.w, image.w);
    row_of_ = samples(view_.h, image.h);
    // Samples 0, 0, 1, 1 give run starts 0, 1, 3 and the end mark 4.
    for (int32_t i = 0; i < view_.w; ++i)
        if (i == 0 || column_of_[size_t(i)] != column_of_[size_t(i - 1)] + 1)
            run_starts_.push_back(i);
    run_starts_.push_back(view_.w);
}

void HostView::scale_row(const Xrgb* image_row, int32_t x0, int32_t x1, Xrgb* window_row) const {
    x0 = std::max(x0 - view_.x, 0), x1 = std::min(x1 - view_.x, view_.w);
    // Finds the run containing x0, which may start before it; the first entry is 0, so stepping
    // back one is valid.
    auto run = std::upper_bound(run_starts_.begin(), run_starts_.end(), x0) - 1;
    for (int32_t x = x0; x < x1; ++run) {
        const int32_t end = std::min(*(run + 1), x1);
        std::memcpy(window_row + view_.x + x, image_row + column_of_[size_t(x)],
                    size_t(end - x) * sizeof(Xrgb));
        x = end;
    }
}

WindowRect HostView::window_rect(const ImageRect& r) const {
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    sampled_range(column_of_, r.c0, r.c1, &x0, &x1);
    sampled_range(row_of_, r.r0, r.r1, &y0, &y1);
    // When shrinking, a changed area can fall between samples and reach no window pixel.
    if (x0 >= x1 || y0 >= y1) return WindowRect{};
    return WindowRect{view_.x + x0, view_.y + y0, x1 - x0, y1 - y0};
}

void HostView::image_point(int32_t x, int32_t y, int32_t* column, int32_t* row) const {
    auto back = [](int32_t at, int32_t start, const std::vector<int32_t>& of, int32_t image) {
        // An empty view has no samples to clamp into.
        if (of.empty()) return 0;
        const int32_t i = std::clamp(at - start, 0, int32_t(of.size()) - 1);
        return std::clamp(of[size_t(i)], 0, image - 1);
    };
    *column = back(x, view_.x, column_of_, image_.w);
    *row = back(y, view_.y, row_of_, image_.h);
}

} // namespace display
