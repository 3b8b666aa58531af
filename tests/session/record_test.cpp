// The recorder's script: what it writes for each event, and that the
// parser reads it back as the same input.
#include "session/script.h"

#include <gtest/gtest.h>

namespace session {
namespace {

using namespace display;

using Kind = InputEvent::Kind;

// The recorder passes its script text piece by piece to a callback, which the fixture joins into
// one string and counts. The tests feed it made-up events, compare the text exactly, then run it
// through the parser. Key names get the same round trip on their own, from chord to name and back.
class Recording : public ::testing::Test {
  protected:
    // The recorder is declared before the members its callback uses, so it is built first and
    // destroyed last. It must not call back from its constructor or destructor, when text does not
    // exist.
    ScriptRecorder recorder{[this](std::string_view t) {
        text += t;
        ++writes;
    }};
    std::string text;
    int writes = 0;
};

TEST_F(Recording, HeaderNamesWhenAndTheScreen) {
    recorder.begin("2024-05-01 10:00:00 +0200", Size{800, 600});
    EXPECT_EQ(text, "# Host input recorded 2024-05-01 10:00:00 +0200 at PM_SCREEN=800x600.\n"
                    "# Replay it with PM_SCREEN=800x600 PM_SCRIPT=<this file>.\n");
}

TEST_F(Recording, EventsBecomeCommandsWithTheWaitsBetweenThem) {
    const InputEvent events[] = {
        {.kind = Kind::Motion, .x = 10, .y = 20, .time_ms = 250},
        {.kind = Kind::ButtonDown, .x = 10, .y = 20, .button = 1, .time_ms = 300},
        {.kind = Kind::Motion, .x = 15, .y = 22, .time_ms = 300},
        {.kind = Kind::ButtonUp, .x = 16, .y = 23, .button = 1, .time_ms = 316}, // moved first
        {.kind = Kind::KeyDown, .key = Key::F4, .mods = kAlt, .time_ms = 1000},
        {.kind = Kind::KeyUp, .key = Key::F4, .mods = kAlt, .time_ms = 1100}, // nothing
        {.kind = Kind::KeyDown, .key = Key::Char, .mods = kShift, .ch = 'x', .time_ms = 1100},
        {.kind = Kind::KeyDown, .key = Key::Char, .ch = '#', .time_ms = 1100},
        {.kind = Kind::ButtonDown, .x = 16, .y = 23, .button = 2, .time_ms = 1200},
        {.kind = Kind::Close, .x = 16, .y = 23, .time_ms = 1700000},
    };
    for (const InputEvent& e : events)
        recorder.record(e);
    // Each wait is the time since the last event that wrote something, counted from 0: 316 to 1000
    // gives 684. The key release at 1100 does not move that clock, so shift+x still waits 100.
    // Events at the same time get no wait, and a button at the last known position gets no move.
    // The final gap, 1700000 - 1200 = 1698800, is split into waits of at most 600000.
    EXPECT_EQ(text, "wait 250\nmove 10 20\n"
                    "wait 50\ndown 1\n"
                    "move 15 22\n"
                    "wait 16\nmove 16 23\nup 1\n"
                    "wait 684\nkey alt+f4\n"
                    "wait 100\nkey shift+x\n"
                    "# a key a script cannot name (char 35)\n"
                    "wait 100\ndown 2\n"
                    "wait 600000\nwait 600000\nwait 498800\nclose\n");
    EXPECT_EQ(writes, 9) << "one write per recorded event (key releases write nothing)";

    // Read back: the same commands, in order.
    const ScriptParseResult back = parse_script(text, Size{100, 100});
    ASSERT_TRUE(back.ok()) << back.error_line << ": " << back.reason;
    using Op = ScriptCommand::Op;
    std::vector<Op> ops;
    for (const ScriptCommand& c : back.commands)
        ops.push_back(c.op);
    // The line for the unnameable key is a comment to the parser and yields no command, so Key is
    // followed directly by Wait.
    EXPECT_EQ(ops, (std::vector<Op>{Op::Wait, Op::Move, Op::Wait, Op::Down, Op::Move, Op::Wait,
                                    Op::Move, Op::Up, Op::Wait, Op::Key, Op::Wait, Op::Key,
                                    Op::Wait, Op::Down, Op::Wait, Op::Wait, Op::Wait, Op::Close}));
}

TEST(ScriptKeyName, NamesReadBackAsTheSameChord) {
    // The '+' chord is the awkward one, because '+' also joins the modifiers to the key.
    const KeyChord chords[] = {
        {Key::Enter, 0, 0},       {Key::F12, kCtrl | kShift, 0},  {Key::Char, 0, 'a'},
        {Key::Char, kShift, '1'}, {Key::Char, kCtrl | kAlt, '+'}, {Key::PageDown, kAlt, 0},
        {Key::Space, 0, 0},
    };
    for (const KeyChord& c : chords) {
        const std::string name = script_key_name(c);
        ASSERT_FALSE(name.empty());
        const auto back = parse_key_name(name);
        ASSERT_TRUE(back.has_value()) << name;
        EXPECT_EQ(back->key, c.key) << name;
        EXPECT_EQ(back->mods, c.mods) << name;
        EXPECT_EQ(back->ch, c.ch) << name;
    }
    // No name exists for these, and the empty string says so. A space typed as a character is
    // refused, although Key::Space above has a name; '#' is the character 35 that the recorder
    // turned into a comment.
    for (const KeyChord& c : {KeyChord{Key::Char, 0, '#'}, KeyChord{Key::Char, 0, 0xE9},
                              KeyChord{Key::Char, 0, ' '}, KeyChord{Key::None, 0, 0}})
        EXPECT_EQ(script_key_name(c), "") << unsigned(c.ch);
}

} // namespace
} // namespace session
