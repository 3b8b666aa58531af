#include "checks/findings.h"

#include "checks/boundary.h"
#include "checks/evidence.h"
#include "env.h"

#include <doscalls/outputs.h>
#include <doscalls/settings.h>
#include <doscalls/trace_events.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace checks {
namespace {

int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The platform's load stands for the process's start.
const int64_t g_start_ns = monotonic_ns();

constexpr const char* kNames[] = {"hang", "stall", "crash", "frozen", "misplaced",
                                  "torn", "key",   "leak",  "memory", "content"};
static_assert(std::size(kNames) == size_t(Kind::Content) + 1);

std::atomic<uint64_t> g_count{0};

// Writes all of [p, p + n) to fd; false on an error.
bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w, n -= size_t(w);
    }
    return true;
}

// The findings file. Opened without waiting at load: a path that cannot be
// opened (a FIFO with no reader, say) stops the process with status 2 as
// any bad setting does; a write that fails later is said once, stops the
// file and makes a normal end status 4 (doscalls/outputs.h).
class FindingsFile {
  public:
    FindingsFile() {
        const std::string& path = env::findings_path();
        if (path.empty()) return;
        std::string reason;
        fd_ = outputs::open(path.c_str(), O_APPEND, &is_pipe_, &reason);
        if (fd_ < 0) settings::reject("PM_FINDINGS", path, reason);
    }
    int fd() const { return fd_; }
    bool is_pipe() const { return is_pipe_; }
    void write(const std::string& text) {
        if (fd_ < 0) return;
        if (const int err = outputs::write_all(fd_, text, is_pipe_)) {
            outputs::failed("PM_FINDINGS", env::findings_path().c_str(), err);
            fd_ = -1;
        }
    }

  private:
    int fd_ = -1;
    bool is_pipe_ = false;
};

FindingsFile& file() {
    static FindingsFile* f = new FindingsFile; // lives until the process ends
    return *f;
}

std::mutex& sink_mutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Calls f(line) for each line of text (no empty trailing line).
template <class F> void each_line(std::string_view text, F f) {
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        f(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// Signal-safe formatting into a fixed buffer.
struct Buffer {
    char* p;
    size_t left;
    size_t used = 0;
    void put(const char* s) {
        for (; s && *s && used + 1 < left; ++s)
            p[used++] = *s;
    }
    void put(char c) {
        if (used + 1 < left) p[used++] = c;
    }
    void put_number(uint64_t v) {
        char digits[24];
        int n = 0;
        do
            digits[n++] = char('0' + v % 10), v /= 10;
        while (v);
        while (n)
            put(digits[--n]);
    }
};

// When the platform loads, on the main thread before the program runs (and
// after the clock above is read: dynamic initialisation follows the order of
// definition): the findings file is opened (a run without findings leaves it
// empty), then the crash handler installed, whose helper process inherits it.
bool set_up_at_load() {
    if (!enabled()) return false;
    file();
    evidence::install_crash_handler();
    return true;
}
[[maybe_unused]] const bool g_set_up = set_up_at_load();

} // namespace

std::string in_flight_line(std::vector<boundary::ThreadCall> calls) {
    std::sort(calls.begin(), calls.end(),
              [](const boundary::ThreadCall& a, const boundary::ThreadCall& b) {
                  return a.thread != b.thread ? a.thread < b.thread : a.tid < b.tid;
              });
    std::string line = "in flight:";
    for (size_t i = 0; i < calls.size(); ++i) {
        const boundary::ThreadCall& c = calls[i];
        line += (i ? ", thread " : " thread ") + std::to_string(c.thread);
        if (c.in_call)
            line += std::string(" in ") + c.in_call;
        else if (c.last_call)
            line += std::string(" none (last ") + c.last_call + ")";
        else
            line += " none";
    }
    if (calls.empty()) line += " none";
    return line;
}

const char* kind_name(Kind k) {
    return kNames[size_t(k)];
}

bool enabled() {
    return env::checks_on();
}

int64_t ms_since_start() {
    return (monotonic_ns() - g_start_ns) / 1'000'000;
}

uint64_t count() {
    return g_count.load(std::memory_order_relaxed);
}

void report(Kind k, std::string_view summary, std::string_view evidence) {
    std::string err = std::string("pmdisplay: finding: ") + kind_name(k) + ": ";
    err.append(summary);
    err += '\n';
    std::string line = std::to_string(ms_since_start()) + " " + kind_name(k) + " ";
    line.append(summary);
    line += '\n';
    // Which call each thread is in, first: a replay steers by it. The crash
    // helper, a process of its own, has its own "last calls".
    const std::string in_flight =
        k == Kind::Crash ? std::string() : in_flight_line(boundary::snapshot());
    if (!in_flight.empty()) {
        err += "pmdisplay:   " + in_flight + '\n';
        line += "  " + in_flight + '\n';
    }
    each_line(evidence, [&](std::string_view l) {
        err += "pmdisplay:   ";
        err.append(l);
        err += '\n';
        line += "  ";
        line.append(l);
        line += '\n';
    });
    std::lock_guard lock(sink_mutex());
    g_count.fetch_add(1, std::memory_order_relaxed);
    file().write(line);
    write_all(STDERR_FILENO, err.data(), err.size());
    boundary::trace_calls_in_flight(); // the calls the finding is about, open until they return
    if (trace_events::enabled())
        trace_events::instant(std::string("finding: ") + kind_name(k), trace_events::kChecksTid,
                              trace_events::now_ns(),
                              "\"kind\":\"" + std::string(kind_name(k)) +
                                  "\",\"detail\":" + trace_events::quoted(summary),
                              true);
}

void report(Kind k, std::string_view summary, std::string_view evidence, const Record&) {
    report(k, summary, evidence);
}

void report_from_signal(Kind k, const char* summary, const char* evidence) {
    static char err_buf[16384], file_buf[16384];
    Buffer err{err_buf, sizeof err_buf}, line{file_buf, sizeof file_buf};
    err.put("pmdisplay: finding: ");
    err.put(kind_name(k));
    err.put(": ");
    err.put(summary);
    err.put('\n');
    line.put_number(uint64_t(ms_since_start()));
    line.put(' ');
    line.put(kind_name(k));
    line.put(' ');
    line.put(summary);
    line.put('\n');
    for (const char* s = evidence; s && *s;) {
        const char* nl = std::strchr(s, '\n');
        const size_t n = nl ? size_t(nl - s) : std::strlen(s);
        err.put("pmdisplay:   ");
        line.put("  ");
        for (size_t i = 0; i < n; ++i)
            err.put(s[i]), line.put(s[i]);
        err.put('\n');
        line.put('\n');
        s += n + (nl ? 1 : 0);
    }
    g_count.fetch_add(1, std::memory_order_relaxed);
    if (file().fd() >= 0)
        outputs::write_all(file().fd(), std::string_view(file_buf, line.used), file().is_pipe());
    write_all(STDERR_FILENO, err_buf, err.used);
}

std::string evidence_path(Kind k, const char* ext) {
    const std::string& path = env::findings_path();
    if (path.empty()) return {};
    return path + "." + std::to_string(count() + 1) + "-" + kind_name(k) + "." + ext;
}

} // namespace checks
