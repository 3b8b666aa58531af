#include "doscalls/outputs.h"

#include "doscalls/escape.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace outputs {
namespace {

std::atomic<bool> g_failed{false};

// The executable's file name; without /proc, the name it was started by.
std::string program_name() {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return program_invocation_short_name;
    buf[n] = 0;
    const char* slash = std::strrchr(buf, '/');
    return slash ? slash + 1 : buf;
}

// A normal end (status 0) after a failed output ends with kFailedStatus.
// Registered first (from this library's constructor), so it runs after every
// other exit handler and static destructor.
void remove_temps_at_exit();

void at_exit(int status, void*) {
    remove_temps_at_exit();
    if (status != 0 || !g_failed.load()) return;
    std::fflush(nullptr);
    ::_exit(kFailedStatus);
}

__attribute__((constructor(101))) void register_exit_status() {
    ::on_exit(at_exit, nullptr);
}

// Temporaries: a slot is free (0), being written (1) or holds a path (2).
struct TempSlot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};
std::array<TempSlot, 8> g_temps;

void remove_temps_at_exit() {
    remove_temps();
}

} // namespace

int open(const char* path, int extra_flags, bool* is_pipe, std::string* reason) {
    *is_pipe = false;
    const int fd = ::open(
        path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extra_flags, 0644);
    if (fd < 0) {
        *reason = errno == ENXIO ? "a FIFO with no reader (start its reader first)"
                                 : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    // A FIFO (or a pipe reached through /dev/fd) is written like a pipe;
    // a descriptor fstat cannot tell is treated as one too, which costs only
    // the SIGPIPE guard.
    if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) *is_pipe = true;
    // Opened without waiting; from now on written as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

namespace {

// Cuts a regular file back to the end of its last whole line, after a write
// that stopped part-way (a full disk takes what fits). The file is read
// through a descriptor of its own (ours is write-only), from the end back.
// Any other kind of file is left as it is: a device or a pipe cannot be cut.
void cut_to_last_line(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
    char self[40];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const int in = ::open(self, O_RDONLY | O_CLOEXEC);
    if (in < 0) return;
    char buf[4096];
    off_t end = st.st_size;
    while (end > 0) {
        const size_t want = size_t(std::min<off_t>(end, off_t(sizeof buf)));
        const ssize_t n = ::pread(in, buf, want, end - off_t(want));
        if (n != ssize_t(want)) break;
        const void* nl = ::memrchr(buf, '\n', want);
        if (nl) {
            end = end - off_t(want) + (static_cast<const char*>(nl) - buf) + 1;
            break;
        }
        end -= off_t(want);
    }
    ::close(in);
    if (end < st.st_size && ::ftruncate(fd, end) != 0) return; // nothing more can be done
}

} // namespace

int write_all(int fd, std::string_view text, bool is_pipe) {
    // SIGPIPE from write(2) goes to the writing thread: it is held for the
    // write and taken back if the write raised it, so a reader that went
    // away is EPIPE here and never ends the process. The process's own
    // disposition (the program's default, say) is left as it is.
    sigset_t pipe_signal, old;
    bool pending_before = false;
    if (is_pipe) {
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
        sigset_t pending;
        pending_before = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    }
    int err = 0;
    bool partial = false;
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) {
            err = ENOSPC;
            break;
        }
        text.remove_prefix(size_t(n));
        partial = !text.empty();
    }
    if (is_pipe) {
        if (err == EPIPE && !pending_before) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    } else if (err != 0 && partial) {
        cut_to_last_line(fd);
    }
    return err;
}

void failed(const char* setting, const char* path, int err) {
    failed(setting, path, std::string(std::strerror(err)));
}

void failed(const char* setting, const char* path, const std::string& reason) {
    static std::mutex mutex;
    static std::set<std::string>* said = new std::set<std::string>; // lives until the end
    g_failed.store(true);
    {
        std::lock_guard lock(mutex);
        if (!said->insert(std::string(setting) + "=" + path).second) return;
    }
    const std::string line = program_name() + ": " + setting + "=" + text::quoted(path) +
                             ": cannot write: " + reason +
                             "; nothing more is written to it (status 4 at the end)\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

File::File(const char* setting, int fd, bool is_pipe, std::string path)
    : setting_(setting), fd_(fd), is_pipe_(is_pipe), path_(std::move(path)) {}

File::~File() {
    if (fd_ >= 0 && ::close(fd_) != 0 && !failed_) failed(setting_, path_.c_str(), errno);
}

void File::write(std::string_view lines) {
    if (failed_ || fd_ < 0) return;
    if (const int err = write_all(fd_, lines, is_pipe_); err != 0) {
        failed_ = true;
        failed(setting_, path_.c_str(), err);
    }
}

void note_failure() {
    g_failed.store(true);
}

bool any_failed() {
    return g_failed.load();
}

void temp_created(const char* path) {
    if (std::strlen(path) >= PATH_MAX) return;
    for (TempSlot& slot : g_temps) {
        int expected = 0;
        if (!slot.state.compare_exchange_strong(expected, 1)) continue;
        std::strcpy(slot.path, path);
        slot.state.store(2);
        return;
    }
}

void temp_done(const char* path) {
    for (TempSlot& slot : g_temps) {
        int expected = 2;
        if (slot.state.load() != 2 || std::strcmp(slot.path, path) != 0) continue;
        if (slot.state.compare_exchange_strong(expected, 0)) return;
    }
}

void remove_temps() {
    for (TempSlot& slot : g_temps)
        if (slot.state.load() == 2) ::unlink(slot.path);
}

} // namespace outputs
