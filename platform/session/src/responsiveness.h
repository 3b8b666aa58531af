// Watches whether the program takes its input, from the counts of events
// pushed into and taken from the system input queue (the scanout checks once
// a refresh). It never waits for the program: it only compares counts and
// times.
//
// - Not responding: input has been waiting for kNotRespondingAfter with
//   nothing taken. Reported once, until the program takes input again.
// - Closing it anyway: a program asked to close ends soon after it takes the
//   request. A second close request, from whatever source, ends the process
//   once kCloseGrace has passed since the first while the program is still
//   here, wherever it is stuck: before taking the first, or after (joining a
//   thread, in a library's close, with its windows gone). However many come
//   within the grace (a script may close in a burst), a program that ends
//   within it ends by itself. With the fault checks on, the grace is the
//   hang limit and a second more, so a program that does not close is
//   reported as a hang (checks/close_request.h) before it is ended.
#pragma once

#include "names.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace session {

class ResponsivenessWatch {
  public:
    static constexpr std::chrono::seconds kNotRespondingAfter{5};
    static constexpr std::chrono::seconds kCloseGrace{1};

    struct Verdict {
        bool not_responding = false; // say so now (once per stall)
        bool end_process = false;    // a repeated close request went unanswered
        double stalled_s = 0;        // how long input has waited (not_responding)
        uint64_t waiting = 0;        // events waiting (not_responding)
        double close_waited_s = 0;   // how long ago the first close was asked (end_process)
    };

    // A close request was made at now. Returns true when it is not the first
    // (it insists).
    bool close_requested(Clock::time_point now);
    // How long after the first close request a repeated one ends the process
    // (kCloseGrace until set).
    void set_close_grace(Clock::duration grace) { close_grace_ = grace; }

    // Once a refresh, with the queue's counts.
    Verdict check(Clock::time_point now, uint64_t pushed, uint64_t popped);

  private:
    std::optional<Clock::time_point> first_close_; // when the first close was asked
    int close_requests_ = 0;
    Clock::duration close_grace_ = kCloseGrace;

    uint64_t last_popped_ = 0;
    std::optional<Clock::time_point> waiting_since_;
    bool reported_ = false;
};

} // namespace session

#include <functional>
#include <string>

namespace session {

// The thread report as stderr lines ("pmsession:   thread 1: WinGetMsg"),
// empty without a report.
std::string indent_thread_report(const std::string& report);

// Prints head and then the report's lines on standard error as one write,
// from a thread of its own, so a report that blocks never holds up the caller.
void print_with_report_async(std::string head, std::function<std::string()> report);

// The report when it comes within timeout, else nullopt (the thread running
// it is left to finish on its own).
std::optional<std::string> report_within(std::function<std::string()> report,
                                         std::chrono::milliseconds timeout);

} // namespace session
