// Presenters show the composed output somewhere and feed host input back.
// Each backend lives in its own file behind this one interface; the scanout
// thread creates, drives and destroys a presenter, always on that thread.
#pragma once

#include "display/adapter.h"
#include "display/input.h"
#include "display/types.h"

#include <functional>
#include <memory>
#include <string>

namespace display {

// A rectangle of an image: rows [r0, r1) (top row first), columns [c0, c1).
struct ImageRect {
    int32_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
    bool empty() const { return r0 >= r1 || c0 >= c1; }
    static ImageRect whole(Size s) { return ImageRect{0, s.h, 0, s.w}; }
};

// Receives host input, already in desktop coordinates (time_ms unset).
using InputSink = std::function<void(const InputEvent&)>;

class Presenter {
  public:
    virtual ~Presenter() = default;
    virtual const char* name() const = 0;
    // Shows one composed image (size.w × size.h, top row first) of which
    // only `changed` may differ from the image presented before (the first
    // call gets the whole image); nothing changed when it is empty.
    virtual void present(const Xrgb* image, Size size, const ImageRect& changed) = 0;
    // Moves waiting host input into sink.
    virtual void pump(const InputSink& sink) = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void set_icon(const HostIcon& icon) = 0;
};

// A backend: its name as PM_DISPLAY spells it and how to make one (nullptr
// with *error set when it cannot run here).
struct PresenterBackend {
    const char* name;
    std::unique_ptr<Presenter> (*create)(Size desktop, std::string* error);
};

std::unique_ptr<Presenter> create_headless_presenter(Size desktop, std::string* error);
std::unique_ptr<Presenter> create_sdl_window_presenter(Size desktop, std::string* error);

// The backends, best first.
inline constexpr PresenterBackend kPresenterBackends[] = {
    {"window", create_sdl_window_presenter},
    {"headless", create_headless_presenter},
};

// Whether the environment names a host display at all (DISPLAY or WAYLAND_DISPLAY).
bool host_display_named();

} // namespace display
