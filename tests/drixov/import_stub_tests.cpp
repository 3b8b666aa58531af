// The import stub: the six functions called by name reach the library's
// ordinals (bound when this program started) and each call is traced.
// CTest sets PM_TRACE to a file for this program.
#include <drixov.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// A file that cannot be opened gives an empty string, which then fails the pattern match in the
// test.
std::string read_file(const char* path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DrixovImportStub, CallsReachTheLibraryAndAreTraced) {
    const char* trace = std::getenv("PM_TRACE");
    if (!trace) GTEST_SKIP() << "needs PM_TRACE";
    // Drops what was traced earlier, so the text read back covers the calls below. truncate fails
    // on a missing file, so the trace file must exist by now.
    ASSERT_EQ(truncate(trace, 0), 0);

    ASSERT_EQ(DRIXVOutInit(), ULONG(DRIXV_OK));
    EXPECT_EQ(DRIXVOutSetup(10, 20, 300, 200, 1, 0, 0, 640, 480), ULONG(DRIXV_OK));
    EXPECT_EQ(DRIXVOutSetup(10, 20, 0, 200, 1, 0, 0, 640, 480), ULONG(DRIXV_ERR_BAD_SIZE));
    // The trace prints arguments in decimal, so 0x080808 is expected below as 526344.
    EXPECT_EQ(DRIXVOutSetAttribute(6, 0x080808), ULONG(DRIXV_OK));
    ULONG bpl = 0;
    EXPECT_NE(DRIXVOutStartOverlay(&bpl), nullptr);
    // 640 pixels of 2 bytes each make a line of 1280 bytes.
    EXPECT_EQ(bpl, 1280u);
    EXPECT_EQ(DRIXVOutOverlayDisplay(), ULONG(DRIXV_OK));
    EXPECT_EQ(DRIXVOutClose(), ULONG(DRIXV_OK));
    EXPECT_EQ(DRIXVOutClose(), ULONG(DRIXV_ERR_NOT_OPEN));

    const std::string text = read_file(trace);
    SCOPED_TRACE(text);
    const char* expected[] = {
        R"(1 DRIXVOutInit\(\) = 0)",
        R"(1 DRIXVOutSetup\(10, 20, 300, 200, 1, 0, 0, 640, 480\) = 0)",
        R"(1 DRIXVOutSetup\(10, 20, 0, 200, 1, 0, 0, 640, 480\) = 5)",
        R"(1 DRIXVOutSetAttribute\(6, 526344\) = 0)",
        R"(1 DRIXVOutStartOverlay\(0x[0-9a-fA-F]+\) = 0x[0-9a-fA-F]+)",
        R"(1 DRIXVOutOverlayDisplay\(\) = 0)",
        R"(1 DRIXVOutClose\(\) = 0)",
        R"(1 DRIXVOutClose\(\) = 1)",
    };
    // Joining the lines into one pattern makes the calls follow each other with nothing in
    // between, while regex_search still allows other text before and after. Pointers differ from
    // run to run, so they match as hex digits.
    std::string pattern;
    for (const char* line : expected)
        pattern += std::string(line) + "\n";
    EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << "calls missing or out of order";
}

} // namespace
