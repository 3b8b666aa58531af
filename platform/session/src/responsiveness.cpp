/*
 * Judges from queue counts and close requests whether the program is stuck, and runs the thread
 * report where a hang in it cannot hold the caller for good. The watch carries its state from one
 * check to the next and takes no lock, so its calls must not overlap. The report helpers share
 * nothing with it and run the report on a detached thread.
 */
#include "responsiveness.h"

#include "line_prefix.h"

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace session {

bool ResponsivenessWatch::close_requested(Clock::time_point now) {
    if (!first_close_) first_close_ = now;
    return ++close_requests_ >= 2;
}

ResponsivenessWatch::Verdict ResponsivenessWatch::check(Clock::time_point now, uint64_t pushed,
                                                        uint64_t popped) {
    using Seconds = std::chrono::duration<double>;
    Verdict v;
    // The grace counts from the first request, so later ones do not extend it: with 1 s, requests
    // at 0 and 0.4 s give the verdict from 1 s on.
    if (close_requests_ >= 2 && now - *first_close_ >= close_grace_) {
        v.end_process = true;
        v.close_waited_s = Seconds(now - *first_close_).count();
    }

    // Any take restarts the stall clock, even with events still queued, so a slow program is not
    // reported as stalled.
    if (popped != last_popped_) {
        last_popped_ = popped;
        reported_ = false;
        waiting_since_.reset();
    }
    if (pushed > popped) {
        if (!waiting_since_) waiting_since_ = now;
        if (!reported_ && now - *waiting_since_ >= kNotRespondingAfter) {
            reported_ = true;
            v.not_responding = true;
            v.stalled_s = Seconds(now - *waiting_since_).count();
            v.waiting = pushed - popped;
        }
    } else {
        waiting_since_.reset();
    }
    return v;
}

} // namespace session

namespace session {
namespace {

void write_stderr(std::string_view text) {
    // A short write goes on with the rest; an error other than EINTR drops it.
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(size_t(n));
    }
}

} // namespace

std::string indent_thread_report(const std::string& report) {
    std::string out;
    size_t start = 0;
    while (start < report.size()) {
        size_t end = report.find('\n', start);
        if (end == std::string::npos) end = report.size();
        if (end > start) out += kLinePrefix + ("  " + report.substr(start, end - start)) + "\n";
        start = end + 1;
    }
    return out;
}

void print_with_report_async(std::string head, std::function<std::string()> report) {
    if (!report) {
        write_stderr(head);
        return;
    }
    std::thread([head = std::move(head), report = std::move(report)] {
        write_stderr(head + indent_thread_report(report()));
    }).detach();
}

std::optional<std::string> report_within(std::function<std::string()> report,
                                         std::chrono::milliseconds timeout) {
    if (!report) return std::nullopt;
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<std::string> text;
    };
    // Owned by both threads, since the report may finish after the caller has timed out and
    // returned.
    auto shared = std::make_shared<Shared>();
    std::thread([shared, report = std::move(report)] {
        // Run without the lock, which the waiter needs to take back before it can time out.
        std::string text = report();
        {
            std::lock_guard lock(shared->mutex);
            shared->text = std::move(text);
        }
        shared->done.notify_all();
    }).detach();
    std::unique_lock lock(shared->mutex);
    shared->done.wait_for(lock, timeout, [&] { return shared->text.has_value(); });
    return shared->text;
}

} // namespace session
