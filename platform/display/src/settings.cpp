// The machine's settings from the environment, read on first use.
#include "display/settings.h"
#include "doscalls/escape.h"

#include "doscalls/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace display {
namespace {

// Quotes a user-supplied value for a diagnostic, escaping what is not printable.
std::string quoted(std::string_view s) {
    return text::quoted(s);
}

bool all_digits(std::string_view s) {
    // An empty text is refused here because digits_value would read it as 0; "x768" reaches this
    // with an empty width.
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A whole number of digits only, saturated at INT64_MAX (so "99999999999999999999"
// reads as too large, not as garbage).
int64_t digits_value(std::string_view s) {
    int64_t v = 0;
    for (const char c : s) {
        // Tested before the multiplication, so v * 10 + 9 still fits whatever the next digit is.
        // The bound is 922337203685477579; a larger v with another digit to come saturates, even
        // where the exact result would just have fitted.
        if (v > (INT64_MAX - 9) / 10) return INT64_MAX;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool parse_side(std::string_view text, const char* what, int32_t* out, std::string* reason) {
    if (!all_digits(text)) {
        *reason = std::string(what) + " " + quoted(text) + " is not a whole number";
        // A leading minus gets the range as its message instead: "-5" is a number to the user,
        // just not one that can be a side.
        if (!text.empty() && text.front() == '-')
            *reason = std::string(what) + " must be 1.." + std::to_string(kMaxScreenSide);
        return false;
    }
    const int64_t v = digits_value(text);
    // v cannot be negative after the digit check, so this catches 0 and the too large values,
    // saturated ones included.
    if (v < 1 || v > kMaxScreenSide) {
        *reason = std::string(what) + " " + std::string(text) + " is not 1.." +
                  std::to_string(kMaxScreenSide);
        return false;
    }
    *out = int32_t(v);
    return true;
}

struct Loaded {
    Settings settings;
    std::string error;
};

// On failure l.settings keeps its defaults and only l.error is filled in.
Loaded load_from_environment() {
    Loaded l;
    const EnvLookup checked = [](const char* name) { return ::settings::text(name); };
    Settings s;
    if (load_settings(checked, &s, &l.error)) l.settings = s;
    return l;
}

const Loaded& loaded() {
    // Initialised once, on the first call, even when several threads race to it. Later changes to
    // the environment are not seen, and references into it stay valid until static destruction.
    static const Loaded l = load_from_environment();
    return l;
}

} // namespace

bool parse_presenter(std::string_view text, PresenterChoice* out, std::string* reason) {
    if (text == "window") {
        *out = PresenterChoice::Window;
        return true;
    }
    if (text == "headless") {
        *out = PresenterChoice::Headless;
        return true;
    }
    *reason = "unknown presenter (use window or headless)";
    return false;
}

bool parse_screen(std::string_view text, Size* out, std::string* reason) {
    // Splits at the first lower-case x: "1024x768x2" leaves "768x2" as the height, which fails the
    // digit check.
    const size_t x = text.find('x');
    if (x == std::string_view::npos) {
        *reason = "expected WxH, e.g. 1024x768";
        return false;
    }
    // Both sides are parsed into a local, so a good width with a bad height leaves *out untouched.
    Size s;
    if (!parse_side(text.substr(0, x), "width", &s.w, reason)) return false;
    if (!parse_side(text.substr(x + 1), "height", &s.h, reason)) return false;
    *out = s;
    return true;
}

bool parse_pointer_level(std::string_view text, int32_t* out, std::string* reason) {
    if (!all_digits(text)) {
        *reason = "not a whole number >= 0";
        return false;
    }
    const int64_t v = digits_value(text);
    if (v > INT32_MAX) {
        *reason = "larger than " + std::to_string(INT32_MAX);
        return false;
    }
    *out = int32_t(v);
    return true;
}

bool load_settings(const EnvLookup& lookup, Settings* out, std::string* error) {
    // The table's checks first (at load the control program has made them
    // already); what is left to fail is the script's content.
    if (std::string line = ::settings::validate(lookup); !line.empty()) {
        *error = std::move(line);
        return false;
    }
    Settings s;
    std::string reason;
    auto get = [&](const char* name) -> std::optional<std::string> {
        auto v = lookup(name);
        // A variable set to nothing counts as unset, so its field keeps the default.
        if (v && v->empty()) return std::nullopt;
        return v;
    };
    // Each parser writes its field only when it accepts the text.
    if (const auto v = get("PM_DISPLAY")) parse_presenter(*v, &s.presenter, &reason);
    if (const auto v = get("PM_SCREEN")) parse_screen(*v, &s.screen, &reason);
    if (const auto v = get("PM_POINTERLEVEL")) parse_pointer_level(*v, &s.pointer_level, &reason);
    *out = std::move(s);
    return true;
}

uint64_t desktop_bytes(Size screen) {
    // Each factor is widened before multiplying, so the product is not computed in 32 bits.
    return uint64_t(kDesktopImages) * uint64_t(screen.w) * uint64_t(screen.h) * sizeof(Xrgb);
}

std::string desktop_memory_line(Size screen, int err) {
    const std::string size = std::to_string(screen.w) + "x" + std::to_string(screen.h);
    // Rounds up to whole MiB: 3 MiB exactly gives 3, one byte more gives 4.
    const uint64_t mib = (desktop_bytes(screen) + (1u << 20) - 1) >> 20;
    return "PM_SCREEN=" + size + ": the desktop needs " + std::to_string(mib) + " MiB (" +
           std::to_string(kDesktopImages) + " images of " + std::to_string(screen.w) + " x " +
           std::to_string(screen.h) + " pixels, 4 bytes each) and the system cannot give it (" +
           std::strerror(err) + "); a smaller desktop, or more memory (ulimit -v)";
}

// Holds the defaults when loading failed; settings_error() then has the reason.
const Settings& settings() {
    return loaded().settings;
}

const std::string& settings_error() {
    return loaded().error;
}

} // namespace display
