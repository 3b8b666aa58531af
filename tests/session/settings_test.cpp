// The whole load of the settings from a fake environment.
#include "session/settings.h"

#include "child_process.h"

#include <gtest/gtest.h>

#include <map>

namespace session {
namespace {

// Runs load_settings against a map in place of the process environment, so variables set on the
// machine cannot change a result. GoogleTest builds a new fixture for each test, but loads within
// one test share s, and load clears only error.
class LoadSettings : public ::testing::Test {
  protected:
    bool load(std::map<std::string, std::string> env) {
        error.clear();
        return load_settings(
            [&](const char* name) -> std::optional<std::string> {
                const auto it = env.find(name);
                // An absent variable gives nullopt and an empty one an engaged empty string;
                // EmptyValuesCountAsUnset depends on the two reaching load_settings as different
                // values.
                if (it == env.end()) return std::nullopt;
                return it->second;
            },
            &s, &error);
    }
    testing_support::TempDir dir;
    Settings s;
    std::string error;
};

TEST_F(LoadSettings, DefaultsAndValues) {
    ASSERT_TRUE(load({})) << error;
    EXPECT_EQ(s.presenter, display::PresenterChoice::Auto);
    EXPECT_EQ(s.screen, (Size{1024, 768}));
    EXPECT_EQ(s.pointer_level, 0);
    EXPECT_TRUE(s.script_path.empty());

    const std::string script = dir.file("ok.script");
    // 799 599 is the last point of the 800x600 screen set below, so the script passes with nothing
    // to spare.
    testing_support::write_file(script, "move 799 599\nclose\n");
    ASSERT_TRUE(load({{"PM_DISPLAY", "headless"},
                      {"PM_SCREEN", "800x600"},
                      {"PM_POINTERLEVEL", "2"},
                      {"PM_SCRIPT", script}}))
        << error;
    EXPECT_EQ(s.presenter, display::PresenterChoice::Headless);
    EXPECT_EQ(s.screen, (Size{800, 600}));
    EXPECT_EQ(s.pointer_level, 2);
    EXPECT_EQ(s.script_path, script);
    // The script is already parsed at load: its two lines are two commands.
    EXPECT_EQ(s.script.size(), 2u);
}

TEST_F(LoadSettings, EmptyValuesCountAsUnset) {
    ASSERT_TRUE(load({{"PM_DISPLAY", ""}, {"PM_SCREEN", ""}, {"PM_SCRIPT", ""}})) << error;
    EXPECT_EQ(s.screen, (Size{1024, 768}));
}

// Every setting's bad values are in tests/doscalls/settings_test.cpp; here
// what the adapter adds: the script's content, checked against PM_SCREEN.
TEST_F(LoadSettings, ErrorsNameTheVariableAndTheScriptLine) {
    EXPECT_FALSE(load({{"PM_DISPLAY", "vga"}}));
    EXPECT_EQ(error, "PM_DISPLAY=vga: unknown presenter; window or headless");

    const std::string missing = dir.file("missing.script");
    EXPECT_FALSE(load({{"PM_SCRIPT", missing}}));
    EXPECT_EQ(error, "PM_SCRIPT=" + missing +
                         ": No such file or directory; an input script file (README, Input "
                         "scripts)");

    const std::string bad = dir.file("bad.script");
    testing_support::write_file(bad, "# drag\nmove 10 10\nmove 900 10\n");
    EXPECT_FALSE(load({{"PM_SCREEN", "800x600"}, {"PM_SCRIPT", bad}}));
    EXPECT_EQ(error, "PM_SCRIPT=" + bad +
                         ": line 3: 'move': X 900 is outside the screen (0..799); an input "
                         "script file (README, Input scripts)");
}

TEST_F(LoadSettings, RecordingFileIsCreatedAtLoad) {
    const std::string rec = dir.file("session.script");
    ASSERT_TRUE(load({{"PM_RECORD", rec}, {"PM_RECORD_SCRIPTED", "1"}})) << error;
    EXPECT_EQ(s.record_path, rec);
    EXPECT_TRUE(s.record_scripted);
    // No session has run here, so the load alone must have created the file.
    EXPECT_TRUE(testing_support::file_exists(rec));
}

} // namespace
} // namespace session
