/*
 * Spawns a helper process with its stdout on a pipe and its stderr in a temporary file, then
 * reads, signals and reaps it under deadlines. Stdout bytes collect in one buffer that read_line
 * cuts into lines; read_until and wait both consume output through it, so a line goes to whichever
 * asks first. Once wait has reaped the child, reaped_ stops later signals and the destructor's
 * kill. The temporary directory and file helpers at the end stand apart from the process code.
 */
#include "child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace testing_support {
namespace {

using Clock = std::chrono::steady_clock;

// An empty TMPDIR counts as unset, so paths never start at the root by accident.
std::string temp_root() {
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::optional<std::string>>& env,
                           const std::string& cwd) {
    // Environment: ours, minus what env removes or replaces, plus env's values.
    std::vector<std::string> vars;
    // Replaced names are dropped here as well as removed ones, so the child never sees both an old
    // and a new value.
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        const std::string name = kv.substr(0, kv.find('='));
        if (!env.count(name)) vars.push_back(kv);
    }
    for (const auto& [name, value] : env)
        if (value) vars.push_back(name + "=" + *value);
    // Pointers are taken only once vars is complete, because a growing vector moves its strings
    // and would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (std::string& v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);

    std::string tmpl = temp_root() + "/display-child-stderr-XXXXXX";
    const int err_fd = ::mkstemp(tmpl.data());
    if (err_fd < 0) return;
    // Stored before the pipe is made, so the destructor unlinks the file even if construction
    // stops early.
    err_path_ = tmpl;
    int out[2];
    // Close-on-exec keeps the original pipe ends out of the child; the dup2 copy on its stdout
    // does not inherit the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(err_fd);
        return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, err_fd, STDERR_FILENO);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    // The child starts with default signal handling whatever the test runner did.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Ignored signals and the blocked mask survive exec, so both are reset explicitly; the
    // attributes count only with their flags set.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argp[0], &fa, &attr, argp.data(), envp.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err_fd);
    // With our write end closed, the pipe reaches end of file once the last process holding it
    // exits, or at once if the spawn failed.
    out_fd_ = out[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (!err_path_.empty()) ::unlink(err_path_.c_str());
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Buffered lines are served before the deadline is checked, so one read that brought
        // "a\nb\n" satisfies two calls, even with a zero timeout.
        if (const size_t nl = buffer_.find('\n'); nl != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return line;
        }
        // At end of output an unterminated last line is still returned once; after a timeout such
        // a fragment stays buffered for the next call.
        if (eof_ || out_fd_ < 0) {
            if (buffer_.empty()) return std::nullopt;
            return std::exchange(buffer_, std::string());
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out_fd_, POLLIN, 0};
        const int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out_fd_, buf, sizeof buf);
        if (n > 0)
            buffer_.append(buf, size_t(n));
        else if (n == 0 || errno != EINTR)
            eof_ = true;
    }
}

bool ChildProcess::read_until(const std::string& want, std::chrono::milliseconds timeout,
                              std::vector<std::string>* seen) {
    // One deadline covers all the lines, so a chatty child cannot extend the wait.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        const auto line = read_line(left);
        if (!line) return false;
        if (*line == want) return true;
        if (seen) seen->push_back(*line);
    }
}

void ChildProcess::send_signal(int sig) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

ExitStatus ChildProcess::wait(std::chrono::milliseconds timeout) {
    ExitStatus s;
    if (pid_ <= 0) return s;
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    for (;;) {
        // Polled with WNOHANG every 10 ms, since a blocking waitpid has no timeout.
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (Clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            s.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reaped_ = true;
    // Stops at end of output, or when no line arrives within a second, as when a grandchild still
    // holds the pipe open.
    while (const auto line = read_line(std::chrono::milliseconds(1000)))
        rest_.push_back(*line);
    // For example, exit(3) gives exited with code 3, while a child killed by SIGKILL gives signal
    // 9 and leaves code at -1.
    if (WIFEXITED(status)) {
        s.exited = true;
        s.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        s.signal = WTERMSIG(status);
    }
    return s;
}

// Opens the file anew on each call, so it also works while the child is still writing.
std::string ChildProcess::stderr_text() const {
    std::ifstream f(err_path_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TempDir::TempDir() {
    std::string tmpl = temp_root() + "/display-test-XXXXXX";
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    for (const std::string& n : list_dir(path_))
        ::unlink((path_ + "/" + n).c_str());
    ::rmdir(path_.c_str());
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// An unreadable or missing directory gives an empty list, just like an empty one; names come in no
// particular order.
std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

} // namespace testing_support
