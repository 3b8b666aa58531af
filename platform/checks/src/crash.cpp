// The crash handler. In the handler itself only async-signal-safe work: the
// faulting thread unwinds itself (libunwind, on the alternate stack), takes
// the boundary's last calls, and sends those as one message to a helper
// process forked at install time. The helper symbolises the addresses with
// libdw against the crashed process's /proc/PID/maps and reports the finding
// through the sink, then answers; the handler waits for that answer (at most
// kHelperWaitMs), restores the default action and raises the signal again, so
// the process still ends by that signal (a shell sees 128 + signal). Without
// an answer the handler reports the raw addresses itself.
#include "checks/threads.h"

#include "checks/boundary.h"
#include "checks/findings.h"
#include "checks/record.h"
#include "checks/signature.h"

#include "signal_text.h"
#include "sink_files.h"
#include "symbols.h"
#include "unwind.h"
#include <doscalls/outputs.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace checks::evidence {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kHelperWaitMs = 3000;
constexpr int kMaxFrames = 64;

// One crash, as the handler sends it (one datagram: SOCK_SEQPACKET keeps it
// whole).
struct CrashMessage {
    int signo;
    int code;
    pid_t pid;
    pid_t tid;
    int thread_number;
    char thread_name[16]; // the faulting thread's name (its comm); "" unnamed
    uintptr_t fault_address;
    uint64_t refresh; // the scanout's refresh count then
    int frame_count;
    uintptr_t frames[kMaxFrames];
    char last_calls[3072];
    char module[64];  // the library under test, as the boundary names it; "" unknown
    char in_call[64]; // the faulting thread's call through the boundary; "" none
};

int helper_socket = -1; // the handler's end
pid_t helper_pid = 0;
std::atomic<pid_t> reporting_tid{0};
CrashMessage message; // static: the alternate stack stays small

pid_t own_tid() {
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// "thread 2 (tid 1234)", or "tid 1234" for a thread the boundary never saw;
// with the thread's name as well where a stack is headed.
std::string thread_label(const CrashMessage& m, bool with_name) {
    char text[96];
    FixedText t(text, sizeof text);
    add_thread_heading(t, m.thread_number, m.tid, with_name ? m.thread_name : nullptr);
    return text;
}

std::string signal_line(const CrashMessage& m) {
    const char* name = signal_name(m.signo);
    const char* code = signal_code_name(m.signo, m.code);
    std::string line = std::string("signal: ") + (name ? name : "?") + " (" +
                       std::to_string(m.signo) + "), code " +
                       (code ? code : std::to_string(m.code));
    if (is_fault(m.signo, m.code)) {
        char hex[24];
        FixedText(hex, sizeof hex).hex(m.fault_address);
        line += std::string(", fault address ") + hex;
    }
    return line;
}

// A frame of the C or C++ runtime (abort, terminate, the unwinder that
// threw) or of a sanitizer's runtime (its interceptors).
bool in_runtime(Symboliser& symbols, uintptr_t address, bool return_address) {
    const std::string module = symbols.module_name(address);
    for (const char* runtime :
         {"libc.so", "libstdc++.so", "libgcc_s.so", "libasan.so", "libtsan.so", "libubsan.so"})
        if (module.rfind(runtime, 0) == 0) return true;
    return symbols.describe(address, return_address).rfind("__interceptor_", 0) == 0;
}

// Whose code the crash is in, when that is not the library under test: the
// first frame from `at` outside the runtimes (a bad pointer handed to memcpy
// is its caller's fault) is in another module, e.g. the platform's own
// ", in libpmdisplay.so, not in the library under test (libdrixov.so); in
// flight: DRIXVOutInit". Empty when it is the library's, or the library is
// not known (no call through the boundary yet).
std::string not_the_library(Symboliser& symbols, const std::vector<uintptr_t>& stack, size_t at,
                            const CrashMessage& m) {
    if (!m.module[0]) return {};
    size_t i = at;
    while (i + 1 < stack.size() && in_runtime(symbols, stack[i], i > 0))
        ++i;
    if (i >= stack.size()) return {};
    const std::string where = symbols.module_name(stack[i]);
    const std::string library = signature::library_file(m.module);
    if (where.empty() || where == library) return {};
    // The file beside the program may be a symlink (libdrixov.so ->
    // libdrixov.so.1): the mapping names its target.
    char exe[PATH_MAX], real[PATH_MAX];
    const std::string exe_link = "/proc/" + std::to_string(m.pid) + "/exe";
    const ssize_t n = readlink(exe_link.c_str(), exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        std::string beside(exe);
        beside = beside.substr(0, beside.rfind('/') + 1) + library;
        if (realpath(beside.c_str(), real)) {
            const char* slash = std::strrchr(real, '/');
            if (where == (slash ? slash + 1 : real)) return {};
        }
    }
    std::string out = ", in " + where + ", not in the library under test (" + library + ")";
    if (m.in_call[0]) out += std::string("; in flight: ") + m.in_call;
    return out;
}

// What names a crash: the signal, the call the faulting thread was in, and
// the library's innermost frames from the one at fault ("SIGSEGV:
// DRIXVOutStartOverlay:start_overlay<api::DRIXVOutStartOverlay").
std::string crash_signature(const CrashMessage& m, const std::vector<Frame>& frames) {
    const char* name = signal_name(m.signo);
    return std::string(name ? name : "signal") + ":" +
           signature::of_call(m.in_call[0] ? m.in_call : "no-call", frames,
                              m.module[0] ? signature::library_file(m.module) : "");
}

// The crash's record: the faulting thread's stack, its call, the signal and
// the last calls (the helper is a process of its own: the boundary's table
// is the crashed process's, as the message carries it).
Record crash_record(const CrashMessage& m, const std::vector<Frame>& frames, size_t at) {
    record::Members signal;
    signal.text("name", signal_name(m.signo) ? signal_name(m.signo) : "?")
        .number("number", m.signo);
    const char* code = signal_code_name(m.signo, m.code);
    signal.text("code", code ? code : std::to_string(m.code));
    if (is_fault(m.signo, m.code)) {
        char hex[24];
        FixedText(hex, sizeof hex).hex(m.fault_address);
        signal.text("fault_address", hex);
    }
    record::Members call;
    call.number("thread", m.thread_number);
    call.json("call", m.in_call[0] ? record::quoted(m.in_call) : "null");
    record::Members out;
    out.json("crash", record::object(signal));
    out.json("in_flight", "[" + record::object(call) + "]");
    out.json("stacks", "[" + record::stack(m.thread_number, "", frames) + "]");
    out.json("last_calls", record::lines(m.last_calls));
    const std::vector<Frame> from_fault(frames.begin() + long(std::min(at, frames.size())),
                                        frames.end());
    return Record{crash_signature(m, from_fault), out.str()};
}

// The helper's side: symbolise and report one crash.
void report_symbolised(const CrashMessage& m) {
    Symboliser symbols(m.pid);
    std::vector<uintptr_t> stack(m.frames, m.frames + m.frame_count);

    // abort() and its kin sit in the C library: name the frame that called it.
    size_t at = 0;
    if (m.signo == SIGABRT) {
        while (at + 1 < stack.size() && in_runtime(symbols, stack[at], at > 0))
            ++at;
    }
    std::string summary = signal_name(m.signo) ? signal_name(m.signo) : "signal";
    if ((m.signo == SIGSEGV || m.signo == SIGBUS) && is_fault(m.signo, m.code)) {
        char hex[24];
        FixedText(hex, sizeof hex).hex(m.fault_address);
        summary += std::string(" (address ") + hex + ")";
    }
    summary += " in " + thread_label(m, false);
    if (!stack.empty()) summary += " at " + symbols.describe(stack[at], at > 0);
    summary += not_the_library(symbols, stack, at, m);

    std::string evidence = signal_line(m) + "\n";
    evidence += "stack of " + thread_label(m, true) + ":\n";
    evidence += stack.empty() ? "stack unavailable\n" : symbols.format(stack);
    evidence += "last calls:\n";
    evidence += m.last_calls[0] ? m.last_calls : "none through the boundary";
    report(Kind::Crash, summary, evidence, crash_record(m, symbols.frames(stack), at));
}

[[noreturn]] void run_helper(int sock, int findings_fd, int records_fd) {
    prctl(PR_SET_NAME, "pmchecks-crash");
    // Signals meant for the program (a terminal's ^C reaches the whole
    // group) must not take the helper away before a crash is reported.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU})
        signal(sig, SIG_IGN);

    // Only standard error, the sink's files and our socket stay open, so
    // the helper holds no pipe, socket or device of the program's.
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
        dup2(null, 0);
        dup2(null, 1);
    }
    if (DIR* dir = opendir("/proc/self/fd")) {
        std::vector<int> fds;
        while (dirent* e = readdir(dir))
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9') fds.push_back(std::atoi(e->d_name));
        const int dir_fd = dirfd(dir);
        for (int fd : fds)
            if (fd > 2 && fd != sock && fd != findings_fd && fd != records_fd && fd != dir_fd)
                close(fd);
        closedir(dir);
    }

    CrashMessage m;
    for (;;) {
        ssize_t n = recv(sock, &m, sizeof m, 0);
        if (n == 0) _exit(0); // every copy of the program's end closed
        if (n < 0) {
            if (errno == EINTR) continue;
            _exit(0);
        }
        if (n != static_cast<ssize_t>(sizeof m)) continue;
        m.last_calls[sizeof m.last_calls - 1] = '\0';
        m.thread_name[sizeof m.thread_name - 1] = '\0';
        if (m.frame_count < 0 || m.frame_count > kMaxFrames) m.frame_count = 0;
        note_refresh(m.refresh);
        report_symbolised(m);
        char done = 1;
        send(sock, &done, 1, MSG_NOSIGNAL);
    }
}

void start_helper() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    const pid_t parent = getpid();
    const int findings_fd = sink::findings_fd(), records_fd = sink::records_fd();
    pid_t pid = fork();
    if (pid < 0) {
        close(pair[0]);
        close(pair[1]);
        return;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        close(pair[0]);
        run_helper(pair[1], findings_fd, records_fd);
    }
    close(pair[1]);
    helper_socket = pair[0];
    helper_pid = pid;
    // Lets the helper read our memory where Yama restricts that to tracers
    // (libdw reads the vDSO from /proc/PID/mem).
    prctl(PR_SET_PTRACER, pid, 0, 0, 0);
}

uintptr_t parse_hex(const char*& p) {
    uintptr_t v = 0;
    for (;; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9')
            v = v * 16 + static_cast<uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v = v * 16 + static_cast<uintptr_t>(c - 'a' + 10);
        else
            return v;
    }
}

// The lines of /proc/self/maps that hold one of the stack's addresses, so
// raw addresses can still be put to modules afterwards. open and read only.
void add_mappings_of(const CrashMessage& m, FixedText& e) {
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    static char chunk[4096];
    static char line[1024];
    size_t len = 0;
    bool any = false;
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (chunk[i] != '\n') {
                if (len + 1 < sizeof line) line[len++] = chunk[i];
                continue;
            }
            line[len] = '\0';
            len = 0;
            const char* p = line;
            const uintptr_t start = parse_hex(p);
            if (*p++ != '-') continue;
            const uintptr_t end = parse_hex(p);
            bool holds = false;
            for (int f = 0; f < m.frame_count; ++f)
                holds = holds || (m.frames[f] >= start && m.frames[f] < end);
            if (!holds) continue;
            if (!any) e.add("mappings of these addresses (/proc/self/maps):\n");
            any = true;
            e.add(line).add("\n");
        }
    }
    close(fd);
}

// The raw form, when the helper is gone or does not answer.
void report_raw(const CrashMessage& m) {
    static char summary[256];
    static char evidence[16384];
    FixedText s(summary, sizeof summary);
    const char* name = signal_name(m.signo);
    s.add(name ? name : "signal");
    if ((m.signo == SIGSEGV || m.signo == SIGBUS) && is_fault(m.signo, m.code))
        s.add(" (address ").hex(m.fault_address).add(")");
    s.add(" in ");
    add_thread_heading(s, m.thread_number, m.tid, nullptr);
    if (m.frame_count > 0) s.add(" at ").hex(m.frames[0]);

    FixedText e(evidence, sizeof evidence);
    const char* code = signal_code_name(m.signo, m.code);
    e.add("signal: ").add(name ? name : "?").add(" (").dec(m.signo).add("), code ");
    if (code)
        e.add(code);
    else
        e.dec(m.code);
    if (is_fault(m.signo, m.code)) e.add(", fault address ").hex(m.fault_address);
    e.add("\nstack of ");
    add_thread_heading(e, m.thread_number, m.tid, m.thread_name);
    e.add(" (raw addresses: the symbolising helper did not answer):\n");
    for (int i = 0; i < m.frame_count; ++i)
        e.add("#").dec(i).add(" ").hex(m.frames[i]).add("\n");
    add_mappings_of(m, e);
    e.add("last calls:\n").add(m.last_calls[0] ? m.last_calls : "none through the boundary");
    // Without symbols the signature names the signal and the call only:
    // an address would differ from run to run.
    static char signature[160];
    FixedText g(signature, sizeof signature);
    g.add(name ? name : "signal").add(":").add(m.in_call[0] ? m.in_call : "no-call");
    report_from_signal(Kind::Crash, summary, evidence, signature);
}

bool helper_reported(const CrashMessage& m) {
    if (helper_socket < 0) return false;
    if (send(helper_socket, &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT) !=
        static_cast<ssize_t>(sizeof m))
        return false;
    pollfd p = {helper_socket, POLLIN, 0};
    for (;;) {
        int r = poll(&p, 1, kHelperWaitMs);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0 && helper_pid > 0) kill(helper_pid, SIGKILL); // no late second report
        if (r <= 0) return false;
        char done = 0;
        return recv(helper_socket, &done, 1, MSG_DONTWAIT) == 1;
    }
}

// Async-signal-safe: s (nullptr: "") into buf, cut to size.
void copy_text(char* buf, size_t size, const char* s) {
    size_t n = 0;
    for (; s && s[n] && n + 1 < size; ++n)
        buf[n] = s[n];
    buf[n] = 0;
}

[[noreturn]] void take_default_action(int sig) {
    outputs::remove_temps(); // a snapshot half written is not left behind
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    syscall(SYS_tgkill, getpid(), own_tid(), sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    // Not reached: the signal ends the process as soon as it is unblocked.
    _exit(128 + sig);
}

void on_crash(int sig, siginfo_t* info, void* ucontext) {
    const pid_t tid = own_tid();
    pid_t expected = 0;
    if (!reporting_tid.compare_exchange_strong(expected, tid)) {
        if (expected == tid) take_default_action(sig); // a fault while reporting
        // Another thread is reporting its crash and will end the process;
        // if it does not, this one ends it.
        for (int i = 0; i < 2 * kHelperWaitMs / 100 + 50; ++i) {
            timespec ts = {0, 100 * 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
        take_default_action(sig);
    }

    CrashMessage& m = message;
    m.signo = sig;
    m.code = info->si_code;
    m.pid = getpid();
    m.tid = tid;
    m.thread_number = boundary::thread_number_of(tid);
    // PR_GET_NAME is a plain system call: safe in a handler.
    if (prctl(PR_GET_NAME, m.thread_name) != 0) m.thread_name[0] = '\0';
    m.thread_name[sizeof m.thread_name - 1] = '\0';
    m.fault_address = reinterpret_cast<uintptr_t>(info->si_addr);
    m.refresh = sink::refresh();
    m.frame_count = unwind_from_signal(ucontext, m.frames, kMaxFrames);
    boundary::describe_from_signal(m.last_calls, sizeof m.last_calls);
    copy_text(m.module, sizeof m.module, boundary::module_from_signal());
    copy_text(m.in_call, sizeof m.in_call, boundary::in_call_from_signal(tid));

    if (!helper_reported(m)) report_raw(m);
    take_default_action(sig);
}

} // namespace

void install_crash_handler() {
    static std::once_flag once;
    std::call_once(once, [] {
        start_helper();
        add_alternate_stack();
        warm_up_unwinder();
        struct sigaction sa = {};
        sa.sa_sigaction = on_crash;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // Another crash signal inside the handler is blocked, so the kernel
        // ends the process with it at once instead of entering again.
        sigemptyset(&sa.sa_mask);
        for (int sig : kCrashSignals)
            sigaddset(&sa.sa_mask, sig);
        for (int sig : kCrashSignals)
            sigaction(sig, &sa, nullptr);
    });
}

} // namespace checks::evidence
