// The memory finding's evidence: smaps_rollup read and what grew named, the
// parts before the totals, noise left out.
#include "memory_watch.h"

#include <gtest/gtest.h>

namespace {

using checks::memory::grown;
using checks::memory::parse_rollup;

// The figures follow kB to MiB by 1024: 12000 kB is 11.7 MiB, 54000 kB is 52.7, and the 42000 kB
// between them is 41.0. The header line ending in [rollup] must yield no entry, or the count of
// six would fail.
TEST(MemoryWatch, NamesWhatGrewPartsFirst) {
    const char* before = "55d0c-7ffe0 ---p 00000000 00:00 0   [rollup]\n"
                         "Rss:               22000 kB\n"
                         "Pss:               21000 kB\n"
                         "Pss_Anon:          12000 kB\n"
                         "Anonymous:         12000 kB\n"
                         "Private_Dirty:     13000 kB\n"
                         "Swap:                  0 kB\n";
    const char* after = "55d0c-7ffe0 ---p 00000000 00:00 0   [rollup]\n"
                        "Rss:               64000 kB\n"
                        "Pss:               63000 kB\n"
                        "Pss_Anon:          53000 kB\n"
                        "Anonymous:         54000 kB\n"
                        "Private_Dirty:     13040 kB\n"
                        "Swap:                  0 kB\n";
    const auto b = parse_rollup(before), a = parse_rollup(after);
    ASSERT_EQ(b.size(), 6u);
    EXPECT_EQ(b[0].first, "Rss");
    EXPECT_EQ(b[0].second, 22000);
    const std::vector<std::string> g = grown(b, a);
    ASSERT_EQ(g.size(), 4u); // Private_Dirty grew by less than 64 kB, Swap not at all
    // Anonymous (+42000 kB) comes ahead of Pss_Anon (+41000 kB), although the input lists them the
    // other way round.
    EXPECT_EQ(g[0], "Anonymous: 11.7 -> 52.7 MiB (+41.0 MiB)");
    EXPECT_EQ(g[1], "Pss_Anon: 11.7 -> 51.8 MiB (+40.0 MiB)");
    // Rss and Pss both grew by 42000 kB, so either may come first.
    EXPECT_TRUE(g[2].starts_with("Rss: ") || g[2].starts_with("Pss: "));
}

TEST(MemoryWatch, BadLinesAreSkipped) {
    EXPECT_TRUE(parse_rollup("").empty());
    // A value that is no number and a number without its unit each drop their line.
    EXPECT_TRUE(parse_rollup("Rss: lots kB\nnonsense\nPss: 12\n").empty());
    // The last line counts even without a newline.
    EXPECT_EQ(parse_rollup("Rss: 5 kB").size(), 1u);
}

} // namespace
