// The one settings rule: every setting in the table, its bad values and the
// one line each gets; a few good values each; empty means unset.
#include "doscalls/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Adapts a map to the lookup function that settings::validate takes, so a test states the settings
// it wants as data and leaves the process environment alone. Returns the line for the bad setting,
// or "" when nothing is wrong. The lambda captures env by reference, which is enough because the
// map outlives the call.
std::string validate(const std::map<std::string, std::string>& env) {
    return settings::validate([&](const char* name) -> std::optional<std::string> {
        const auto it = env.find(name);
        // A missing name gives nullopt, while a name mapped to "" gives an empty string. The two
        // must stay apart here, or the test that an empty value means unset would no longer
        // exercise the empty case.
        if (it == env.end()) return std::nullopt;
        return it->second;
    });
}

// Paths under this directory are pasted unquoted into the expected lines, so a directory name that
// settings puts in quotes or escapes would make those comparisons fail. /tmp stands in when TMPDIR
// is not set at all.
std::string scratch_dir() {
    const char* t = std::getenv("TMPDIR");
    return std::string(t ? t : "/tmp");
}

// One row sets one setting and nothing else, so the line it expects cannot come from a clash with
// another setting. The strings are std::string because the rows for files build theirs from paths
// known at run time.
struct Bad {
    const char* name;
    std::string value;
    std::string line; // the whole line, without the prefix
};

// Runs a table of single bad settings through validate and compares the full text, so a change of
// wording in settings must be repeated here. The same table then proves that no setting was left
// out.
TEST(Settings, EveryBadValueGetsItsOneLine) {
    // An expected line reads NAME=value: reason; what is allowed. This is the last part for
    // settings that name an output file, and its leading "; " lets it follow the reason directly.
    const std::string file_allowed = "; a file that can be written";
    // The parent directories must be absent, not just the file: an output whose file does not
    // exist yet is accepted, as the PM_TRACE value in GoodAndEmptyValuesPass shows.
    const std::string nowhere = scratch_dir() + "/no/such/dir/file";
    // A directory that exists, so the path is found and the complaint is about its kind: "Is a
    // directory" instead of "No such file or directory".
    const std::string folder = scratch_dir();
    // Shared by the PM_STEER rows. The call names and their order are part of the expected text,
    // so a call added to or moved in that list in settings has to be changed here too.
    const std::string steer_allowed =
        "; HELD:AWAITED, HELD:AWAITED+US (US microseconds into it, 0 to 200000) or "
        "HELD:AWAITED+FROM..TO or HELD:AWAITED+sweep (a span its holds sweep), two different calls "
        "of DRIXVOutInit, "
        "DRIXVOutSetup, DRIXVOutSetAttribute, "
        "DRIXVOutStartOverlay, DRIXVOutOverlayDisplay, DRIXVOutClose; or HELD:refresh";
    // Number rows sit right past the limits: 2147483648 is one above 2147483647, and 200001 one
    // above 200000. PM_SHAKE overflows in three ways that a digit-by-digit reader could treat
    // differently: ...808 goes over with its last digit, ...810 is already over before its final 0
    // is added, and 92233720368547758070 is ten times the limit. The PM_STEER rows also fix how a
    // value is split: at the first colon, so in DRIXVOutSetup:DRIXVOutClose:DRIXVOutInit the
    // unknown call is everything after it. A span must grow, so 500..500 is refused.
    const std::vector<Bad> cases = {
        {"PM_DISPLAY", "vga", "PM_DISPLAY=vga: unknown presenter; window or headless"},
        {"PM_DISPLAY", "Window", "PM_DISPLAY=Window: unknown presenter; window or headless"},
        {"PM_DISPLAY", "headless ",
         "PM_DISPLAY=\"headless \": unknown presenter; window or headless"},
        {"PM_SCREEN", "800", "PM_SCREEN=800: not WxH; WxH, each 1 to 16384, e.g. 1024x768"},
        {"PM_SCREEN", "800X600", "PM_SCREEN=800X600: not WxH; WxH, each 1 to 16384, e.g. 1024x768"},
        {"PM_SCREEN", "0x600",
         "PM_SCREEN=0x600: width too small; WxH, each 1 to 16384, e.g. 1024x768"},
        {"PM_SCREEN", "16385x600",
         "PM_SCREEN=16385x600: width too large; WxH, each 1 to 16384, e.g. 1024x768"},
        {"PM_SCREEN", "800x-6",
         "PM_SCREEN=800x-6: height negative; WxH, each 1 to 16384, e.g. 1024x768"},
        {"PM_SCREEN", "800x",
         "PM_SCREEN=800x: height not a whole number; WxH, each 1 to 16384, e.g. 1024x768"},
        {"PM_SCREEN", "99999999999999999999x1",
         "PM_SCREEN=99999999999999999999x1: width too large; WxH, each 1 to 16384, e.g. 1024x768"},
        {"PM_SCRIPT", nowhere,
         "PM_SCRIPT=" + nowhere +
             ": No such file or directory; an input script file (README, Input scripts)"},
        {"PM_SCRIPT", folder,
         "PM_SCRIPT=" + folder + ": Is a directory; an input script file (README, Input scripts)"},
        {"PM_TRACE", nowhere, "PM_TRACE=" + nowhere + ": No such file or directory" + file_allowed},
        {"PM_TRACE", folder, "PM_TRACE=" + folder + ": Is a directory" + file_allowed},
        {"PM_TRACE_EVENTS", nowhere,
         "PM_TRACE_EVENTS=" + nowhere + ": No such file or directory" + file_allowed},
        {"PM_TRACE_EVENTS", folder,
         "PM_TRACE_EVENTS=" + folder + ": Is a directory" + file_allowed},
        {"PM_FAIL", "WinInitialise",
         "PM_FAIL=WinInitialise: unknown call \"WinInitialise\"; a comma list of WinInitialize, "
         "WinCreateMsgQueue, WinRegisterClass, WinCreateStdWindow, WinCreateWindow, WinMessageBox, "
         "WinBeginPaint, _beginthread, DosLoadModule, DosGetResource"},
        {"PM_FAIL", "WinInitialize,bogus",
         "PM_FAIL=WinInitialize,bogus: unknown call \"bogus\"; a comma list of WinInitialize, "
         "WinCreateMsgQueue, WinRegisterClass, WinCreateStdWindow, WinCreateWindow, WinMessageBox, "
         "WinBeginPaint, _beginthread, DosLoadModule, DosGetResource"},
        {"PM_POINTERLEVEL", "-1", "PM_POINTERLEVEL=-1: negative; a whole number 0 to 2147483647"},
        {"PM_POINTERLEVEL", "1.5",
         "PM_POINTERLEVEL=1.5: not a whole number; a whole number 0 to 2147483647"},
        {"PM_POINTERLEVEL", "2147483648",
         "PM_POINTERLEVEL=2147483648: too large; a whole number 0 to 2147483647"},
        {"PM_PROCTYPE", "pm",
         "PM_PROCTYPE=pm: not a whole number; a whole number 0 to 4294967295, e.g. 2 or 3"},
        {"PM_PROCTYPE", "4294967296",
         "PM_PROCTYPE=4294967296: too large; a whole number 0 to 4294967295, e.g. 2 or 3"},
        {"PM_RECORD", nowhere,
         "PM_RECORD=" + nowhere + ": No such file or directory" + file_allowed},
        {"PM_RECORD_SCRIPTED", "yes", "PM_RECORD_SCRIPTED=yes: neither 0 nor 1; 0 or 1"},
        {"PM_FRAME_LOG", folder, "PM_FRAME_LOG=" + folder + ": Is a directory" + file_allowed},
        {"PM_FINDINGS", nowhere,
         "PM_FINDINGS=" + nowhere + ": No such file or directory" + file_allowed},
        {"PM_FINDINGS_JSON", nowhere,
         "PM_FINDINGS_JSON=" + nowhere + ": No such file or directory" + file_allowed},
        {"PM_CHECKS", "on", "PM_CHECKS=on: neither 0 nor 1; 0 or 1"},
        {"PM_CHECKS", "2", "PM_CHECKS=2: neither 0 nor 1; 0 or 1"},
        {"PM_LEAK_MB", "0", "PM_LEAK_MB=0: too small; a whole number of MiB 1 to 2147483647"},
        {"PM_LEAK_MB", "64M",
         "PM_LEAK_MB=64M: not a whole number; a whole number of MiB 1 to 2147483647"},
        {"PM_SHAKE", "-1", "PM_SHAKE=-1: negative; a whole number 0 to 9223372036854775807"},
        {"PM_SHAKE", "9223372036854775808",
         "PM_SHAKE=9223372036854775808: too large; a whole number 0 to 9223372036854775807"},
        {"PM_SHAKE", "9223372036854775810",
         "PM_SHAKE=9223372036854775810: too large; a whole number 0 to 9223372036854775807"},
        {"PM_SHAKE", "92233720368547758070",
         "PM_SHAKE=92233720368547758070: too large; a whole number 0 to 9223372036854775807"},
        {"PM_STEER", "DRIXVOutSetup",
         "PM_STEER=DRIXVOutSetup: no ':' between the held call and the awaited one" +
             steer_allowed},
        {"PM_STEER", "DRIXVOutSetup:DRIXVOutStart",
         "PM_STEER=DRIXVOutSetup:DRIXVOutStart: unknown call \"DRIXVOutStart\"" + steer_allowed},
        {"PM_STEER", "WinInitialize:DRIXVOutSetup",
         "PM_STEER=WinInitialize:DRIXVOutSetup: unknown call \"WinInitialize\"" + steer_allowed},
        {"PM_STEER", ":DRIXVOutSetup",
         "PM_STEER=:DRIXVOutSetup: unknown call \"\"" + steer_allowed},
        {"PM_STEER", "DRIXVOutSetup:DRIXVOutClose:DRIXVOutInit",
         "PM_STEER=DRIXVOutSetup:DRIXVOutClose:DRIXVOutInit: unknown call "
         "\"DRIXVOutClose:DRIXVOutInit\"" +
             steer_allowed},
        {"PM_STEER", "DRIXVOutOverlayDisplay:refresh+5",
         "PM_STEER=DRIXVOutOverlayDisplay:refresh+5: a hold until the refresh takes no '+'" +
             steer_allowed},
        {"PM_STEER", "refresh:DRIXVOutSetup",
         "PM_STEER=refresh:DRIXVOutSetup: unknown call \"refresh\"" + steer_allowed},
        {"PM_STEER", "DRIXVOutSetup:DRIXVOutSetup",
         "PM_STEER=DRIXVOutSetup:DRIXVOutSetup: the same call on both sides" + steer_allowed},
        {"PM_STEER", "DRIXVOutSetup:DRIXVOutSetup+5",
         "PM_STEER=DRIXVOutSetup:DRIXVOutSetup+5: the same call on both sides" + steer_allowed},
        {"PM_STEER", "DRIXVOutSetup:DRIXVOutStartOverla+5",
         "PM_STEER=DRIXVOutSetup:DRIXVOutStartOverla+5: unknown call \"DRIXVOutStartOverla\"" +
             steer_allowed},
        {"PM_STEER", "DRIXVOutSetup:DRIXVOutClose+",
         "PM_STEER=DRIXVOutSetup:DRIXVOutClose+: microseconds after '+' not a whole number" +
             steer_allowed},
        {"PM_STEER", "DRIXVOutSetup:DRIXVOutClose+200001",
         "PM_STEER=DRIXVOutSetup:DRIXVOutClose+200001: microseconds after '+' too large" +
             steer_allowed},
        {"PM_STEER", "DRIXVOutSetup:DRIXVOutClose+1.5",
         "PM_STEER=DRIXVOutSetup:DRIXVOutClose+1.5: microseconds after '+' not a whole number" +
             steer_allowed},
        {"PM_STEER", "DRIXVOutSetup:DRIXVOutClose+sweeps",
         "PM_STEER=DRIXVOutSetup:DRIXVOutClose+sweeps: microseconds after '+' not a whole number" +
             steer_allowed},
        {"PM_STEER", "DRIXVOutSetup:DRIXVOutClose+10..",
         "PM_STEER=DRIXVOutSetup:DRIXVOutClose+10..: microseconds after '..' not a whole number" +
             steer_allowed},
        {"PM_STEER", "DRIXVOutSetup:DRIXVOutClose+10..300000",
         "PM_STEER=DRIXVOutSetup:DRIXVOutClose+10..300000: microseconds after '..' too large" +
             steer_allowed},
        {"PM_STEER", "DRIXVOutSetup:DRIXVOutClose+500..500",
         "PM_STEER=DRIXVOutSetup:DRIXVOutClose+500..500: the span after '+' ends where it starts "
         "or before" +
             steer_allowed},
        {"DRIXOV_FAULTS", "bogus",
         "DRIXOV_FAULTS=bogus: unknown item \"bogus\"; a comma list of init, setup, setup=N (N >= "
         "1), start"},
        {"DRIXOV_FAULTS", "init,bogus",
         "DRIXOV_FAULTS=init,bogus: unknown item \"bogus\"; a comma list of init, setup, setup=N "
         "(N >= 1), start"},
        {"DRIXOV_FAULTS", "setup=0",
         "DRIXOV_FAULTS=setup=0: unknown item \"setup=0\"; a comma list of init, setup, setup=N (N "
         ">= 1), start"},
        {"DRIXOV_FAULTS", "setup=-3",
         "DRIXOV_FAULTS=setup=-3: unknown item \"setup=-3\"; a comma list of init, setup, setup=N "
         "(N >= 1), start"},
        {"DRIXOV_FAULTS", "setup=",
         "DRIXOV_FAULTS=setup=: unknown item \"setup=\"; a comma list of init, setup, setup=N (N "
         ">= 1), start"},
        {"DRIXOV_FAULTS", "setup=99999999999999999999999",
         "DRIXOV_FAULTS=setup=99999999999999999999999: unknown item "
         "\"setup=99999999999999999999999\"; a "
         "comma list of init, setup, setup=N (N >= 1), start"},
        {"DRIXOV_FAULTS", "setup=9223372036854775808",
         "DRIXOV_FAULTS=setup=9223372036854775808: unknown item \"setup=9223372036854775808\"; a "
         "comma list of init, setup, setup=N (N >= 1), start"},
        // The item is escaped as the value is: no control byte reaches the terminal.
        {"DRIXOV_FAULTS", "init,\x1b[2J",
         "DRIXOV_FAULTS=\"init,\\x1B[2J\": unknown item \"\\x1B[2J\"; a comma list of init, "
         "setup, setup=N (N >= 1), start"},
        {"DRIXOV_FAULTS", "init,,start",
         "DRIXOV_FAULTS=init,,start: unknown item \"\"; a comma list of init, setup, setup=N (N >= "
         "1), start"},
        {"DRIXOV_FAULTS", "SETUP",
         "DRIXOV_FAULTS=SETUP: unknown item \"SETUP\"; a comma list of init, setup, setup=N (N >= "
         "1), start"},
        {"DRIXOV_WATCHDOG_MS", "abc",
         "DRIXOV_WATCHDOG_MS=abc: not a whole number; a whole number of milliseconds 1 to "
         "2147483647"},
        {"DRIXOV_WATCHDOG_MS", "0",
         "DRIXOV_WATCHDOG_MS=0: too small; a whole number of milliseconds 1 to 2147483647"},
        {"DRIX_SOAK_SECONDS", "1.5",
         "DRIX_SOAK_SECONDS=1.5: not a whole number; a whole number of seconds 1 to 2147483647"},
        {"DRIX_SOAK_SECONDS", "0",
         "DRIX_SOAK_SECONDS=0: too small; a whole number of seconds 1 to 2147483647"},
        {"DRIX_CYCLES", "lots",
         "DRIX_CYCLES=lots: not a whole number; a whole number 1 to 2147483647"},
        {"DRIX_CYCLES_SEED", "-2", "DRIX_CYCLES_SEED=-2: negative; a whole number 0 to 2147483647"},
        // What is not printable is escaped: the line stays one line.
        {"PM_DISPLAY", "a\nb", "PM_DISPLAY=\"a\\x0Ab\": unknown presenter; window or headless"},
    };
    // Collects the names the rows use. Several rows for one setting collapse into one entry, since
    // the check below asks only whether a name occurs.
    std::set<std::string> covered;
    for (const Bad& c : cases) {
        // EXPECT, not ASSERT: a wrong line is reported and the remaining rows still run, so one
        // run shows all mismatches.
        EXPECT_EQ(validate({{c.name, c.value}}), c.line) << c.name << "=" << c.value;
        // Recorded whether or not the comparison held, so a wrong message is not reported a second
        // time as a missing row.
        covered.insert(c.name);
    }
    // A setting added to the table needs its bad values here.
    for (const settings::Setting& s : settings::table())
        EXPECT_TRUE(covered.count(s.name)) << s.name << " has no bad value in this table";
}

// Good values are checked together in one call, which also shows that they do not conflict with
// each other. Empty values are then tried for the whole table.
TEST(Settings, GoodAndEmptyValuesPass) {
    // The process id keeps test programs that run at the same time from using each other's files.
    const std::string file = scratch_dir() + "/settings_test_" + std::to_string(getpid());
    // The outputs need different suffixes, because two outputs on one file are refused. PM_RECORD
    // and PM_SCRIPT share a name on purpose. Values at the edge of a range are preferred: 1x16384
    // takes the smallest width with the largest height, and 4294967295 is the last PM_PROCTYPE
    // before the refused 4294967296.
    const std::map<std::string, std::string> good = {
        {"PM_DISPLAY", "headless"},
        {"PM_SCREEN", "1x16384"},
        {"PM_FAIL", "WinInitialize, _beginthread"},
        {"PM_POINTERLEVEL", "0"},
        {"PM_PROCTYPE", "4294967295"},
        {"PM_RECORD_SCRIPTED", "1"},
        {"PM_CHECKS", "0"},
        {"PM_LEAK_MB", "1"},
        {"PM_SHAKE", "0"},
        {"PM_STEER", "DRIXVOutStartOverlay:DRIXVOutSetup+1500"},
        {"PM_STEER", "DRIXVOutStartOverlay:DRIXVOutSetup+0..2000"},
        {"PM_STEER", "DRIXVOutStartOverlay:DRIXVOutSetup+sweep"},
        {"DRIXOV_FAULTS", "init,setup=4,setup=2,start,setup=9223372036854775807"},
        {"DRIXOV_WATCHDOG_MS", "1"},
        {"DRIX_SOAK_SECONDS", "3600"},
        {"DRIX_CYCLES", "5000"},
        {"DRIX_CYCLES_SEED", "0"},
        {"PM_TRACE", file + ".trace"},
        {"PM_TRACE_EVENTS", file + ".json"},
        {"PM_RECORD", file},
        {"PM_FRAME_LOG", file + ".frames"},
        {"PM_FINDINGS", file + ".findings"},
        {"PM_FINDINGS_JSON", file + ".jsonl"},
        {"PM_SCRIPT", file}};                   // a recording may replace the script it replays
    // Must run before validate, which refuses a script that is not there. The file is left empty,
    // and an empty script still passes.
    std::fclose(std::fopen(file.c_str(), "w")); // the script must exist already
    EXPECT_EQ(validate(good), "");
    // Outputs may share a device that keeps nothing.
    EXPECT_EQ(validate({{"PM_TRACE", "/dev/null"}, {"PM_RECORD", "/dev/null"}}), "");
    // The result of unlink is ignored, so a name that was never created does no harm to the test.
    for (const char* suffix : {"", ".trace", ".frames", ".findings", ".jsonl"})
        unlink((file + suffix).c_str());

    // The largest values are taken, not called too large.
    EXPECT_EQ(validate({{"PM_SHAKE", "9223372036854775807"}}), "");
    // One below the 2147483648 refused in the bad table, so the two tests together pin the limit
    // from both sides.
    EXPECT_EQ(validate({{"PM_POINTERLEVEL", "2147483647"}}), "");
    // A hold until the next refresh.
    EXPECT_EQ(validate({{"PM_STEER", "DRIXVOutOverlayDisplay:refresh"}}), "");

    // Filled from settings::table(), so a new setting is tried with an empty value without a
    // change here.
    std::map<std::string, std::string> empty;
    for (const settings::Setting& s : settings::table())
        empty[s.name] = "";
    // With all names empty at once, this also shows that empty file settings are neither opened
    // nor taken for outputs sharing one file, and that an empty number is not called malformed.
    EXPECT_EQ(validate(empty), "") << "an empty value means unset";
}

// Two outputs on one file would overwrite each other: the later one in the
// table is refused, naming the other, whether the file is reached by the
// same path, another spelling, a symlink or a hard link, or does not exist
// yet.
TEST(Settings, TwoOutputsOnOneFileAreRefused) {
    // A directory of its own, so the links and the not yet existing "/new" cannot meet files from
    // elsewhere.
    const std::string dir = scratch_dir() + "/settings_same_" + std::to_string(getpid());
    // Fails if the directory is already there, which stops the test before it works on leftovers
    // from another run.
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    const std::string file = dir + "/out";
    // The file has to exist before the links are made: a symlink may point at nothing, but link()
    // needs an existing file.
    std::fclose(std::fopen(file.c_str(), "w"));
    ASSERT_EQ(symlink(file.c_str(), (dir + "/sym").c_str()), 0);
    // A hard link is a second name for the same inode. Resolving paths turns "/sym" and "/./out"
    // into "/out" but leaves "/hard" as it is, so this name can be matched only by file identity.
    ASSERT_EQ(link(file.c_str(), (dir + "/hard").c_str()), 0);
    // Follows the other setting's NAME=value in the message, so a row spells out both settings and
    // then adds this.
    const std::string tail = " (the two would overwrite each other); a file no other output writes";
    // The settings of one run and the line expected for them, where "" means they are accepted
    // together.
    struct Case {
        std::map<std::string, std::string> env;
        std::string line;
    };
    // The blame follows the order of the settings table, not that of the map. In the first row the
    // map sorts PM_RECORD before PM_TRACE, yet PM_RECORD is the one refused. Both paths are quoted
    // as the user spelled them, so "/./out" stays "/./out" in the line.
    const std::vector<Case> cases = {
        {{{"PM_TRACE", file}, {"PM_RECORD", file}},
         "PM_RECORD=" + file + ": the same file as PM_TRACE=" + file + tail},
        {{{"PM_RECORD", file}, {"PM_FRAME_LOG", dir + "/./out"}},
         "PM_FRAME_LOG=" + dir + "/./out: the same file as PM_RECORD=" + file + tail},
        {{{"PM_TRACE", dir + "/sym"}, {"PM_FINDINGS", file}},
         "PM_FINDINGS=" + file + ": the same file as PM_TRACE=" + dir + "/sym" + tail},
        {{{"PM_FRAME_LOG", dir + "/hard"}, {"PM_FINDINGS", file}},
         "PM_FINDINGS=" + file + ": the same file as PM_FRAME_LOG=" + dir + "/hard" + tail},
        {{{"PM_TRACE", dir + "/new"}, {"PM_RECORD", dir + "/new"}},
         "PM_RECORD=" + dir + "/new: the same file as PM_TRACE=" + dir + "/new" + tail},
    };
    for (const Case& c : cases)
        EXPECT_EQ(validate(c.env), c.line);
    // An output on the script it plays would empty it before it is read,
    // under any name; the recording alone may replace it (read first).
    const std::string on_script =
        " (the output would overwrite the script it plays); a file that is not the script";
    // Here the output is blamed and the script is named as the file it would hit. The second row
    // reaches the file through a symlink on one side and a hard link on the other, so neither
    // setting holds its plain name. The last row is the permitted pair and expects "".
    const std::vector<Case> over_script = {
        {{{"PM_SCRIPT", file}, {"PM_TRACE", file}},
         "PM_TRACE=" + file + ": the same file as PM_SCRIPT=" + file + on_script},
        {{{"PM_SCRIPT", dir + "/sym"}, {"PM_TRACE_EVENTS", dir + "/hard"}},
         "PM_TRACE_EVENTS=" + dir + "/hard: the same file as PM_SCRIPT=" + dir + "/sym" +
             on_script},
        {{{"PM_SCRIPT", file}, {"PM_FINDINGS", dir + "/./out"}},
         "PM_FINDINGS=" + dir + "/./out: the same file as PM_SCRIPT=" + file + on_script},
        {{{"PM_SCRIPT", file}, {"PM_RECORD", file}}, ""},
    };
    for (const Case& c : over_script)
        EXPECT_EQ(validate(c.env), c.line);
    // Both tables use these files, so they are removed only after the second loop. "/new" is
    // listed in case it was created along the way.
    for (const char* name : {"/out", "/sym", "/hard", "/new"})
        unlink((dir + name).c_str());
    // rmdir removes only an empty directory, so it has to come after the unlinks.
    rmdir(dir.c_str());
}

// These readers get no lookup function, unlike validate, so the result depends on the environment
// the program was started in. Running it by hand with one of these settings exported can make it
// fail.
TEST(Settings, ReadersGetTheDefaultsOfUnsetSettings) {
    // CTest runs this program with none of the settings set.
    EXPECT_EQ(settings::integer("DRIXOV_WATCHDOG_MS"), 2000);
    EXPECT_EQ(settings::integer("PM_CHECKS"), 1);
    // A setting without a default gives nullopt, not 0, so a caller can tell "not set" from a
    // number and must handle the empty optional.
    EXPECT_EQ(settings::integer("PM_LEAK_MB"), std::nullopt);
    EXPECT_EQ(settings::text("PM_FINDINGS"), std::nullopt);
    // Checks only that the name occurs in the description although PM_SHAKE is not set; the
    // wording around it is free to change.
    EXPECT_NE(settings::describe().find("PM_SHAKE"), std::string::npos);
}

} // namespace
