// The settings table and its one rule (settings.h), checked when the control
// program is loaded.
#include "doscalls/settings.h"

#include "doscalls/escape.h"
#include "doscalls/failpoints.h"
#include "pmsettings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace settings {
namespace {

// A whole number of digits only in lo..hi; the result names what is wrong.
std::string whole(std::string_view v, int64_t lo, int64_t hi) {
    if (v.front() == '-' && lo >= 0) return "negative";
    for (const char c : v)
        if (c < '0' || c > '9') return "not a whole number";
    int64_t n = 0;
    for (const char c : v) {
        const int digit = c - '0';
        if (n > (INT64_MAX - digit) / 10) return "too large";
        n = n * 10 + digit;
    }
    if (n < lo) return "too small";
    if (n > hi) return "too large";
    return {};
}

template <int64_t Lo, int64_t Hi> std::string whole_in(std::string_view v) {
    return whole(v, Lo, Hi);
}

std::string zero_or_one(std::string_view v) {
    return v == "0" || v == "1" ? std::string() : "neither 0 nor 1";
}

std::string presenter(std::string_view v) {
    return v == "window" || v == "headless" ? std::string() : "unknown presenter";
}

std::string screen(std::string_view v) {
    const size_t x = v.find('x');
    if (x == std::string_view::npos) return "not WxH";
    if (std::string w = whole(v.substr(0, x).empty() ? "?" : v.substr(0, x), 1, 16384); !w.empty())
        return "width " + w;
    if (std::string h = whole(v.substr(x + 1).empty() ? "?" : v.substr(x + 1), 1, 16384);
        !h.empty())
        return "height " + h;
    return {};
}

// A file the process will read: it must open for reading and not be a folder.
std::string readable_file(std::string_view v) {
    const std::string path(v);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    // Opening a FIFO would wait for a writer; a script is read whole first.
    if (S_ISFIFO(st.st_mode)) return "a FIFO (a script is read whole before the run: use a file)";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return {};
}

// A file the process will write: it is created if missing but not emptied
// here (a recording may replace the script it replays, which is read later).
std::string writable_file(std::string_view v) {
    const std::string path(v);
    // A FIFO is checked when its writer opens it (without waiting for a
    // reader); opening and closing it here would hand its reader an end.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return {};
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return {};
}

std::string fail_list(std::string_view v) {
    std::vector<std::string> calls;
    std::string error;
    return failpoints::parse(v, &calls, &error) ? std::string() : error;
}

// The overlay library's fault items (its own parser reads the checked value).
std::string fault_items(std::string_view v) {
    size_t pos = 0;
    for (;;) {
        const size_t comma = v.find(',', pos);
        const std::string_view item = v.substr(pos, comma == v.npos ? v.npos : comma - pos);
        bool good = item == "init" || item == "setup" || item == "start";
        if (item.starts_with("setup=")) {
            const std::string_view n = item.substr(6);
            good = !n.empty() && whole(n, 1, INT64_MAX).empty();
        }
        if (!good) return "unknown item " + text::quoted(item);
        if (comma == v.npos) return {};
        pos = comma + 1;
    }
}

// PM_STEER: two of the overlay library's calls, HELD:AWAITED, and how far
// into AWAITED the held call goes on (+US, microseconds), or the span its
// holds sweep (+FROM..TO, FROM below TO; +sweep: the awaited call's length);
// or HELD:refresh, a call held until the next refresh.
std::string steer_pair(std::string_view v) {
    static constexpr std::string_view kCalls[] = {"DRIXVOutInit",           "DRIXVOutSetup",
                                                  "DRIXVOutSetAttribute",   "DRIXVOutStartOverlay",
                                                  "DRIXVOutOverlayDisplay", "DRIXVOutClose"};
    const size_t colon = v.find(':');
    if (colon == v.npos) return "no ':' between the held call and the awaited one";
    const size_t plus = v.find('+', colon);
    const std::string_view held = v.substr(0, colon),
                           awaited = v.substr(colon + 1, plus == v.npos ? plus : plus - colon - 1);
    if (awaited == "refresh") {
        if (std::find(std::begin(kCalls), std::end(kCalls), held) == std::end(kCalls))
            return "unknown call \"" + std::string(held) + "\"";
        return plus == v.npos ? std::string{} : "a hold until the refresh takes no '+'";
    }
    for (const std::string_view call : {held, awaited})
        if (std::find(std::begin(kCalls), std::end(kCalls), call) == std::end(kCalls))
            return "unknown call \"" + std::string(call) + "\"";
    if (held == awaited) return "the same call on both sides";
    if (plus == v.npos) return {};
    const std::string_view offsets = v.substr(plus + 1);
    if (offsets == "sweep") return {};
    const size_t dots = offsets.find("..");
    const std::string_view from = offsets.substr(0, dots);
    std::string wrong = whole(from.empty() ? "?" : from, 0, 200000);
    if (!wrong.empty()) return "microseconds after '+' " + wrong;
    if (dots == offsets.npos) return {};
    const std::string_view to = offsets.substr(dots + 2);
    wrong = whole(to.empty() ? "?" : to, 0, 200000);
    if (!wrong.empty()) return "microseconds after '..' " + wrong;
    if (std::stoll(std::string(to)) <= std::stoll(std::string(from)))
        return "the span after '+' ends where it starts or before";
    return {};
}

bool plain(std::string_view v) {
    for (const char c : v) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '"' || c == '\\' || c == '\'') return false;
    }
    return true;
}

std::string shown(std::string_view v) {
    return plain(v) ? std::string(v) : text::quoted(v);
}

// The settings that name a file the process writes, in table order.
constexpr const char* kOutputs[] = {"PM_TRACE", "PM_TRACE_EVENTS", "PM_RECORD", "PM_FRAME_LOG",
                                    "PM_FINDINGS"};

// What an output path stands for: the file (device and inode, through any
// symlink or hard link) or, for a path with nothing there yet, the path with
// its folder resolved. A character device (/dev/null, a terminal) may be
// shared: a write there overwrites nothing.
struct FileIdentity {
    bool shareable = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path; // set when there is no file yet
    bool operator==(const FileIdentity& o) const {
        return !shareable && !o.shareable && dev == o.dev && ino == o.ino && path == o.path;
    }
};

FileIdentity identity_of(const std::string& path) {
    FileIdentity id;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        id.shareable = S_ISCHR(st.st_mode);
        id.dev = st.st_dev;
        id.ino = st.st_ino;
        return id;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    char real[PATH_MAX];
    id.path = (::realpath(folder.c_str(), real) ? std::string(real) : folder) + "/" +
              path.substr(slash == std::string::npos ? 0 : slash + 1);
    return id;
}

// Two outputs on one file would overwrite each other: the later one (table
// order) is refused, naming the other. An output on the script would empty
// it before it is read (PM_RECORD alone may name it: the script is read
// before the recording is opened).
std::string shared_output(const Lookup& lookup) {
    std::vector<std::pair<const char*, std::string>> seen;
    std::vector<FileIdentity> ids;
    const std::optional<std::string> script = lookup("PM_SCRIPT");
    const std::optional<FileIdentity> script_id =
        script && !script->empty() ? std::optional(identity_of(*script)) : std::nullopt;
    for (const char* name : kOutputs) {
        const std::optional<std::string> v = lookup(name);
        if (!v || v->empty()) continue;
        const FileIdentity id = identity_of(*v);
        if (script_id && id == *script_id && std::string_view(name) != "PM_RECORD")
            return std::string(name) + "=" + shown(*v) +
                   ": the same file as PM_SCRIPT=" + shown(*script) +
                   " (the output would overwrite the script it plays); a file that is not the "
                   "script";
        for (size_t i = 0; i < ids.size(); ++i)
            if (ids[i] == id)
                return std::string(name) + "=" + shown(*v) + ": the same file as " + seen[i].first +
                       "=" + shown(seen[i].second) +
                       " (the two would overwrite each other); a file no other output writes";
        seen.emplace_back(name, *v);
        ids.push_back(id);
    }
    return {};
}

constexpr int64_t kInt32Max = 2147483647;

constexpr std::array kTable{
    Setting{"PM_DISPLAY", "where the desktop is shown", "window or headless",
            "window when a display can be opened, else headless", presenter},
    Setting{"PM_SCREEN", "desktop size", "WxH, each 1 to 16384, e.g. 1024x768", "1024x768", screen},
    Setting{"PM_SCRIPT", "input script to play; when it ends, the host asks to close",
            "an input script file (README, Input scripts)", "", readable_file},
    Setting{"PM_TRACE", "file that receives one line per platform and overlay-library call",
            "a file that can be written", "", writable_file},
    Setting{"PM_TRACE_EVENTS",
            "file that receives the timed library calls, placements, refreshes and findings "
            "(Chrome trace-event JSON)",
            "a file that can be written", "", writable_file},
    Setting{"PM_FAIL", "platform calls that fail",
            "a comma list of WinInitialize, WinCreateMsgQueue, WinRegisterClass, "
            "WinCreateStdWindow, WinCreateWindow, WinMessageBox, WinBeginPaint, _beginthread, "
            "DosLoadModule, DosGetResource",
            "", fail_list},
    Setting{"PM_POINTERLEVEL", "initial pointer hide level", "a whole number 0 to 2147483647", "0",
            whole_in<0, kInt32Max>},
    Setting{"PM_PROCTYPE", "initial process type in the process information block",
            "a whole number 0 to 4294967295, e.g. 2 or 3", "2", whole_in<0, 4294967295>},
    Setting{"PM_RECORD", "file that receives the host input as a replayable script",
            "a file that can be written", "", writable_file},
    Setting{"PM_RECORD_SCRIPTED", "1: also record the events a script plays (tests)", "0 or 1", "0",
            zero_or_one},
    Setting{"PM_FRAME_LOG", "diagnostic: file that receives one line per composed frame",
            "a file that can be written", "", writable_file},
    Setting{"PM_FINDINGS", "file that receives one line per finding", "a file that can be written",
            "", writable_file},
    Setting{"PM_FINDINGS_JSON",
            "file that receives one JSON record per finding instead of the findings file's name "
            "with .jsonl added",
            "a file that can be written", "", writable_file},
    Setting{"PM_CHECKS", "fault checks: 1 on, 0 off", "0 or 1", "1", zero_or_one},
    Setting{"PM_LEAK_MB", "leak limit in MiB", "a whole number of MiB 1 to 2147483647", "",
            whole_in<1, kInt32Max>},
    Setting{"PM_SHAKE", "seed that turns on shaken timing",
            "a whole number 0 to 9223372036854775807", "", whole_in<0, INT64_MAX>},
    Setting{"PM_STEER",
            "hold each call to HELD until another thread is inside AWAITED (at most 200 ms), or "
            "until the next refresh (at most 1 s)",
            "HELD:AWAITED, HELD:AWAITED+US (US microseconds into it, 0 to 200000) or "
            "HELD:AWAITED+FROM..TO or HELD:AWAITED+sweep (a span its holds sweep), two "
            "different calls of DRIXVOutInit, DRIXVOutSetup, DRIXVOutSetAttribute, "
            "DRIXVOutStartOverlay, DRIXVOutOverlayDisplay, DRIXVOutClose; or HELD:refresh",
            "", steer_pair},
    Setting{"DRIXOV_FAULTS", "faults the overlay library injects into itself",
            "a comma list of init, setup, setup=N (N >= 1), start", "", fault_items},
    Setting{"DRIXOV_WATCHDOG_MS", "how long a library call may take before it is reported",
            "a whole number of milliseconds 1 to 2147483647", "2000", whole_in<1, kInt32Max>},
    Setting{"DRIX_SOAK_SECONDS", "tests: length of the soak",
            "a whole number of seconds 1 to 2147483647", "60", whole_in<1, kInt32Max>},
    Setting{"DRIX_CYCLES", "tests: number of start/close cycles", "a whole number 1 to 2147483647",
            "200", whole_in<1, kInt32Max>},
    Setting{"DRIX_CYCLES_SEED", "tests: seed of the start/close cycles",
            "a whole number 0 to 2147483647", "1", whole_in<0, kInt32Max>},
};

std::optional<std::string> from_environment(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// The values as checked at load, in table order.
struct Values {
    std::array<std::optional<std::string>, kTable.size()> v;
};

const Values& values() {
    static const Values vals = [] {
        if (const std::string line = validate(from_environment); !line.empty()) {
            const std::string out = std::string(kPrefix) + line + "\n";
            // One write: the line stays whole even if another library writes too.
            [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, out.data(), out.size());
            ::_exit(2);
        }
        Values r;
        for (size_t i = 0; i < kTable.size(); ++i) {
            r.v[i] = from_environment(kTable[i].name);
            // Empty means unset, for readers that still use getenv too. At
            // load the process has one thread, so changing the environment
            // is safe.
            if (!r.v[i] && std::getenv(kTable[i].name)) ::unsetenv(kTable[i].name);
        }
        return r;
    }();
    return vals;
}

size_t index_of(std::string_view name) {
    for (size_t i = 0; i < kTable.size(); ++i)
        if (name == kTable[i].name) return i;
    const std::string out = std::string(kPrefix) + "internal error: no setting " +
                            std::string(name) + " in the settings table\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, out.data(), out.size());
    std::abort();
}

// When the library is loaded, before the program's main; whichever reader
// comes first (process.cpp's set-up, say) runs the check through values().
__attribute__((constructor(101))) void check_at_load() {
    (void)values();
}

} // namespace

std::span<const Setting> table() {
    return kTable;
}

const Setting* find(std::string_view name) {
    for (const Setting& s : kTable)
        if (name == s.name) return &s;
    return nullptr;
}

std::string error_line(const Setting& s, std::string_view value, std::string_view wrong) {
    return std::string(s.name) + "=" + shown(value) + ": " + std::string(wrong) + "; " + s.allowed;
}

std::string output_on(std::string_view path) {
    const FileIdentity id = identity_of(std::string(path));
    for (const char* name :
         {"PM_SCRIPT", "PM_TRACE", "PM_TRACE_EVENTS", "PM_RECORD", "PM_FRAME_LOG", "PM_FINDINGS"}) {
        const std::optional<std::string> v = text(name);
        if (v && !v->empty() && identity_of(*v) == id) return std::string(name) + "=" + shown(*v);
    }
    return {};
}

std::string validate(const Lookup& lookup) {
    for (const Setting& s : kTable) {
        const std::optional<std::string> v = lookup(s.name);
        if (!v || v->empty()) continue;
        if (const std::string wrong = s.check(*v); !wrong.empty()) return error_line(s, *v, wrong);
    }
    return shared_output(lookup);
}

void reject(std::string_view name, std::string_view value, std::string_view wrong) {
    const Setting& s = kTable[index_of(name)];
    const std::string out = std::string(kPrefix) + error_line(s, value, wrong) + "\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, out.data(), out.size());
    ::_exit(2);
}

std::optional<std::string> text(std::string_view name) {
    return values().v[index_of(name)];
}

std::optional<int64_t> integer(std::string_view name) {
    const size_t i = index_of(name);
    const std::optional<std::string>& v = values().v[i];
    const char* digits = v ? v->c_str() : kTable[i].fallback;
    if (!*digits) return std::nullopt;
    return std::strtoll(digits, nullptr, 10);
}

std::string describe() {
    size_t width = 0;
    for (const Setting& s : kTable)
        width = std::max(width, std::strlen(s.name));
    std::string out;
    for (const Setting& s : kTable) {
        out += "  " + std::string(s.name) + std::string(width + 2 - std::strlen(s.name), ' ') +
               s.meaning + "\n" + std::string(width + 4, ' ') + "allowed: " + s.allowed +
               "; default: " + (*s.fallback ? s.fallback : "none") + "\n";
    }
    return out;
}

} // namespace settings

extern "C" APIENTRY const char* PmSettingsHelp(void) {
    static const std::string text = settings::describe();
    return text.c_str();
}
