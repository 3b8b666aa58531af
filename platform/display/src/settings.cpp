// Settings from the environment, checked when the library is loaded.
#include "display/settings.h"
#include "doscalls/escape.h"

#include "doscalls/outputs.h"

#include "doscalls/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace display {
namespace {

// Quotes a user-supplied value for a diagnostic, escaping what is not printable.
std::string quoted(std::string_view s) {
    return text::quoted(s);
}

bool all_digits(std::string_view s) {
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
        if (v > (INT64_MAX - 9) / 10) return INT64_MAX;
        v = v * 10 + (c - '0');
    }
    return v;
}

bool parse_side(std::string_view text, const char* what, int32_t* out, std::string* reason) {
    if (!all_digits(text)) {
        *reason = std::string(what) + " " + quoted(text) + " is not a whole number";
        if (!text.empty() && text.front() == '-')
            *reason = std::string(what) + " must be 1.." + std::to_string(kMaxScreenSide);
        return false;
    }
    const int64_t v = digits_value(text);
    if (v < 1 || v > kMaxScreenSide) {
        *reason = std::string(what) + " " + std::string(text) + " is not 1.." +
                  std::to_string(kMaxScreenSide);
        return false;
    }
    *out = int32_t(v);
    return true;
}

bool read_file(const std::string& path, std::string* text, std::string* reason) {
    constexpr size_t kMaxScriptBytes = 16u << 20;
    // Opened and read without waiting: a FIFO's open would wait for a writer
    // and its end for the writer to close, so a FIFO is refused; a device
    // with nothing to read (a terminal) fails at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *reason = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        *reason = "a FIFO (a script is read whole before the run: use a file)";
        ::close(fd);
        return false;
    }
    FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        *reason = std::strerror(errno);
        ::close(fd);
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, f);
        text->append(buf, n);
        if (text->size() > kMaxScriptBytes) {
            *reason = "larger than 16 MiB";
            ok = false;
            break;
        }
        if (n < sizeof buf) {
            if (std::ferror(f)) {
                *reason =
                    errno == EAGAIN ? "nothing to read without waiting" : std::strerror(errno);
                ok = false;
            }
            break;
        }
    }
    std::fclose(f);
    return ok;
}

// Opens (creates or empties) an output file now (the recording, the frame
// log), so a path that cannot be written is named before the program runs;
// the output writes to this descriptor (a FIFO's reader sees one open, not
// two).
int open_writable(const std::string& path, bool* is_pipe, std::string* reason) {
    return outputs::open(path.c_str(), 0, is_pipe, reason);
}

// The desktop's memory is taken once for a moment at load: what the
// allocator gives now (address-space limits, overcommit) is what the adapter
// will get, and a desktop that cannot be had is said before the program runs
// rather than found as a crash inside the first library call.
bool desktop_memory_available(Size screen, int* err) {
    void* p = std::malloc(size_t(desktop_bytes(screen)));
    if (!p) {
        *err = errno ? errno : ENOMEM;
        return false;
    }
    std::free(p);
    return true;
}

Settings load_or_die() {
    Settings s;
    std::string error;
    const EnvLookup checked = [](const char* name) { return ::settings::text(name); };
    int err = 0;
    if (load_settings(checked, &s, &error) && !desktop_memory_available(s.screen, &err))
        error = desktop_memory_line(s.screen, err);
    if (!error.empty()) {
        const std::string line = std::string(::settings::kPrefix) + error + "\n";
        // write(2): one line, even if another library's constructor writes too.
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
        ::_exit(2);
    }
    return s;
}

// Runs when the library is loaded, before the program's main.
__attribute__((constructor)) void check_settings_at_load() {
    (void)settings();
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
    const size_t x = text.find('x');
    if (x == std::string_view::npos) {
        *reason = "expected WxH, e.g. 1024x768";
        return false;
    }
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
        if (v && v->empty()) return std::nullopt;
        return v;
    };
    if (const auto v = get("PM_DISPLAY")) parse_presenter(*v, &s.presenter, &reason);
    if (const auto v = get("PM_SCREEN")) parse_screen(*v, &s.screen, &reason);
    if (const auto v = get("PM_POINTERLEVEL")) parse_pointer_level(*v, &s.pointer_level, &reason);
    if (const auto v = get("PM_SCRIPT")) {
        std::string text;
        if (!read_file(*v, &text, &reason)) {
            *error = ::settings::error_line(*::settings::find("PM_SCRIPT"), *v, reason);
            return false;
        }
        ScriptParseResult parsed = parse_script(text, s.screen);
        if (!parsed.ok()) {
            *error = ::settings::error_line(*::settings::find("PM_SCRIPT"), *v,
                                            "line " + std::to_string(parsed.error_line) + ": " +
                                                parsed.reason);
            return false;
        }
        s.script_path = *v;
        s.script = std::move(parsed.commands);
    }
    // After the script is read: recording over the script being replayed
    // empties it only once it has been read.
    if (const auto v = get("PM_RECORD")) {
        s.record_fd = open_writable(*v, &s.record_is_pipe, &reason);
        if (s.record_fd < 0) {
            *error = ::settings::error_line(*::settings::find("PM_RECORD"), *v,
                                            "cannot write the recording: " + reason);
            return false;
        }
        s.record_path = *v;
    }
    if (const auto v = get("PM_FRAME_LOG")) {
        s.frame_log_fd = open_writable(*v, &s.frame_log_is_pipe, &reason);
        if (s.frame_log_fd < 0) {
            *error = ::settings::error_line(*::settings::find("PM_FRAME_LOG"), *v,
                                            "cannot write the frame log: " + reason);
            return false;
        }
        s.frame_log_path = *v;
    }
    if (const auto v = get("PM_RECORD_SCRIPTED")) s.record_scripted = *v == "1";
    *out = std::move(s);
    return true;
}

uint64_t desktop_bytes(Size screen) {
    return uint64_t(kDesktopImages) * uint64_t(screen.w) * uint64_t(screen.h) * sizeof(Xrgb);
}

std::string desktop_memory_line(Size screen, int err) {
    const std::string size = std::to_string(screen.w) + "x" + std::to_string(screen.h);
    const uint64_t mib = (desktop_bytes(screen) + (1u << 20) - 1) >> 20;
    return "PM_SCREEN=" + size + ": the desktop needs " + std::to_string(mib) + " MiB (" +
           std::to_string(kDesktopImages) + " images of " + std::to_string(screen.w) + " x " +
           std::to_string(screen.h) + " pixels, 4 bytes each) and the system cannot give it (" +
           std::strerror(err) + "); a smaller desktop, or more memory (ulimit -v)";
}

const Settings& settings() {
    static const Settings s = load_or_die();
    return s;
}

} // namespace display
