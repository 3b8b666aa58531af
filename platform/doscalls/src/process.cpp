// Process and thread information blocks, the executable's directory, and the
// control program's own settings (PM_TRACE, PM_PROCTYPE, PM_FAIL), applied
// when the library is loaded, before any program code runs.
#include "doscalls/process.h"

#include "bsedos.h"
#include "doscalls/escape.h"
#include "doscalls/failpoints.h"
#include "doscalls/settings.h"
#include "doscalls/trace.h"
#include "doscalls/trace_events.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <link.h>
#include <string>
#include <sys/stat.h>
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

// The stand-in's own libraries must be the ones beside the executable: they
// are bound there (DT_RPATH $ORIGIN, which LD_LIBRARY_PATH cannot override),
// and one loaded from elsewhere anyway (LD_PRELOAD) would mean a different
// window system or display adapter than the one that was built with the
// program. A library with no file of its name beside the executable (a
// program copied away on its own) is not checked.
struct StandInLibrary {
    const char* file;
    const char* what;
};
constexpr StandInLibrary kStandIn[] = {{"libdoscalls.so", "control program"},
                                       {"libpmwin.so", "window system"},
                                       {"libpmgpi.so", "graphics"},
                                       {"libpmdisplay.so", "display adapter"},
                                       {"libpmsession.so", "session"}};

void check_stand_in_is_beside_the_program() {
    struct Found {
        std::string loaded[std::size(kStandIn)];
    } found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* f = static_cast<Found*>(data);
            const char* name = info->dlpi_name;
            if (!name || !*name) return 0;
            const char* slash = std::strrchr(name, '/');
            const char* base = slash ? slash + 1 : name;
            for (size_t i = 0; i < std::size(kStandIn); ++i)
                if (std::strcmp(base, kStandIn[i].file) == 0 && f->loaded[i].empty())
                    f->loaded[i] = name;
            return 0;
        },
        &found);
    std::string lines;
    for (size_t i = 0; i < std::size(kStandIn); ++i) {
        if (found.loaded[i].empty()) continue;
        const std::string beside = exe_dir_storage() + kStandIn[i].file;
        struct stat want {
        }, got{};
        if (::stat(beside.c_str(), &want) != 0) continue;
        if (::stat(found.loaded[i].c_str(), &got) == 0 && got.st_dev == want.st_dev &&
            got.st_ino == want.st_ino)
            continue;
        lines += program_name() + ": the " + kStandIn[i].what + " in use is " +
                 text::quoted(found.loaded[i]) + ", not the one beside the program (" +
                 text::quoted(beside) + ")\n";
    }
    if (lines.empty()) return;
    lines += program_name() + ": not starting with another " +
             "build's libraries (is LD_PRELOAD set?)\n";
    [[maybe_unused]] const ssize_t n = ::write(2, lines.data(), lines.size());
    _exit(2);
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
    check_stand_in_is_beside_the_program();
    g_pib.pib_ulpid = static_cast<ULONG>(getpid());
    g_pib.pib_ulppid = static_cast<ULONG>(getppid());
    g_pib.pib_ultype = PT_WINDOWABLEVIO;

    // The values were checked with the settings table (doscalls/settings.h).
    if (const auto t = settings::integer("PM_PROCTYPE")) g_pib.pib_ultype = ULONG(*t);

    if (const auto f = settings::text("PM_FAIL")) {
        std::vector<std::string> calls;
        std::string error;
        failpoints::parse(*f, &calls, &error);
        failpoints::set(std::move(calls));
    }

    if (const auto path = settings::text("PM_TRACE")) {
        std::string reason;
        if (!trace::open(path->c_str(), &reason)) settings::reject("PM_TRACE", *path, reason);
    }
    if (const auto path = settings::text("PM_TRACE_EVENTS")) {
        std::string reason;
        if (!trace_events::open(path->c_str(), &reason))
            settings::reject("PM_TRACE_EVENTS", *path, reason);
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
    trace::Entry entry("DosGetInfoBlocks");
    if (pptib) *pptib = process::thread_block();
    if (pppib) *pppib = &process::g_pib;
    return entry.returns(APIRET(NO_ERROR), pptib, pppib);
}

extern "C" APIENTRY APIRET DosSleep(ULONG msec) {
    trace::Entry entry("DosSleep");
    struct timespec ts {
        static_cast<time_t>(msec / 1000), static_cast<long>(msec % 1000) * 1000000L
    };
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return entry.returns(APIRET(NO_ERROR), msec);
}
