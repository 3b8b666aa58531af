// Whole sessions of the adapter in a separate process (display_probe, a tiny
// stand-in for the window system), headless: scripts, snapshots, settings
// checked at load, close signals and exit() from another thread.
#include "child_process.h"
#include "display/desktop.h"
#include "png_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <csignal>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::ExitStatus;
using testing_support::TempDir;

constexpr auto kGenerous = 60s; // shared, noisy machines and sanitizer builds

using Env = std::map<std::string, std::optional<std::string>>;

// Headless, with no stray settings from the environment running the tests.
Env probe_env(Env extra) {
    Env env{{"PM_DISPLAY", "headless"},           {"PM_SCREEN", "200x100"},
            {"PM_SCRIPT", std::nullopt},          {"PM_RECORD", std::nullopt},
            {"PM_RECORD_SCRIPTED", std::nullopt}, {"PM_POINTERLEVEL", std::nullopt},
            {"PM_FRAME_LOG", std::nullopt}};
    for (auto& [k, v] : extra)
        env[k] = v;
    return env;
}

std::vector<std::string> probe_args(std::vector<std::string> extra) {
    std::vector<std::string> args{DISPLAY_PROBE_PATH};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// Output lines after "ready", up to the end of the process.
struct Session {
    ExitStatus status;
    std::vector<std::string> events;
    std::string err;
};

Session run_probe(const std::vector<std::string>& args, const Env& env,
                  const std::string& cwd = "") {
    ChildProcess child(probe_args(args), probe_env(env), cwd);
    Session s;
    EXPECT_TRUE(child.started());
    EXPECT_TRUE(child.read_until("ready", kGenerous)) << child.stderr_text();
    s.status = child.wait(kGenerous);
    s.events = child.remaining_output();
    s.err = child.stderr_text();
    return s;
}

TEST(Session, ScriptInputArrivesInOrderAndItsEndCloses) {
    TempDir dir;
    testing_support::write_file(dir.file("s"), "move 10 20   # press here\n"
                                               "down 1\n"
                                               "move 30 40\n"
                                               "up 1\n"
                                               "down 2\n"
                                               "up 2\n"
                                               "key alt+f4\n"
                                               "key A\n"
                                               "sync\n");
    const Session s = run_probe({}, {{"PM_SCRIPT", dir.file("s")}});
    EXPECT_TRUE(s.status.exited && s.status.code == 0) << s.err;
    const std::vector<std::string> want{"motion 10 20",    "down 1 10 20", "motion 30 40",
                                        "up 1 30 40",      "down 2 30 40", "up 2 30 40",
                                        "keydown f4 4 0",  "keyup f4 4 0", "keydown char 1 97",
                                        "keyup char 1 97", "close"};
    EXPECT_EQ(s.events, want);
    EXPECT_EQ(s.err, "");
}

TEST(Session, SnapshotShowsDesktopOverlayAndPointerAtImageRowHMinus1MinusY) {
    TempDir dir;
    // Relative snapshot path: relative to the process's working directory.
    testing_support::write_file(dir.file("s"), "move 180 10\nsync\nsnapshot shot.png\n");
    const Session s = run_probe({"--fill", "10,20,30,40,112233", "--overlay", "100,50,64,48,235"},
                                {{"PM_SCRIPT", dir.file("s")}}, dir.path());
    EXPECT_TRUE(s.status.exited && s.status.code == 0) << s.err;
    testing_support::Image img;
    ASSERT_TRUE(testing_support::read_png(dir.file("shot.png"), &img));
    ASSERT_EQ(img.w, 200);
    ASSERT_EQ(img.h, 100);
    auto desk = [&](int x, int y) { return img.at(x, 100 - 1 - y); };
    // The filled rectangle: desktop x 10..39, y 20..59.
    EXPECT_EQ(desk(10, 20), 0x112233u);
    EXPECT_EQ(desk(39, 59), 0x112233u);
    EXPECT_EQ(desk(9, 20), display::kDesktopColour);
    EXPECT_EQ(desk(40, 59), display::kDesktopColour);
    EXPECT_EQ(desk(10, 60), display::kDesktopColour);
    EXPECT_EQ(desk(10, 19), display::kDesktopColour);
    // The overlay (white frame, Y = 235) over the keyed rectangle x 100..163, y 50..97.
    EXPECT_EQ(desk(100, 50), 0xFFFFFFu);
    EXPECT_EQ(desk(163, 97), 0xFFFFFFu);
    EXPECT_EQ(desk(164, 50), display::kDesktopColour);
    EXPECT_EQ(desk(100, 98), display::kDesktopColour);
    // The pointer's tip at (180, 10), its white fill below and right of it.
    EXPECT_EQ(desk(180, 10), 0x000000u);
    EXPECT_EQ(desk(181, 8), 0xFFFFFFu);
    EXPECT_EQ(desk(179, 10), display::kDesktopColour);
}

TEST(Session, FrameLogHasOneLinePerFrameWithPlacementAndKeyBox) {
    TempDir dir;
    testing_support::write_file(dir.file("s"), "sync\nwait 100\nsync\n");
    const Session s = run_probe({"--overlay", "150,50,64,48,235"},
                                {{"PM_SCRIPT", dir.file("s")}, {"PM_FRAME_LOG", dir.file("log")}});
    EXPECT_TRUE(s.status.exited && s.status.code == 0) << s.err;
    std::ifstream log(dir.file("log"));
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_EQ(line.rfind("# refresh", 0), 0u) << "a header names the fields";
    uint64_t frames = 0, placed = 0;
    while (std::getline(log, line)) {
        std::istringstream f(line);
        uint64_t n = 0;
        f >> n;
        EXPECT_EQ(n, ++frames) << line;
        std::string rest;
        std::getline(f, rest);
        // The key box is the keyed rectangle, partly off screen: x 150..199.
        if (rest == " 1 150 50 64 48 150 50 50 48") ++placed;
    }
    EXPECT_GT(placed, 0u) << "no frame shows the placement over its key box";
}

TEST(Session, UnwritableFrameLogIsReportedTheSessionGoesOnAndEndsWithStatus4) {
    TempDir dir;
    testing_support::write_file(dir.file("s"), "sync\nmove 5 5\n");
    // A path that cannot be opened stops the start (the settings rule);
    // one that fails on writing is reported and the run goes on.
    for (const std::string& path : {std::string("/dev/full")}) {
        const Session s = run_probe({}, {{"PM_SCRIPT", dir.file("s")}, {"PM_FRAME_LOG", path}});
        EXPECT_TRUE(s.status.exited && s.status.code == 4) << path << ": " << s.err;
        EXPECT_NE(s.err.find("PM_FRAME_LOG=\"" + path + "\""), std::string::npos) << s.err;
        EXPECT_EQ(s.err.find('\n'), s.err.size() - 1) << "one line: " << s.err;
        EXPECT_EQ(s.events, (std::vector<std::string>{"motion 5 5", "close"}));
    }
}

TEST(Session, UnwritableSnapshotIsReportedTheSessionGoesOnAndEndsWithStatus4) {
    TempDir dir;
    testing_support::write_file(dir.file("s"),
                                "snapshot missing/x.png\nsnapshot ok.png\nmove 5 5\n");
    const Session s = run_probe({}, {{"PM_SCRIPT", dir.file("s")}}, dir.path());
    EXPECT_TRUE(s.status.exited && s.status.code == 4) << s.err;
    EXPECT_EQ(s.err, "pmsession: snapshot missing/x.png: cannot create a file in missing: No "
                     "such file or directory\n");
    EXPECT_TRUE(testing_support::file_exists(dir.file("ok.png")));
    EXPECT_EQ(s.events, (std::vector<std::string>{"motion 5 5", "close"}));
}

TEST(Session, SyncWaitsForTheProgramToTakeItsInputAndGoIdle) {
    // The probe answers a press only after 300 ms; a sync that did not wait
    // for the program would snapshot the desktop before the paint.
    TempDir dir;
    testing_support::write_file(dir.file("s"), "move 20 30\ndown 1\nup 1\nsync\nsnapshot s.png\n");
    const Session s =
        run_probe({"--slow-paint", "300"}, {{"PM_SCRIPT", dir.file("s")}, {"PM_POINTERLEVEL", "1"}},
                  dir.path());
    EXPECT_TRUE(s.status.exited && s.status.code == 0) << s.err;
    testing_support::Image img;
    ASSERT_TRUE(testing_support::read_png(dir.file("s.png"), &img));
    EXPECT_EQ(img.at(20, 100 - 1 - 30), 0xFF0000u) << "the program's paint is in the snapshot";
    EXPECT_EQ(img.at(29, 100 - 1 - 39), 0xFF0000u);
}

TEST(Session, WaitZeroCostsNoRefresh) {
    // 100,000 refreshes would take 28 minutes: waits run on the script's
    // own clock, not one step per refresh.
    TempDir dir;
    std::string script;
    for (int i = 0; i < 100000; ++i)
        script += "wait 0\n";
    testing_support::write_file(dir.file("s"), script + "move 5 5\n");
    const Session s = run_probe({}, {{"PM_SCRIPT", dir.file("s")}});
    EXPECT_TRUE(s.status.exited && s.status.code == 0) << s.err;
    EXPECT_EQ(s.events, (std::vector<std::string>{"motion 5 5", "close"}));
}

// The replay of a script, recorded (PM_RECORD_SCRIPTED): the events and the
// milliseconds between them, as the recording's waits say.
struct Replayed {
    std::vector<std::string> events;
    std::vector<uint32_t> waited_before; // ms between the previous event and this one
};
Replayed replay_recorded(const TempDir& dir, const std::string& script) {
    testing_support::write_file(dir.file("s"), script);
    const Session s = run_probe({}, {{"PM_SCRIPT", dir.file("s")},
                                     {"PM_RECORD", dir.file("rec")},
                                     {"PM_RECORD_SCRIPTED", "1"}});
    EXPECT_TRUE(s.status.exited && s.status.code == 0) << s.err;
    Replayed r;
    std::ifstream rec(dir.file("rec"));
    uint32_t waited = 0;
    for (std::string line; std::getline(rec, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("wait ", 0) == 0) {
            waited += uint32_t(std::stoul(line.substr(5)));
            continue;
        }
        r.events.push_back(line);
        r.waited_before.push_back(std::exchange(waited, 0));
    }
    return r;
}

TEST(Session, WaitsBetweenEventsTakeAtLeastWhatTheySay) {
    // Gaps shorter than a refresh, and one a little longer: none is
    // shortened, and together they take at least their sum (a command that
    // runs late only shortens the wait after it).
    TempDir dir;
    std::string script = "move 1 1\n";
    uint32_t total = 0;
    for (int i = 2; i <= 60; ++i) {
        const uint32_t ms = i % 10 == 0 ? 23 : uint32_t(i % 4);
        script += "wait " + std::to_string(ms) + "\nmove " + std::to_string(i) + " 1\n";
        total += ms;
    }
    const Replayed r = replay_recorded(dir, script);
    ASSERT_EQ(r.events.size(), 61u); // 60 moves and the close at the end
    EXPECT_EQ(r.events.front(), "move 1 1");
    EXPECT_EQ(r.events[59], "move 60 1");
    uint32_t between = 0;
    for (size_t i = 1; i < 60; ++i)
        between += r.waited_before[i];
    EXPECT_GE(between, total);
}

TEST(Session, RepeatsPlayTheirBodiesInOrderAndAreRecordedUnrolled) {
    TempDir dir;
    const Replayed r = replay_recorded(dir, "repeat 2\n"
                                            "  move 1 1\n"
                                            "  repeat 3\n"
                                            "    wait 30\n"
                                            "    move 2 2\n"
                                            "  end\n"
                                            "  repeat 1000000\n" // an empty body: plays nothing
                                            "  end\n"
                                            "end\n"
                                            "move 9 9\n");
    const std::vector<std::string> once{"move 1 1", "move 2 2", "move 2 2", "move 2 2"};
    std::vector<std::string> want = once;
    want.insert(want.end(), once.begin(), once.end());
    want.insert(want.end(), {"move 9 9", "close"});
    EXPECT_EQ(r.events, want);
    // Each play of the body counts its wait: six of 30 ms.
    uint32_t waited = 0;
    for (const uint32_t ms : r.waited_before)
        waited += ms;
    EXPECT_GE(waited, 180u);
}

TEST(Session, AMillionRepeatsPlayFromTheScriptAsWritten) {
    // Unrolled, this would be 2 million commands; played with a counter it
    // is three lines and a few milliseconds of work.
    TempDir dir;
    testing_support::write_file(dir.file("s"), "repeat 1000000\nwait 0\nwait 0\nend\nmove 5 5\n");
    const Session s = run_probe({}, {{"PM_SCRIPT", dir.file("s")}});
    EXPECT_TRUE(s.status.exited && s.status.code == 0) << s.err;
    EXPECT_EQ(s.events, (std::vector<std::string>{"motion 5 5", "close"}));
}

TEST(Session, PointerLevelHidesTheSprite) {
    TempDir dir;
    testing_support::write_file(dir.file("s"), "move 50 50\nsync\nsnapshot p.png\n");
    const Session s =
        run_probe({}, {{"PM_SCRIPT", dir.file("s")}, {"PM_POINTERLEVEL", "1"}}, dir.path());
    EXPECT_TRUE(s.status.exited && s.status.code == 0) << s.err;
    testing_support::Image img;
    ASSERT_TRUE(testing_support::read_png(dir.file("p.png"), &img));
    for (const display::Xrgb p : img.pixels)
        ASSERT_EQ(p, display::kDesktopColour);
}

struct BadSetting {
    const char* name;
    const char* value; // "@bad": a bad script the test writes; "@/name": a path in no folder
    std::string want_err_part;
};
void PrintTo(const BadSetting& b, std::ostream* os) {
    *os << b.name << "=" << b.value;
}

class SessionBadSetting : public ::testing::TestWithParam<BadSetting> {};

TEST_P(SessionBadSetting, EndsTheProcessBeforeMainWithOneLine) {
    TempDir dir;
    std::string value = GetParam().value;
    std::string want = GetParam().want_err_part;
    if (value == "@bad") {
        value = dir.file("bad.script");
        testing_support::write_file(value, "move 1 1\njump 2 2\n");
        want = "PM_SCRIPT=" + value + ": line 2: unknown command 'jump'" + want;
    } else if (value.starts_with("@")) { // a file in a folder that does not exist
        value = dir.file("no/such/dir" + value.substr(1));
        want = std::string(GetParam().name) + "=" + value + ": No such file or directory" + want;
    }
    ChildProcess child(probe_args({}), probe_env({{GetParam().name, value}}));
    const ExitStatus st = child.wait(kGenerous);
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.code, 2);
    EXPECT_TRUE(child.remaining_output().empty()) << "main ran: " << child.remaining_output()[0];
    const std::string err = child.stderr_text();
    EXPECT_EQ(err, "pmdisplay: " + want + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Env, SessionBadSetting,
    ::testing::Values(
        BadSetting{"PM_DISPLAY", "vga", "PM_DISPLAY=vga: unknown presenter; window or headless"},
        BadSetting{"PM_SCREEN", "640",
                   "PM_SCREEN=640: not WxH; WxH, each 1 to 16384, e.g. 1024x768"},
        BadSetting{"PM_SCREEN", "20000x100",
                   "PM_SCREEN=20000x100: width too large; WxH, each 1 to 16384, e.g. 1024x768"},
        BadSetting{"PM_POINTERLEVEL", "low",
                   "PM_POINTERLEVEL=low: not a whole number; a whole number 0 to 2147483647"},
        BadSetting{"PM_SCRIPT", "@/none.script", "; an input script file (README, Input scripts)"},
        BadSetting{"PM_SCRIPT", "@bad", "; an input script file (README, Input scripts)"},
        // A file the stand-in writes, even a diagnostic one, is checked at load too.
        BadSetting{"PM_FRAME_LOG", "@/log", "; a file that can be written"}));

// The program took the first close and is still here: a second signal ends
// it with status 3 once the first is a second old; a third from the handler
// at once, with 128 + signal.
TEST(Session, FirstCloseSignalIsACloseEventTheSecondEndsAProgramStillHere) {
    for (const int second : {SIGINT, SIGTERM}) {
        ChildProcess child(probe_args({"--ignore-close"}), probe_env({}));
        ASSERT_TRUE(child.read_until("ready", kGenerous)) << child.stderr_text();
        child.send_signal(second == SIGINT ? SIGTERM : SIGINT);
        std::vector<std::string> before;
        EXPECT_TRUE(child.read_until("close", kGenerous, &before)) << child.stderr_text();
        EXPECT_TRUE(before.empty());
        child.send_signal(second);
        const ExitStatus st = child.wait(kGenerous);
        EXPECT_TRUE(st.exited);
        EXPECT_EQ(st.code, 3);
        const std::string err = child.stderr_text();
        // The grace is the hang limit and a second: the program's not
        // closing is a hang, reported first.
        EXPECT_TRUE(err.starts_with("pmchecks: finding: hang: the program has not ended ")) << err;
        EXPECT_NE(err.find("\npmsession: the program did not respond to the close request made 3."),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("ending it (status 3)\n"), std::string::npos) << err;
    }
    for (const int sig : {SIGINT, SIGTERM}) {
        ChildProcess child(probe_args({"--ignore-close"}), probe_env({}));
        ASSERT_TRUE(child.read_until("ready", kGenerous)) << child.stderr_text();
        const auto first = std::chrono::steady_clock::now();
        child.send_signal(sig);
        ASSERT_TRUE(child.read_until("close", kGenerous)) << child.stderr_text();
        // Apart, so that the kernel does not merge them into one pending signal.
        child.send_signal(sig);
        const bool second_late =
            std::chrono::steady_clock::now() - first > std::chrono::milliseconds(500);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        child.send_signal(sig);
        const ExitStatus st = child.wait(kGenerous);
        EXPECT_TRUE(st.exited);
        // On a slow machine (a sanitizer build) the first request can be
        // nearly a second old by the third signal: the watch's status 3 for
        // the second request and the third signal's end then race.
        if (second_late) {
            EXPECT_TRUE(st.code == 3 || st.code == 128 + sig) << st.code;
            continue;
        }
        EXPECT_EQ(st.code, 128 + sig);
        EXPECT_EQ(child.stderr_text(), sig == SIGINT ? "pmsession: third SIGINT, ending now\n"
                                                     : "pmsession: third SIGTERM, ending now\n");
    }
}

TEST(Session, SecondCloseSignalToAHungProgramEndsItWithStatus3) {
    ChildProcess child(probe_args({"--stall"}), probe_env({}));
    ASSERT_TRUE(child.read_until("ready", kGenerous)) << child.stderr_text();
    child.send_signal(SIGTERM);
    child.send_signal(SIGINT);
    const ExitStatus st = child.wait(kGenerous);
    EXPECT_TRUE(st.exited);
    EXPECT_EQ(st.code, 3);
    const std::string err = child.stderr_text();
    EXPECT_NE(err.find("pmsession: the program did not respond to the close request"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("SIGINT"), std::string::npos) << err;
}

TEST(Session, HungProgramKeepsTheDesktopPresentingAndAScriptsSecondCloseEndsIt) {
    TempDir dir;
    const std::string script = dir.file("hang.script");
    testing_support::write_file(script, "snapshot " + dir.file("before.png") +
                                            "\nclose\nwait 1200\nsnapshot " +
                                            dir.file("after.png") + "\nclose\n");
    const Session s = run_probe({"--stall"}, {{"PM_SCRIPT", script}});
    EXPECT_TRUE(s.status.exited);
    EXPECT_EQ(s.status.code, 3) << s.err;
    EXPECT_NE(s.err.find("the program did not respond to the close request"), std::string::npos)
        << s.err;
    // Both snapshots were composed: the scanout went on while the program hung.
    for (const char* name : {"before.png", "after.png"}) {
        testing_support::Image img;
        EXPECT_TRUE(testing_support::read_png(dir.file(name), &img)) << name;
        EXPECT_EQ(img.w, 200) << name;
    }
}

TEST(Session, ExitFromAnotherThreadWhileEverythingIsBusyDoesNotCrash) {
    for (int round = 0; round < 3; ++round) {
        ChildProcess child(probe_args({"--exit-from-thread", "3"}), probe_env({}));
        ASSERT_TRUE(child.read_until("ready", kGenerous)) << child.stderr_text();
        const ExitStatus st = child.wait(kGenerous);
        EXPECT_TRUE(st.exited) << "signal " << st.signal << "\n" << child.stderr_text();
        EXPECT_EQ(st.code, 3) << child.stderr_text();
    }
}

} // namespace
