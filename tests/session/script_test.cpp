// Input script parsing and key names.
#include "session/script.h"

#include <gtest/gtest.h>

namespace session {
namespace {

using namespace display;

using Op = ScriptCommand::Op;

// One row of the accepted-line table. The fields after op default to zero or an empty path, so a
// row spells out only what its command sets, and Parses then also checks that the parser left the
// others at those defaults. Rows are filled by position, which is why a snapshot row passes four
// zeros before its path.
struct GoodLine {
    const char* text;
    Op op;
    int32_t x = 0, y = 0;
    uint8_t button = 0;
    uint32_t ms = 0;
    const char* path = "";
};
// GoogleTest finds this overload through the argument's namespace and uses it to show the row as
// its script text; without it the struct would be printed as raw bytes.
void PrintTo(const GoodLine& g, std::ostream* os) {
    *os << '"' << g.text << '"';
}

class ScriptGoodLine : public ::testing::TestWithParam<GoodLine> {};

TEST_P(ScriptGoodLine, Parses) {
    const GoodLine& g = GetParam();
    // The screen size bounds the coordinates: on 1024x768 the last valid point is 1023 767, which
    // one of the rows uses.
    const ScriptParseResult r = parse_script(g.text, Size{1024, 768});
    ASSERT_TRUE(r.ok()) << g.text << ": " << r.reason;
    // Fatal, because the next line indexes commands[0].
    ASSERT_EQ(r.commands.size(), 1u) << g.text;
    const ScriptCommand& c = r.commands[0];
    EXPECT_EQ(c.op, g.op);
    EXPECT_EQ(c.x, g.x);
    EXPECT_EQ(c.y, g.y);
    EXPECT_EQ(c.button, g.button);
    EXPECT_EQ(c.ms, g.ms);
    EXPECT_EQ(c.path, g.path);
}

// Besides one row or more per command, these cover tabs and runs of spaces, a trailing carriage
// return, both ends of the wait range (0 and 600000), and a snapshot path that contains a space
// but stops before the blank and the '#'. The key row checks only the op, as GoodLine has no field
// for the chord.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScriptGoodLine,
    ::testing::Values(GoodLine{"move 10 20", Op::Move, 10, 20},
                      GoodLine{"  move\t1023   767  # far corner", Op::Move, 1023, 767},
                      GoodLine{"move 0 0\r", Op::Move, 0, 0}, GoodLine{"down 1", Op::Down, 0, 0, 1},
                      GoodLine{"up 2", Op::Up, 0, 0, 2}, GoodLine{"wait 0", Op::Wait},
                      GoodLine{"wait 600000", Op::Wait, 0, 0, 0, 600000},
                      GoodLine{"sync", Op::Sync}, GoodLine{"close", Op::Close},
                      GoodLine{"key enter", Op::Key},
                      GoodLine{"snapshot shots/a b.png", Op::Snapshot, 0, 0, 0, 0, "shots/a b.png"},
                      GoodLine{"snapshot /tmp/x.png # comment", Op::Snapshot, 0, 0, 0, 0,
                               "/tmp/x.png"}));

// A rejected line and a piece of the message it must give. The piece is searched for, not compared
// whole, so a row can quote just the part that tells its error from the others.
struct BadLine {
    const char* text;
    const char* reason_part;
};
void PrintTo(const BadLine& b, std::ostream* os) {
    *os << '"' << b.text << '"';
}

class ScriptBadLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(ScriptBadLine, IsRejectedWithItsReason) {
    // The bad line is line 3, after a comment and a blank line.
    const std::string script = std::string("# header\n\n") + GetParam().text + "\nclose\n";
    const ScriptParseResult r = parse_script(script, Size{1024, 768});
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error_line, 3);
    EXPECT_NE(r.reason.find(GetParam().reason_part), std::string::npos) << r.reason;
    // A failed parse hands back no commands at all, not even the valid close that follows the bad
    // line.
    EXPECT_TRUE(r.commands.empty());
}

// Several rows sit one step outside a limit: X 1024 on a 1024 wide screen, wait 600001, repeat
// 1000001. A minus sign is read as part of a coordinate and fails the range check, while a plus
// sign is not accepted as a number. Columns in the '#' messages count from 1: "snapshot " takes 9
// characters and "shots/" 6, so the '#' is at column 16.
INSTANTIATE_TEST_SUITE_P(
    Lines, ScriptBadLine,
    ::testing::Values(BadLine{"jump 1 2", "unknown command 'jump'"},
                      BadLine{"Move 1 2", "unknown command 'Move'"},
                      BadLine{"move 10", "needs X and Y"}, BadLine{"move a 2", "X 'a'"},
                      BadLine{"move 1 2 3", "unexpected '3'"},
                      BadLine{"move 1024 0", "outside the screen"},
                      BadLine{"move 0 -1", "outside the screen"}, BadLine{"move +1 2", "X '+1'"},
                      BadLine{"down", "needs a button"}, BadLine{"down 3", "not 1 or 2"},
                      BadLine{"up left", "not 1 or 2"}, BadLine{"key", "needs a key name"},
                      BadLine{"key hyper+a", "unknown key"},
                      BadLine{"key enter esc", "unexpected 'esc'"},
                      BadLine{"wait -1", "not 0..600000"}, BadLine{"wait 600001", "not 0..600000"},
                      BadLine{"wait 1.5", "not 0..600000"}, BadLine{"sync now", "unexpected"},
                      BadLine{"close 1", "unexpected"}, BadLine{"snapshot", "needs a file name"},
                      BadLine{"snapshot out.jpg", "does not end in .png"},
                      BadLine{"snapshot .png", "'.png' has no name before .png"},
                      BadLine{"snapshot shots/#1.png",
                              "'shots/' does not end in .png (the '#' at column 16 starts a "
                              "comment: a snapshot path cannot hold a '#')"},
                      BadLine{"snapshot #1.png", "needs a file name (the '#' at column 10"},
                      BadLine{"repeat", "'repeat' needs a count (1..1000000)"},
                      BadLine{"repeat 0", "'0' is not a whole number (1..1000000)"},
                      BadLine{"repeat 1000001", "'1000001' is not a whole number"},
                      BadLine{"repeat -2", "'-2' is not a whole number"},
                      BadLine{"repeat two", "'two' is not a whole number"},
                      BadLine{"repeat 2 3", "unexpected '3'"}, BadLine{"end now", "unexpected"},
                      BadLine{"end", "'end' without a 'repeat' before it"},
                      // Open at line 3: the close after it does not end it.
                      BadLine{"repeat 2", "'repeat' has no 'end'"}));

// Blocks stay as written instead of being unrolled: eight lines give eight commands, whatever the
// counts. The last block shows that an empty body is accepted.
TEST(Script, RepeatsPairWithTheirEndsAndNest) {
    const ScriptParseResult r =
        parse_script("repeat 3\nmove 1 1\nrepeat 1000000\nwait 0\nend\nend\nrepeat 1\nend\n");
    ASSERT_TRUE(r.ok()) << r.reason;
    ASSERT_EQ(r.commands.size(), 8u);
    // Command indexes, counted from 0: the outer block spans 0 to 5, the inner one 2 to 4, and the
    // separate one 6 to 7.
    const std::vector<std::pair<size_t, size_t>> pairs{{0, 5}, {2, 4}, {6, 7}};
    for (const auto& [open, close] : pairs) {
        EXPECT_EQ(r.commands[open].op, Op::Repeat);
        EXPECT_EQ(r.commands[close].op, Op::End);
        // The link goes both ways: each repeat holds the index of its end, and each end the index
        // of its repeat.
        EXPECT_EQ(r.commands[open].pair, close);
        EXPECT_EQ(r.commands[close].pair, open);
    }
    EXPECT_EQ(r.commands[0].count, 3u);
    EXPECT_EQ(r.commands[2].count, 1000000u);
}

TEST(Script, RepeatsNestEightDeepNotNine) {
    // Builds depth repeats, one move and depth matching ends, so nesting depth is the only thing
    // that can make the script fail.
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "repeat 2\n";
        s += "move 1 1\n";
        for (int i = 0; i < depth; ++i)
            s += "end\n";
        return s;
    };
    EXPECT_TRUE(parse_script(nested(kMaxRepeatDepth)).ok());
    const ScriptParseResult r = parse_script(nested(kMaxRepeatDepth + 1));
    // Each repeat has a line of its own, so the first one too deep is on line kMaxRepeatDepth + 1.
    // The message below spells out 8, so changing the constant means changing that text too.
    EXPECT_EQ(r.error_line, kMaxRepeatDepth + 1);
    EXPECT_EQ(r.reason, "'repeat' nested more than 8 deep");
}

TEST(Script, UnclosedRepeatIsNamedByItsOwnLine) {
    // The first repeat is closed by the end; the second is the open one.
    const ScriptParseResult r = parse_script("repeat 2\nmove 1 1\nend\nrepeat 4\nwait 5\n");
    EXPECT_EQ(r.error_line, 4);
    EXPECT_EQ(r.reason, "'repeat' has no 'end'");
}

TEST(Script, AHugeWordInAnErrorIsCutAndItsLengthSaid) {
    const std::string word(10 * 1024 * 1024, 'x');
    const ScriptParseResult r = parse_script("move " + word + " 1\n");
    ASSERT_FALSE(r.ok());
    // The failure text is cut as well, so that a parser that stops shortening words does not dump
    // 10 MB into the test log.
    EXPECT_LT(r.reason.size(), 200u) << r.reason.substr(0, 200);
    // The first 64 bytes of the word are kept, then the full length is given: 10 * 1024 * 1024 =
    // 10485760.
    EXPECT_NE(r.reason.find("'" + std::string(64, 'x') + "...' (10485760 bytes)"),
              std::string::npos)
        << r.reason;
}

TEST(Script, CommentsAndBlankLinesKeepLineNumbers) {
    const ScriptParseResult r = parse_script("# start\n\nmove 1 2 # go\n   \nsync\n#end");
    ASSERT_TRUE(r.ok()) << r.reason;
    ASSERT_EQ(r.commands.size(), 2u);
    EXPECT_EQ(r.commands[0].line, 3);
    EXPECT_EQ(r.commands[1].line, 5);
    EXPECT_TRUE(parse_script("").ok());
}

// A key name and the chord it must give. ch is 0 for named keys and holds the character when key
// is Key::Char.
struct KeyCase {
    const char* name;
    Key key;
    uint8_t mods;
    char32_t ch;
};
void PrintTo(const KeyCase& k, std::ostream* os) {
    *os << '"' << k.name << '"';
}

// The table below runs as the suite Good/KeyNames, while the plain tests further down are in
// KeyNames, so a test filter has to name both.
class KeyNames : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyNames, Parse) {
    const KeyCase& k = GetParam();
    const auto chord = parse_key_name(k.name);
    // Fatal, because the checks below dereference the optional.
    ASSERT_TRUE(chord) << k.name;
    EXPECT_EQ(chord->key, k.key) << k.name;
    EXPECT_EQ(chord->mods, k.mods) << k.name;
    EXPECT_EQ(chord->ch, k.ch) << k.name;
}

// An upper-case letter becomes its lower-case character plus kShift, while F12 in capitals gains
// no modifier. Modifiers may come in either order, and in "ctrl++" the second plus is the key
// itself.
INSTANTIATE_TEST_SUITE_P(
    Good, KeyNames,
    ::testing::Values(KeyCase{"enter", Key::Enter, 0, 0}, KeyCase{"esc", Key::Esc, 0, 0},
                      KeyCase{"space", Key::Space, 0, 0}, KeyCase{"tab", Key::Tab, 0, 0},
                      KeyCase{"f4", Key::F4, 0, 0}, KeyCase{"F12", Key::F12, 0, 0},
                      KeyCase{"a", Key::Char, 0, U'a'}, KeyCase{"7", Key::Char, 0, U'7'},
                      KeyCase{"A", Key::Char, kShift, U'a'}, KeyCase{"alt+f4", Key::F4, kAlt, 0},
                      KeyCase{"ctrl+shift+x", Key::Char, kCtrl | kShift, U'x'},
                      KeyCase{"shift+ctrl+x", Key::Char, kCtrl | kShift, U'x'},
                      KeyCase{"ctrl++", Key::Char, kCtrl, U'+'},
                      KeyCase{"pagedown", Key::PageDown, 0, 0}));

// Compare "ctrl+" here with "ctrl++" above: a prefix with no key after it fails. So do a repeated
// modifier, modifiers alone, a control character and a two-byte UTF-8 letter.
TEST(KeyNames, RejectsUnknownNames) {
    for (const char* bad :
         {"", "f13", "ctrl+", "shift+shift+a", "hyper+a", "entr", "\x7f", "\xc3\xa9", "alt+ctrl"})
        EXPECT_FALSE(parse_key_name(bad)) << "'" << bad << "'";
}

TEST(KeyNames, NameOfEveryParsedKeyParsesBack) {
    // Relies on the enum order: the values from Enter up to, but not including, Char must all be
    // named keys. A key added between them is covered automatically, one added after Char is not.
    for (int k = int(Key::Enter); k < int(Key::Char); ++k) {
        const auto chord = parse_key_name(key_name(Key(k)));
        ASSERT_TRUE(chord) << k;
        EXPECT_EQ(chord->key, Key(k));
    }
}

} // namespace
} // namespace session
