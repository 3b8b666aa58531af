// The call trace: one line per call, written with a single write(2) to a file
// opened with O_APPEND so lines from different threads never interleave.
#include "doscalls/trace.h"

#include "doscalls/outputs.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace trace {

namespace detail {
std::atomic<bool> g_enabled{false};
} // namespace detail

namespace {

std::atomic<int> g_fd{-1};
std::atomic<bool> g_is_pipe{false};
std::atomic<bool> g_failed{false}; // the trace has failed and stopped
// For the failure's message. Plain storage: the trace opens from the
// library's constructor, before dynamic initialisers would run.
std::mutex g_path_mutex;
char g_path[PATH_MAX];
std::atomic<int> g_next_thread{2};
// initial-exec: this library is loaded with the program, and the number is read on every call.
thread_local int t_number __attribute__((tls_model("initial-exec"))) = 0;

// The last call of each numbered thread, for the "not responding" report.
constexpr int kSlots = 64;
std::array<std::atomic<const char*>, kSlots> g_last_call{};
// The platform call each numbered thread is inside, and since when.
std::array<std::atomic<const char*>, kSlots> g_in_call{};
std::array<std::atomic<int64_t>, kSlots> g_in_since{};

int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool is_main_thread() {
    return syscall(SYS_gettid) == getpid();
}

} // namespace

bool open(const char* path, std::string* reason) {
    bool is_pipe = false;
    std::string why;
    const int fd = outputs::open(path, O_APPEND, &is_pipe, &why);
    if (fd < 0) {
        if (reason) *reason = why;
        return false;
    }
    {
        std::lock_guard lock(g_path_mutex);
        std::snprintf(g_path, sizeof g_path, "%s", path);
    }
    g_is_pipe.store(is_pipe, std::memory_order_relaxed);
    g_failed.store(false, std::memory_order_relaxed);
    int old = g_fd.exchange(fd);
    if (old >= 0) ::close(old);
    detail::g_enabled.store(true, std::memory_order_relaxed);
    return true;
}

void close() {
    detail::g_enabled.store(false, std::memory_order_relaxed);
    int old = g_fd.exchange(-1);
    if (old >= 0 && ::close(old) != 0 && !g_failed.exchange(true)) {
        std::lock_guard lock(g_path_mutex);
        outputs::failed("PM_TRACE", g_path, errno);
    }
}

int thread_number() {
    if (t_number == 0) t_number = is_main_thread() ? 1 : next_thread_number();
    return t_number;
}

void set_thread_number(int n) {
    t_number = n;
}

int next_thread_number() {
    return g_next_thread.fetch_add(1, std::memory_order_relaxed);
}

void note_call(const char* name) {
    int n = thread_number();
    if (n > 0 && n < kSlots) g_last_call[n].store(name, std::memory_order_relaxed);
}

std::string last_calls() {
    std::string out;
    for (int n = 1; n < kSlots; ++n) {
        const char* name = g_last_call[n].load(std::memory_order_relaxed);
        if (!name) continue;
        out += "thread " + std::to_string(n) + ": " + name + "\n";
    }
    return out;
}

InFlight enter_call(const char* name) {
    const int n = thread_number();
    if (n <= 0 || n >= kSlots) return {};
    InFlight before{n, g_in_call[n].load(std::memory_order_relaxed),
                    g_in_since[n].load(std::memory_order_relaxed)};
    g_in_since[n].store(monotonic_ns(), std::memory_order_relaxed);
    g_in_call[n].store(name, std::memory_order_release);
    return before;
}

void leave_call(const InFlight& before) {
    const int n = before.thread;
    if (n <= 0 || n >= kSlots) return;
    g_in_call[n].store(before.name, std::memory_order_release);
    g_in_since[n].store(before.since_ns, std::memory_order_relaxed);
}

std::vector<InFlight> calls_in_flight() {
    std::vector<InFlight> out;
    for (int n = 1; n < kSlots; ++n)
        if (const char* name = g_in_call[n].load(std::memory_order_acquire))
            out.push_back({n, name, g_in_since[n].load(std::memory_order_relaxed)});
    return out;
}

void write_line(std::string_view line) {
    int fd = g_fd.load(std::memory_order_relaxed);
    if (fd < 0) return;
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
    buf.push_back('\n');
    const int err = outputs::write_all(fd, buf, g_is_pipe.load(std::memory_order_relaxed));
    // The first failure is said and ends the trace: a trace with a gap in it
    // would read as calls that were never made. The descriptor stays open, as
    // other threads may be writing to it right now.
    if (err != 0 && !g_failed.exchange(true)) {
        detail::g_enabled.store(false, std::memory_order_relaxed);
        std::lock_guard lock(g_path_mutex);
        outputs::failed("PM_TRACE", g_path, err);
    }
}

namespace detail {

void append(std::string& out, Hex h) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(h.v));
    out += buf;
}

void append(std::string& out, Str s) {
    if (!s.s) {
        out += "0x0";
        return;
    }
    out += '"';
    for (const char* p = s.s; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

void append(std::string& out, int64_t v) {
    out += std::to_string(v);
}
void append(std::string& out, uint64_t v) {
    out += std::to_string(v);
}

} // namespace detail

} // namespace trace
