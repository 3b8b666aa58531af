// PM_RECORD: host input written down as an input script, as it happens.
#include "session/script.h"

#include "names.h"

#include "doscalls/outputs.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace session {
namespace {

// What one wait line may hold; longer pauses take several.
void append_wait(std::string* out, uint32_t ms) {
    while (ms > 0) {
        const uint32_t part = ms < kMaxScriptWaitMs ? ms : kMaxScriptWaitMs;
        *out += "wait " + std::to_string(part) + "\n";
        ms -= part;
    }
}

std::string move_line(int32_t x, int32_t y) {
    return "move " + std::to_string(x) + " " + std::to_string(y) + "\n";
}

std::string local_time_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    char buf[64];
    if (!localtime_r(&t, &tm) || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &tm) == 0)
        return "an unknown time";
    return buf;
}

} // namespace

std::string script_key_name(const KeyChord& chord) {
    std::string name;
    if (chord.mods & kCtrl) name += "ctrl+";
    if (chord.mods & kAlt) name += "alt+";
    if (chord.mods & kShift) name += "shift+";
    if (chord.key == Key::Char) {
        // Printable ASCII other than '#' (a comment) and upper case (the
        // parser reads "A" as shift+a, which the shift prefix already says).
        const char32_t c = chord.ch;
        if (c <= 0x20 || c >= 0x7F || c == '#' || (c >= 'A' && c <= 'Z')) return {};
        return name + char(c);
    }
    const std::string_view key = key_name(chord.key);
    if (key == "none" || key == "char") return {};
    return name + std::string(key);
}

void ScriptRecorder::begin(std::string_view when, Size screen) {
    const std::string size = std::to_string(screen.w) + "x" + std::to_string(screen.h);
    sink_("# Host input recorded " + std::string(when) + " at PM_SCREEN=" + size +
          ".\n# Replay it with PM_SCREEN=" + size + " PM_SCRIPT=<this file>.\n");
}

void ScriptRecorder::record(const InputEvent& e) {
    using Kind = InputEvent::Kind;
    std::string text;
    if (e.kind == Kind::KeyUp) return; // `key` presses and releases
    if (e.time_ms > last_ms_) {
        append_wait(&text, e.time_ms - last_ms_);
        last_ms_ = e.time_ms;
    }
    switch (e.kind) {
    case Kind::Motion:
        text += move_line(e.x, e.y);
        have_pointer_ = true;
        x_ = e.x;
        y_ = e.y;
        break;
    case Kind::ButtonDown:
    case Kind::ButtonUp:
        if (!have_pointer_ || e.x != x_ || e.y != y_) text += move_line(e.x, e.y);
        have_pointer_ = true;
        x_ = e.x;
        y_ = e.y;
        text += (e.kind == Kind::ButtonDown ? "down " : "up ") + std::to_string(e.button) + "\n";
        break;
    case Kind::KeyDown: {
        const std::string name = script_key_name(KeyChord{e.key, e.mods, e.ch});
        if (name.empty())
            text += "# a key a script cannot name (" + std::string(key_name(e.key)) + " " +
                    std::to_string(uint32_t(e.ch)) + ")\n";
        else
            text += "key " + name + "\n";
        break;
    }
    case Kind::Close:
        text += "close\n";
        break;
    case Kind::KeyUp:
        break;
    }
    sink_(text);
}

std::unique_ptr<ScriptRecorder> open_recording(const std::string& path, Size screen,
                                               std::string* error) {
    bool is_pipe = false;
    const int fd = outputs::open(path.c_str(), 0, &is_pipe, error);
    if (fd < 0) return nullptr;
    return open_recording(fd, is_pipe, path, screen);
}

std::unique_ptr<ScriptRecorder> open_recording(int fd, bool is_pipe, const std::string& path,
                                               Size screen) {
    // One write(2) per event: the first failed write is said and ends the
    // recording, and the file then holds every event up to the last whole one.
    auto file = std::make_shared<outputs::File>("PM_RECORD", fd, is_pipe, path);
    auto recorder =
        std::make_unique<ScriptRecorder>([file](std::string_view text) { file->write(text); });
    recorder->begin(local_time_now(), screen);
    return recorder;
}

} // namespace session
