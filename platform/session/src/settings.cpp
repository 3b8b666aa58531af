// The session's settings from the environment, checked when the library is
// loaded.
#include "session/settings.h"

#include "doscalls/escape.h"
#include "doscalls/outputs.h"
#include "doscalls/settings.h"
#include "session/exit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace session {
namespace {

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
bool desktop_memory_available(display::Size screen, int* err) {
    void* p = std::malloc(size_t(display::desktop_bytes(screen)));
    if (!p) {
        *err = errno ? errno : ENOMEM;
        return false;
    }
    std::free(p);
    return true;
}

Settings load_or_end() {
    Settings s;
    std::string error;
    const display::EnvLookup checked = [](const char* name) { return ::settings::text(name); };
    int err = 0;
    if (load_settings(checked, &s, &error) && !desktop_memory_available(s.screen, &err))
        error = display::desktop_memory_line(s.screen, err);
    if (!error.empty()) end_process(2, std::string(::settings::kPrefix) + error);
    return s;
}

// Runs when the library is loaded, before the program's main.
__attribute__((constructor)) void check_settings_at_load() {
    (void)settings();
}

} // namespace

bool load_settings(const display::EnvLookup& lookup, Settings* out, std::string* error) {
    Settings s;
    if (!display::load_settings(lookup, &s, error)) return false;
    std::string reason;
    auto get = [&](const char* name) -> std::optional<std::string> {
        auto v = lookup(name);
        if (v && v->empty()) return std::nullopt;
        return v;
    };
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
        // A snapshot over the script or an output would overwrite it.
        for (const ScriptCommand& c : parsed.commands) {
            if (c.op != ScriptCommand::Op::Snapshot) continue;
            if (const std::string other = ::settings::output_on(c.path); !other.empty()) {
                *error = ::settings::error_line(
                    *::settings::find("PM_SCRIPT"), *v,
                    "line " + std::to_string(c.line) + ": snapshot " + text::escaped(c.path) +
                        " is the same file as " + other + " (it would overwrite it)");
                return false;
            }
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

const Settings& settings() {
    static const Settings s = load_or_end();
    return s;
}

} // namespace session
