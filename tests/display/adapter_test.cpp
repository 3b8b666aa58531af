// The process's adapter, headless (CTest sets PM_DISPLAY=headless): the
// scanout composes what the overlay plane and the desktop hold.
#include "display/adapter.h"
#include "display/composite.h"
#include "display/yuv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace display {
namespace {

// The frames checked at this colour's place are pure white or pure black, so a pixel of the key
// can't be mistaken for one of the overlay.
constexpr Xrgb kKey = 0x080808;

// The adapter belongs to the process and outlives each test, so whatever a test leaves in it would
// reach the next one. TearDown therefore gives back the overlay, the desktop's colour and the
// pointer level, while size and client are worked out anew for each test.
class AdapterFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        a.set_pointer_level(1); // keep the sprite out of the pixels checked
        size = a.desktop().size();
        // Half the screen each way, centred, and painted in the key so that a visible placement
        // here has somewhere to show.
        client = Rect{size.w / 4, size.h / 4, size.w / 2, size.h / 2};
        a.desktop().fill(client, kKey);
    }
    void TearDown() override {
        a.overlay().release();
        a.desktop().fill({0, 0, size.w, size.h}, kDesktopColour);
        a.set_pointer_level(0);
    }

    // Desktop (x, y) of the last image composed after now.
    Xrgb shown_at(int32_t x, int32_t y) {
        // Waiting first matters: without it the image read could predate the change the test just
        // made. Desktop y counts up from the bottom while the image's rows run down from the top,
        // so on a screen 600 high y = 0 reads row 599.
        a.wait_refresh();
        const std::vector<Xrgb> out = a.last_output();
        return out[size_t(size.h - 1 - y) * size_t(size.w) + size_t(x)];
    }

    // Writes only the even bytes, the luma of YUY2; the chroma bytes keep what the buffer holds.
    // Luma 16 comes out black and 235 white only while that chroma is neutral. A failed ASSERT
    // leaves this helper alone, and the calling test goes on.
    void publish_luma(uint8_t y) {
        uint8_t* b = a.overlay().back_buffer();
        ASSERT_NE(b, nullptr);
        for (size_t i = 0; i < OverlayPlane::kBufferBytes; i += 2)
            b[i] = y;
        a.overlay().publish();
    }

    // Builds a fresh placement each time, so the source rectangle is the default one.
    void place(bool visible) {
        OverlayPlacement p;
        p.dest = client;
        p.key = kKey;
        p.visible = visible;
        a.overlay().set_placement(p);
    }

    Adapter& a = adapter();
    Size size;
    Rect client;
};

TEST_F(AdapterFixture, OverlayShowsThroughTheKeyUntilReleased) {
    const int32_t cx = client.x + client.cx / 2, cy = client.y + client.cy / 2;
    EXPECT_EQ(shown_at(cx, cy), kKey) << "nothing claimed";
    ASSERT_TRUE(a.overlay().claim());
    place(true);
    EXPECT_EQ(shown_at(cx, cy), kKey) << "claimed, nothing published yet";
    publish_luma(235);
    EXPECT_EQ(shown_at(cx, cy), 0xFFFFFFu);
    EXPECT_EQ(shown_at(client.x - 1, cy), kDesktopColour) << "outside the placement";
    // A rectangle's x and y name its lower-left pixel, which is inside it, whereas client.x - 1
    // above is the first column outside.
    EXPECT_EQ(shown_at(client.x, client.y), 0xFFFFFFu) << "lower-left corner of the placement";

    publish_luma(16);
    EXPECT_EQ(shown_at(cx, cy), 0x000000u) << "the newest frame shows";

    place(false);
    EXPECT_EQ(shown_at(cx, cy), kKey) << "hidden";
    place(true);
    EXPECT_EQ(shown_at(cx, cy), 0x000000u);

    a.overlay().release();
    EXPECT_EQ(shown_at(cx, cy), kKey) << "nothing of the overlay after release";
    ASSERT_TRUE(a.overlay().claim());
    place(true);
    EXPECT_EQ(shown_at(cx, cy), kKey) << "a new claim shows nothing until it publishes";
}

// The scanout composes again only the rectangles that can differ from the
// buffer it reuses (what was drawn on the desktop since, the placement and
// the pointer where they changed); after every kind of change both buffers
// must equal a full compose of the same state.
TEST_F(AdapterFixture, PartlyComposedImagesEqualAFullCompose) {
    ASSERT_TRUE(a.overlay().claim());
    uint8_t luma = 100;
    // p, luma and client are the test's own model of the state. The steps change them together
    // with the adapter, and expected() composes from them, so a step that changed only one side
    // would fail the comparison.
    OverlayPlacement p;
    p.dest = client;
    p.key = kKey;
    p.visible = true;
    a.overlay().set_placement(p);
    // Frames with a gradient, so a misplaced part of the overlay shows.
    auto frame = [&] {
        std::vector<uint8_t> yuy2(OverlayPlane::kBufferBytes);
        for (size_t i = 0; i < yuy2.size(); i += 2) {
            const size_t row = i / OverlayPlane::kPitch, col = i % OverlayPlane::kPitch / 2;
            // Both the published frame and the expected one come from this formula. The gradient
            // adds at most 63, so the brightest frame used, 150, reaches 213 and the byte never
            // wraps.
            yuy2[i] = uint8_t(luma + (row + col) % 64), yuy2[i + 1] = uint8_t(96 + row % 64);
        }
        return yuy2;
    };
    auto publish = [&](uint8_t y) {
        luma = y;
        const std::vector<uint8_t> yuy2 = frame();
        std::copy(yuy2.begin(), yuy2.end(), a.overlay().back_buffer());
        a.overlay().publish();
    };
    // Composes the whole screen from nothing, with no damage tracking, as the reference for the
    // scanout's image.
    auto expected = [&] {
        const std::vector<uint8_t> yuy2 = frame();
        std::vector<Xrgb> staging(size_t(OverlayPlane::kWidth) * OverlayPlane::kHeight);
        yuy2_to_xrgb_image(yuy2.data(), OverlayPlane::kPitch, staging.data(), OverlayPlane::kWidth,
                           OverlayPlane::kHeight);
        std::vector<Xrgb> desk, out(size_t(size.w) * size_t(size.h));
        {
            // The desktop access lasts only for the copy; the compose below works on the copy.
            Desktop::Access d = a.desktop().access();
            desk.assign(d.pixels(), d.pixels() + out.size());
        }
        ComposeArgs args;
        args.desktop = desk.data();
        args.size = size;
        args.out = out.data();
        args.source = staging.data();
        args.placement = p;
        args.pointer_shown = a.pointer_level() == 0;
        a.pointer_position(&args.pointer_x, &args.pointer_y);
        compose(args);
        return out;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The order counts, since each step starts from the state the last one left. The first must
    // publish, because expected() always hands compose a frame.
    const Step steps[] = {
        {"first frame", [&] { publish(luma); }},
        {"nothing changed", [] {}},
        {"a desktop write far from the overlay",
         [&] {
             a.desktop().fill({0, size.h - 3, 5, 3}, 0x123456);
         }},
        {"small writes in every corner",
         [&] {
             // Two of these reach past the edge and must be clipped: the second keeps 2 of its 5
             // columns, the last 2 columns by 6 rows.
             a.desktop().fill({0, 0, 3, 3}, 0x010203);
             a.desktop().fill({size.w - 2, 0, 5, 2}, 0x040506);
             a.desktop().fill({size.w - 4, size.h - 4, 4, 4}, 0x070809);
             a.desktop().fill({-3, size.h - 6, 5, 9}, 0x0A0B0C);
         }},
        {"more separate writes than the damage keeps",
         [&] {
             // The colours stay within 24 bits: i = 14 gives 0xE00F0F, and i = 15 starts over at
             // 0x000F0F.
             for (int32_t i = 0; i < 30; ++i)
                 a.desktop().fill({(i * 37) % (size.w - 4), (i * 23) % (size.h - 4), 3, 2},
                                  Xrgb(0x100000 * (i % 15) + 0x0F0F));
         }},
        {"a write of the key colour beside the client",
         [&] {
             // Key pixels outside the placement must stay plain key colour.
             a.desktop().fill({client.x + client.cx, client.y, 6, client.cy}, kKey);
         }},
        {"a window over part of the client",
         [&] {
             a.desktop().fill({client.x + 3, client.y + 4, client.cx / 3, client.cy / 3}, 0x335577);
         }},
        {"a new frame", [&] { publish(150); }},
        {"the client repainted in the key while a frame arrives",
         [&] {
             a.desktop().fill(client, kKey);
             publish(120);
         }},
        {"placement moved by a few pixels",
         [&] {
             // The key area stays where it was, so the overlay shows only where the moved
             // placement still meets it.
             p.dest.x += 3, p.dest.y -= 2;
             a.overlay().set_placement(p);
         }},
        {"placement moved with its key area",
         [&] {
             // The old area must be repainted before client moves, since afterwards its position
             // is lost. Setting dest to client also takes back the few pixels of the step before.
             a.desktop().fill(client, kDesktopColour);
             client.x -= 7, client.y += 5;
             a.desktop().fill(client, kKey);
             p.dest = client;
             a.overlay().set_placement(p);
             publish(90);
         }},
        {"a new frame in the still client (composed without reading the key)",
         [&] { publish(70); }},
        {"placement shrunk",
         [&] {
             p.dest.cx /= 2, p.dest.cy /= 3;
             a.overlay().set_placement(p);
         }},
        {"source rectangle changed",
         [&] {
             p.src = Rect{40, 30, 200, 150};
             a.overlay().set_placement(p);
         }},
        {"key changed",
         [&] {
             p.key = 0x123456;
             a.overlay().set_placement(p);
         }},
        {"key back, whole client",
         [&] {
             p.key = kKey;
             p.dest = client;
             p.src = Rect{0, 0, OverlayPlane::kWidth, OverlayPlane::kHeight};
             a.overlay().set_placement(p);
         }},
        {"pointer shown", [&] { a.set_pointer_level(0); }},
        {"pointer hidden", [&] { a.set_pointer_level(1); }},
        {"placement partly off screen",
         [&] {
             // Only the lower-right quarter is on screen, in the desktop's upper-left corner.
             // Because client was moved 7 left and 5 up earlier, the two still share a patch of
             // key 7 by 5 pixels (for a screen size divisible by four), so some overlay is left to
             // compare.
             p.dest = Rect{-client.cx / 2, size.h - client.cy / 2, client.cx, client.cy};
             a.overlay().set_placement(p);
         }},
        {"a new frame off screen", [&] { publish(50); }},
        {"overlay hidden",
         [&] {
             p.visible = false;
             a.overlay().set_placement(p);
         }},
    };
    for (const Step& step : steps) {
        step.change();
        // Two refreshes in a row: each output buffer, composed since.
        for (int buffer = 0; buffer < 2; ++buffer) {
            a.wait_refresh();
            const std::vector<Xrgb> got = a.last_output(), want = expected();
            // Counts every differing pixel but keeps the first index, which the message turns into
            // a row counted from the top of the image, not a desktop y.
            size_t differ = 0, first = got.size();
            for (size_t i = 0; i < got.size(); ++i)
                if (got[i] != want[i]) differ += 1, first = std::min(first, i);
            EXPECT_EQ(differ, 0u) << step.what << ", buffer " << buffer << ": first at row "
                                  << first / size_t(size.w) << ", column "
                                  << first % size_t(size.w);
        }
    }
}

TEST_F(AdapterFixture, RefreshesCountAndPointerFollowsItsLevel) {
    const uint64_t before = a.refreshes();
    a.wait_refresh();
    EXPECT_GT(a.refreshes(), before);
    EXPECT_GT(a.refresh_hz(), 0.0);

    int32_t x = -1, y = -1;
    a.pointer_position(&x, &y);
    EXPECT_EQ(x, size.w / 2) << "the pointer starts in the middle";
    EXPECT_EQ(y, size.h / 2);
    // The middle of the screen lies inside client, so without this fill the pixel under the
    // pointer would be the key colour.
    a.desktop().fill({0, 0, size.w, size.h}, kDesktopColour);
    EXPECT_EQ(shown_at(x, y), kDesktopColour) << "level 1 hides it";
    a.set_pointer_level(0);
    EXPECT_EQ(a.pointer_level(), 0);
    EXPECT_EQ(shown_at(x, y), 0x000000u) << "the arrow's tip";
}

TEST_F(AdapterFixture, AHoldShowsTheChangeOnlyWhenReleasedAndNeverFreezesTheScreen) {
    // A change made and released inside one hold shows once it is released.
    {
        FrameHold hold;
        a.desktop().fill(client, 0x123456);
    }
    EXPECT_EQ(shown_at(client.x, client.y), 0x123456u);
    // A hold that is never released stops holding after kMaxHoldMs: the
    // screen goes on refreshing and shows what changed.
    a.hold_frames();
    // A colour other than the last one, so that an image from before the hold can't pass the
    // check. The hold is still on when shown_at waits, so the refresh must come without a release.
    a.desktop().fill(client, 0x654321);
    EXPECT_EQ(shown_at(client.x, client.y), 0x654321u);
    a.release_frames();
    a.release_frames(); // one release too many is harmless
    EXPECT_EQ(shown_at(client.x, client.y), 0x654321u);
}

TEST_F(AdapterFixture, FiguresCountPublishedFramesAndPlacementChanges) {
    ASSERT_TRUE(a.overlay().claim());
    std::atomic<bool> stop{false};
    // The x offset runs 0 to 6 and starts over, so each placement differs from the one before.
    // Luma stays between 16 and 215.
    std::thread producer([&] {
        for (int32_t n = 0; !stop.load(); ++n) {
            publish_luma(uint8_t(16 + n % 200));
            OverlayPlacement p;
            p.dest = Rect{client.x + n % 7, client.y, client.cx, client.cy};
            p.key = kKey;
            p.visible = true;
            a.overlay().set_placement(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Figures cover whole seconds; wait (generously) for one with both.
    LiveFigures f;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        a.wait_refresh();
        f = a.figures();
    } while ((f.frames_per_s == 0 || f.setups_per_s == 0) &&
             std::chrono::steady_clock::now() < give_up);
    // The producer must be joined before the test ends: it uses the fixture, TearDown releases the
    // overlay, and destroying a thread still joinable ends the process.
    stop = true;
    producer.join();
    EXPECT_GT(f.frames_per_s, 0);
    EXPECT_GT(f.setups_per_s, 0);
    EXPECT_GT(f.refresh_hz, 0);
}

TEST(HostTitle, FiguresFollowTheProgramsTitle) {
    // Figures are rounded to the nearest whole number, not cut off: 61.4 gives 61 and 59.9 gives
    // 60.
    EXPECT_EQ(title_with_figures(
                  "DRIX Overlay hang testcase",
                  LiveFigures{.frames_per_s = 61.4, .setups_per_s = 12, .refresh_hz = 59.9}),
              "DRIX Overlay hang testcase \u2014 61 fps \u00B7 12 setups/s \u00B7 60 Hz");
}

} // namespace
} // namespace display
