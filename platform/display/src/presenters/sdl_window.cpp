// The window presenter: one SDL2 host window showing the whole desktop.
// Created, drawn and pumped on the scanout thread only. It draws into the
// window's own surface and sends the host only the rectangle that changed
// (the whole window after a resize or an expose).
#include "presenters/host_view.h"
#include "presenters/presenter.h"
#include "presenters/x11_guard.h"
#include "presenters/x11_title.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace display {
namespace {

std::optional<Key> key_of(SDL_Keycode k) {
    switch (k) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return Key::Enter;
    case SDLK_ESCAPE:
        return Key::Esc;
    case SDLK_SPACE:
        return Key::Space;
    case SDLK_TAB:
        return Key::Tab;
    case SDLK_BACKSPACE:
        return Key::Backspace;
    case SDLK_DELETE:
        return Key::Delete;
    case SDLK_INSERT:
        return Key::Insert;
    case SDLK_HOME:
        return Key::Home;
    case SDLK_END:
        return Key::End;
    case SDLK_PAGEUP:
        return Key::PageUp;
    case SDLK_PAGEDOWN:
        return Key::PageDown;
    case SDLK_LEFT:
        return Key::Left;
    case SDLK_RIGHT:
        return Key::Right;
    case SDLK_UP:
        return Key::Up;
    case SDLK_DOWN:
        return Key::Down;
    default:
        break;
    }
    if (k >= SDLK_F1 && k <= SDLK_F12) return Key(int(Key::F1) + (k - SDLK_F1));
    if (k > 0x20 && k < 0x7F)
        return Key::Char; // SDL keycodes of printable keys are the (unshifted) character
    return std::nullopt;
}

uint8_t mods_of(Uint16 m) {
    uint8_t out = 0;
    if (m & KMOD_SHIFT) out |= kShift;
    if (m & KMOD_CTRL) out |= kCtrl;
    if (m & KMOD_ALT) out |= kAlt;
    return out;
}

class SdlWindowPresenter final : public Presenter {
  public:
    explicit SdlWindowPresenter(Size desktop) : desktop_(desktop) {}
    ~SdlWindowPresenter() override {
        if (window_) SDL_DestroyWindow(window_);
        if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
    }

    bool init(std::string* error) {
        // The adapter handles SIGINT/SIGTERM itself, and a window close is a
        // request to the desktop, not the end of SDL.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
        SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        // Only drivers that make a host window, and only those the
        // environment names (SDL would otherwise fall back to its offscreen
        // driver and "succeed" without a window). SDL_VIDEODRIVER still wins.
        if (!SDL_getenv("SDL_VIDEODRIVER")) {
            std::string drivers;
            if (const char* d = SDL_getenv("DISPLAY"); d && *d) drivers = "x11";
            if (const char* w = SDL_getenv("WAYLAND_DISPLAY"); w && *w)
                drivers += drivers.empty() ? "wayland" : ",wayland";
            if (drivers.empty()) {
                *error = "neither DISPLAY nor WAYLAND_DISPLAY is set";
                return false;
            }
            SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
        }
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail(error, "cannot start SDL video");
        video_ = true;
        x11_ = std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0;
        if (x11_) install_x11_guard();

        const Size initial = initial_window_size();
        window_ =
            SDL_CreateWindow("Presentation Manager", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             initial.w, initial.h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!window_) return fail(error, "cannot create the host window");
        // On X11 the window surface is an X image (shared memory where the
        // server allows it) written by our own code: a GL texture through
        // llvmpipe costs most of a core for the same picture. Elsewhere SDL
        // backs the surface with a texture of its own.
        if (x11_) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (!surface()) return fail(error, "cannot get the window surface");
        return true;
    }

    const char* name() const override { return "window"; }

    void present(const Xrgb* image, Size size, const ImageRect& changed) override {
        SDL_Surface* target = surface();
        if (!target) return;
        if (redraw_all_) {
            SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
            draw(target, image, size, ImageRect::whole(size));
            if (SDL_UpdateWindowSurface(window_) == 0) redraw_all_ = false;
            return;
        }
        const WindowRect r = draw(target, image, size, changed);
        if (r.empty()) return;
        const SDL_Rect rect{r.x, r.y, r.w, r.h};
        SDL_UpdateWindowSurfaceRects(window_, &rect, 1);
    }

    void pump(const InputSink& sink) override {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
            case SDL_QUIT:
                sink(InputEvent{.kind = InputEvent::Kind::Close});
                break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE)
                    sink(InputEvent{.kind = InputEvent::Kind::Close});
                if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                    e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                    // A new size takes a new surface; an expose lost pixels.
                    if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) surface_ = nullptr;
                    redraw_all_ = true;
                }
                break;
            case SDL_MOUSEMOTION: {
                InputEvent ev{.kind = InputEvent::Kind::Motion};
                to_desktop(e.motion.x, e.motion.y, &ev);
                sink(ev);
                break;
            }
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                // Button 1 is the left button, button 2 the right one.
                uint8_t button = 0;
                if (e.button.button == SDL_BUTTON_LEFT)
                    button = 1;
                else if (e.button.button == SDL_BUTTON_RIGHT)
                    button = 2;
                if (!button) break;
                InputEvent ev{.kind = e.type == SDL_MOUSEBUTTONDOWN ? InputEvent::Kind::ButtonDown
                                                                    : InputEvent::Kind::ButtonUp,
                              .button = button};
                to_desktop(e.button.x, e.button.y, &ev);
                sink(ev);
                break;
            }
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                const auto key = key_of(e.key.keysym.sym);
                if (!key) break;
                InputEvent ev{.kind = e.type == SDL_KEYDOWN ? InputEvent::Kind::KeyDown
                                                            : InputEvent::Kind::KeyUp,
                              .key = *key,
                              .mods = mods_of(e.key.keysym.mod)};
                if (*key == Key::Char) ev.ch = char32_t(e.key.keysym.sym);
                sink(ev);
                break;
            }
            default:
                break;
            }
        }
    }

    void set_title(const std::string& title) override {
        SDL_SetWindowTitle(window_, title.c_str());
        if (!x11_) return;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(window_, &info) && info.subsystem == SDL_SYSWM_X11)
            set_x11_title(info.info.x11.display, info.info.x11.window, title);
    }

    void set_icon(const HostIcon& icon) override {
        if (icon.w <= 0 || icon.h <= 0 || icon.argb.size() < size_t(icon.w) * size_t(icon.h))
            return;
        SDL_Surface* s =
            SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(icon.argb.data()), icon.w,
                                               icon.h, 32, icon.w * 4, SDL_PIXELFORMAT_ARGB8888);
        if (!s) return;
        SDL_SetWindowIcon(window_, s);
        SDL_FreeSurface(s);
    }

  private:
    static bool fail(std::string* error, const char* what) {
        *error = std::string(what) + ": " + SDL_GetError();
        return false;
    }

    // The desktop at 1:1, shrunk (keeping its shape) to fit the host screen.
    Size initial_window_size() const {
        SDL_Rect usable;
        if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0)
            return desktop_;
        const double fit =
            std::min({1.0, 0.9 * usable.w / desktop_.w, 0.9 * usable.h / desktop_.h});
        return Size{std::max(1, int32_t(desktop_.w * fit)), std::max(1, int32_t(desktop_.h * fit))};
    }

    // The window's surface and the view of the desktop in it, made again
    // after a resize; nullptr when SDL cannot give one.
    SDL_Surface* surface() {
        if (surface_) return surface_;
        surface_ = SDL_GetWindowSurface(window_);
        if (!surface_) return nullptr;
        view_.emplace(desktop_, Size{surface_->w, surface_->h});
        row_.resize(size_t(surface_->w));
        redraw_all_ = true;
        return surface_;
    }

    // Draws the window pixels that show image rectangle r; returns them.
    WindowRect draw(SDL_Surface* target, const Xrgb* image, Size size, const ImageRect& r) {
        if (size.w != desktop_.w || size.h != desktop_.h) return WindowRect{};
        const WindowRect w = view_->window_rect(r);
        if (w.empty()) return w;
        const WindowRect& v = view_->view();
        const std::vector<int32_t>& row = view_->row_of();
        if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return WindowRect{};
        // Straight into the surface when it holds XRGB, else through one row.
        const bool direct = target->format->format == SDL_PIXELFORMAT_XRGB8888;
        for (int32_t y = w.y; y < w.y + w.h; ++y) {
            const Xrgb* src = image + size_t(row[size_t(y - v.y)]) * size_t(size.w);
            auto* line = static_cast<uint8_t*>(target->pixels) + size_t(y) * size_t(target->pitch);
            if (direct) {
                view_->scale_row(src, w.x, w.x + w.w, reinterpret_cast<Xrgb*>(line));
                continue;
            }
            view_->scale_row(src, w.x, w.x + w.w, row_.data());
            SDL_ConvertPixels(w.w, 1, SDL_PIXELFORMAT_XRGB8888, row_.data() + w.x, w.w * 4,
                              target->format->format,
                              line + size_t(w.x) * size_t(target->format->BytesPerPixel),
                              target->pitch);
        }
        if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
        return w;
    }

    // Event coordinates are window points; the surface may have more pixels
    // (HiDPI). Outside the image (the bars) clamps to its edge.
    void to_desktop(int32_t x, int32_t y, InputEvent* ev) const {
        int32_t column = 0, row = 0;
        if (view_) {
            int ww = 0, wh = 0;
            SDL_GetWindowSize(window_, &ww, &wh);
            const int32_t sw = surface_ ? surface_->w : ww, sh = surface_ ? surface_->h : wh;
            const int32_t px = ww > 0 ? int32_t(int64_t(x) * sw / ww) : x;
            const int32_t py = wh > 0 ? int32_t(int64_t(y) * sh / wh) : y;
            view_->image_point(px, py, &column, &row);
        }
        ev->x = column;
        ev->y = desktop_.h - 1 - row;
    }

    Size desktop_;
    bool video_ = false;
    bool x11_ = false;
    SDL_Window* window_ = nullptr;
    SDL_Surface* surface_ = nullptr; // owned by the window
    std::optional<HostView> view_;
    std::vector<Xrgb> row_; // one window row, when the surface is not XRGB
    bool redraw_all_ = true;
};

} // namespace

std::unique_ptr<Presenter> create_sdl_window_presenter(Size desktop, std::string* error) {
    auto p = std::make_unique<SdlWindowPresenter>(desktop);
    if (!p->init(error)) return nullptr;
    return p;
}

} // namespace display
