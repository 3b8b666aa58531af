// The adapter's settings, read once when the library is loaded from the values
// the control program's settings table has checked (doscalls/settings.h). What
// the table cannot check, the script's commands against PM_SCREEN, fails the
// same way: status 2 and one line, "PM_SCRIPT=FILE: line N: ...; ...".
#pragma once

#include "doscalls/api.h"

#include "display/script.h"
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
    std::string script_path;           // empty: no script
    std::vector<ScriptCommand> script; // parsed PM_SCRIPT
    std::string record_path;           // PM_RECORD: host input written as a script; empty: none
    int record_fd = -1;                // PM_RECORD opened by the check (outputs::open)
    bool record_is_pipe = false;       // PM_RECORD is a FIFO (with a reader)
    bool record_scripted = false;      // PM_RECORD_SCRIPTED=1 (tests): script-played input too
    std::string frame_log_path;        // PM_FRAME_LOG: one line per composed frame; empty: none
    int frame_log_fd = -1;             // PM_FRAME_LOG opened by the check (outputs::open)
    bool frame_log_is_pipe = false;    // PM_FRAME_LOG is a FIFO (with a reader)
};

// Parsers of single values. On failure they return false and set *reason
// (without the variable's name).
PM_API bool parse_presenter(std::string_view text, PresenterChoice* out, std::string* reason);
PM_API bool parse_screen(std::string_view text, Size* out, std::string* reason);
PM_API bool parse_pointer_level(std::string_view text, int32_t* out, std::string* reason);

// Reads every setting through lookup (nullopt: not set; an empty value counts
// as not set), checking it with the settings table first. On failure returns
// false and sets *error to the complete line without the prefix, e.g.
// "PM_SCREEN=0x600: width too small; WxH, each 1 to 16384, e.g. 1024x768".
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
PM_API bool load_settings(const EnvLookup& lookup, Settings* out, std::string* error);

// The desktop's memory: the adapter keeps this many images of the whole
// desktop (the desktop surface, the composed output, the scanout's work
// image), 4 bytes a pixel each.
inline constexpr int kDesktopImages = 3;
uint64_t desktop_bytes(Size screen);
// The line (without the prefix) for a desktop whose memory cannot be had:
// "PM_SCREEN=WxH: the desktop needs N MiB (...) and the system cannot give
// it (<error>); ...". err is the errno of the failed allocation.
std::string desktop_memory_line(Size screen, int err);

// This process's settings (loaded and checked at library load).
PM_API const Settings& settings();

} // namespace display
