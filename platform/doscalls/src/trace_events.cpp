// The timed trace (doscalls/trace_events.h): Chrome trace-event JSON, one
// event a write(2), the closing "]}" at exit.
#include "doscalls/trace_events.h"

#include "doscalls/outputs.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace trace_events {

namespace detail {
std::atomic<bool> g_enabled{false};
} // namespace detail

namespace {

// Held for one event's write: it orders the events after the head and
// before the tail, and keeps the thread names' first-use check exact.
std::mutex g_mutex;
int g_fd = -1;
bool g_is_pipe = false;
int64_t g_origin_ns = 0;
char g_path[PATH_MAX];
// Threads of the program whose name has been written (tid 1 to 63).
std::array<bool, 64> g_named{};
std::atomic<void (*)()> g_before_close{nullptr};

void write_locked(const std::string& text) {
    if (g_fd < 0) return;
    if (const int err = outputs::write_all(g_fd, text, g_is_pipe)) {
        // A trace with a gap in it would read as calls never made: it ends.
        detail::g_enabled.store(false, std::memory_order_relaxed);
        outputs::failed("PM_TRACE_EVENTS", g_path, err);
        ::close(g_fd);
        g_fd = -1;
    }
}

std::string micros(int64_t ns) {
    // Microseconds with the nanoseconds' three decimals (the format's ts is a
    // double): calls of a few microseconds keep their length.
    char buf[32];
    const int64_t us = ns / 1000, frac = ns % 1000;
    if (frac < 0)
        std::snprintf(buf, sizeof buf, "0");
    else
        std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(us),
                      static_cast<long long>(frac));
    return buf;
}

// A thread's name and its place among the tracks (by number).
std::string thread_metadata(int tid, std::string_view name) {
    const std::string head = ",\n{\"ph\":\"M\",\"pid\":1,\"tid\":" + std::to_string(tid);
    return head + ",\"name\":\"thread_name\",\"args\":{\"name\":" + quoted(name) + "}}" + head +
           ",\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":" + std::to_string(tid) + "}}";
}

// The program's thread tid gets its name before its first event.
void name_thread_locked(int tid) {
    if (tid <= 0 || tid >= int(g_named.size()) || g_named[size_t(tid)]) return;
    g_named[size_t(tid)] = true;
    write_locked(
        thread_metadata(tid, "thread " + std::to_string(tid) + (tid == 1 ? " (main)" : "")));
}

void event(int tid, const std::string& text) {
    std::lock_guard lock(g_mutex);
    if (g_fd < 0) return;
    name_thread_locked(tid);
    write_locked(text);
}

std::string args_part(std::string_view args_json) {
    return args_json.empty() ? "}" : ",\"args\":{" + std::string(args_json) + "}}";
}

void close_at_exit() {
    close();
}

} // namespace

int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

bool open(const char* path, std::string* reason) {
    bool is_pipe = false;
    std::string why;
    const int fd = outputs::open(path, O_APPEND, &is_pipe, &why);
    if (fd < 0) {
        if (reason) *reason = why;
        return false;
    }
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(close_at_exit); });
    std::lock_guard lock(g_mutex);
    if (g_fd >= 0) ::close(g_fd);
    g_fd = fd;
    g_is_pipe = is_pipe;
    g_origin_ns = now_ns();
    g_named.fill(false);
    std::snprintf(g_path, sizeof g_path, "%s", path);
    std::string head = "{\"traceEvents\":[\n{\"ph\":\"M\",\"name\":\"process_name\",\"pid\":1,"
                       "\"tid\":1,\"args\":{\"name\":\"drixovtest\"}}";
    head += thread_metadata(kScanoutTid, "scanout (refreshes, the plane's placement)");
    head += thread_metadata(kChecksTid, "checks (findings)");
    write_locked(head);
    detail::g_enabled.store(g_fd >= 0, std::memory_order_relaxed);
    return true;
}

void close() {
    if (void (*hook)() = g_before_close.load(); hook && enabled()) hook();
    std::lock_guard lock(g_mutex);
    detail::g_enabled.store(false, std::memory_order_relaxed);
    if (g_fd < 0) return;
    write_locked("\n]}\n");
    if (g_fd >= 0 && ::close(g_fd) != 0) outputs::failed("PM_TRACE_EVENTS", g_path, errno);
    g_fd = -1;
}

void complete(std::string_view name, int tid, int64_t start_ns, int64_t end_ns,
              std::string_view args_json) {
    if (!enabled()) return;
    const int64_t dur = end_ns > start_ns ? end_ns - start_ns : 0;
    event(tid, ",\n{\"ph\":\"X\",\"name\":" + quoted(name) +
                   ",\"ts\":" + micros(start_ns - g_origin_ns) + ",\"dur\":" + micros(dur) +
                   ",\"pid\":1,\"tid\":" + std::to_string(tid) + args_part(args_json));
}

void begin(std::string_view name, int tid, int64_t start_ns, std::string_view args_json) {
    if (!enabled()) return;
    event(tid, ",\n{\"ph\":\"B\",\"name\":" + quoted(name) +
                   ",\"ts\":" + micros(start_ns - g_origin_ns) +
                   ",\"pid\":1,\"tid\":" + std::to_string(tid) + args_part(args_json));
}

void end(int tid, int64_t end_ns) {
    if (!enabled()) return;
    event(tid, ",\n{\"ph\":\"E\",\"ts\":" + micros(end_ns - g_origin_ns) +
                   ",\"pid\":1,\"tid\":" + std::to_string(tid) + "}");
}

void set_before_close(void (*hook)()) {
    g_before_close.store(hook);
}

void instant(std::string_view name, int tid, int64_t at_ns, std::string_view args_json,
             bool global) {
    if (!enabled()) return;
    event(tid, ",\n{\"ph\":\"i\",\"name\":" + quoted(name) + ",\"ts\":" +
                   micros(at_ns - g_origin_ns) + ",\"pid\":1,\"tid\":" + std::to_string(tid) +
                   ",\"s\":\"" + (global ? "g" : "t") + "\"" + args_part(args_json));
}

} // namespace trace_events
