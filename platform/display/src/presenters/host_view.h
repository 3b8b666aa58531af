// Where the desktop image shows in a host window's pixels: scaled to fit,
// keeping its shape, centred between black bars; nearest-neighbour sampling
// (window pixel (x, y) shows image pixel (column_of[x], row_of[y])). Also the
// way back for the pointer, and the window rectangle an image rectangle
// reaches, so that a presenter redraws only what changed.
#pragma once

#include "presenters/presenter.h"

#include <cstdint>
#include <vector>

namespace display {

struct WindowRect {
    int32_t x = 0, y = 0, w = 0, h = 0; // window pixels, top row first
    bool empty() const { return w <= 0 || h <= 0; }
};

class HostView {
  public:
    // The image (size) in a window of `window` pixels.
    HostView(Size image, Size window);

    // The part of the window the image covers (outside it: bars).
    const WindowRect& view() const { return view_; }
    // Image row of window row view().y + j.
    const std::vector<int32_t>& row_of() const { return row_of_; }
    // Writes window columns [x0, x1) of a window row from `image_row`: runs
    // of consecutive image pixels are copied whole.
    void scale_row(const Xrgb* image_row, int32_t x0, int32_t x1, Xrgb* window_row) const;
    // The window pixels that show any pixel of r (clipped to the view).
    WindowRect window_rect(const ImageRect& r) const;
    // The image pixel a window pixel shows, clamped to the image (bars map
    // to its edge); *column, *row top row first.
    void image_point(int32_t x, int32_t y, int32_t* column, int32_t* row) const;

  private:
    Size image_;
    WindowRect view_;
    std::vector<int32_t> column_of_, row_of_;
    // Window columns (from view().x) where a run of consecutive image
    // columns starts; the last entry is view().w.
    std::vector<int32_t> run_starts_;
};

} // namespace display
