// WinMessageBox: a modal box centred on the desktop with a caption, the
// text, an icon for the style and an OK button. It reads the adapter's input
// itself, so it works with or without a message queue.
#include "internal.h"
#include "sys_colours.h"

#include "display/adapter.h"
#include "pmgpi/gpi.h"

#include <algorithm>
#include <cstdio>

namespace pmwin {

namespace {

constexpr int32_t kCaption = 20;
constexpr int32_t kLine = 11;
constexpr int32_t kIcon = 24;
constexpr int32_t kPad = 12;
constexpr int32_t kButtonW = 64, kButtonH = 22;

// Keeps empty lines and returns at least one entry: "a\n" gives "a" and "", and an empty text
// gives one empty line. On the last line nl is npos, which as a length makes substr take the rest.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string::npos ? nl : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

// A disc of radius r centred in box, drawn as row spans.
void disc(const Region& clip, const Rect& box, display::Xrgb colour) {
    // Only the width sets the radius, so the box is expected to be square.
    const int32_t r = box.cx / 2;
    for (int32_t dy = -r; dy < r; ++dy) {
        // Distances are measured to pixel centres, hence the halves. In a box 24 wide r is 12: the
        // outermost row has yy = -11.5, half stops at 3 and the span is 6 pixels, while a middle
        // row reaches half = 12 and fills all 24.
        const double yy = dy + 0.5;
        int32_t half = 0;
        while ((half + 0.5) * (half + 0.5) + yy * yy <= double(r) * r)
            ++half;
        gpi::fill(clip, {box.x + r - half, box.y + r + dy, 2 * half, 1}, colour);
    }
}

void draw_icon(const Region& clip, const Rect& box, ULONG style) {
    // Only these bits choose the icon; a value without a case draws nothing.
    switch (style & 0x00F0) {
    case MB_ERROR: {
        disc(clip, box, sys_colour(SysColour::ErrorIcon));
        // A white cross from two diagonals.
        for (int32_t i = 6; i < box.cx - 6; ++i) {
            // Each row gets two strokes 3 pixels wide, centred on column i and on its mirror
            // image. In a box of 24, row 6 has them at columns 6 and 17, and row 17 the other way
            // round.
            gpi::fill(clip, {box.x + i - 1, box.y + i, 3, 1}, sys_colour(SysColour::IconMark));
            gpi::fill(clip, {box.x + box.cx - 1 - i - 1, box.y + i, 3, 1},
                      sys_colour(SysColour::IconMark));
        }
        break;
    }
    case MB_WARNING:
        disc(clip, box, sys_colour(SysColour::WarningIcon));
        gpi::draw_text(clip, box.x + box.cx / 2 - 2, box.y + (box.cy - 7) / 2, "!",
                       sys_colour(SysColour::WindowText));
        break;
    case MB_INFORMATION:
    case MB_QUERY:
        disc(clip, box, sys_colour(SysColour::InfoIcon));
        gpi::draw_text(clip, box.x + box.cx / 2 - 2, box.y + (box.cy - 7) / 2,
                       (style & 0xF0) == MB_QUERY ? "?" : "i", sys_colour(SysColour::IconMark));
        break;
    default:
        break;
    }
}

// Positions are in desktop coordinates with y growing upwards. text_top is the upper edge of the
// first text line, not the place where it is drawn.
struct Layout {
    Rect box, caption, icon, button;
    std::vector<std::string> lines;
    int32_t text_x = 0, text_top = 0;
};

// Works out sizes first, then places the caption down from the upper edge, the body under it and
// the button up from the lower edge. The painter and the hit test both use this one result, so the
// drawn button and the clickable one agree.
Layout layout_box(const std::string& text, const std::string& caption, ULONG style,
                  display::Size screen) {
    Layout l;
    l.lines = split_lines(text);
    int32_t text_w = 0;
    for (const auto& line : l.lines)
        text_w = std::max(text_w, gpi::text_width(line));
    const bool has_icon = (style & 0xF0) != 0;
    const int32_t icon_w = has_icon ? kIcon + kPad : 0;
    // The widest need wins, with 200 as the least. Text 300 wide with an icon needs 24 + 36 + 300
    // = 360; text 100 wide without one needs 124 and gets 200, if the caption is no wider.
    int32_t w = std::max({kPad * 2 + icon_w + text_w, gpi::text_width(caption) + 2 * kPad,
                          kButtonW + 2 * kPad, 200});
    const int32_t body_h = std::max(has_icon ? kIcon : 0, int32_t(l.lines.size()) * kLine);
    // One line without an icon gives 20 + 12 + 11 + 12 + 22 + 12 = 89; with an icon the body grows
    // from 11 to 24 and the total to 102.
    int32_t h = kCaption + kPad + body_h + kPad + kButtonH + kPad;
    w = std::min(w, std::max(1, screen.w));
    h = std::min(h, std::max(1, screen.h));
    l.box = {(screen.w - w) / 2, (screen.h - h) / 2, w, h};
    l.caption = {l.box.x + 1, l.box.y + h - 1 - kCaption, w - 2, kCaption};
    const int32_t body_top = l.caption.y - kPad;
    l.icon = {l.box.x + kPad, body_top - kIcon, kIcon, kIcon};
    l.text_x = l.box.x + kPad + icon_w;
    l.text_top = body_top;
    l.button = {l.box.x + (w - kButtonW) / 2, l.box.y + kPad, kButtonW, kButtonH};
    return l;
}

} // namespace

// Blocks until the box is answered, and the result is MBID_OK however it ends. The text goes to
// stderr first, so it is on record even when no box is shown.
ULONG message_box(const std::string& text, const std::string& caption, ULONG style) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    // Headless without a script no input comes but what is queued already
    // (a test's own); with none, nobody can press OK: answer it at once.
    if (display::Adapter& a = display::adapter(); !a.input_possible() && a.input().empty()) {
        std::fputs("pmwin: headless without a script, nobody can answer the box; answered OK\n",
                   stderr);
        return MBID_OK;
    }
    Manager& m = wm();
    display::Size screen;
    {
        std::lock_guard lock(m.mutex);
        screen = {m.desktop->rect.cx, m.desktop->rect.cy};
    }
    const Layout l = layout_box(text, caption, style, screen);
    auto painter = std::make_shared<PopupPainter>();
    // Captures copies, so painting does not depend on this function's variables.
    painter->paint = [l, caption, style](const Region& clip, const Rect& r) {
        gpi::fill(clip, r, sys_colour(SysColour::MenuBackground));
        gpi::frame_rect(clip, r, sys_colour(SysColour::Shadow));
        gpi::fill(clip, l.caption, sys_colour(SysColour::ActiveTitle));
        gpi::draw_text(clip, l.caption.x + (l.caption.cx - gpi::text_width(caption)) / 2,
                       l.caption.y + (kCaption - gpi::font_height()) / 2, caption,
                       sys_colour(SysColour::ActiveTitleText));
        draw_icon(clip, l.icon, style);
        // Drawing starts one font height below text_top, and later lines step downwards by
        // subtracting kLine.
        int32_t y = l.text_top - gpi::font_height();
        for (const auto& line : l.lines) {
            gpi::draw_text(clip, l.text_x, y, line, sys_colour(SysColour::WindowText));
            y -= kLine;
        }
        gpi::fill(clip, l.button, sys_colour(SysColour::Face));
        gpi::frame_rect(clip, l.button, sys_colour(SysColour::Shadow));
        gpi::draw_text(clip, l.button.x + (l.button.cx - gpi::text_width("OK")) / 2,
                       l.button.y + (l.button.cy - gpi::font_height()) / 2, "OK",
                       sys_colour(SysColour::WindowText));
    };
    const HWND box = create_popup(l.box, painter);
    HWND old_capture = 0;
    {
        std::lock_guard lock(m.mutex);
        ++m.open_message_boxes;
        // Cleared on entry, so a dismissal left from before does not close this box.
        m.dismiss_message_box = false;
        old_capture = m.capture;
        // Without a popup the capture stays where it was, but the loop still runs and the keyboard
        // can answer.
        if (box) m.capture = box;
    }
    bool pressed = false;
    run_modal_loop([&](const display::InputEvent& e) {
        using K = display::InputEvent::Kind;
        switch (e.kind) {
        case K::KeyDown:
            return !(e.key == display::Key::Enter || e.key == display::Key::Space ||
                     e.key == display::Key::Esc);
        case K::ButtonDown:
            // A press only arms the button. The box closes when button 1 is also released inside
            // it; releasing elsewhere disarms it, so a slip can be taken back by dragging off.
            if (e.button == 1) pressed = gpi::contains(l.button, e.x, e.y);
            return true;
        case K::ButtonUp:
            if (e.button != 1) return true;
            if (pressed && gpi::contains(l.button, e.x, e.y)) return false;
            pressed = false;
            return true;
        case K::Close: {
            // Called before the mutex is taken. The box stays open unless dismiss_message_box is
            // set by the time it is read below.
            handle_close_request();
            std::lock_guard lock(m.mutex);
            return !m.dismiss_message_box;
        }
        default:
            return true;
        }
    });
    {
        std::lock_guard lock(m.mutex);
        --m.open_message_boxes;
        m.dismiss_message_box = false;
        // The capture is handed back while the popup still exists; only then is it destroyed.
        m.return_capture_locked(box, old_capture);
    }
    if (box) destroy_window(box);
    return MBID_OK;
}

} // namespace pmwin
