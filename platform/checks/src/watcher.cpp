#include "watcher.h"

#include "alloc_watch.h"
#include "checks/close_request.h"
#include "checks/findings.h"
#include "checks/record.h"
#include "checks/signature.h"
#include "checks/threads.h"
#include "env.h"
#include "leak_rules.h"
#include "line_prefix.h"
#include "memory_watch.h"
#include "signal_text.h"
#include "steer.h"

#include "doscalls/trace.h"
#include "doscalls/trace_events.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <malloc.h>
#include <map>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <utility>

namespace checks::watcher {
namespace {

using boundary::ThreadCall;
using close_request::limit_ns;

// Calls already reported, by (tid, serial): each is reported once.
std::mutex g_reported_mutex;
std::set<std::pair<pid_t, uint64_t>>& reported() {
    static auto* s = new std::set<std::pair<pid_t, uint64_t>>;
    return *s;
}
// Stacks seen while a slow call ran, for the stall it becomes if it returns.
std::map<std::pair<pid_t, uint64_t>, std::vector<uintptr_t>>& seen_stacks() {
    static auto* m = new std::map<std::pair<pid_t, uint64_t>, std::vector<uintptr_t>>;
    return *m;
}

bool first_report(const ThreadCall& c) {
    std::lock_guard lock(g_reported_mutex);
    return reported().insert({c.tid, c.serial}).second;
}

std::string seconds(int64_t ns) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f s", double(ns) / 1e9);
    return buf;
}

std::string label(pid_t tid) {
    const int n = boundary::thread_number_of(tid);
    return n > 0 ? "thread " + std::to_string(n) : "tid " + std::to_string(tid);
}

// Time the thread has been on a CPU or ready for one (queued behind other
// threads), in ns: the first two fields of /proc/self/task/TID/schedstat. -1
// when unreadable.
int64_t runnable_ns(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", int(tid));
    std::FILE* f = std::fopen(path, "re");
    if (!f) return -1;
    long long on_cpu = 0, queued = 0;
    const bool ok = std::fscanf(f, "%lld %lld", &on_cpu, &queued) == 2;
    std::fclose(f);
    return ok ? on_cpu + queued : -1;
}

// Whether the thread is running (on a CPU or ready for one) rather than
// waiting: it was runnable for more than half of a short interval. Time
// spent queued counts, so a call that spins on a loaded machine is busy.
bool busy(pid_t tid) {
    const int64_t before = runnable_ns(tid);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int64_t after = runnable_ns(tid);
    const int64_t wall =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
            .count();
    if (before < 0 || after < 0) return evidence::thread_state(tid) == 'R';
    return (after - before) * 2 > wall;
}

// The old watchdog's lines, kept for whoever reads them.
void legacy_lines(const ThreadCall& stuck, const std::vector<ThreadCall>& all) {
    std::string module = stuck.module ? stuck.module : "module";
    std::transform(module.begin(), module.end(), module.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    std::string r = module + " watchdog: " + stuck.in_call + " has been inside the library for " +
                    seconds(stuck.in_call_ns) + " on thread " + std::to_string(stuck.thread) + "\n";
    for (const ThreadCall& o : all) {
        if (!o.in_call || o.tid == stuck.tid) continue;
        r += module + " watchdog:   also in flight: " + o.in_call + " on thread " +
             std::to_string(o.thread) + " for " + seconds(o.in_call_ns) + "\n";
    }
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, r.data(), r.size());
}

std::string in_flight(const std::vector<ThreadCall>& all) {
    std::vector<ThreadCall> inside;
    for (const ThreadCall& c : all)
        if (c.in_call) inside.push_back(c);
    return boundary::describe(inside);
}

std::string thread_lines(const std::vector<evidence::ThreadInfo>& threads) {
    std::string out;
    for (const evidence::ThreadInfo& t : threads) {
        char heading[96];
        evidence::FixedText h(heading, sizeof heading);
        evidence::add_thread_heading(h, boundary::thread_number_of(t.tid), t.tid, t.name.c_str());
        out += std::string(heading) + " state " + t.state +
               (t.in_futex_wait ? " in a futex wait" : "") + ":\n";
        if (t.stack.empty())
            out += "  stack unavailable\n";
        else
            for (std::string_view l : {evidence::format_stack(t.stack)}) {
                size_t at = 0;
                while (at < l.size()) {
                    size_t nl = l.find('\n', at);
                    if (nl == std::string_view::npos) nl = l.size();
                    out += "  ";
                    out.append(l.substr(at, nl - at));
                    out += '\n';
                    at = nl + 1;
                }
            }
    }
    return out;
}

std::vector<uintptr_t> stack_of(pid_t tid, const std::vector<evidence::ThreadInfo>& threads) {
    for (const evidence::ThreadInfo& t : threads)
        if (t.tid == tid) return t.stack;
    return {};
}

std::string stack_text(const std::vector<uintptr_t>& stack) {
    return stack.empty() ? std::string("stack unavailable\n") : evidence::format_stack(stack);
}

// A finding's record for calls in flight: the stacks of the threads given,
// the wait-for chain's lines, and a signature of the calls named (by tid)
// with their threads' innermost frames in the library.
Record call_record(const std::vector<evidence::ThreadInfo>& threads, const std::string& chain,
                   const std::vector<ThreadCall>& all, const std::vector<pid_t>& named) {
    record::Members m;
    std::string stacks;
    std::vector<std::string> parts;
    for (const evidence::ThreadInfo& t : threads) {
        const std::vector<evidence::Frame> frames = evidence::symbolise_frames(t.stack);
        stacks += (stacks.empty() ? "" : ",") +
                  record::stack(boundary::thread_number_of(t.tid), t.name, frames);
        if (std::find(named.begin(), named.end(), t.tid) == named.end()) continue;
        for (const ThreadCall& c : all)
            if (c.tid == t.tid && c.in_call)
                parts.push_back(signature::of_call(
                    c.in_call, frames, signature::library_file(c.module ? c.module : "")));
    }
    m.json("stacks", "[" + stacks + "]");
    if (!chain.empty()) m.json("wait_for", record::lines(chain));
    return Record{signature::joined(parts), m.str()};
}

// The wait-for chain's entries that concern calls into the library: a
// deadlock, or a chain that starts at a thread in a call. Idle threads of
// the platform waiting for work are in every process; their stacks are in
// the "threads" part of the evidence.
std::string chain_of_calls(const std::string& chain, const std::vector<ThreadCall>& all,
                           const std::vector<pid_t>& also = {}) {
    std::vector<std::string> starts = {"deadlock: "};
    for (const ThreadCall& c : all)
        if (c.in_call) starts.push_back(label(c.tid) + " ");
    for (const pid_t tid : also)
        starts.push_back(label(tid) + " ");
    std::string out;
    bool keep = false;
    size_t at = 0;
    while (at < chain.size()) {
        size_t nl = chain.find('\n', at);
        if (nl == std::string::npos) nl = chain.size();
        const std::string_view line(chain.data() + at, nl - at);
        if (!line.empty() && line[0] != ' ')
            keep = std::any_of(starts.begin(), starts.end(),
                               [&](const std::string& s) { return line.starts_with(s); });
        if (keep) out.append(line).append("\n");
        at = nl + 1;
    }
    return out;
}

// The chain's line about the thread named who: its deadlock, or its own
// chain or wait ("thread 4 waits on futex ..."); else the first line (a
// chain that reaches it from elsewhere). Empty for an empty chain.
std::string line_about(const std::string& chain, const std::string& who) {
    std::string first;
    size_t at = 0;
    while (at < chain.size()) {
        size_t nl = chain.find('\n', at);
        if (nl == std::string::npos) nl = chain.size();
        const std::string line = chain.substr(at, nl - at);
        if (line.starts_with("deadlock: " + who + " ") || line.starts_with(who + " ")) return line;
        if (first.empty() && !line.empty() && line[0] != ' ') first = line;
        at = nl + 1;
    }
    return first;
}

void report_hang(const ThreadCall& c, const std::vector<ThreadCall>& all) {
    std::vector<evidence::ThreadInfo> threads = evidence::all_threads(500);
    // The chain starts at the hung thread.
    std::stable_partition(threads.begin(), threads.end(),
                          [&](const evidence::ThreadInfo& t) { return t.tid == c.tid; });
    const std::string chain = chain_of_calls(evidence::wait_for_chain(threads, &label), all);
    // One deadlock is one finding: the calls of the other threads caught in
    // it are this finding's too, and are not reported again when they pass
    // the limit. A later hang of a thread outside it is still its own.
    const std::vector<pid_t> together = evidence::deadlocked_with(threads, c.tid);
    {
        std::lock_guard lock(g_reported_mutex);
        for (const ThreadCall& o : all)
            if (o.in_call && std::find(together.begin(), together.end(), o.tid) != together.end())
                reported().insert({o.tid, o.serial});
    }
    std::string summary = boundary::describe_call(c) + " has not returned for " +
                          seconds(c.in_call_ns) + " on thread " + std::to_string(c.thread) +
                          " (blocked)";
    if (const std::string own = line_about(chain, label(c.tid)); !own.empty())
        summary += "; " + own;
    std::string ev = "calls in flight:\n" + in_flight(all);
    ev +=
        "wait-for chain:\n" + (chain.empty() ? std::string("no thread waits on a lock\n") : chain);
    if (!ev.empty() && ev.back() != '\n') ev += '\n';
    ev += "threads:\n" + thread_lines(threads);
    std::vector<pid_t> named = together;
    if (named.empty()) named.push_back(c.tid);
    report(Kind::Hang, summary, ev, call_record(threads, chain, all, named));
}

void report_running(const ThreadCall& c, const std::vector<ThreadCall>& all) {
    const std::vector<evidence::ThreadInfo> threads = evidence::all_threads(500);
    const std::string summary = boundary::describe_call(c) + " has been running for " +
                                seconds(c.in_call_ns) + " on thread " + std::to_string(c.thread) +
                                " (busy, not blocked)";
    std::string ev = "calls in flight:\n" + in_flight(all);
    std::vector<evidence::ThreadInfo> own;
    for (const evidence::ThreadInfo& t : threads)
        if (t.tid == c.tid) own.push_back(t);
    ev += "stack of " + label(c.tid) + " while it ran:\n" + stack_text(stack_of(c.tid, threads));
    report(Kind::Stall, summary, ev, call_record(own, "", all, {c.tid}));
}

void check_calls(int64_t limit) {
    const std::vector<ThreadCall> all = boundary::snapshot();
    for (const ThreadCall& c : all) {
        if (!c.in_call) continue;
        const std::pair<pid_t, uint64_t> key{c.tid, c.serial};
        if (c.in_call_ns >= limit / 2 && c.in_call_ns < limit) {
            // Slow: keep a stack of it running, in case it returns late.
            bool have = false;
            {
                std::lock_guard lock(g_reported_mutex);
                have = seen_stacks().count(key) > 0;
            }
            if (!have) {
                std::vector<uintptr_t> s = stack_of(c.tid, evidence::all_threads(200));
                std::lock_guard lock(g_reported_mutex);
                seen_stacks()[key] = std::move(s);
            }
            continue;
        }
        if (c.in_call_ns < limit) continue;
        {
            std::lock_guard lock(g_reported_mutex);
            if (reported().count(key)) continue;
        }
        const bool running = busy(c.tid);
        if (!first_report(c)) continue; // it came back meanwhile and was reported
        legacy_lines(c, all);
        if (running)
            report_running(c, boundary::snapshot());
        else
            report_hang(c, boundary::snapshot());
    }
}

// Per thread, what it allocated net between two counts, largest first, in
// lines "thread 2: +85.1 MiB net (+85.1 MiB inside DRIXVOutStartOverlay)".
std::string allocating_threads(const std::vector<alloc_watch::ThreadBytes>& before,
                               const std::vector<alloc_watch::ThreadBytes>& after, double seconds) {
    struct Growth {
        pid_t tid;
        int64_t net, in_calls;
        const char* call;
    };
    std::vector<Growth> g;
    for (const alloc_watch::ThreadBytes& a : after) {
        int64_t net = a.net, in_calls = a.net_in_calls;
        for (const alloc_watch::ThreadBytes& b : before)
            if (b.tid == a.tid) net -= b.net, in_calls -= b.net_in_calls;
        if (net > 256 * 1024) g.push_back({a.tid, net, in_calls, a.last_call});
    }
    std::sort(g.begin(), g.end(), [](const Growth& a, const Growth& b) { return a.net > b.net; });
    char head[96];
    std::snprintf(head, sizeof head,
                  "threads that allocated more than they freed over the last %.0f s:\n", seconds);
    std::string out = head;
    if (g.empty()) out += "  none: the growth is not from malloc (mmap, a file, the stack)\n";
    for (const Growth& one : g) {
        char line[200];
        std::snprintf(line, sizeof line, "  %s: %+.1f MiB net (%+.1f MiB of it inside %s)\n",
                      label(one.tid).c_str(), double(one.net) / (1024.0 * 1024.0),
                      double(one.in_calls) / (1024.0 * 1024.0),
                      one.call ? one.call : "library calls");
        out += line;
    }
    return out;
}

// Resident memory past PM_LEAK_MB is a memory finding naming what grew; the
// library's live memory growing without bound is a leak (leak_rules.h).
void check_memory(std::chrono::steady_clock::time_point start) {
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    leaks::sample_running(t);
    // Allocation counts a second apart over the last 30 s. This state (and
    // the start's rollup) is never destroyed: the watcher keeps running while
    // exit() runs the destructors, and a deque freed under it is a double free.
    static auto& counts = *new std::deque<std::pair<double, std::vector<alloc_watch::ThreadBytes>>>;
    if (alloc_watch::available()) {
        counts.emplace_back(t, alloc_watch::snapshot());
        while (counts.size() > 2 && counts.front().first < t - 31)
            counts.pop_front();
    }
    static const memory::Rollup& at_start = *new memory::Rollup(memory::read_rollup());
    static bool reported_memory = false;
    const std::optional<int64_t> limit = env::leak_limit_mb();
    if (reported_memory || !limit) return;
    const double rss = memory::resident_mb();
    if (rss <= double(*limit)) return;
    reported_memory = true;
    const std::vector<std::string> grew = memory::grown(at_start, memory::read_rollup());
    char line[256];
    std::snprintf(line, sizeof line,
                  "resident memory %.1f MiB passed the limit of %lld MiB (PM_LEAK_MB) %.1f s "
                  "after start%s%s",
                  rss, static_cast<long long>(*limit), t,
                  grew.empty() ? "" : "; grew most: ", grew.empty() ? "" : grew.front().c_str());
    const std::string summary = line;
    std::string ev = "what grew since the checks started (/proc/self/smaps_rollup):\n";
    for (const std::string& g : grew)
        ev += "  " + g + "\n";
    const struct mallinfo2 mi = mallinfo2();
    std::snprintf(line, sizeof line,
                  "malloc heap in use %.1f MiB (of which mmapped %.1f MiB), %.0f%% of the resident "
                  "memory\n",
                  double(mi.uordblks + mi.hblkhd) / (1024.0 * 1024.0),
                  double(mi.hblkhd) / (1024.0 * 1024.0),
                  100.0 * double(mi.uordblks + mi.hblkhd) / (rss * 1024.0 * 1024.0));
    ev += line;
    if (alloc_watch::available()) {
        const alloc_watch::LedgerTotals lib = alloc_watch::ledger_totals();
        std::snprintf(line, sizeof line, "of it the library's live blocks: %.1f MiB in %zu\n",
                      double(lib.bytes) / (1024.0 * 1024.0), lib.blocks);
        ev += line;
    }
    if (counts.size() >= 2)
        ev += allocating_threads(counts.front().second, counts.back().second,
                                 counts.back().first - counts.front().first);
    else if (alloc_watch::available())
        ev += "which threads allocate: not known yet (one count so far)\n";
    else
        ev += "which threads allocate: not known in this build (no counting allocator)\n";
    ev += "calls by thread:\n" + boundary::describe(boundary::snapshot());
    report(Kind::Memory, summary, ev, Record{});
}

// The close request: when the first was made (CLOCK_MONOTONIC ns, 0 for
// none), whether the process has begun to exit, and the report's progress.
std::atomic<int64_t> g_close_requested_ns{0};
std::atomic<int64_t> g_input_taken_ns{0}; // when the program last took an input event
std::atomic<bool> g_exiting{false};
enum CloseReport : int { kNotYet, kReporting, kReported };
std::atomic<int> g_close_report{kNotYet};

// The calls each thread is in, by trace number: the library's call through
// the boundary, else the platform call it waits in. ("DRIXVOutClose() on
// thread 1 for 1.98 s", ...), and their names for the signature.
struct CloseCalls {
    std::string text;
    std::string names;
};
CloseCalls calls_at_close(const std::vector<ThreadCall>& all) {
    std::map<int, std::pair<std::string, int64_t>> by_thread; // call, ns
    std::map<int, std::string> names;
    const int64_t now = trace_events::now_ns();
    for (const trace::InFlight& p : trace::calls_in_flight()) {
        by_thread[p.thread] = {std::string(p.name) + "()", now - p.since_ns};
        names[p.thread] = p.name;
    }
    for (const ThreadCall& c : all)
        if (c.in_call) {
            by_thread[c.thread] = {boundary::describe_call(c), c.in_call_ns};
            names[c.thread] = c.in_call;
        }
    CloseCalls out;
    for (const auto& [thread, call] : by_thread) {
        out.text += (out.text.empty() ? "" : ", ") + call.first + " on thread " +
                    std::to_string(thread) + " for " + seconds(call.second);
        out.names += (out.names.empty() ? "" : "+") + names[thread];
    }
    if (out.text.empty()) out.text = "no call in flight (the program runs code of its own)";
    return out;
}

// One fault, one finding: a close hang whose library calls in flight were
// all reported already (a worker's hang the main thread now joins) is that
// finding; else its calls are its own and are not reported again.
bool said_already(const std::vector<ThreadCall>& all) {
    std::lock_guard lock(g_reported_mutex);
    bool any = false, all_said = true;
    for (const ThreadCall& c : all) {
        if (!c.in_call) continue;
        any = true;
        all_said = all_said && reported().count({c.tid, c.serial}) > 0;
    }
    if (any && all_said) return true;
    for (const ThreadCall& c : all)
        if (c.in_call) reported().insert({c.tid, c.serial});
    return false;
}

void report_close_hang(int64_t since_request_ns) {
    const std::vector<ThreadCall> all = boundary::snapshot();
    if (said_already(all)) return;
    std::vector<evidence::ThreadInfo> threads = evidence::all_threads(500);
    // The chain starts at the main thread, the one that was asked to end.
    std::stable_partition(threads.begin(), threads.end(),
                          [](const evidence::ThreadInfo& t) { return t.tid == ::getpid(); });
    const std::string chain =
        chain_of_calls(evidence::wait_for_chain(threads, &label), all, {::getpid()});
    const CloseCalls calls = calls_at_close(all);
    // Every call in flight signs the finding: the close itself, or the
    // call the close waits for.
    std::vector<pid_t> named;
    for (const ThreadCall& c : all)
        if (c.in_call) named.push_back(c.tid);
    // Calls all still running on a CPU (a library that spins) are the call
    // limit's stall, whichever check sees them first.
    const bool running =
        !named.empty() && std::all_of(named.begin(), named.end(), [](pid_t t) { return busy(t); });
    std::string summary = "the program has not ended " + seconds(since_request_ns) +
                          " after it was asked to close; in flight: " + calls.text;
    if (running)
        summary += named.size() == 1 ? "; the library's call is busy, not blocked"
                                     : "; the library's calls are busy, not blocked";
    if (const std::string own = line_about(chain, label(::getpid())); !own.empty())
        summary += "; " + own;
    std::string ev = "calls in flight:\n" + in_flight(all);
    for (const trace::InFlight& p : trace::calls_in_flight())
        ev += "thread " + std::to_string(p.thread) + ": in the platform's " + p.name + " for " +
              seconds(trace_events::now_ns() - p.since_ns) + "\n";
    ev +=
        "wait-for chain:\n" + (chain.empty() ? std::string("no thread waits on a lock\n") : chain);
    if (ev.back() != '\n') ev += '\n';
    ev += "threads:\n" + thread_lines(threads);
    Record record = call_record(threads, chain, all, named);
    // Calls in flight sign it as the call limit signs them (a deadlock the
    // close came upon, a Close that does not return): one fault, one group,
    // whichever check saw it first. A program stuck outside the library is
    // a close hang, signed by the platform's calls it waits in.
    if (record.signature.empty())
        record.signature = "close:" + (!record.signature.empty() ? record.signature
                                       : calls.names.empty()     ? "none"
                                                                 : calls.names);
    report(running ? Kind::Stall : Kind::Hang, summary, ev, record);
}

// A close request older than the limit, on a process that is not exiting,
// is reported once; true when this call reported it.
// How long the longest call in flight has lasted, the library's or a
// platform wait: a program that is slow to end (painting, a sanitizer's
// slowdown) makes short calls one after another, a hung one sits in one.
int64_t longest_call_ns() {
    int64_t longest = 0;
    const int64_t now = trace_events::now_ns();
    for (const trace::InFlight& p : trace::calls_in_flight())
        longest = std::max(longest, now - p.since_ns);
    for (const ThreadCall& c : boundary::snapshot())
        if (c.in_call) longest = std::max(longest, c.in_call_ns);
    return longest;
}

// ThreadSanitizer runs the program several times slower: a paint of a
// large desktop then takes seconds, which is its slowdown, not a hang.
#if defined(__SANITIZE_THREAD__)
constexpr int64_t kSlowdown = 4;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr int64_t kSlowdown = 4;
#else
constexpr int64_t kSlowdown = 1;
#endif
#else
constexpr int64_t kSlowdown = 1;
#endif

// A program is stuck at its close when some call has lasted this long, and
// it has taken no input for as long.
constexpr int64_t kStuckNs = 1'000'000'000 * kSlowdown;

// forced: the program is about to be ended by a second close request; it
// did not end after two, stuck in a call or not.
bool check_close(int64_t limit, bool forced) {
    const int64_t asked = g_close_requested_ns.load();
    if (asked == 0 || g_exiting.load()) return false;
    const int64_t since = trace_events::now_ns() - asked;
    if (since < limit) return false;
    // Slow, not stuck (looked at again): no call has lasted a second, or
    // the program still takes its input.
    if (!forced && (longest_call_ns() < kStuckNs ||
                    trace_events::now_ns() - g_input_taken_ns.load() < kStuckNs))
        return false;
    int expected = kNotYet;
    if (!g_close_report.compare_exchange_strong(expected, kReporting)) return false;
    report_close_hang(since);
    g_close_report.store(kReported);
    return true;
}

[[noreturn]] void watch() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pthread_setname_np(pthread_self(), "pmchecks");
    evidence::add_alternate_stack();

    const int64_t limit = boundary::limit_ns();
    const auto period =
        std::chrono::nanoseconds(std::clamp<int64_t>(limit / 8, 10'000'000, 250'000'000));
    const auto start =
        std::chrono::steady_clock::now() - std::chrono::milliseconds(ms_since_start());
    auto next_memory = std::chrono::steady_clock::now();
    for (;;) {
        std::this_thread::sleep_for(period);
        check_close(limit_ns(), false); // first: the calls it names are its own
        check_calls(limit);
        if (std::chrono::steady_clock::now() >= next_memory) {
            check_memory(start);
            next_memory += std::chrono::seconds(1);
        }
    }
}

} // namespace

void start_once() {
    static std::atomic<bool> started{false};
    if (started.load(std::memory_order_acquire) || !enabled() || started.exchange(true)) return;
    leaks::arm_exit_check();
    // Registered after the exit leak check, so it runs before it: from here
    // on the process is ending, however long its exit handlers take.
    std::atexit([] { g_exiting.store(true); });
    try {
        std::thread(watch).detach();
    } catch (...) {
        const std::string msg =
            std::string(kLinePrefix) + "the fault checks' watcher could not be started\n";
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, msg.data(), msg.size());
    }
}

void returned_late(const ThreadCall& c) {
    if (!enabled()) return;
    std::vector<uintptr_t> stack;
    {
        std::lock_guard lock(g_reported_mutex);
        auto it = seen_stacks().find({c.tid, c.serial});
        if (it != seen_stacks().end()) {
            stack = std::move(it->second);
            seen_stacks().erase(it);
        }
    }
    if (!first_report(c)) return;
    const std::string summary = boundary::describe_call(c) + " took " + seconds(c.in_call_ns) +
                                " on thread " + std::to_string(c.thread) + " and returned (limit " +
                                seconds(boundary::limit_ns()) + ")";
    std::string ev =
        "stack of " + label(c.tid) + " while it ran:\n" +
        (stack.empty() ? std::string("not seen (it was slow for less than a check's period)\n")
                       : stack_text(stack));
    evidence::ThreadInfo seen;
    seen.tid = c.tid;
    seen.stack = std::move(stack);
    report(Kind::Stall, summary, ev, call_record({seen}, "", {c}, {c.tid}));
}

} // namespace checks::watcher

namespace checks::close_request {

void input_taken() {
    watcher::g_input_taken_ns.store(trace_events::now_ns());
}

void requested() {
    int64_t none = 0;
    watcher::g_close_requested_ns.compare_exchange_strong(none, trace_events::now_ns());
    steer::program_closing();
}

int64_t limit_ns() {
    return std::max<int64_t>(boundary::limit_ns(), 2'000'000'000);
}

void before_forced_end() {
    if (!enabled()) return;
    if (watcher::check_close(limit_ns(), true)) return;
    // A report in progress on the watcher: a few seconds to finish it.
    for (int i = 0; i < 300 && watcher::g_close_report.load() == watcher::kReporting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace checks::close_request
