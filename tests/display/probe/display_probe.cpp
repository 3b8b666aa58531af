// A tiny stand-in for the window system, for the display adapter's tests: it
// creates the adapter, draws what the options say, then prints every input
// event it takes from the system input queue, one line each:
//   motion X Y | down B X Y | up B X Y | keydown NAME MODS CH | keyup ... | close
// and reports its queue idle whenever the queue runs empty. It prints
// "started" first thing in main, "ready" once its drawing has been composed, and ends with status 0
// at the first Close (unless --ignore-close).
//
// Options:
//   --fill X,Y,CX,CY,RRGGBB      fill a desktop rectangle
//   --overlay X,Y,CX,CY,LUMA     paint the rectangle in the key 0x080808, claim the
//                                plane, place it there and publish one flat frame
//   --title TEXT                 host window title
//   --slow-paint MS              on each button press: sleep MS (a busy program),
//                                then fill 10 x 10 pixels at the press in red
//   --ignore-close               keep running after Close events
//   --exit-from-thread CODE      after "ready", another thread calls exit(CODE)
//                                while this one keeps drawing and publishing
//   --stall                      after "ready", never take input again (a hung program)
#include "display/adapter.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

using display::InputEvent;

constexpr display::Xrgb kKey = 0x080808;

// "X,Y,CX,CY,V" with V in hex (a colour) or decimal (a luma).
bool parse_rect(const char* s, bool hex, display::Rect* r, unsigned* extra) {
    return std::sscanf(s, hex ? "%d,%d,%d,%d,%x" : "%d,%d,%d,%d,%u", &r->x, &r->y, &r->cx, &r->cy,
                       extra) == 5;
}

void print_event(const InputEvent& e) {
    switch (e.kind) {
    case InputEvent::Kind::Motion:
        std::printf("motion %d %d\n", e.x, e.y);
        break;
    case InputEvent::Kind::ButtonDown:
        std::printf("down %d %d %d\n", e.button, e.x, e.y);
        break;
    case InputEvent::Kind::ButtonUp:
        std::printf("up %d %d %d\n", e.button, e.x, e.y);
        break;
    case InputEvent::Kind::KeyDown:
    case InputEvent::Kind::KeyUp:
        std::printf("%s %s %d %u\n", e.kind == InputEvent::Kind::KeyDown ? "keydown" : "keyup",
                    display::key_name(e.key), e.mods, unsigned(e.ch));
        break;
    case InputEvent::Kind::Close:
        std::printf("close\n");
        break;
    }
    std::fflush(stdout);
}

void show_overlay(display::Adapter& a, display::Rect r, unsigned luma) {
    a.desktop().fill(r, kKey);
    display::OverlayPlane& plane = a.overlay();
    if (!plane.claim()) return;
    uint8_t* buf = plane.back_buffer();
    for (size_t i = 0; i < display::OverlayPlane::kBufferBytes; i += 2)
        buf[i] = uint8_t(luma);
    plane.publish();
    display::OverlayPlacement p;
    p.dest = r;
    p.key = kKey;
    p.visible = true;
    plane.set_placement(p);
}

// Keeps every adapter surface busy until the process ends.
[[noreturn]] void hammer(display::Adapter& a) {
    display::OverlayPlane& plane = a.overlay();
    for (uint32_t n = 0;; ++n) {
        a.desktop().fill({int32_t(n % 50), 0, 20, 20}, n & 0xFFFFFF);
        if (uint8_t* b = plane.back_buffer()) {
            std::memset(b, int(n & 0xFF), 4096);
            plane.publish();
        }
        display::OverlayPlacement p = plane.placement();
        p.dest.x = int32_t(n % 100);
        plane.set_placement(p);
        a.input().pop();
        a.note_queue_idle();
    }
}

} // namespace

int main(int argc, char** argv) {
    std::printf("started\n");
    std::fflush(stdout);
    display::Adapter& a = display::adapter();
    bool ignore_close = false;
    int slow_paint_ms = -1;
    int exit_code = -1;
    bool stall = false;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        const char* val = i + 1 < argc ? argv[i + 1] : "";
        display::Rect r;
        unsigned extra = 0;
        if (opt == "--fill" && parse_rect(val, true, &r, &extra)) {
            a.desktop().fill(r, extra);
            ++i;
        } else if (opt == "--overlay" && parse_rect(val, false, &r, &extra)) {
            show_overlay(a, r, extra);
            ++i;
        } else if (opt == "--title" && i + 1 < argc) {
            a.set_host_title(val);
            ++i;
        } else if (opt == "--slow-paint" && i + 1 < argc) {
            slow_paint_ms = std::atoi(val);
            ++i;
        } else if (opt == "--stall") {
            stall = true;
        } else if (opt == "--ignore-close") {
            ignore_close = true;
        } else if (opt == "--exit-from-thread" && i + 1 < argc) {
            exit_code = std::atoi(val);
            ++i;
        } else {
            std::fprintf(stderr, "display_probe: bad option %s\n", opt.c_str());
            return 64;
        }
    }
    a.wait_refresh();
    std::printf("ready\n");
    std::fflush(stdout);

    if (exit_code >= 0) {
        std::thread([exit_code] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::exit(exit_code);
        }).detach();
        std::thread([&a] { hammer(a); }).detach();
        hammer(a);
    }

    while (stall)
        std::this_thread::sleep_for(std::chrono::seconds(1));

    std::mutex mutex;
    std::condition_variable cv;
    bool woken = false;
    a.input().set_wakeup([&] {
        std::lock_guard lock(mutex);
        woken = true;
        cv.notify_one();
    });
    for (;;) {
        while (const auto e = a.input().pop()) {
            print_event(*e);
            if (e->kind == InputEvent::Kind::ButtonDown && slow_paint_ms >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(slow_paint_ms));
                a.desktop().fill({e->x, e->y, 10, 10}, 0xFF0000);
            }
            if (e->kind == InputEvent::Kind::Close && !ignore_close) {
                a.input().set_wakeup(nullptr);
                return 0;
            }
        }
        a.note_queue_idle();
        std::unique_lock lock(mutex);
        cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return woken; });
        woken = false;
    }
}
