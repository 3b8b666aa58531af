// The findings records: JSON strings escaped whatever bytes they hold, the
// kinds table generated from kinds.json, signatures that name a fault and
// nothing of one run, and the record files a child process writes (the
// sink's normal path, the crash helper's and the crash handler's own).
#include "checks/findings.h"
#include "checks/record.h"
#include "checks/signature.h"

#include "test_support.h"

#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

namespace sig = checks::signature;
using checks::evidence::Frame;

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Json, StringsAreEscapedAndInvalidUtf8BecomesTheReplacementCharacter) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain (1, 2) 3 x 4", "\"plain (1, 2) 3 x 4\""},
        {"q\" b\\", "\"q\\\" b\\\\\""},
        {"a\nb\tc\rd", "\"a\\nb\\tc\\u000dd\""},
        {std::string("nul\0x", 5), "\"nul\\u0000x\""},
        {"\x1b[2J\x7f", "\"\\u001b[2J\\u007f\""},
        {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
         "\"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\""}, // valid: kept
        {"\xff\xfe", "\"\\ufffd\\ufffd\""},                              // never UTF-8
        {"\x80x", "\"\\ufffdx\""},                                       // a lone continuation
        {"\xc3", "\"\\ufffd\""},                                         // cut at the end
        {"\xe2\x82", "\"\\ufffd\\ufffd\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                       // overlong '/'
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},            // a surrogate
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""}, // past U+10FFFF
    };
    for (const Case& c : cases)
        EXPECT_EQ(checks::record::quoted(c.in), c.out) << c.in;
}

TEST(Json, PiecesOfARecord) {
    EXPECT_EQ(checks::record::rect({-3, 4, 640, 480}), "[-3,4,640,480]");
    EXPECT_EQ(checks::record::rects({}), "[]");
    EXPECT_EQ(checks::record::lines("a\nb\n"), "[\"a\",\"b\"]");
    checks::record::Members m;
    m.number("n", -1).text("s", "x").flag("f", true).json("j", "[]");
    EXPECT_EQ(checks::record::object(m), "{\"n\":-1,\"s\":\"x\",\"f\":true,\"j\":[]}");
    Frame f;
    f.function = "f";
    f.module = "libx.so";
    f.offset = 0x1c;
    EXPECT_EQ(checks::record::frames({f, Frame{}}),
              "[{\"function\":\"f\",\"module\":\"libx.so\",\"offset\":\"0x1c\"},"
              "{\"offset\":\"0x0\"}]");
}

// The kinds in C++ are the table's, in its order.
TEST(Kinds, TheEnumAndTheGeneratedTableAreKindsJson) {
    const std::string json = read_file(KINDS_JSON_PATH);
    const std::regex entry("\\{\"name\": \"([a-z]+)\", \"meaning\": \"([^\"]+)\"\\}");
    std::vector<std::pair<std::string, std::string>> kinds;
    for (std::sregex_iterator it(json.begin(), json.end(), entry), end; it != end; ++it)
        kinds.emplace_back((*it)[1], (*it)[2]);
    ASSERT_EQ(kinds.size(), checks::kKindCount) << json;
    const std::pair<checks::Kind, const char*> named[] = {
        {checks::Kind::Hang, "hang"},
        {checks::Kind::Stall, "stall"},
        {checks::Kind::Crash, "crash"},
        {checks::Kind::Frozen, "frozen"},
        {checks::Kind::Misplaced, "misplaced"},
        {checks::Kind::Torn, "torn"},
        {checks::Kind::Key, "key"},
        {checks::Kind::Leak, "leak"},
        {checks::Kind::Memory, "memory"},
        {checks::Kind::Content, "content"},
    };
    ASSERT_EQ(std::size(named), checks::kKindCount);
    for (const auto& [kind, name] : named) {
        EXPECT_STREQ(checks::kind_name(kind), name);
        EXPECT_EQ(kinds[size_t(kind)].first, name);
        EXPECT_EQ(kinds[size_t(kind)].second, checks::kind_meaning(kind));
    }
}

TEST(Signature, FunctionNamesLoseWhatDiffersBetweenBuilds) {
    const std::pair<const char*, const char*> cases[] = {
        {"drixov::faulty_build::(anonymous namespace)::take_in_order(std::mutex&, std::mutex&)",
         "faulty_build::take_in_order"},
        {"drixov::api::DRIXVOutStartOverlay(unsigned int*)", "api::DRIXVOutStartOverlay"},
        {"DRIXVOutStartOverlay", "DRIXVOutStartOverlay"},
        {"(anonymous namespace)::platform_write_null()", "platform_write_null"},
        {"drixov::Cache<std::pair<int, int>, 4ul>::get(int) const", "Cache::get"},
        {"drixov::Worker::operator()()", "Worker::operator()"},
        {"__pthread_mutex_lock@GLIBC_2.2.5", "__pthread_mutex_lock"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(sig::function_name(in), out) << in;
}

Frame frame(const char* function, const char* module, uintptr_t offset = 0) {
    Frame f;
    f.function = function;
    f.module = module;
    f.offset = offset;
    return f;
}

TEST(Signature, ACallIsNamedByTheLibrarysInnermostFrames) {
    const std::string lib = sig::library_file("DRIXOV");
    EXPECT_EQ(lib, "libdrixov.so");
    const std::vector<Frame> stack = {
        frame("__GI___lll_lock_wait", "libc.so.6", 0x91),
        frame("std::mutex::lock()", "libdrixov.so", 0x10), // inlined runtime: passed over
        frame("drixov::wait_resize()", "libdrixov.so", 0x20),
        frame("drixov::wait_resize()", "libdrixov.so", 0x28), // a repeat is one
        frame("drixov::Session::start()", "libdrixov.so.1.2", 0x30),
        frame("drixov::api::DRIXVOutStartOverlay(unsigned int*)", "libdrixov.so", 0x40),
        frame("main", "drixovtest", 0x50),
    };
    // The entry point of the call itself names nothing more than the call.
    EXPECT_EQ(sig::of_call("DRIXVOutStartOverlay", stack, lib),
              "DRIXVOutStartOverlay:drixov::wait_resize<Session::start");
    EXPECT_EQ(sig::of_call("DRIXVOutSetup", stack, lib),
              "DRIXVOutSetup:drixov::wait_resize<Session::start<api::DRIXVOutStartOverlay");
    // The same place at other addresses and offsets is the same.
    std::vector<Frame> moved = stack;
    for (Frame& f : moved)
        f.offset += 0x1000;
    EXPECT_EQ(sig::of_call("DRIXVOutStartOverlay", moved, lib),
              sig::of_call("DRIXVOutStartOverlay", stack, lib));
    // Caught in a stub of the library (a PLT entry, unnamed) on its way out
    // of a named function: the same place.
    std::vector<Frame> in_stub = stack;
    in_stub.insert(in_stub.begin(), frame("", "libdrixov.so", 0x1110));
    EXPECT_EQ(sig::of_call("DRIXVOutStartOverlay", in_stub, lib),
              sig::of_call("DRIXVOutStartOverlay", stack, lib));
    // A stripped library: the module stands for its frames, never an offset.
    EXPECT_EQ(sig::of_call("DRIXVOutSetup",
                           {frame("", "libdrixov.so", 0x3a1c), frame("", "libdrixov.so", 0x3b00)},
                           lib),
              "DRIXVOutSetup:libdrixov.so");
    // No frame of the library (another module of that prefix is not it).
    EXPECT_EQ(sig::of_call("DRIXVOutSetup", {frame("f", "libdrixovx.so")}, lib), "DRIXVOutSetup");
    EXPECT_EQ(sig::of_call(nullptr, {}, lib), "?");
}

TEST(Signature, OneDeadlockIsOneSignatureWhicheverThreadCameFirst) {
    EXPECT_EQ(sig::joined({"B:f", "A:g"}), "A:g+B:f");
    EXPECT_EQ(sig::joined({"A:g", "B:f"}), "A:g+B:f");
    EXPECT_EQ(sig::joined({"A:g", "A:g"}), "A:g");
}

TEST(Signature, OffsetsByClass) {
    const std::pair<int64_t, const char*> classes[] = {
        {0, "0"},      {1, "+1..2"},   {-2, "-1..2"}, {3, "+3..8"},     {-8, "-3..8"},
        {9, "+9..32"}, {32, "+9..32"}, {33, "+33.."}, {-5000, "-33.."},
    };
    for (const auto& [d, c] : classes)
        EXPECT_EQ(sig::size_class(d), c) << d;
    EXPECT_EQ(sig::offset({138, 194, 508, 360}, {137, 194, 508, 360}), "dx:+1..2,dy:0,size:same");
    EXPECT_EQ(sig::offset({100, 90, 500, 370}, {100, 100, 508, 360}),
              "dx:0,dy:-9..32,dw:-3..8,dh:+9..32");
    EXPECT_EQ(sig::torn(0, 1), "position-newer,size-older");
    EXPECT_EQ(sig::torn(2, 1), "position-older,size-newer");
}

// --- records written by a child process ---

struct Files {
    std::string dir;
    Files() {
        char tmpl[] = "/tmp/checks_records_XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Files() {
        for (const char* f : {"/findings.txt", "/findings.txt.jsonl"})
            unlink((dir + f).c_str());
        rmdir(dir.c_str());
    }
    std::string text() const { return read_file(dir + "/findings.txt"); }
    std::string records() const { return read_file(dir + "/findings.txt.jsonl"); }
};

// Every record is one line: no raw control byte inside, a newline at its end.
void expect_one_line(const std::string& records) {
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.find('\n'), records.size() - 1) << records;
    for (const char c : records.substr(0, records.size() - 1))
        EXPECT_GE(static_cast<unsigned char>(c), 0x20) << records;
    EXPECT_EQ(records.substr(0, 11), "{\"schema\":1");
    EXPECT_EQ(records.substr(records.size() - 2), "}\n");
}

TEST(Records, HostileStringsStayOneLineOfEscapedJson) {
    Files files;
    const auto run = checks_test::run_probe({PROBE_LIB_PATH, "report"},
                                            {{"PM_FINDINGS", files.dir + "/findings.txt"}});
    ASSERT_NE(run.out.find("reported"), std::string::npos);
    const std::string records = files.records();
    expect_one_line(records);
    const std::string escaped =
        "q\\\" b\\\\ c\\u0001\\u001b[2J d\\u007f e\\ufffd f\\ufffd g\xc3\xa9 h\\ufffd\\ufffd "
        "i\\ufffd\\ufffd\\ufffd j\xf0\x9f\x98\x80 k\\tl";
    EXPECT_NE(records.find("\"signature\":\"memory:x:" + escaped + "\""), std::string::npos)
        << records;
    EXPECT_NE(records.find("\"summary\":\"" + escaped + "\""), std::string::npos) << records;
    EXPECT_NE(records.find("\"  second " + escaped + "\"]"), std::string::npos) << records;
    EXPECT_NE(records.find("\"pictures\":[\"" + escaped + "\"]"), std::string::npos) << records;
    // The text file keeps its bytes and shows the signature.
    EXPECT_NE(files.text().find("\n  signature: memory:x:q\" b\\"), std::string::npos)
        << files.text();
}

// The crash helper writes the full record; without it the handler writes a
// smaller one itself, async-signal-safe, its signature without addresses.
TEST(Records, ACrashHasOneRecordWithOrWithoutTheHelper) {
    struct Case {
        const char* where;
        const char* signature;
        const char* member; // only the helper's record has it
    };
    const Case cases[] = {
        {"in-call", "crash:SIGSEGV:probe_call:probe_write_null", "\"stacks\":[{\"thread\":1,"},
        {"no-helper", "crash:SIGSEGV:no-call", nullptr},
    };
    for (const Case& c : cases) {
        Files files;
        checks_test::run_probe({PROBE_LIB_PATH, "crash", "null", c.where},
                               {{"PM_FINDINGS", files.dir + "/findings.txt"}});
        const std::string records = files.records();
        expect_one_line(records);
        EXPECT_NE(
            records.find(std::string("\"kind\":\"crash\",\"signature\":\"") + c.signature + "\""),
            std::string::npos)
            << c.where << ": " << records;
        EXPECT_NE(files.text().find(std::string("\n  signature: ") + c.signature + "\n"),
                  std::string::npos)
            << files.text();
        if (c.member) {
            EXPECT_NE(records.find(c.member), std::string::npos) << records;
        }
        // Each text line is in the record.
        std::istringstream text(files.text());
        for (std::string line; std::getline(text, line);) {
            if (line.find_first_of("\"\\") == std::string::npos) {
                EXPECT_NE(records.find("\"" + line + "\""), std::string::npos) << line;
            }
        }
    }
}

} // namespace
