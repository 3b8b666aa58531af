// The files the process writes (PM_RECORD, PM_TRACE, PM_FRAME_LOG,
// PM_FINDINGS, snapshots). They are opened without waiting for anything, and
// every write and every close is checked. A failure is said once per file on
// standard error, that output stops there (its file ends at the last whole
// write), the run goes on, and a process that then ends normally (status 0)
// ends with kFailedStatus instead, so a lost recording or trace never passes
// for a good one.
#pragma once

#include "doscalls/api.h"

#include <string>
#include <string_view>

namespace outputs {

inline constexpr int kFailedStatus = 4;

// Opens path for writing, created (0644) or emptied, with extra_flags added
// (e.g. O_APPEND). Never waits: a FIFO must already have a reader (else it is
// refused: "a FIFO with no reader"), and is then written like a pipe (a write
// waits for the reader to take the data). Returns the descriptor (close on
// exec) and sets *is_pipe for a FIFO or socket, or returns -1 with *reason
// set.
PM_API int open(const char* path, int extra_flags, bool* is_pipe, std::string* reason);

// Writes all of text (whole lines) to fd; returns 0, or the errno of the
// failure (a short write that cannot go on is ENOSPC). A regular file that
// took only part of the text is cut back to the end of its last whole line,
// so it never ends in half a line. On a pipe whose reader has gone the
// failure is EPIPE, never a SIGPIPE that would end the process (SIGPIPE is
// held on the writing thread for the write; the process's disposition stays
// the program's).
PM_API int write_all(int fd, std::string_view text, bool is_pipe);

// An output failed (opening, writing or closing it; err is the errno). Once
// per path: "<program>: <setting>=\"<path>\": cannot write: <error>; nothing
// more is written to it (status 4 at the end)". Thread-safe.
PM_API void failed(const char* setting, const char* path, int err);
// The same with the reason in words (what open() said).
PM_API void failed(const char* setting, const char* path, const std::string& reason);
// A failure its caller has already said in its own words (a snapshot): only
// the final status.
PM_API void note_failure();
PM_API bool any_failed();

// An opened output (open() above) of one writer at a time: text goes out
// whole lines at a time through write_all; the first failure is said
// (failed()) and ends the output; the descriptor is closed, and the close
// checked, at destruction.
class PM_API File {
  public:
    File(const char* setting, int fd, bool is_pipe, std::string path);
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    void write(std::string_view lines);

  private:
    const char* setting_;
    int fd_;
    bool is_pipe_;
    std::string path_;
    bool failed_ = false;
};

// Temporary files in the making (a snapshot before its rename), removed on
// every way out: a normal exit, and remove_temps() on the others (the close
// signals' handler and every other end the session's exit policy makes). A few
// at a time.
PM_API void temp_created(const char* path);
PM_API void temp_done(const char* path);
// Async-signal-safe: unlinks every temporary still registered.
PM_API void remove_temps();

} // namespace outputs
