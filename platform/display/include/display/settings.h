// The machine's settings (presenter, screen, pointer level), read once from
// the values the control program's settings table has checked
// (doscalls/settings.h). The session's own settings and the decision to end
// a process whose settings are bad are the session layer's
// (session/settings.h): the display only says what is wrong.
#pragma once

#include "doscalls/api.h"

#include "display/types.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace display {

enum class PresenterChoice : uint8_t {
    Auto, // window when a display is reachable, else headless
    Window,
    Headless,
};

inline constexpr Size kDefaultScreen{1024, 768};
inline constexpr int32_t kMaxScreenSide = 16384;

struct Settings {
    PresenterChoice presenter = PresenterChoice::Auto;
    Size screen = kDefaultScreen;
    int32_t pointer_level = 0;
};

// Parsers of single values. On failure they return false and set *reason
// (without the variable's name).
PM_API bool parse_presenter(std::string_view text, PresenterChoice* out, std::string* reason);
PM_API bool parse_screen(std::string_view text, Size* out, std::string* reason);
PM_API bool parse_pointer_level(std::string_view text, int32_t* out, std::string* reason);

// Reads the machine's settings through lookup (nullopt: not set; an empty
// value counts as not set), checking every setting with the settings table
// first. On failure returns
// false and sets *error to the complete line without the prefix, e.g.
// "PM_SCREEN=0x600: width too small; WxH, each 1 to 16384, e.g. 1024x768".
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
PM_API bool load_settings(const EnvLookup& lookup, Settings* out, std::string* error);

// The desktop's memory: the adapter keeps this many images of the whole
// desktop (the desktop surface, the composed output, the scanout's work
// image), 4 bytes a pixel each.
inline constexpr int kDesktopImages = 3;
PM_API uint64_t desktop_bytes(Size screen);
// The line (without the prefix) for a desktop whose memory cannot be had:
// "PM_SCREEN=WxH: the desktop needs N MiB (...) and the system cannot give
// it (<error>); ...". err is the errno of the failed allocation.
PM_API std::string desktop_memory_line(Size screen, int err);

// This process's machine settings (loaded on first use; the defaults when
// they are bad, which settings_error() then says).
PM_API const Settings& settings();
// The line (without the prefix) naming what is wrong with the settings, or
// empty.
PM_API const std::string& settings_error();

} // namespace display
