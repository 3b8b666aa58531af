// Presentation spaces: colour tables, the current position and boxes, drawn
// into the desktop and clipped to the space's region.
#include "os2.h"
#include "pmgpi/gpi.h"

#include "display/adapter.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using display::Xrgb;
using gpi::Region;

// Differs from each colour the tests draw, so an untouched pixel can be told from a drawn one.
constexpr Xrgb kPaper = 0x102030;

// Gives each test a freshly painted desktop and room for one presentation space. Tests call make()
// for the space, draw through box() or the Gpi calls, then check the result on the desktop itself
// with px() and count().
class Gpi : public ::testing::Test {
  protected:
    void SetUp() override {
        display::Desktop& d = display::adapter().desktop();
        w = d.size().w;
        h = d.size().h;
        // The desktop belongs to the process-wide adapter, so pixels from an earlier test would
        // otherwise spoil the counts.
        d.fill({0, 0, w, h}, kPaper);
    }
    void TearDown() override {
        // Zero means there is no space to destroy. A test that destroys its space itself must set
        // hps back to 0.
        if (hps) gpi::destroy_ps(hps);
    }
    // A space with its origin at (ox, oy) clipped to the screen (or clip).
    HPS make(int32_t ox, int32_t oy, Region clip = {}) {
        // An empty clip stands for the whole screen, so a space that clips everything away cannot
        // be made through this helper.
        if (clip.empty()) clip = Region({0, 0, w, h});
        hps = gpi::create_ps(ox, oy, clip);
        EXPECT_NE(hps, 0u);
        // RGB mode lets the tests pass 0xRRGGBB values straight to GpiSetColor; with an index
        // table such a value is refused.
        EXPECT_TRUE(GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr));
        return hps;
    }
    static Xrgb px(int32_t x, int32_t y) {
        auto a = display::adapter().desktop().access();
        // Masks off the top byte so the result compares equal to a plain 0xRRGGBB value.
        return a.row_at_y(y)[x] & 0xFFFFFF;
    }
    // Scans the whole desktop, so an exact count also catches pixels drawn in the wrong place.
    int count(Xrgb c) const {
        int n = 0;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                n += px(x, y) == c;
        return n;
    }
    // Corners are relative to the origin of the space. A failed ASSERT here leaves only this
    // helper, and the calling test carries on.
    void box(LONG control, POINTL from, POINTL to, LONG hr = 0, LONG vr = 0) {
        ASSERT_TRUE(GpiMove(hps, &from));
        ASSERT_EQ(GpiBox(hps, control, &to, hr, vr), GPI_OK);
    }
    int32_t w = 0, h = 0;
    HPS hps = 0;
};

TEST_F(Gpi, BoxIncludesBothCornersInWindowCoordinates) {
    make(10, 10);
    ASSERT_TRUE(GpiSetColor(hps, 0x080808));
    box(DRO_OUTLINEFILL, {0, 0}, {4, 2});
    // Both corners belong to the box, so x 0 to 4 and y 0 to 2 give 5 x 3 pixels. With the origin
    // at (10, 10) they land on (10, 10) to (14, 12).
    EXPECT_EQ(count(0x080808), 5 * 3);
    EXPECT_EQ(px(10, 10), 0x080808u);
    EXPECT_EQ(px(14, 12), 0x080808u);
    EXPECT_EQ(px(15, 12), kPaper);
    EXPECT_EQ(px(14, 13), kPaper);
    // The current position stays where the box started.
    POINTL p{};
    ASSERT_TRUE(GpiQueryCurrentPosition(hps, &p));
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    // Corners may come in any order.
    ASSERT_TRUE(GpiSetColor(hps, 0x00FF00));
    box(DRO_FILL, {20, 9}, {18, 7});
    // x 18 to 20 and y 7 to 9 give 3 x 3 pixels; the corner (18, 7) lies at (28, 17) on the
    // desktop.
    EXPECT_EQ(count(0x00FF00), 9);
    EXPECT_EQ(px(28, 17), 0x00FF00u);
}

TEST_F(Gpi, OutlineDrawsOnlyTheEdge) {
    make(0, 0);
    ASSERT_TRUE(GpiSetColor(hps, 0xFF0000));
    box(DRO_OUTLINE, {5, 5}, {9, 9});
    // The box is 5 x 5 and its inside 3 x 3, which leaves 25 - 9 = 16 edge pixels.
    EXPECT_EQ(count(0xFF0000), 16);
    EXPECT_EQ(px(7, 7), kPaper);
    EXPECT_EQ(px(5, 9), 0xFF0000u);
}

TEST_F(Gpi, RoundedCornersLeaveTheCornerPixelsAlone) {
    make(0, 0);
    ASSERT_TRUE(GpiSetColor(hps, 0xFF0000));
    box(DRO_FILL, {0, 0}, {19, 19}, 10, 10);
    EXPECT_EQ(px(0, 0), kPaper);
    EXPECT_EQ(px(19, 19), kPaper);
    // The rounding takes away the corners only: the middle of the bottom and left edges is still
    // filled.
    EXPECT_EQ(px(10, 0), 0xFF0000u);
    EXPECT_EQ(px(0, 10), 0xFF0000u);
    EXPECT_EQ(px(10, 10), 0xFF0000u);
}

TEST_F(Gpi, DrawingStaysInsideTheClipRegion) {
    Region clip({2, 2, 4, 4});
    clip.add({20, 20, 3, 3});
    make(0, 0, clip);
    ASSERT_TRUE(GpiSetColor(hps, 0x0000FF));
    box(DRO_FILL, {-1000, -1000}, {1000, 1000});
    // The box covers both clip rectangles, so exactly their 4 x 4 and 3 x 3 pixels are drawn. (1,
    // 2) lies just left of the first, and (22, 22) is the last pixel of the second.
    EXPECT_EQ(count(0x0000FF), 16 + 9);
    EXPECT_EQ(px(1, 2), kPaper);
    EXPECT_EQ(px(22, 22), 0x0000FFu);
    // Extreme coordinates are clipped, not overflowed.
    box(DRO_OUTLINEFILL, {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX});
    // With both ends included this box is 2^32 pixels wide, more than a 32-bit width can hold, yet
    // the same 25 pixels must come out.
    EXPECT_EQ(count(0x0000FF), 16 + 9);
    ASSERT_TRUE(gpi::set_ps_clip(hps, 0, 0, Region({40, 40, 2, 2})));
    box(DRO_FILL, {0, 0}, {63, 47});
    // The new clip adds its own 2 x 2 pixels; those drawn under the old clip stay on the desktop.
    EXPECT_EQ(count(0x0000FF), 16 + 9 + 4);
}

TEST_F(Gpi, ColourTablesSwitchBetweenRgbAndIndexes) {
    make(0, 0);
    ASSERT_TRUE(GpiSetColor(hps, 0x123456));
    EXPECT_EQ(GpiQueryColor(hps), 0x123456);
    box(DRO_FILL, {0, 0}, {0, 0});
    EXPECT_EQ(px(0, 0), 0x123456u);

    // The reset returns the space to the default index table, where CLR_RED is a valid colour and
    // an RGB value is not.
    ASSERT_TRUE(GpiCreateLogColorTable(hps, LCOL_RESET, LCOLF_DEFAULT, 0, 0, nullptr));
    EXPECT_FALSE(GpiSetColor(hps, 0x123456)); // not an index
    ASSERT_TRUE(GpiSetColor(hps, CLR_RED));
    box(DRO_FILL, {1, 0}, {1, 0});
    EXPECT_EQ(px(1, 0), 0xFF0000u);

    LONG table[] = {0x010203, 0x040506};
    // Consecutive entries start at index 20, so 21 selects the second one, 0x040506.
    ASSERT_TRUE(GpiCreateLogColorTable(hps, 0, LCOLF_CONSECRGB, 20, 2, table));
    ASSERT_TRUE(GpiSetColor(hps, 21));
    box(DRO_FILL, {2, 0}, {2, 0});
    EXPECT_EQ(px(2, 0), 0x040506u);
    LONG pairs[] = {3, 0x0A0B0C};
    // The count is the number of LONGs, not of pairs: index 3 and its colour make 2.
    ASSERT_TRUE(GpiCreateLogColorTable(hps, 0, LCOLF_INDRGB, 0, 2, pairs));
    ASSERT_TRUE(GpiSetColor(hps, 3));
    box(DRO_FILL, {3, 0}, {3, 0});
    EXPECT_EQ(px(3, 0), 0x0A0B0Cu);
}

TEST_F(Gpi, BadArgumentsAndHandlesFailWithAnError) {
    make(0, 0);
    POINTL p{1, 1};
    // Clears any error left from before, so the next check sees the one GpiBox sets. The low 16
    // bits hold the error code, as with PMERR_INVALID_HPS below.
    gpi::take_last_error();
    EXPECT_EQ(GpiBox(hps, 7, &p, 0, 0), GPI_ERROR);
    EXPECT_EQ(gpi::take_last_error(), (0x0008u << 16) | 0x1007);
    EXPECT_EQ(GpiBox(hps, DRO_FILL, nullptr, 0, 0), GPI_ERROR);
    EXPECT_FALSE(GpiMove(hps, nullptr));
    EXPECT_FALSE(GpiCreateLogColorTable(hps, 0, 9, 0, 0, nullptr));
    EXPECT_EQ(gpi::take_last_error(), (0x0008u << 16) | 0x1007);

    const HPS gone = hps;
    ASSERT_TRUE(gpi::destroy_ps(hps));
    // Keeps TearDown from destroying the space a second time; its old value lives on in gone as
    // the first bad handle.
    hps = 0;
    for (HPS bad : {gone, HPS(0), HPS(0xB0FF0001), HPS(0x80010001)}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(GpiSetColor(bad, 0));
        EXPECT_EQ(gpi::take_last_error(), (0x0008u << 16) | PMERR_INVALID_HPS);
        EXPECT_EQ(GpiBox(bad, DRO_FILL, &p, 0, 0), GPI_ERROR);
        EXPECT_FALSE(GpiMove(bad, &p));
        EXPECT_FALSE(GpiQueryCurrentPosition(bad, &p));
        EXPECT_EQ(GpiQueryColor(bad), -1);
        EXPECT_FALSE(GpiCreateLogColorTable(bad, 0, LCOLF_RGB, 0, 0, nullptr));
    }
    // None of the failed calls may have changed a pixel.
    EXPECT_EQ(count(kPaper), w * h);
}

TEST_F(Gpi, TextAndImagesDrawInsideTheClip) {
    Region clip({0, 0, 32, 48});
    // Text and images take a clip region and desktop coordinates directly, so this test makes no
    // space.
    gpi::draw_text(clip, 1, 1, "HI", 0xFFFFFF);
    const int lit = count(0xFFFFFF);
    EXPECT_GT(lit, 10);
    // Two cells of 6 pixels without the blank column after the last letter: 2 x 6 - 1 = 11.
    EXPECT_EQ(gpi::text_width("HI"), 11);
    gpi::draw_text(clip, 30, 20, "HI", 0xFFFFFF); // mostly outside the clip
    // The clip ends at x = 32, so at most two columns of this text can show.
    EXPECT_LT(count(0xFFFFFF) - lit, lit);
    // A 2 × 2 image: top-left opaque red, the rest transparent.
    const uint32_t img[4] = {0xFFFF0000, 0, 0x00FFFFFF, 0x7F00FF00};
    gpi::draw_image(clip, 10, 30, 2, 2, img);
    EXPECT_EQ(px(10, 31), 0xFF0000u);
    EXPECT_EQ(px(11, 31), kPaper);
    EXPECT_EQ(px(10, 30), kPaper);
}

// The desktop font has descenders: g, j, p, q and y reach below the baseline
// (the cell's lowest rows), letters without one do not, and every glyph
// stays inside its cell of text_width × font_height.
TEST_F(Gpi, FontLettersWithDescendersReachBelowTheBaseline) {
    const Region clip({0, 0, w, h});
    const int32_t cell_h = gpi::font_height();
    EXPECT_GE(cell_h, 10);
    constexpr int32_t kDescent = 2; // rows below the baseline in the 6x13 font
    // Counts white pixels in a box given by its lower left corner and its size.
    auto lit_in = [&](int32_t x0, int32_t y0, int32_t cx, int32_t cy) {
        int n = 0;
        for (int32_t y = y0; y < y0 + cy; ++y)
            for (int32_t x = x0; x < x0 + cx; ++x)
                n += px(x, y) == 0xFFFFFFu;
        return n;
    };
    // text_width leaves out the blank column after the last letter; adding 1 gives the full cell.
    const int32_t cell_w = gpi::text_width("x") + 1;
    for (const char c : std::string("gjpqyahnxM")) {
        const bool descends = std::string("gjpqy").find(c) != std::string::npos;
        { display::adapter().desktop().fill({0, 0, w, h}, kPaper); }
        gpi::draw_text(clip, 10, 10, std::string(1, c), 0xFFFFFF);
        // y grows upwards, so the rows below the baseline are the first kDescent ones of the cell.
        // Comparing with descends checks both ways: g must light them and h must not.
        EXPECT_EQ(lit_in(10, 10, cell_w, kDescent) > 0, descends) << c;
        EXPECT_GT(lit_in(10, 10 + kDescent, cell_w, cell_h - kDescent), 0) << c;
        // The desktop is repainted for each letter, so a white pixel outside the cell can only
        // come from this glyph.
        EXPECT_EQ(lit_in(0, 0, w, h), lit_in(10, 10, cell_w, cell_h)) << c << " leaves its cell";
    }
}

} // namespace
