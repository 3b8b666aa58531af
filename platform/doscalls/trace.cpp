// The call trace: one line per call, written with a single write(2) to a file
// opened with O_APPEND so lines from different threads never interleave.
#include "doscalls/trace.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace trace {

namespace detail {
// Formats call arguments as text and appends finished lines to a trace file, while separately
// remembering the last call name of each low-numbered thread. open() and close() swap the shared
// descriptor and flip the enabled flag; write_line() looks only at the descriptor. Thread numbers
// index the last-call table, which note_call() fills and last_calls() reads, whether or not a
// trace is open.
std::atomic<bool> g_enabled{false};
} // namespace detail

namespace {

std::atomic<int> g_fd{-1};
// Starts at 2 because thread_number() gives 1 to the main thread.
std::atomic<int> g_next_thread{2};
// initial-exec: this library is loaded with the program, and the number is read on every call.
thread_local int t_number __attribute__((tls_model("initial-exec"))) = 0;

// The last call of each numbered thread, for the "not responding" report.
constexpr int kSlots = 64;
// Holds the pointers, not copies, so a noted name must stay valid for as long as last_calls() may
// read it. Slot 0 is unused.
std::array<std::atomic<const char*>, kSlots> g_last_call{};

// On Linux the first thread's kernel id equals the process id.
bool is_main_thread() { return syscall(SYS_gettid) == getpid(); }

} // namespace

bool open(const char* path) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The new descriptor is published before the old one is closed; a failed open returns earlier
    // and leaves the current trace running.
    int old = g_fd.exchange(fd);
    if (old >= 0) ::close(old);
    detail::g_enabled.store(true, std::memory_order_relaxed);
    return true;
}

void close() {
    detail::g_enabled.store(false, std::memory_order_relaxed);
    int old = g_fd.exchange(-1);
    if (old >= 0) ::close(old);
}

int thread_number() {
    // Zero means not numbered yet, so a number set beforehand with set_thread_number() is kept.
    if (t_number == 0) t_number = is_main_thread() ? 1 : next_thread_number();
    return t_number;
}

void set_thread_number(int n) { t_number = n; }

int next_thread_number() { return g_next_thread.fetch_add(1, std::memory_order_relaxed); }

void note_call(const char* name) {
    int n = thread_number();
    // Threads numbered 64 and up go unrecorded.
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

void write_line(std::string_view line) {
    int fd = g_fd.load(std::memory_order_relaxed);
    if (fd < 0) return;
    std::string buf;
    buf.reserve(line.size() + 1);
    buf.append(line);
    buf.push_back('\n');
    const char* p = buf.data();
    size_t left = buf.size();
    // A short write continues from where it stopped; an error other than EINTR drops the rest of
    // the line.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= size_t(n);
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
        // Unsigned, so that bytes from 0x80 up, as in UTF-8, don't compare below 0x20 and pass
        // through unchanged. A newline becomes \x0a, keeping the call on one line.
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

void append(std::string& out, int64_t v) { out += std::to_string(v); }
void append(std::string& out, uint64_t v) { out += std::to_string(v); }

} // namespace detail

} // namespace trace
