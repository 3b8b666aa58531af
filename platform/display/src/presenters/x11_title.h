// The host window's title on X11, set so that every window list shows it
// whatever the locale: _NET_WM_NAME as UTF-8 and WM_NAME in a plain-ASCII
// form. (SDL converts the title through the C locale; without a UTF-8 locale
// _NET_WM_NAME keeps its first value and WM_NAME shows mojibake.)
#pragma once

#include <string>
#include <string_view>

namespace display {

// The title in plain ASCII: "—" becomes "-", "·" becomes "|", any other
// non-ASCII character "?".
std::string ascii_title(std::string_view utf8);

// Sets both properties on the window (an X11 Display* and Window); does
// nothing when SDL has not loaded libX11.
void set_x11_title(void* display, unsigned long window, const std::string& utf8);

} // namespace display
