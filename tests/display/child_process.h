// Runs a helper executable for a test: chosen environment, stdout read line
// by line through a pipe, stderr collected in a file, generous timeouts.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

struct ExitStatus {
    bool exited = false;    // ended with exit()/_exit()
    int code = -1;          // its status when exited
    int signal = 0;         // the signal that ended it otherwise
    bool timed_out = false; // it had to be killed
};

class ChildProcess {
  public:
    // env: variables to set (value) or remove (nullopt) on top of ours.
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::optional<std::string>>& env,
                 const std::string& cwd = "");
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of standard output (without '\n'); nullopt at end of
    // output or after the timeout.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // Reads lines until one equals `want`; the lines before it go to *seen.
    bool read_until(const std::string& want, std::chrono::milliseconds timeout,
                    std::vector<std::string>* seen = nullptr);

    void send_signal(int sig);
    // Waits for the end (killing it after the timeout); the rest of stdout
    // goes to remaining_output().
    ExitStatus wait(std::chrono::milliseconds timeout);
    const std::vector<std::string>& remaining_output() const { return rest_; }
    std::string stderr_text() const;

  private:
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::string err_path_;
    std::string buffer_;
    bool eof_ = false;
    bool reaped_ = false;
    std::vector<std::string> rest_;
};

// A fresh directory under $TMPDIR (or /tmp), removed with its files.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};
// Writes text to path.
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
std::vector<std::string> list_dir(const std::string& dir);

} // namespace testing_support
