// The system colours: every colour the window services paint their own
// windows with (frames, controls, menus, message boxes). None of them is the
// overlay's key colour, so the overlay never shows through the system's own
// drawing.
#pragma once

#include "display/desktop.h"

#include <cstddef>
#include <iterator>

namespace pmwin {

// The colour the program keys its overlay on; the desktop's own colour is
// never taken to be it.
inline constexpr display::Xrgb kOverlayKeyColour = 0x080808;

enum class SysColour : uint8_t {
    Face,              // frame borders, buttons, controls
    Shadow,            // outlines
    ActiveTitle,       // the active frame's title bar, a selected menu item
    ActiveTitleText,   // its text
    InactiveTitle,     // other frames' title bars
    InactiveTitleText, // their text
    MenuBackground,    // menus and message boxes
    WindowText,        // text on a light background
    ErrorIcon,         // the message box's icons
    WarningIcon,
    InfoIcon,
    IconMark, // the mark drawn on an icon
    Count
};

inline constexpr display::Xrgb kSysColours[] = {
    0xC0C0C0, // Face
    0x404040, // Shadow
    0x1F3F8F, // ActiveTitle
    0xFFFFFF, // ActiveTitleText
    0x808080, // InactiveTitle
    0xD8D8D8, // InactiveTitleText
    0xE0E0E0, // MenuBackground
    0x000000, // WindowText
    0xC01010, // ErrorIcon
    0xE0C000, // WarningIcon
    0x2050C0, // InfoIcon
    0xFFFFFF, // IconMark
};
static_assert(std::size(kSysColours) == size_t(SysColour::Count), "one colour per SysColour");
static_assert(
    [] {
        for (display::Xrgb c : kSysColours)
            if (c == kOverlayKeyColour) return false;
        return true;
    }(),
    "no system colour is the overlay's key colour");

constexpr display::Xrgb sys_colour(SysColour c) {
    return kSysColours[size_t(c)];
}

} // namespace pmwin
