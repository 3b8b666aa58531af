/*
 * Exercises the DosXxx calls and the support code around them against the real process: threads,
 * modules, trace files and descriptors. Trace tests open a file, make calls, close the trace and
 * then read the lines back, so closing has to come before reading. Several tests change state that
 * the whole process shares, such as the process type, the fail points, the file size limit and the
 * open trace, and put it back before they end. Cases that end the process run as death tests in a
 * child.
 */
#include "bsedos.h"
#include "checks/ordinal_import.h"
#include "doscalls/escape.h"
#include "doscalls/failpoints.h"
#include "doscalls/outputs.h"
#include "doscalls/process.h"
#include "doscalls/trace.h"
#include "process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process id in the name keeps test programs running at the same time from sharing a file.
std::string temp_path(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/doscalls_test_" + std::to_string(getpid()) + "_" +
           name;
}

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

TEST(ProcessType, ReadAndWrittenThroughTheInformationBlock) {
    PTIB tib = nullptr;
    PPIB pib = nullptr;
    ASSERT_EQ(DosGetInfoBlocks(&tib, &pib), ULONG(NO_ERROR));
    ASSERT_NE(pib, nullptr);
    ASSERT_NE(tib, nullptr);
    EXPECT_EQ(pib->pib_ultype, ULONG(PT_WINDOWABLEVIO)); // PM_PROCTYPE unset: 2
    // Writing through the returned pointer must change what process::type() reports, so the block
    // is live storage and not a snapshot. The value is put back further down because later tests
    // share this process.
    pib->pib_ultype = PT_PM;
    EXPECT_EQ(process::type(), uint32_t(PT_PM));
    PPIB again = nullptr;
    // Either output pointer may be null when the caller wants just the other block.
    DosGetInfoBlocks(nullptr, &again);
    EXPECT_EQ(again, pib);
    pib->pib_ultype = PT_WINDOWABLEVIO;
    EXPECT_EQ(tib->tib_ptib2->tib2_ultid, ULONG(1)); // the main thread is thread 1
}

// A thread on a 64 KiB stack does what the program's worker does: rand, a
// traced call, a few library calls.
std::atomic<int> g_worker_result{0};
void small_stack_worker(void*) {
    int sum = 0;
    for (int i = 0; i < 1000; ++i)
        sum += rand() & 1;
    char buf[256];
    std::snprintf(buf, sizeof buf, "%d", sum);
    DosSleep(1);
    PTIB tib;
    DosGetInfoBlocks(&tib, nullptr);
    // The thread's own id is the result, which lets the test compare what the thread sees with
    // what _beginthread returned.
    g_worker_result = int(tib->tib_ptib2->tib2_ultid);
}

TEST(Threads, SixtyFourKilobyteStackRunsAndCanBeWaitedFor) {
    int tid = _beginthread(small_stack_worker, nullptr, 65536, nullptr);
    // Id 1 belongs to the main thread, so a new thread must get a higher one; -1 would mean that
    // it did not start.
    ASSERT_GT(tid, 1);
    TID t = TID(tid);
    ASSERT_EQ(DosWaitThread(&t, DCWW_WAIT), ULONG(NO_ERROR));
    EXPECT_EQ(g_worker_result.load(), tid);
    // Waited for once: a second wait names an unknown thread.
    EXPECT_EQ(DosWaitThread(&t, DCWW_WAIT), ULONG(ERROR_INVALID_THREADID));
    // Without a function to run, no thread is started and the call returns -1.
    EXPECT_EQ(_beginthread(nullptr, nullptr, 65536, nullptr), -1);
}

TEST(Trace, LinesFromTwoThreadsAreWhole) {
    std::string path = temp_path("trace.txt");
    ASSERT_TRUE(trace::open(path.c_str()));
    constexpr int kLines = 2000;
    auto writer = [](void*) {
        // The second argument is the call's result and is printed last, after the equals sign; the
        // rest are its parameters. With i = 7 a line ends in DRIXVOutSetup(7, -5, 0x80000001, "a
        // \"q\"") = 0, after the number of the calling thread.
        for (int i = 0; i < kLines; ++i)
            trace::call("DRIXVOutSetup", 0, i, -5, trace::Hex(0x80000001u), trace::Str{"a \"q\""});
    };
    int t1 = _beginthread(writer, nullptr, 65536, nullptr);
    int t2 = _beginthread(writer, nullptr, 65536, nullptr);
    TID w1 = TID(t1), w2 = TID(t2);
    DosWaitThread(&w1, DCWW_WAIT);
    DosWaitThread(&w2, DCWW_WAIT);
    trace::close();

    // The pattern is matched against the whole line, so two lines mixed together or a line cut
    // short fails the test.
    std::regex line(R"(^(\d+) DRIXVOutSetup\((\d+), -5, 0x80000001, "a \\"q\\""\) = 0$)");
    std::regex exit_line(R"(^(\d+) thread-exit$)");
    std::set<std::string> threads_seen, exits;
    int count = 0;
    for (const auto& l : read_lines(path)) {
        std::smatch m;
        if (std::regex_match(l, m, exit_line)) {
            // The thread-exit lines are collected apart from the calls, to check below that both
            // writers left one.
            exits.insert(m[1]);
            continue;
        }
        if (l.find("DRIXVOutSetup") == std::string::npos) continue; // the waits' own lines
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        threads_seen.insert(m[1]);
        ++count;
    }
    // A lost line shows in the count, even if the lines that remain are well formed.
    EXPECT_EQ(count, 2 * kLines);
    EXPECT_EQ(threads_seen, (std::set<std::string>{std::to_string(t1), std::to_string(t2)}));
    EXPECT_EQ(exits, threads_seen);
    std::remove(path.c_str());
}

TEST(Trace, FormatsEachKindOfValue) {
    std::string path = temp_path("format.txt");
    ASSERT_TRUE(trace::open(path.c_str()));
    int x = 0;
    // The type of an argument picks its format: the plain unsigned 0x80000000 comes out as decimal
    // 2147483648, the int32_t as -1, and a null pointer and a null string both as 0x0. The leading
    // 1 in the expected line is the main thread's id.
    trace::call("WinCreateStdWindow", trace::Hex(0x10002u), trace::Hex(1u), 0x80000000u,
                static_cast<const void*>(nullptr), trace::Str{"MYWINDOW"}, trace::Str{nullptr},
                int32_t(-1), &x);
    trace::close();
    auto lines = read_lines(path);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(R"(1 WinCreateStdWindow\(0x1, 2147483648, 0x0, "MYWINDOW", 0x0, -1, )"
                             R"(0x[0-9a-f]+\) = 0x10002)")))
        << lines[0];
    std::remove(path.c_str());
}

TEST(Escape, ControlAndNonAsciiBytesBecomeHexAndReadBackUnambiguously) {
    struct Case {
        std::string_view in, escaped, quoted;
    };
    // A backslash is itself escaped, so text that already contains \x1B cannot be confused with an
    // escaped byte. The double quote becomes \x22 in the quoted form but stays as it is in the
    // plain one. The NUL case needs an explicit length of 5, since a view made from the bare
    // literal would stop after "nul".
    const Case cases[] = {
        {"plain/path.png", "plain/path.png", "\"plain/path.png\""},
        {"a\x1b[2Jb", "a\\x1B[2Jb", "\"a\\x1B[2Jb\""},
        {"line\nforged", "line\\x0Aforged", "\"line\\x0Aforged\""},
        {"del\x7f caf\xc3\xa9", "del\\x7F caf\\xC3\\xA9", "\"del\\x7F caf\\xC3\\xA9\""},
        {"back\\slash \"q\"", "back\\x5Cslash \"q\"", "\"back\\x5Cslash \\x22q\\x22\""},
        {std::string_view("nul\0x", 5), "nul\\x00x", "\"nul\\x00x\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::escaped(c.in), c.escaped) << c.escaped;
        EXPECT_EQ(text::quoted(c.in), c.quoted) << c.quoted;
    }
}

struct BadModuleCase {
    const char* name;
    APIRET rc;
};

TEST(Modules, LoadFailuresNameTheModule) {
    const BadModuleCase cases[] = {
        {"NOSUCHMODULE", ERROR_MOD_NOT_FOUND},
        {"../dostestmod", ERROR_INVALID_NAME}, // never a path
        {"", ERROR_INVALID_NAME},
        {"DOSCALLS", 193}, // a library without an ordinal table is not a module
    };
    for (const auto& c : cases) {
        char failed[64] = "";
        HMODULE h = 0;
        EXPECT_EQ(DosLoadModule(failed, sizeof failed, c.name, &h), c.rc) << c.name;
        // The name comes back exactly as it was passed in, for the empty name too.
        EXPECT_STREQ(failed, c.name);
    }
}

TEST(Modules, BindsByOrdinal) {
    HMODULE h = 0;
    ASSERT_EQ(DosLoadModule(nullptr, 0, "dostestmod", &h), ULONG(NO_ERROR));
    PFN fn = nullptr;
    ASSERT_EQ(DosQueryProcAddr(h, 3, nullptr, &fn), ULONG(NO_ERROR));
    EXPECT_EQ(reinterpret_cast<ULONG (*)()>(reinterpret_cast<void (*)()>(fn))(), 42u);
    // Ordinals may have gaps: 3 is bound in this module while 2 is not.
    EXPECT_EQ(DosQueryProcAddr(h, 2, nullptr, &fn), ULONG(ERROR_INVALID_ORDINAL));
    // Ordinal 0 means that the name picks the function.
    EXPECT_EQ(DosQueryProcAddr(h, 0, "add", &fn), ULONG(NO_ERROR));
    EXPECT_EQ(reinterpret_cast<ULONG (*)(ULONG, ULONG)>(reinterpret_cast<void (*)()>(fn))(2, 3),
              5u);
    EXPECT_EQ(DosQueryProcAddr(h + 100, 1, nullptr, &fn), ULONG(ERROR_INVALID_HANDLE));
    HMODULE again = 0;
    // Module names ignore case, and a second load gives the same handle. Two loads are therefore
    // paired with two frees.
    ASSERT_EQ(DosLoadModule(nullptr, 0, "DOSTESTMOD", &again), ULONG(NO_ERROR));
    EXPECT_EQ(again, h);
    EXPECT_EQ(DosFreeModule(again), ULONG(NO_ERROR));
    EXPECT_EQ(DosFreeModule(h), ULONG(NO_ERROR));
}

// The import mechanism: a call by name, bound to its ordinal at construction.
pmimport::Module g_testmod("DOSTESTMOD");
// This must stay below g_testmod: objects in one source file are constructed in order, and the
// entry binds through that module.
pmimport::Entry<ULONG(ULONG, ULONG)> g_add(g_testmod, 1, "TestAdd");

TEST(Modules, ImportCallsThroughTheOrdinalAndTraces) {
    std::string path = temp_path("import.txt");
    ASSERT_TRUE(trace::open(path.c_str()));
    EXPECT_EQ(g_add(40, 2), 42u);
    trace::close();
    auto lines = read_lines(path);
    ASSERT_FALSE(lines.empty());
    // The trace shows the name given to the entry, though the call was bound by ordinal 1.
    EXPECT_EQ(lines.back(), "1 TestAdd(40, 2) = 42");
    std::remove(path.c_str());
}

TEST(ModulesDeathTest, MissingOrdinalOrModuleEndsTheProcessNamingBoth) {
    // The entry is built inside the statement because binding happens in its constructor; that
    // alone must end the child with status 2.
    EXPECT_EXIT(
        {
            pmimport::Entry<ULONG()> e(g_testmod, 7, "TestMissing");
            (void)e;
        },
        testing::ExitedWithCode(2), "module DOSTESTMOD has no ordinal 7 \\(TestMissing\\)");
    EXPECT_EXIT(
        {
            pmimport::Module m("NOPE");
            pmimport::Entry<ULONG()> e(m, 1, "TestNope");
        },
        testing::ExitedWithCode(2), "cannot load module NOPE \\(libnope.so in .*\\)");
    // The loader's own words name what is missing: here the module's dependency.
    EXPECT_EXIT(
        {
            pmimport::Module m("DOSNEEDSGONE");
            pmimport::Entry<ULONG()> e(m, 1, "TestNeedsGone");
        },
        testing::ExitedWithCode(2),
        "cannot load module DOSNEEDSGONE \\(libdosneedsgone.so in .*\\), needed for "
        "TestNeedsGone: error 126: libdosgone.so: cannot open shared object file");
}

// A bad setting is named after the running program, whichever it is.
TEST(SettingsDeathTest, BadSettingLineCarriesTheProgramsOwnName) {
    EXPECT_EXIT(process::die_setting("PM_EXAMPLE: \"x\" is not a value"),
                testing::ExitedWithCode(2), "^doscalls_tests: PM_EXAMPLE: \"x\" is not a value\n$");
}

// A list is split at commas with spaces around names allowed, and one unknown name rejects the
// list as a whole.
TEST(FailPoints, ParsesKnownNamesAndRejectsOthers) {
    struct Case {
        const char* value;
        bool ok;
        size_t count;
    } cases[] = {
        {"", true, 0},
        {"WinCreateMsgQueue", true, 1},
        {"WinInitialize, WinRegisterClass,WinCreateStdWindow", true, 3},
        {"WinInitialise", false, 0},
        {"WinInitialize,bogus", false, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out;
        std::string error;
        EXPECT_EQ(failpoints::parse(c.value, &out, &error), c.ok) << c.value;
        if (c.ok)
            EXPECT_EQ(out.size(), c.count) << c.value;
        else
            EXPECT_NE(error.find("unknown call"), std::string::npos) << error;
    }
    failpoints::set({"WinRegisterClass"});
    EXPECT_TRUE(failpoints::should_fail("WinRegisterClass"));
    EXPECT_FALSE(failpoints::should_fail("WinInitialize"));
    // The armed names apply to the whole process, so they are cleared for the tests that follow.
    failpoints::set({});
}

TEST(Resources, MissingResourceAndBadArguments) {
    PVOID p = nullptr;
    EXPECT_EQ(DosGetResource(0, RT_POINTER, 99, &p), ULONG(ERROR_RESOURCE_NOT_FOUND));
    EXPECT_EQ(DosGetResource(0, RT_POINTER, 1, nullptr), ULONG(ERROR_INVALID_PARAMETER));
    ULONG size = 0;
    // An unknown module handle is reported as a missing resource, not as a bad handle.
    EXPECT_EQ(DosQueryResourceSize(12345, RT_POINTER, 1, &size), ULONG(ERROR_RESOURCE_NOT_FOUND));
}

} // namespace

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file that may grow to `bytes` only (RLIMIT_FSIZE), as a full disk takes
// what fits of a write and then fails it; restored on the way out.
struct FileSizeLimit {
    rlimit old{};
    void (*old_handler)(int) = nullptr;
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old);
        // Set before the limit is lowered, because the default action of SIGXFSZ would end the
        // test program. The destructor goes the other way round: first the limit, then the
        // handler.
        old_handler = std::signal(SIGXFSZ, SIG_IGN); // EFBIG instead of the signal
        rlimit small = old;
        // Lowering just the soft limit leaves the hard one in place, so the old value can be
        // restored without privileges.
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
    }
};

} // namespace

// A write the file took only part of is cut back to the end of the last
// whole line, whether the cut falls in the first line of the write or a
// later one; what was written before stays.
TEST(Outputs, AWriteThatStopsPartWayLeavesTheFileAtItsLastWholeLine) {
    const std::string path = ::testing::TempDir() + "outputs_cut_" + std::to_string(getpid());
    struct Case {
        std::string before, write, kept;
    };
    // The limit is 20 bytes. After the 11 bytes of "0123456789\n", 9 more fit: in the first case
    // nine a's, cut back to 11 bytes; in the second "abc\n" and five b's, cut back to 15. In the
    // third, 20 c's fit without a line end, so nothing is kept.
    const std::vector<Case> cases = {
        {"0123456789\n", std::string(30, 'a') + "\n", "0123456789\n"},
        {"0123456789\n", "abc\n" + std::string(30, 'b') + "\n", "0123456789\nabc\n"},
        {"", std::string(30, 'c') + "\n", ""},
    };
    for (const Case& c : cases) {
        bool is_pipe = true;
        std::string reason;
        // The path is reused from case to case, so the expected contents hold only if opening
        // starts from an empty file, even with O_APPEND.
        const int fd = outputs::open(path.c_str(), O_APPEND, &is_pipe, &reason);
        ASSERT_GE(fd, 0) << reason;
        EXPECT_FALSE(is_pipe);
        EXPECT_EQ(outputs::write_all(fd, c.before, is_pipe), 0);
        {
            // The limit covers the whole process, so it lives in its own block and is lifted
            // before the file is read back.
            const FileSizeLimit limit(20);
            EXPECT_EQ(outputs::write_all(fd, c.write, is_pipe), EFBIG) << c.write;
        }
        ::close(fd);
        EXPECT_EQ(read_all(path), c.kept) << c.write;
    }
    ::unlink(path.c_str());
}

// A pipe whose reader has gone is EPIPE, never a SIGPIPE that ends the
// process, and no SIGPIPE is left pending for the program afterwards.
TEST(Outputs, APipeWithoutItsReaderIsAnErrorNotASignal) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);
    // The read end is already closed, so the very first write meets the missing reader.
    EXPECT_EQ(outputs::write_all(p[1], "line\n", true), EPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE raised while the signal is blocked stays pending and would strike once it is
    // unblocked, so the error code alone does not prove enough.
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    ::close(p[1]);
}
