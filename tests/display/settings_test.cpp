// The machine's settings parsers.
#include "display/settings.h"

#include <gtest/gtest.h>

namespace display {
namespace {

// Feeds the text parsers for screen size, pointer level and presenter with values at and beyond
// their limits. A parser returns true and fills its output, or returns false; for screen sizes the
// reason text and the untouched output are checked as well.
TEST(Settings, ScreenSizes) {
    struct Good {
        const char* text;
        Size want;
    };
    // Both ends of the range, 1 and 16384, are accepted, and a leading zero is read as decimal:
    // 0800 gives 800.
    for (const Good& g : {Good{"1024x768", {1024, 768}}, Good{"1x1", {1, 1}},
                          Good{"16384x16384", {16384, 16384}}, Good{"0800x600", {800, 600}}}) {
        Size s;
        std::string why;
        EXPECT_TRUE(parse_screen(g.text, &s, &why)) << g.text << ": " << why;
        EXPECT_EQ(s, g.want) << g.text;
    }
    struct Bad {
        const char* text;
        const char* reason_part;
    };
    // The twenty-digit width does not fit in 64 bits, so it must be reported as out of range
    // rather than wrap to some accepted number.
    for (const Bad& b :
         {Bad{"0x600", "width 0 is not 1..16384"}, Bad{"800x0", "height 0"},
          Bad{"-800x600", "width must be 1..16384"}, Bad{"800x-600", "height must be"},
          Bad{"16385x600", "width 16385 is not"}, Bad{"99999999999999999999x1", "is not 1..16384"},
          Bad{"axb", "width \"a\" is not a whole number"}, Bad{"800x600p", "height \"600p\""},
          Bad{"800", "expected WxH"}, Bad{"800X600", "expected WxH"}, Bad{"x600", "width"},
          Bad{"800x", "height"}, Bad{" 800x600", "width"}, Bad{"800x600x2", "height"}}) {
        // 7x7 appears in none of the texts, so a partly stored result would show.
        Size s{7, 7};
        std::string why;
        EXPECT_FALSE(parse_screen(b.text, &s, &why)) << b.text;
        EXPECT_NE(why.find(b.reason_part), std::string::npos) << b.text << ": " << why;
        EXPECT_EQ(s, (Size{7, 7})) << "untouched on failure";
    }
}

TEST(Settings, PointerLevelAndPresenter) {
    int32_t level = -5;
    std::string why;
    EXPECT_TRUE(parse_pointer_level("0", &level, &why));
    EXPECT_EQ(level, 0);
    EXPECT_TRUE(parse_pointer_level("3", &level, &why));
    EXPECT_EQ(level, 3);
    // 2147483648 is one more than an int32_t can hold.
    for (const char* bad : {"-1", "one", "1.5", " 1", "", "2147483648"})
        EXPECT_FALSE(parse_pointer_level(bad, &level, &why)) << bad;

    PresenterChoice p = PresenterChoice::Auto;
    EXPECT_TRUE(parse_presenter("window", &p, &why));
    EXPECT_EQ(p, PresenterChoice::Window);
    EXPECT_TRUE(parse_presenter("headless", &p, &why));
    EXPECT_EQ(p, PresenterChoice::Headless);
    for (const char* bad : {"Window", "x11", "", "headless "})
        EXPECT_FALSE(parse_presenter(bad, &p, &why)) << bad;
}

} // namespace
} // namespace display
