// The window presenter under Xvfb, driven by xdotool: input arrives in
// desktop coordinates (y flipped, scaled when the host window is smaller than
// the desktop), and losing the host window ends the process cleanly.
// Skips when Xvfb or xdotool is not installed.
#include "child_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::ExitStatus;
using Env = std::map<std::string, std::optional<std::string>>;

constexpr auto kGenerous = 60s;

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string p = dir + "/" + name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

class XvfbSession : public ::testing::Test {
  protected:
    void SetUp() override {
        xvfb_path_ = find_program("Xvfb");
        xdotool_path_ = find_program("xdotool");
        if (xvfb_path_.empty() || xdotool_path_.empty())
            GTEST_SKIP() << "needs Xvfb and xdotool (apt install xvfb xdotool)";
        // -displayfd 1: Xvfb picks a free display and prints its number.
        xvfb_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{xvfb_path_, "-displayfd", "1", "-screen", "0", "1280x1024x24",
                                     "-nolisten", "tcp"},
            Env{});
        const auto number = xvfb_->read_line(kGenerous);
        ASSERT_TRUE(number && !number->empty()) << "Xvfb did not start: " << xvfb_->stderr_text();
        display_ = ":" + *number;
    }
    void TearDown() override {
        if (xvfb_) {
            xvfb_->send_signal(SIGTERM);
            xvfb_->wait(kGenerous);
        }
    }

    // Runs xdotool on our display; its output lines.
    std::vector<std::string> xdotool(std::vector<std::string> args) {
        args.insert(args.begin(), xdotool_path_);
        ChildProcess x(args, Env{{"DISPLAY", display_}});
        x.wait(kGenerous);
        return x.remaining_output();
    }

    std::unique_ptr<ChildProcess> start_probe(const std::string& screen, const std::string& title) {
        auto probe = std::make_unique<ChildProcess>(
            std::vector<std::string>{DISPLAY_PROBE_PATH, "--title", title},
            Env{{"DISPLAY", display_},
                {"WAYLAND_DISPLAY", std::nullopt},
                {"SDL_VIDEODRIVER", "x11"},
                {"PM_DISPLAY", "window"},
                {"PM_SCREEN", screen},
                {"PM_SCRIPT", std::nullopt},
                {"PM_POINTERLEVEL", std::nullopt}});
        EXPECT_TRUE(probe->read_until("ready", kGenerous)) << probe->stderr_text();
        return probe;
    }

    // The host window, found by the title the program set.
    std::string find_window(const std::string& title) {
        const auto deadline = std::chrono::steady_clock::now() + kGenerous;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto ids = xdotool({"search", "--name", title});
            if (!ids.empty() && !ids[0].empty()) return ids[0];
            std::this_thread::sleep_for(100ms);
        }
        return "";
    }

    // Reads events until `want`; false (with what came) when it never does.
    static ::testing::AssertionResult expect_event(ChildProcess& probe, const std::string& want) {
        std::vector<std::string> seen;
        if (probe.read_until(want, kGenerous, &seen)) return ::testing::AssertionSuccess();
        auto r = ::testing::AssertionFailure() << "no '" << want << "'; got:";
        for (const auto& s : seen)
            r << " [" << s << "]";
        return r << "\n" << probe.stderr_text();
    }

    // The next "motion X Y" line.
    static bool next_motion(ChildProcess& probe, int* x, int* y) {
        const auto deadline = std::chrono::steady_clock::now() + kGenerous;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto line = probe.read_line(kGenerous);
            if (!line) return false;
            if (std::sscanf(line->c_str(), "motion %d %d", x, y) == 2) return true;
        }
        return false;
    }

    std::string xvfb_path_, xdotool_path_, display_;
    std::unique_ptr<ChildProcess> xvfb_;
};

TEST_F(XvfbSession, InputArrivesInDesktopCoordinatesAndLosingTheConnectionEndsCleanly) {
    const std::string title = "display-xvfb-" + std::to_string(::getpid());
    auto probe = start_probe("800x600", title);
    const std::string w = find_window(title);
    ASSERT_FALSE(w.empty()) << "no window titled " << title << "\n" << probe->stderr_text();

    // Window pixel (100, 50) = desktop (100, 600 - 1 - 50).
    xdotool({"mousemove", "--window", w, "100", "50"});
    EXPECT_TRUE(expect_event(*probe, "motion 100 549"));
    // Buttons without --window (with it they arrive at 0, 0).
    xdotool({"mousedown", "1"});
    EXPECT_TRUE(expect_event(*probe, "down 1 100 549"));
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(expect_event(*probe, "up 1 100 549"));
    xdotool({"mousedown", "3"});
    EXPECT_TRUE(expect_event(*probe, "down 2 100 549")) << "the right button is button 2";
    xdotool({"mouseup", "3"});
    EXPECT_TRUE(expect_event(*probe, "up 2 100 549"));
    // Keys go to the window under the pointer (no window manager, pointer-root focus).
    xdotool({"key", "ctrl+a"});
    EXPECT_TRUE(expect_event(*probe, "keydown char 2 97"));
    xdotool({"key", "Return"});
    EXPECT_TRUE(expect_event(*probe, "keydown enter 0 0"));

    // The X connection dies: one clear line, a nonzero status, no crash.
    xdotool({"windowkill", w});
    const ExitStatus st = probe->wait(kGenerous);
    EXPECT_TRUE(st.exited) << "signal " << st.signal;
    EXPECT_EQ(st.code, 1);
    EXPECT_NE(probe->stderr_text().find("pmdisplay: lost the connection to the host display"),
              std::string::npos)
        << probe->stderr_text();
}

TEST_F(XvfbSession, SmallerHostWindowIsScaledAndDestroyingItEndsCleanly) {
    // 1600 × 1200 does not fit 1280 × 1024: the window is shrunk to fit.
    const std::string title = "display-xvfb-scaled-" + std::to_string(::getpid());
    auto probe = start_probe("1600x1200", title);
    const std::string w = find_window(title);
    ASSERT_FALSE(w.empty()) << probe->stderr_text();
    int ww = 0, wh = 0;
    for (const std::string& line : xdotool({"getwindowgeometry", w}))
        std::sscanf(line.c_str(), "  Geometry: %dx%d", &ww, &wh);
    ASSERT_GT(ww, 0);
    ASSERT_LT(ww, 1600) << "the host window should be smaller than the desktop";

    const int px = ww * 3 / 4, py = wh / 4;
    xdotool({"mousemove", "--window", w, std::to_string(px), std::to_string(py)});
    int x = 0, y = 0;
    // The last motion is where the pointer came to rest.
    ASSERT_TRUE(next_motion(*probe, &x, &y)) << probe->stderr_text();
    for (auto more = probe->read_line(500ms); more; more = probe->read_line(500ms))
        std::sscanf(more->c_str(), "motion %d %d", &x, &y);
    const double want_x = px * 1600.0 / ww, want_y = 1199 - py * 1200.0 / wh;
    EXPECT_NEAR(x, want_x, 3.0);
    EXPECT_NEAR(y, want_y, 3.0);

    // Another client destroys our window.
    xdotool({"windowclose", w});
    const ExitStatus st = probe->wait(kGenerous);
    EXPECT_TRUE(st.exited) << "signal " << st.signal << "\n" << probe->stderr_text();
    EXPECT_EQ(st.code, 1);
    EXPECT_NE(probe->stderr_text().find("the host window is gone"), std::string::npos)
        << probe->stderr_text();
}

TEST(HostDisplay, UnreachableDisplayFallsBackToHeadlessWithOneLine) {
    // No X server listens on display 65000; nothing names a Wayland display.
    ChildProcess probe({DISPLAY_PROBE_PATH}, Env{{"DISPLAY", ":65000"},
                                                 {"WAYLAND_DISPLAY", std::nullopt},
                                                 {"SDL_VIDEODRIVER", std::nullopt},
                                                 {"PM_DISPLAY", std::nullopt},
                                                 {"PM_SCREEN", "64x48"},
                                                 {"PM_SCRIPT", "/dev/null"},
                                                 {"PM_POINTERLEVEL", std::nullopt}});
    EXPECT_TRUE(probe.read_until("ready", kGenerous)) << probe.stderr_text();
    const ExitStatus st = probe.wait(kGenerous);
    EXPECT_TRUE(st.exited && st.code == 0) << probe.stderr_text();
    EXPECT_EQ(probe.remaining_output(), std::vector<std::string>{"close"})
        << "an empty script ends with a close request";
    const std::string err = probe.stderr_text();
    EXPECT_EQ(err.rfind("pmdisplay: host display not reachable", 0), 0u) << err;
    EXPECT_NE(err.find("running headless\n"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
}

} // namespace
