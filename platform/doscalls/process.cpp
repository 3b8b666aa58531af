// Process and thread information blocks, the executable's directory, and the
// control program's own settings (PM_TRACE, PM_PROCTYPE, PM_FAIL), checked
// when the library is loaded, before any program code runs.
#include "doscalls/process.h"

#include "bsedos.h"
#include "doscalls/failpoints.h"
#include "doscalls/trace.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace process {

namespace {

PIB g_pib{};
thread_local TIB2 t_tib2{};
thread_local TIB t_tib{};

std::string& exe_dir_storage() {
    static std::string dir;
    return dir;
}

// The running program's file name, as the process knows it: its executable,
// else the name it was started by, else its process id.
std::string program_name() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = 0;
        const char* slash = std::strrchr(buf, '/');
        return slash ? slash + 1 : buf;
    }
    if (program_invocation_short_name && *program_invocation_short_name)
        return program_invocation_short_name;
    return "process " + std::to_string(getpid());
}

void load_settings() {
    // Standard output is the program's text window: each line shows as it is
    // written, even when it goes to a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0) {
        buf[n] = 0;
        std::string path(buf);
        exe_dir_storage() = path.substr(0, path.rfind('/') + 1);
    } else {
        exe_dir_storage() = "./";
    }
    g_pib.pib_ulpid = static_cast<ULONG>(getpid());
    g_pib.pib_ulppid = static_cast<ULONG>(getppid());
    g_pib.pib_ultype = PT_WINDOWABLEVIO;

    if (const char* t = std::getenv("PM_PROCTYPE"); t && *t) {
        uint32_t v = 0;
        auto [end, ec] = std::from_chars(t, t + std::strlen(t), v);
        if (ec != std::errc() || *end != 0)
            die_setting(("PM_PROCTYPE: \"" + std::string(t) +
                         "\" is not a process type (a whole number, e.g. 2 or 3)")
                            .c_str());
        g_pib.pib_ultype = v;
    }

    if (const char* f = std::getenv("PM_FAIL"); f && *f) {
        std::vector<std::string> calls;
        std::string error;
        if (!failpoints::parse(f, &calls, &error)) die_setting(("PM_FAIL: " + error).c_str());
        failpoints::set(std::move(calls));
    }

    if (const char* path = std::getenv("PM_TRACE"); path && *path) {
        if (!trace::open(path))
            die_setting(
                ("PM_TRACE: cannot write \"" + std::string(path) + "\": " + std::strerror(errno))
                    .c_str());
    }
}

// Runs when the library is loaded, before the executable's own initialisers.
__attribute__((constructor(101))) void init_process() {
    load_settings();
}

} // namespace

uint32_t type() {
    return g_pib.pib_ultype;
}
void set_type(uint32_t t) {
    g_pib.pib_ultype = t;
}

const char* executable_dir() {
    return exe_dir_storage().c_str();
}

void die_setting(const char* what) {
    std::string line = program_name() + ": " + what + "\n";
    ssize_t ignored = ::write(2, line.data(), line.size());
    (void)ignored;
    _exit(2);
}

TIB* thread_block() {
    if (!t_tib.tib_ptib2) {
        t_tib2.tib2_ultid = static_cast<ULONG>(trace::thread_number());
        t_tib.tib_ptib2 = &t_tib2;
        t_tib.tib_ordinal = t_tib2.tib2_ultid;
        t_tib.tib_version = 20;
    }
    return &t_tib;
}

} // namespace process

extern "C" APIENTRY APIRET DosGetInfoBlocks(PTIB* pptib, PPIB* pppib) {
    trace::note_call("DosGetInfoBlocks");
    if (pptib) *pptib = process::thread_block();
    if (pppib) *pppib = &process::g_pib;
    trace::call("DosGetInfoBlocks", APIRET(NO_ERROR), pptib, pppib);
    return NO_ERROR;
}

extern "C" APIENTRY APIRET DosSleep(ULONG msec) {
    trace::note_call("DosSleep");
    struct timespec ts {
        static_cast<time_t>(msec / 1000), static_cast<long>(msec % 1000) * 1000000L
    };
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    trace::call("DosSleep", APIRET(NO_ERROR), msec);
    return NO_ERROR;
}
