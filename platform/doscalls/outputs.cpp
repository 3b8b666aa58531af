/*
 * Opens output files without waiting, writes text to them in full and makes a failed output
 * visible in the exit status. The descriptor and pipe flag from open() go on to write_all(), which
 * returns an errno value or 0; failed() reports that value and sets g_failed, which at_exit()
 * reads. Apart from this, a fixed table of temporaries is filled by temp_created(), released by
 * temp_done() and unlinked by remove_temps(), which also runs at exit whatever the status.
 */
#include "doscalls/outputs.h"

#include "doscalls/escape.h"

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
    // _exit() does not flush stdio, so buffered output has to go out first or it is lost.
    std::fflush(nullptr);
    ::_exit(kFailedStatus);
}

__attribute__((constructor(101))) void register_exit_status() {
    ::on_exit(at_exit, nullptr);
}

// Temporaries: a slot is free (0), being written (1) or holds a path (2).
struct TempSlot {
    // A thread claims a slot by exchanging 0 for 1 and stores 2 only after the path is copied, so
    // whoever reads 2 finds a complete string.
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
    // O_NONBLOCK makes opening a FIFO that has no reader fail with ENXIO instead of waiting for
    // one.
    const int fd = ::open(
        path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extra_flags, 0644);
    if (fd < 0) {
        *reason = errno == ENXIO ? "a FIFO with no reader (start its reader first)"
                                 : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) *is_pipe = true;
    // Opened without waiting; from now on written as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    // With the flag left on, a full pipe would give EAGAIN, which write_all() returns as a
    // failure.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int write_all(int fd, std::string_view text, bool is_pipe) {
    sigset_t pipe_signal, old;
    if (is_pipe) {
        // SIGPIPE from write(2) goes to this thread: held here, taken below.
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    }
    int err = 0;
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno;
            break;
        }
        // The text is not empty here, so retrying on 0 could loop forever; it is reported as a
        // full disk.
        if (n == 0) {
            err = ENOSPC;
            break;
        }
        // A short write goes round again with the rest: 10 bytes with 4 taken leaves 6.
        text.remove_prefix(size_t(n));
    }
    if (is_pipe) {
        if (err == EPIPE) {
            // The pending SIGPIPE must be consumed before the old mask returns, or unblocking
            // would deliver it. The zero timeout keeps this from waiting when none is pending.
            const timespec none{0, 0};
            while (sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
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
        // Later failures of the same setting and path stay silent, though g_failed is already set.
        if (!said->insert(std::string(setting) + "=" + path).second) return;
    }
    const std::string line = program_name() + ": " + setting + "=" + text::quoted(path) +
                             ": cannot write: " + reason +
                             "; nothing more is written to it (status 4 at the end)\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

void note_failure() {
    g_failed.store(true);
}

bool any_failed() {
    return g_failed.load();
}

void temp_created(const char* path) {
    // A path that does not fit, or that finds all eight slots taken, is not recorded, so
    // remove_temps() will not unlink it.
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
