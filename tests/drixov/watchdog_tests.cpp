// The hang watchdog, shown with the deadlock build of the library: a probe
// program deadlocks DRIXVOutSetup (thread 1) against DRIXVOutStartOverlay
// (thread 2), and its standard error must carry one report of the deadlock
// naming both calls and their threads: one fault, one report.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <regex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The probe with its standard error on a pipe; killed when done with.
class Probe {
  public:
    explicit Probe(const std::vector<std::string>& extra_env) {
        std::vector<std::string> env_strings;
        for (char** e = environ; *e; ++e) {
            std::string s = *e;
            if (s.starts_with("DRIXOV_")) continue;
            env_strings.push_back(s);
        }
        for (const std::string& s : extra_env)
            env_strings.push_back(s);
        std::vector<char*> envp;
        for (std::string& s : env_strings)
            envp.push_back(s.data());
        envp.push_back(nullptr);

        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        char path[] = DRIXOV_HANG_PROBE;
        char* argv[] = {path, nullptr};
        if (posix_spawn(&pid_, path, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        fd_ = fds[0];
    }
    ~Probe() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    bool started() const { return pid_ > 0; }
    // The probe's exit status once it has ended (-1: killed or not started).
    int wait_status() {
        int st = 0;
        if (pid_ <= 0 || waitpid(pid_, &st, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    // Reads standard error until done(text) holds or the time is up.
    template <class Done> std::string read_until(Clock::duration limit, Done&& done) {
        const auto until = Clock::now() + limit;
        while (!done(text_) && Clock::now() < until) {
            pollfd p{fd_, POLLIN, 0};
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            if (poll(&p, 1, int(std::max<int64_t>(1, left.count()))) <= 0) continue;
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) break; // the probe ended
            text_.append(buf, size_t(n));
        }
        return text_;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string text_;
};

struct Report {
    std::string call;
    int thread;
    double seconds;
    std::string other_call;
    int other_thread;
};

// The watchdog's reports in text: a headline and the one other call in flight.
std::vector<Report> reports(const std::string& text) {
    static const std::regex head(
        R"(drixov watchdog: (DRIXVOut\w+) has been inside the library for ([0-9.]+) s on thread (\d+)\n)"
        R"(drixov watchdog:   also in flight: (DRIXVOut\w+) on thread (\d+) for [0-9.]+ s\n)");
    std::vector<Report> out;
    for (std::sregex_iterator it(text.begin(), text.end(), head), end; it != end; ++it) {
        const std::smatch& m = *it;
        out.push_back({m[1], std::stoi(m[3]), std::stod(m[2]), m[4], std::stoi(m[5])});
    }
    return out;
}

size_t headlines(const std::string& text) {
    size_t n = 0;
    for (size_t pos = 0; (pos = text.find("has been inside the library", pos)) != std::string::npos;
         ++pos)
        ++n;
    return n;
}

void expect_both_calls_named(const Report& one) {
    if (one.call == "DRIXVOutSetup") {
        EXPECT_EQ(one.thread, 1);
        EXPECT_EQ(one.other_call, "DRIXVOutStartOverlay");
        EXPECT_EQ(one.other_thread, 2);
    } else {
        EXPECT_EQ(one.call, "DRIXVOutStartOverlay");
        EXPECT_EQ(one.thread, 2);
        EXPECT_EQ(one.other_call, "DRIXVOutSetup");
        EXPECT_EQ(one.other_thread, 1);
    }
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; ++pos)
        ++n;
    return n;
}

const auto kGenerous = std::chrono::seconds(60);

TEST(DrixovWatchdog, ReportsTheDeadlockOnceNamingBothThreads) {
    Probe probe({"DRIXOV_WATCHDOG_MS=200"});
    ASSERT_TRUE(probe.started());
    std::string text =
        probe.read_until(kGenerous, [](const std::string& t) { return reports(t).size() >= 1; });
    // Many watchdog periods later, still no further report: the other stuck
    // call is the same deadlock.
    text = probe.read_until(std::chrono::seconds(1), [](const std::string&) { return false; });
    SCOPED_TRACE(text);
    EXPECT_EQ(headlines(text), 1u);
    const std::vector<Report> r = reports(text);
    ASSERT_EQ(r.size(), 1u);
    expect_both_calls_named(r[0]);
    EXPECT_GE(r[0].seconds, 0.2);
    EXPECT_EQ(count_of(text, "pmchecks: finding: hang: "), 1u);
    static const std::regex both(
        R"(deadlock: thread ([12]) waits for a lock held by thread ([12]), which waits for a lock held by thread \1\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, both));
    EXPECT_NE(m[1], m[2]);
}

TEST(DrixovWatchdog, BadThresholdStopsTheProcessAtLoad) {
    Probe probe({"DRIXOV_WATCHDOG_MS=0"});
    ASSERT_TRUE(probe.started());
    // The probe ends at once: read until its standard error closes.
    const std::string text = probe.read_until(kGenerous, [](const std::string&) { return false; });
    EXPECT_EQ(text, "pmdisplay: DRIXOV_WATCHDOG_MS=0: too small; a whole number of milliseconds "
                    "1 to 2147483647\n");
    EXPECT_EQ(probe.wait_status(), 2);
}

} // namespace
