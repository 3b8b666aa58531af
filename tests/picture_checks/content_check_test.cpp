// The content rule: the overlay shows only images the program handed back
// (or the plane's preset before the first), with the hand-backs made through
// the call boundary's own functions.
#include "no_picture.h"

#include <picture_checks/content_check.h>

#include <checks/findings.h>
#include <checks/handed_back.h>
#include <checks/image_hash.h>
#include <display/overlay_plane.h>
#include <display/yuv.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using display::OverlayPlane;
using picture_checks::ContentCheck;
using Image = std::vector<uint8_t>;

// Grey noise as the program writes it: only the luma bytes, the chroma
// left at the plane's preset.
Image noise(uint32_t seed) {
    Image img(OverlayPlane::kBufferBytes);
    OverlayPlane::preset(img.data());
    std::mt19937 rng(seed);
    for (size_t i = 0; i < img.size(); i += 2)
        img[i] = uint8_t(rng());
    return img;
}

Image preset() {
    Image img(OverlayPlane::kBufferBytes);
    OverlayPlane::preset(img.data());
    return img;
}

void hand_back(const Image& img) {
    checks::overlay::buffer_handed_out(img.data(), OverlayPlane::kPitch);
    checks::overlay::buffer_handed_back();
}

// Drives one check refresh by refresh and tells what it reported.
class Screen {
  public:
    // The plane shows img at the next refresh (sequence: its publish number).
    void show(const Image& img, uint64_t sequence) { show(&img, sequence, true); }
    void hide() { show(nullptr, 0, true); }
    void unclaim() { show(nullptr, 0, false); }
    // The scanout stops at the process's end: no refresh follows.
    void stop() {
        testing::internal::CaptureStderr();
        check_.scanout_stopped();
        said_ += testing::internal::GetCapturedStderr();
    }

    uint64_t findings() const { return checks::count() - count_at_start_; }
    const std::string& said() const { return said_; }

  private:
    void show(const Image* img, uint64_t sequence, bool claimed) {
        ContentCheck::Frame f;
        f.refresh = ++refresh_;
        f.claimed = claimed;
        f.shown = img != nullptr;
        f.front = img ? img->data() : nullptr;
        f.front_hash = img ? checks::image_hash(img->data(), OverlayPlane::kHeight,
                                                OverlayPlane::kPitch, OverlayPlane::kPitch)
                           : 0;
        f.fresh = sequence != sequence_;
        f.front_sequence = sequence;
        sequence_ = sequence;
        testing::internal::CaptureStderr();
        check_.after_compose(f);
        said_ += testing::internal::GetCapturedStderr();
    }

    ContentCheck check_{write_no_picture};
    uint64_t refresh_ = 0, sequence_ = 0;
    const uint64_t count_at_start_ = checks::count();
    std::string said_;
};

TEST(ContentCheck, TripleBufferedFramesShownLateOrStaleAreGenuine) {
    Screen s;
    s.unclaim();
    s.show(preset(), 0); // a library that clears the plane before the first frame
    std::vector<Image> frames;
    for (uint32_t i = 0; i < 12; ++i)
        frames.push_back(noise(100 + i));
    for (size_t i = 0; i < frames.size(); ++i) {
        hand_back(frames[i]);
        if (i >= 2) s.show(frames[i - 2], i - 1); // the scanout two frames behind
    }
    // A library that stops publishing: the last image stays while the
    // program hands back more than the ledger holds (frozen, not content),
    // also across a time hidden.
    Image later = noise(200);
    for (size_t i = 0; i < checks::overlay::kHandBackLedger + 10; ++i) {
        later[0] = uint8_t(i), later[2] = uint8_t(i >> 8);
        hand_back(later);
        if (i % 100 == 0) s.show(frames.back(), 99);
        if (i == 500) s.hide();
    }
    s.show(frames.back(), 99);
    s.hide(); // would end a run of wrong images, and report it
    EXPECT_EQ(s.findings(), 0u) << s.said();
}

TEST(ContentCheck, ThePresetAfterAHandBackIsABufferNeverWritten) {
    Screen s;
    s.unclaim();
    const Image a = noise(300);
    hand_back(a);
    s.show(a, 1);
    s.show(preset(), 2); // published, never written
    s.show(preset(), 2);
    EXPECT_EQ(s.findings(), 0u) << "reported when the run ends";
    s.show(a, 3);
    EXPECT_EQ(s.findings(), 1u);
    EXPECT_NE(s.said().find("pmchecks: finding: content: the overlay showed an image the program "
                            "never handed back for 2 refreshes (refresh 3 to 4): the plane's "
                            "preset image"),
              std::string::npos)
        << s.said();
    EXPECT_NE(s.said().find("picture: "), std::string::npos);
}

// A program that closes while the plane shows a wrong image: the run the
// next refresh would have ended is reported when the scanout stops, once.
TEST(ContentCheck, ARunStillGoingWhenTheScanoutStopsIsReported) {
    Screen s;
    const Image a = noise(350);
    hand_back(a);
    s.show(a, 1);
    Image last_line_stale = noise(351);
    hand_back(last_line_stale);
    std::copy_n(a.end() - OverlayPlane::kPitch, OverlayPlane::kPitch,
                last_line_stale.end() - OverlayPlane::kPitch);
    s.show(last_line_stale, 2);
    s.show(last_line_stale, 2);
    EXPECT_EQ(s.findings(), 0u) << "the run goes on";
    s.stop();
    EXPECT_EQ(s.findings(), 1u) << s.said();
    EXPECT_NE(s.said().find("for 2 refreshes (refresh 2 to 3)"), std::string::npos) << s.said();
    EXPECT_NE(s.said().find("lines 479 differ (1 of 480)"), std::string::npos) << s.said();
    s.stop();
    EXPECT_EQ(s.findings(), 1u);

    Screen genuine; // nothing wrong on screen when it stops: nothing to say
    const Image b = noise(352);
    hand_back(b);
    genuine.show(b, 1);
    genuine.stop();
    EXPECT_EQ(genuine.findings(), 0u) << genuine.said();
}

TEST(ContentCheck, AFrameWrittenWhileShownIsFoundWithTheLinesItChanged) {
    Screen s;
    const Image a = noise(400);
    hand_back(a);
    s.show(a, 1);
    // The program writes its next frame into the buffer on screen: the top
    // half is new at the next refresh.
    Image half = a;
    const Image next = noise(401);
    std::copy_n(next.begin(), half.size() / 2, half.begin());
    s.show(half, 1);
    hand_back(next);
    s.show(next, 2);
    EXPECT_EQ(s.findings(), 1u) << s.said();
    EXPECT_NE(s.said().find("for 1 refresh (refresh 2): an image that matches none"),
              std::string::npos)
        << s.said();
    EXPECT_NE(s.said().find("changed without a new publish"), std::string::npos) << s.said();
    EXPECT_NE(s.said().find("lines 0 to 239 differ (240 of 480), the rest are the same"),
              std::string::npos)
        << s.said();
}

// The signature names the fault, not how far the program had gone on when
// the check looked: one wrong image, three ways the program's hand-backs
// may stand around it.
TEST(ContentCheck, TheSignatureDoesNotDependOnWhenTheProgramHandsBackNext) {
    struct Case {
        const char* name;
        int after;       // images handed back after the one shown was made
        bool last_line;  // the shown image is one handed back, its last line changed
        bool comes_back; // the shown image is handed back while it is on screen
        const char* signature;
    };
    uint32_t seed = 700;
    for (const Case c : {
             Case{"a line changed, the program one frame on", 1, true, false,
                  "content:unfinished-buffer"},
             Case{"a line changed, the program three frames on", 3, true, false,
                  "content:unfinished-buffer"},
             Case{"shown before the program handed it back", 0, false, true,
                  "content:unfinished-buffer"},
             Case{"an image the program never made", 1, false, false, "content:never-handed-back"},
         }) {
        // Images of their own: the ledger is the process's.
        seed += 10;
        Screen s;
        const Image made = noise(seed);
        if (c.last_line) hand_back(made);
        for (int i = 0; i < c.after; ++i)
            hand_back(noise(seed + 1 + uint32_t(i)));
        Image shown = made;
        if (c.last_line) shown[shown.size() - 2] ^= 0xFF;
        if (!c.last_line && !c.comes_back) shown = noise(seed + 9);
        s.show(shown, 1);
        if (c.comes_back) hand_back(made);
        s.hide();
        EXPECT_EQ(s.findings(), 1u) << c.name << "\n" << s.said();
        EXPECT_NE(s.said().find(std::string("signature: ") + c.signature), std::string::npos)
            << c.name << "\n"
            << s.said();
        if (c.comes_back) {
            EXPECT_NE(s.said().find("handed back later: the image shown came back as image"),
                      std::string::npos)
                << s.said();
        }
    }
}

TEST(ContentCheck, ALongRunIsReportedWhileItGoesOnAndOnlyOnce) {
    Screen s;
    const Image a = noise(500);
    hand_back(a);
    s.show(a, 1);
    for (uint64_t i = 0; i < ContentCheck::kLongRun; ++i)
        s.show(noise(uint32_t(600 + i)), 2 + i);
    EXPECT_EQ(s.findings(), 1u);
    EXPECT_NE(s.said().find("for 30 refreshes (refresh 2 to 31, and it goes on)"),
              std::string::npos)
        << s.said();
    s.show(a, 1);
    s.show(preset(), 99);
    s.show(a, 1);
    EXPECT_EQ(s.findings(), 1u) << "once a process";
}

TEST(ContentCheck, ANewClaimStartsWithThePresetAgain) {
    Screen s;
    const Image a = noise(700);
    hand_back(a);
    s.show(a, 1);
    s.unclaim(); // closed and opened again: the plane presets its buffers
    s.show(preset(), 0);
    s.show(preset(), 0);
    EXPECT_EQ(s.findings(), 0u) << s.said();
    const Image b = noise(701);
    hand_back(b);
    s.show(b, 1);
    s.show(preset(), 2);
    s.hide(); // the run ends when the plane stops showing
    EXPECT_EQ(s.findings(), 1u) << s.said();
}

TEST(ContentCheck, ThePictureHasTheShownImageLeftAndTheHandedBackOneRight) {
    const Image left = noise(800), right = preset();
    const std::vector<display::Xrgb> out = ContentCheck::side_by_side(left.data(), right.data());
    constexpr int32_t w = OverlayPlane::kWidth;
    ASSERT_EQ(out.size(), size_t(2 * w) * OverlayPlane::kHeight);
    const size_t row = 100, at = row * OverlayPlane::kPitch + 2 * 10;
    EXPECT_EQ(out[row * 2 * w + 10], display::yuv_to_xrgb(left[at], left[at + 1], left[at + 3]));
    EXPECT_EQ(out[row * 2 * w + w + 10], display::yuv_to_xrgb(16, 128, 128));
}

} // namespace
