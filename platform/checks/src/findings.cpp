#include "checks/findings.h"

#include "checks/boundary.h"
#include "checks/record.h"
#include "checks/threads.h"
#include "env.h"
#include "json_escape.h"
#include "kinds.h"
#include "line_prefix.h"
#include "sink_files.h"

#include <doscalls/outputs.h>
#include <doscalls/settings.h>
#include <doscalls/trace_events.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace checks {
namespace {

int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The platform's load stands for the process's start.
const int64_t g_start_ns = monotonic_ns();

static_assert(std::size(kKinds) == kKindCount, "kinds.json and checks::Kind differ");

std::atomic<uint64_t> g_count{0};
std::atomic<uint64_t> g_refresh{0};

// Writes all of [p, p + n) to fd; false on an error.
bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w, n -= size_t(w);
    }
    return true;
}

// One output of the sink. Opened without waiting at load: a path that
// cannot be opened (a FIFO with no reader, say) stops the process with
// status 2 as any bad setting does; a write that fails later is said once,
// stops the file and makes a normal end status 4 (doscalls/outputs.h).
class SinkFile {
  public:
    // An empty path: no file. A path that cannot be opened is the bad value
    // of the setting that named it: setting itself, or (a default derived
    // from another) that one's.
    struct Named {
        const char* setting;
        std::string value, why; // the reason follows why
    };
    SinkFile(const char* setting, std::string path)
        : SinkFile(setting, path, {setting, path, ""}) {}
    SinkFile(const char* setting, std::string path, const Named& named)
        : setting_(setting), path_(std::move(path)) {
        if (path_.empty()) return;
        std::string reason;
        fd_ = outputs::open(path_.c_str(), O_APPEND, &is_pipe_, &reason);
        if (fd_ < 0) settings::reject(named.setting, named.value, named.why + reason);
    }
    int fd() const { return fd_; }
    bool is_pipe() const { return is_pipe_; }
    void write(std::string_view text) {
        if (fd_ < 0) return;
        if (const int err = outputs::write_all(fd_, text, is_pipe_)) {
            outputs::failed(setting_, path_.c_str(), err);
            fd_ = -1;
        }
    }

  private:
    const char* setting_;
    std::string path_;
    int fd_ = -1;
    bool is_pipe_ = false;
};

// The records file: PM_FINDINGS_JSON, or "<PM_FINDINGS>.jsonl" beside a
// findings file that is a file (not for a FIFO or a device: /dev/null.jsonl
// is nobody's).
SinkFile* open_records() {
    if (const std::string& path = env::records_path(); !path.empty())
        return new SinkFile("PM_FINDINGS_JSON", path);
    const std::string& findings = env::findings_path();
    struct stat st {};
    if (findings.empty() || (::stat(findings.c_str(), &st) == 0 && !S_ISREG(st.st_mode)))
        return new SinkFile("PM_FINDINGS_JSON", "");
    const std::string path = findings + ".jsonl";
    return new SinkFile(
        "PM_FINDINGS_JSON", path,
        {"PM_FINDINGS", findings, "its records file " + path + " (PM_FINDINGS_JSON moves it): "});
}

// Both files live until the process ends; the findings file is opened
// first (the records file's default is beside it).
struct Files {
    SinkFile text{"PM_FINDINGS", env::findings_path()};
    SinkFile& records = *open_records();
};

Files& files() {
    static Files* f = new Files;
    return *f;
}

std::mutex& sink_mutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Calls f(line) for each line of text (no empty trailing line).
template <class F> void each_line(std::string_view text, F f) {
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        f(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
}

// Signal-safe formatting into a fixed buffer.
struct Buffer {
    char* p;
    size_t left;
    size_t used = 0;
    void put(const char* s) {
        for (; s && *s && used + 1 < left; ++s)
            p[used++] = *s;
    }
    void put(char c) {
        if (used + 1 < left) p[used++] = c;
    }
    size_t room() const { return used + 1 < left ? left - used - 1 : 0; }
    // A JSON string of s (at most n bytes).
    void put_quoted(const char* s, size_t n) {
        json::put_quoted(s, n, [this](char c) { put(c); });
    }
    void put_number(uint64_t v) {
        char digits[24];
        int n = 0;
        do
            digits[n++] = char('0' + v % 10), v /= 10;
        while (v);
        while (n)
            put(digits[--n]);
    }
};

// When the platform loads, on the main thread before the program runs (and
// after the clock above is read: dynamic initialisation follows the order of
// definition): the findings file is opened (a run without findings leaves it
// empty), then the crash handler installed, whose helper process inherits it.
bool set_up_at_load() {
    if (!enabled()) return false;
    files();
    evidence::install_crash_handler();
    return true;
}
[[maybe_unused]] const bool g_set_up = set_up_at_load();

// Threads in trace-number order (a thread never seen by the trace by tid).
void by_trace_number(std::vector<boundary::ThreadCall>& calls) {
    std::sort(calls.begin(), calls.end(),
              [](const boundary::ThreadCall& a, const boundary::ThreadCall& b) {
                  return a.thread != b.thread ? a.thread < b.thread : a.tid < b.tid;
              });
}

} // namespace

std::string in_flight_line(std::vector<boundary::ThreadCall> calls) {
    by_trace_number(calls);
    std::string line = "in flight:";
    for (size_t i = 0; i < calls.size(); ++i) {
        const boundary::ThreadCall& c = calls[i];
        line += (i ? ", thread " : " thread ") + std::to_string(c.thread);
        if (c.in_call)
            line += std::string(" in ") + c.in_call;
        else if (c.last_call)
            line += std::string(" none (last ") + c.last_call + ")";
        else
            line += " none";
    }
    if (calls.empty()) line += " none";
    return line;
}

const char* kind_name(Kind k) {
    return kKinds[size_t(k)].name;
}

const char* kind_meaning(Kind k) {
    return kKinds[size_t(k)].meaning;
}

void note_refresh(uint64_t refresh) {
    g_refresh.store(refresh, std::memory_order_relaxed);
}

bool enabled() {
    return env::checks_on();
}

int64_t ms_since_start() {
    return (monotonic_ns() - g_start_ns) / 1'000'000;
}

uint64_t count() {
    return g_count.load(std::memory_order_relaxed);
}

std::string in_flight_json(std::vector<boundary::ThreadCall> calls) {
    by_trace_number(calls);
    std::string out = "[";
    for (size_t i = 0; i < calls.size(); ++i) {
        const boundary::ThreadCall& c = calls[i];
        record::Members m;
        m.number("thread", c.thread);
        m.json("call", c.in_call ? record::quoted(c.in_call) : "null");
        if (c.in_call) {
            m.json("args", record::strings(boundary::describe_args(c.args, c.nargs, c.pointers)));
            m.number("for_ms", c.in_call_ns / 1'000'000);
        }
        m.json("last_call", c.last_call ? record::quoted(c.last_call) : "null");
        out += (i ? "," : "") + record::object(m);
    }
    return out + "]";
}

void report(Kind k, std::string_view summary, std::string_view evidence) {
    report(k, summary, evidence, Record{});
}

void report(Kind k, std::string_view summary, std::string_view evidence, const Record& record) {
    const int64_t ms = ms_since_start();
    const std::string signature = record.signature.empty()
                                      ? std::string(kind_name(k))
                                      : std::string(kind_name(k)) + ":" + record.signature;
    // The finding's lines as the file has them: the head, then the
    // evidence two spaces in.
    std::vector<std::string> lines;
    lines.push_back(std::to_string(ms) + " " + kind_name(k) + " " + std::string(summary));
    // Which call each thread is in, first: a replay steers by it. The crash
    // helper, a process of its own, has its own "last calls".
    std::vector<boundary::ThreadCall> calls;
    if (k != Kind::Crash) {
        calls = boundary::snapshot();
        lines.push_back("  " + in_flight_line(calls));
    }
    lines.push_back("  signature: " + signature);
    each_line(evidence, [&](std::string_view l) { lines.push_back("  " + std::string(l)); });

    std::string err = std::string(kLinePrefix) + "finding: " + kind_name(k) + ": ";
    err.append(summary);
    err += '\n';
    std::string text = lines[0] + '\n';
    for (size_t i = 1; i < lines.size(); ++i) {
        err += kLinePrefix + lines[i] + '\n';
        text += lines[i] + '\n';
    }

    record::Members m;
    m.number("schema", 1)
        .text("kind", kind_name(k))
        .text("signature", signature)
        .number("ms", ms)
        .number("refresh", int64_t(g_refresh.load(std::memory_order_relaxed)))
        .text("summary", summary)
        .json("text", record::strings(lines));
    if (k != Kind::Crash) m.json("in_flight", in_flight_json(calls));
    std::string json = "{" + m.str();
    if (!record.members.empty()) json += "," + record.members;
    json += "}\n";

    std::lock_guard lock(sink_mutex());
    g_count.fetch_add(1, std::memory_order_relaxed);
    files().text.write(text);
    files().records.write(json);
    write_all(STDERR_FILENO, err.data(), err.size());
    boundary::trace_calls_in_flight(); // the calls the finding is about, open until they return
    if (trace_events::enabled())
        trace_events::instant(std::string("finding: ") + kind_name(k), trace_events::kChecksTid,
                              trace_events::now_ns(),
                              "\"kind\":\"" + std::string(kind_name(k)) +
                                  "\",\"signature\":" + trace_events::quoted(signature) +
                                  ",\"detail\":" + trace_events::quoted(summary),
                              true);
}

void report_from_signal(Kind k, const char* summary, const char* evidence, const char* signature) {
    static char err_buf[16384], file_buf[16384], record_buf[40000];
    Buffer err{err_buf, sizeof err_buf}, line{file_buf, sizeof file_buf};
    const uint64_t ms = uint64_t(ms_since_start());
    err.put(kLinePrefix);
    err.put("finding: ");
    err.put(kind_name(k));
    err.put(": ");
    err.put(summary);
    err.put('\n');
    line.put_number(ms);
    line.put(' ');
    line.put(kind_name(k));
    line.put(' ');
    line.put(summary);
    line.put('\n');
    // "KIND" or "KIND:signature".
    static char signature_buf[512];
    Buffer sig{signature_buf, sizeof signature_buf};
    sig.put(kind_name(k));
    if (signature && *signature) sig.put(':'), sig.put(signature);
    signature_buf[sig.used] = 0;
    err.put(kLinePrefix);
    err.put("  signature: ");
    err.put(signature_buf);
    err.put('\n');
    line.put("  signature: ");
    line.put(signature_buf);
    line.put('\n');
    for (const char* s = evidence; s && *s;) {
        const char* nl = std::strchr(s, '\n');
        const size_t n = nl ? size_t(nl - s) : std::strlen(s);
        err.put(kLinePrefix);
        err.put("  ");
        line.put("  ");
        for (size_t i = 0; i < n; ++i)
            err.put(s[i]), line.put(s[i]);
        err.put('\n');
        line.put('\n');
        s += n + (nl ? 1 : 0);
    }
    g_count.fetch_add(1, std::memory_order_relaxed);
    if (files().text.fd() >= 0)
        outputs::write_all(files().text.fd(), std::string_view(file_buf, line.used),
                           files().text.is_pipe());
    if (files().records.fd() >= 0) {
        // The record: what the text says, its lines from the text just
        // made; a line that no longer fits whole is left out, so the
        // record stays whole JSON.
        Buffer r{record_buf, sizeof record_buf};
        r.put("{\"schema\":1,\"kind\":\"");
        r.put(kind_name(k));
        r.put("\",\"signature\":");
        r.put_quoted(signature_buf, sig.used);
        r.put(",\"ms\":");
        r.put_number(ms);
        r.put(",\"refresh\":");
        r.put_number(g_refresh.load(std::memory_order_relaxed));
        r.put(",\"summary\":");
        r.put_quoted(summary, std::strlen(summary));
        r.put(",\"text\":[");
        bool first = true;
        for (size_t at = 0; at < line.used;) {
            size_t end = at;
            while (end < line.used && file_buf[end] != '\n')
                ++end;
            if (r.room() < 6 * (end - at) + 16) break;
            if (!first) r.put(',');
            first = false;
            r.put_quoted(file_buf + at, end - at);
            at = end + 1;
        }
        r.put("]}\n");
        outputs::write_all(files().records.fd(), std::string_view(record_buf, r.used),
                           files().records.is_pipe());
    }
    write_all(STDERR_FILENO, err_buf, err.used);
}

namespace sink {

int findings_fd() {
    return files().text.fd();
}
int records_fd() {
    return files().records.fd();
}
uint64_t refresh() {
    return g_refresh.load(std::memory_order_relaxed);
}

} // namespace sink

std::string evidence_path(Kind k, const char* ext) {
    const std::string& path = env::findings_path();
    if (path.empty()) return {};
    return path + "." + std::to_string(count() + 1) + "-" + kind_name(k) + "." + ext;
}

} // namespace checks
