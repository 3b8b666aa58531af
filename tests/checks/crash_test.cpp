// The crash handler: checks_probe crashes in the probe library in each way a
// user's library can; the process still ends by that signal, and its
// standard error carries one crash finding that names the faulting function
// and line.
#include "probe_lib.h"
#include "test_support.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

using checks_test::run_probe;

namespace {

struct CrashCase {
    const char* name;
    std::vector<std::string> args; // after the library's path
    bool stripped;
    int signal;
    // Regexes for whole lines of standard error; {pid} is the child's pid,
    // {line} the probe's faulting line.
    std::vector<std::string> lines;
    const int* line = nullptr;
};

const std::string kFinding = "pmchecks: finding: crash: ";
const std::string kEvidence = "pmchecks:   ";

const CrashCase kCases[] = {
    {"null_write",
     {"crash", "null"},
     false,
     SIGSEGV,
     {kFinding + "SIGSEGV \\(address 0x10\\) in thread 1 \\(tid {pid}\\) at probe_write_null "
                 "\\(probe_lib\\.cpp:{line}\\)",
      kEvidence + "signal: SIGSEGV \\(11\\), code SEGV_MAPERR, fault address 0x10",
      kEvidence + "stack of thread 1 \\(tid {pid}, \"checks_probe\"\\):",
      kEvidence + "#0 probe_write_null \\(probe_lib\\.cpp:{line}\\)", kEvidence + "#1 main[ +].*",
      kEvidence + "last calls:"},
     &probe_null_write_line},
    {"null_write_in_a_second_thread",
     {"crash", "null", "thread"},
     false,
     SIGSEGV,
     {kFinding + "SIGSEGV \\(address 0x10\\) in tid [0-9]+ at probe_write_null "
                 "\\(probe_lib\\.cpp:{line}\\)",
      kEvidence + "stack of tid [0-9]+ \\(\"probe-crash\"\\):"},
     &probe_null_write_line},
    {"null_write_stripped",
     {"crash", "null"},
     true,
     SIGSEGV,
     {kFinding +
      "SIGSEGV \\(address 0x10\\) in thread 1 \\(tid {pid}\\) at "
      "probe_write_null\\+0x[0-9a-f]+ \\(libchecks_probe_lib_stripped\\.so\\+0x[0-9a-f]+\\)"}},
    {"integer_division_by_zero",
     {"crash", "divide"},
     false,
     SIGFPE,
     {kFinding + "SIGFPE in thread 1 \\(tid {pid}\\) at probe_divide \\(probe_lib\\.cpp:{line}\\)",
      kEvidence + "signal: SIGFPE \\(8\\), code FPE_INTDIV, fault address 0x[0-9a-f]+"},
     &probe_divide_line},
    {"trap_instruction",
     {"crash", "trap"},
     false,
     SIGILL,
     {kFinding + "SIGILL in thread 1 \\(tid {pid}\\) at probe_trap \\(probe_lib\\.cpp:{line}\\)",
      kEvidence + "signal: SIGILL \\(4\\), code ILL_[A-Z]+, fault address 0x[0-9a-f]+"},
     &probe_trap_line},
    {"abort",
     {"crash", "abort"},
     false,
     SIGABRT,
     {kFinding + "SIGABRT in thread 1 \\(tid {pid}\\) at probe_abort \\(probe_lib\\.cpp:{line}\\)",
      kEvidence + "signal: SIGABRT \\(6\\), code SI_TKILL"},
     &probe_abort_line},
    // The handler runs on the alternate stack when the thread's own is gone.
    {"stack_overflow",
     {"crash", "overflow"},
     false,
     SIGSEGV,
     {kFinding + "SIGSEGV \\(address 0x[0-9a-f]+\\) in thread 1 \\(tid {pid}\\) at probe_recurse "
                 "\\(probe_lib\\.cpp:[0-9]+\\)"}},
    // Two threads fault at once: one finding, one end.
    {"two_threads_at_once",
     {"crash", "null", "two-threads"},
     false,
     SIGSEGV,
     {kFinding + "SIGSEGV \\(address 0x10\\) in tid [0-9]+ at probe_write_null "
                 "\\(probe_lib\\.cpp:{line}\\)"},
     &probe_null_write_line},
    // Inside a call to the library, the library faults: named as before.
    {"null_write_inside_a_call",
     {"crash", "null", "in-call"},
     false,
     SIGSEGV,
     {kFinding + "SIGSEGV \\(address 0x10\\) in thread 1 \\(tid {pid}\\) at probe_write_null "
                 "\\(probe_lib\\.cpp:{line}\\)"},
     &probe_null_write_line},
    // Inside a call to the library, the platform faults: the finding says
    // whose code it is, and the call only as what was in flight.
    {"platform_fault_inside_a_call",
     {"crash", "platform", "in-call"},
     false,
     SIGSEGV,
     {kFinding + "SIGSEGV \\(address 0x20\\) in thread 1 \\(tid {pid}\\) at "
                 "\\(anonymous namespace\\)::platform_write_null\\(\\) \\(.*\\), in checks_probe, "
                 "not in the library under test \\(libchecks_probe_lib\\.so\\); in flight: "
                 "probe_call"}},
    // Without the helper the handler still reports, with raw addresses.
    {"helper_gone",
     {"crash", "null", "no-helper"},
     false,
     SIGSEGV,
     {kFinding + "SIGSEGV \\(address 0x10\\) in thread 1 \\(tid {pid}\\) at 0x[0-9a-f]+",
      kEvidence + "stack of thread 1 \\(tid {pid}, \"checks_probe\"\\) \\(raw addresses: the "
                  "symbolising helper did "
                  "not answer\\):",
      kEvidence + "#0 0x[0-9a-f]+",
      kEvidence + "mappings of these addresses \\(/proc/self/maps\\):",
      kEvidence + "[0-9a-f]+-[0-9a-f]+ r-xp .*/libchecks_probe_lib\\.so"}},
};

std::string fill(std::string pattern, const std::string& key, const std::string& value) {
    for (size_t at; (at = pattern.find(key)) != std::string::npos;)
        pattern.replace(at, key.size(), value);
    return pattern;
}

class Crash : public ::testing::TestWithParam<CrashCase> {};

TEST_P(Crash, EndsByTheSignalWithOneFindingNamingTheFault) {
    const CrashCase& c = GetParam();
    std::vector<std::string> args = {c.stripped ? PROBE_LIB_STRIPPED_PATH : PROBE_LIB_PATH};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto run = run_probe(args);

    EXPECT_FALSE(run.status.exited) << "status " << run.status.code;
    EXPECT_EQ(run.status.signal, c.signal);
    EXPECT_EQ(run.out.find("survived"), std::string::npos);

    std::string err;
    int findings = 0;
    for (const auto& l : run.err_lines) {
        err += l + "\n";
        if (l.rfind("pmchecks: finding: ", 0) == 0) ++findings;
    }
    EXPECT_EQ(findings, 1) << err;
    for (const std::string& want : c.lines) {
        std::string pattern = fill(want, "{pid}", std::to_string(run.pid));
        if (c.line) pattern = fill(pattern, "{line}", std::to_string(*c.line));
        const std::regex re(pattern);
        bool found = false;
        for (const auto& l : run.err_lines)
            found = found || std::regex_match(l, re);
        EXPECT_TRUE(found) << "no line matches " << pattern << " in:\n" << err;
    }
}

INSTANTIATE_TEST_SUITE_P(Probe, Crash, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The handler installed and nothing crashing: no finding, status 0, and the
// helper neither holds the program's output open nor outlives it.
TEST(CrashHandler, CleanRunHasNoFindingAndTheHelperEnds) {
    auto run = run_probe({PROBE_LIB_PATH, "clean"});
    EXPECT_TRUE(run.status.exited && run.status.code == 0);
    for (const auto& l : run.err_lines)
        EXPECT_EQ(l.find("finding"), std::string::npos) << l;

    int helper = 0;
    ASSERT_EQ(std::sscanf(run.out.c_str(), "helper %d", &helper), 1) << run.out;
    ASSERT_GT(helper, 0);
    const std::string stat = "/proc/" + std::to_string(helper) + "/stat";
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        std::ifstream in(stat);
        std::string text;
        std::getline(in, text);
        const size_t paren = text.rfind(')');
        ended = !in.good() || text.empty() ||
                (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z');
        if (!ended) usleep(10000);
    }
    EXPECT_TRUE(ended) << "the helper " << helper << " is still running";
}

} // namespace
