// The composite, pixel-exact on small images.
#include "display/composite.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace display {
namespace {

constexpr Xrgb kKey = 0x080808;
constexpr Xrgb kBackground = 0x2F4F7F;
constexpr Size kScreen{8, 6};

// An 8 × 6 desktop in the key colour and a 4 × 4 source whose every pixel is
// distinct, composed into `out`. Coordinates in the checks are image
// coordinates (column, row from the top) unless they say otherwise.
class ComposeFixture : public ::testing::Test {
  protected:
    ComposeFixture() : desktop(size_t(kScreen.w * kScreen.h), kKey), out(desktop.size(), 0) {
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                source.push_back(Xrgb(0x100000 * (x + 1) + 0x1000 * (y + 1)));
    }

    Xrgb src(int x, int y) const { return source[size_t(y * 4 + x)]; }
    Xrgb& desk(int col, int row) { return desktop[size_t(row * kScreen.w + col)]; }
    Xrgb at(int col, int row) const { return out[size_t(row * kScreen.w + col)]; }

    void compose_with(Rect dest, Rect src_rect = {0, 0, 4, 4}, bool visible = true) {
        ComposeArgs a;
        a.desktop = desktop.data();
        a.size = kScreen;
        a.out = out.data();
        a.source = source.data();
        a.source_w = 4;
        a.source_h = 4;
        a.source_stride = 4;
        a.placement.dest = dest;
        a.placement.src = src_rect;
        a.placement.key = kKey;
        a.placement.visible = visible;
        compose(a);
    }

    // Expects a 1:1 placement whose top-left source pixel lands on image
    // (left, top), clipped to the screen, with the desktop everywhere else.
    void expect_one_to_one(int left, int top) {
        for (int row = 0; row < kScreen.h; ++row)
            for (int col = 0; col < kScreen.w; ++col) {
                const int sx = col - left, sy = row - top;
                const bool inside = sx >= 0 && sx < 4 && sy >= 0 && sy < 4;
                const Xrgb want = inside ? src(sx, sy) : desktop[size_t(row * kScreen.w + col)];
                ASSERT_EQ(at(col, row), want) << "image (" << col << ", " << row << ")";
            }
    }
    void expect_desktop_only() { EXPECT_EQ(out, desktop); }

    std::vector<Xrgb> desktop, out, source;
};

TEST_F(ComposeFixture, OneToOneShowsSourceOnlyWhereTheKeyIs) {
    desk(3, 2) = kBackground;       // a window over the client: key miss
    desk(4, 2) = 0xFF000000 | kKey; // the top byte does not count
    // Desktop (2, 1) lower-left, 4 × 4: image columns 2..5, rows 1..4.
    compose_with({2, 1, 4, 4});
    EXPECT_EQ(at(3, 2), kBackground);
    EXPECT_EQ(at(4, 2), src(2, 1));
    desk(3, 2) = kKey;
    desk(4, 2) = kKey;
    compose_with({2, 1, 4, 4});
    expect_one_to_one(2, 1);
}

struct ClipCase {
    const char* name;
    Rect dest;     // desktop coordinates
    int left, top; // where source (0, 0) lands in the image
};
void PrintTo(const ClipCase& c, std::ostream* os) {
    *os << c.name;
}

class ComposeClip : public ComposeFixture, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(ComposeClip, PartlyOffScreenIsClipped) {
    compose_with(GetParam().dest);
    expect_one_to_one(GetParam().left, GetParam().top);
}

// Image top row = H - (y + cy) = 6 - y - 4.
INSTANTIATE_TEST_SUITE_P(EachEdge, ComposeClip,
                         ::testing::Values(ClipCase{"left", {-2, 1, 4, 4}, -2, 1},
                                           ClipCase{"right", {6, 1, 4, 4}, 6, 1},
                                           ClipCase{"top", {2, 4, 4, 4}, 2, -2},
                                           ClipCase{"bottom", {2, -3, 4, 4}, 2, 5},
                                           ClipCase{"corner", {-3, -3, 4, 4}, -3, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NothingCase {
    const char* name;
    Rect dest;
    Rect src;
};
void PrintTo(const NothingCase& c, std::ostream* os) {
    *os << c.name;
}

class ComposeNothing : public ComposeFixture, public ::testing::WithParamInterface<NothingCase> {};

TEST_P(ComposeNothing, ShowsOnlyTheDesktop) {
    compose_with(GetParam().dest, GetParam().src);
    expect_desktop_only();
}

INSTANTIATE_TEST_SUITE_P(
    Placements, ComposeNothing,
    ::testing::Values(NothingCase{"zero_width", {2, 1, 0, 4}, {0, 0, 4, 4}},
                      NothingCase{"zero_height", {2, 1, 4, 0}, {0, 0, 4, 4}},
                      NothingCase{"negative_size", {2, 1, -4, -4}, {0, 0, 4, 4}},
                      NothingCase{"off_left", {-4, 1, 4, 4}, {0, 0, 4, 4}},
                      NothingCase{"off_right", {8, 1, 4, 4}, {0, 0, 4, 4}},
                      NothingCase{"off_top", {2, 6, 4, 4}, {0, 0, 4, 4}},
                      NothingCase{"off_bottom", {2, -4, 4, 4}, {0, 0, 4, 4}},
                      NothingCase{"int32_min", {INT32_MIN, INT32_MIN, 16384, 16384}, {0, 0, 4, 4}},
                      NothingCase{"int32_max", {INT32_MAX, INT32_MAX, 16384, 16384}, {0, 0, 4, 4}},
                      NothingCase{"huge_left", {INT32_MIN, 0, INT32_MAX, 6}, {0, 0, 4, 4}},
                      NothingCase{"empty_source_rect", {2, 1, 4, 4}, {4, 4, 4, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComposeFixture, InvisibleOrWithoutSourceShowsNothing) {
    compose_with({2, 1, 4, 4}, {0, 0, 4, 4}, /*visible=*/false);
    expect_desktop_only();
    ComposeArgs a;
    a.desktop = desktop.data();
    a.size = kScreen;
    a.out = out.data();
    a.placement.dest = {2, 1, 4, 4};
    a.placement.key = kKey;
    a.placement.visible = true; // but no source (nothing published)
    compose(a);
    expect_desktop_only();
}

// Bilinear scaling, worked out from the sampling rule in composite.h:
// 2 -> 4 pixels: u(i) = (2i + 1) * 16384 - 32768 -> clamped 0, then 0.25, 0.75,
// clamped 1; weights 0, 16, 48, 0. Per channel (a*(64-f) + b*f + 32) >> 6:
// 0xFF with f = 16 gives 64 (0x40), with f = 48 gives 191 (0xBF); 0x80 gives
// 0x20 and 0x60.
constexpr Xrgb kA = 0x000000, kB = 0xFF80FF;
constexpr Xrgb kAB64 = 0x402040, kAB192 = 0xBF60BF;

std::vector<Xrgb> compose_source(const std::vector<Xrgb>& source, int sw, int sh, Rect dest,
                                 Rect src_rect) {
    std::vector<Xrgb> desktop(size_t(kScreen.w * kScreen.h), kKey), out(desktop.size());
    ComposeArgs a;
    a.desktop = desktop.data();
    a.size = kScreen;
    a.out = out.data();
    a.source = source.data();
    a.source_w = sw;
    a.source_h = sh;
    a.source_stride = sw;
    a.placement.dest = dest;
    a.placement.src = src_rect;
    a.placement.key = kKey;
    a.placement.visible = true;
    compose(a);
    return out;
}

TEST(ComposeScaling, UpscalesAcrossWithPixelCentres) {
    const auto out = compose_source({kA, kB}, 2, 1, {0, 5, 4, 1}, {0, 0, 2, 1});
    EXPECT_EQ(out[0], kA);
    EXPECT_EQ(out[1], kAB64);
    EXPECT_EQ(out[2], kAB192);
    EXPECT_EQ(out[3], kB);
    EXPECT_EQ(out[4], kKey) << "right of the placement";
}

TEST(ComposeScaling, UpscalesDownwardsTheSameWay) {
    // Source top row A, bottom row B; desktop y 2..5 = image rows 0..3.
    const auto out = compose_source({kA, kB}, 1, 2, {0, 2, 1, 4}, {0, 0, 1, 2});
    EXPECT_EQ(out[0 * 8], kA);
    EXPECT_EQ(out[1 * 8], kAB64);
    EXPECT_EQ(out[2 * 8], kAB192);
    EXPECT_EQ(out[3 * 8], kB);
    EXPECT_EQ(out[4 * 8], kKey) << "below the placement";
}

TEST(ComposeScaling, DownscalesToMidpoints) {
    // 4 -> 2: u = 0.5 and 2.5, f = 32: (0xFF * 32 + 32) >> 6 = 0x80.
    const auto out =
        compose_source({0x000000, 0x0000FF, 0x00FF00, 0xFF0000}, 4, 1, {0, 5, 2, 1}, {0, 0, 4, 1});
    EXPECT_EQ(out[0], 0x000080u);
    EXPECT_EQ(out[1], 0x808000u);
}

TEST_F(ComposeFixture, SourceRectangleSelectsPartOfTheSource) {
    compose_with({0, 4, 2, 2}, {1, 1, 2, 2});
    EXPECT_EQ(at(0, 0), src(1, 1));
    EXPECT_EQ(at(1, 0), src(2, 1));
    EXPECT_EQ(at(0, 1), src(1, 2));
    EXPECT_EQ(at(1, 1), src(2, 2));
    EXPECT_EQ(at(2, 0), kKey);
}

TEST(ComposeScaling, HugePlacementAroundTheScreenNeedsSixtyFourBits) {
    // Right edge = INT32_MIN + 10 + INT32_MAX = 9: covers the whole screen.
    constexpr Xrgb kC = 0x123456;
    const auto out =
        compose_source({kC}, 1, 1, {INT32_MIN + 10, -100, INT32_MAX, 16384}, {0, 0, 1, 1});
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], kC) << i;
}

// A desktop all in the key composes the same from one row of the key read
// for every row (desktop_stride 0), with every kernel, one thread or bands,
// and as a rectangle of a larger image.
TEST(ComposeOneDesktopRow, EqualsADesktopAllInTheKey) {
    constexpr Size kLarge{700, 200}; // 140 Ki pixels: banded on several threads
    std::vector<Xrgb> source;
    for (int i = 0; i < 64 * 48; ++i)
        source.push_back(Xrgb(i * 2654435761u) & 0xFFFFFF);
    struct Case {
        const char* what;
        Rect dest, src;
        int32_t stride; // 0: the image's own width
    };
    // The row: all in the key (the vertical pass then skips the key test),
    // the key with other top bytes (still the key), or the key but for one
    // pixel under the overlay (every pixel tested again).
    enum class Row { Key, KeyOtherTopBytes, OnePixelNot };
    const Case cases[] = {
        {"one to one", {10, 10, 64, 48}, {0, 0, 64, 48}, 0},
        {"scaled up, partly off the screen", {-30, 50, 400, 300}, {0, 0, 64, 48}, 0},
        {"scaled down from a source rectangle", {100, 20, 31, 17}, {5, 7, 40, 30}, 0},
        {"the whole image", {0, 0, 700, 200}, {0, 0, 64, 48}, 0},
        {"a rectangle of a wider image", {3, 2, 250, 150}, {0, 0, 64, 48}, 900},
    };
    std::vector<Kernel> kernels;
    for (Kernel k : {Kernel::Scalar, Kernel::Avx2})
        if (kernel_supported(k)) kernels.push_back(k);
    for (const Case& c : cases)
        for (const Kernel k : kernels)
            for (const int32_t threads : {1, 4})
                for (const Row kind : {Row::Key, Row::KeyOtherTopBytes, Row::OnePixelNot})
                    for (const OutputStores stores :
                         {OutputStores::BySize, OutputStores::Streaming}) {
                        const int32_t stride = c.stride > 0 ? c.stride : kLarge.w;
                        std::vector<Xrgb> row(size_t(kLarge.w), kKey);
                        if (kind == Row::KeyOtherTopBytes)
                            for (size_t i = 0; i < row.size(); ++i)
                                row[i] = Xrgb(i % 256) << 24 | kKey;
                        if (kind == Row::OnePixelNot)
                            row[size_t(std::max(c.dest.x, 0)) + 5] = 0x123456;
                        std::vector<Xrgb> desktop(size_t(stride) * kLarge.h);
                        for (int32_t y = 0; y < kLarge.h; ++y)
                            std::copy(row.begin(), row.end(),
                                      desktop.begin() + ptrdiff_t(y) * stride);
                        std::vector<Xrgb> want(desktop.size(), 1), got(desktop.size(), 1);
                        ComposeArgs a;
                        a.size = kLarge;
                        a.stride = stride;
                        a.source = source.data();
                        a.source_w = 64, a.source_h = 48, a.source_stride = 64;
                        a.placement = OverlayPlacement{
                            .dest = c.dest, .src = c.src, .key = kKey, .visible = true};
                        a.pointer_shown = true, a.pointer_x = 20, a.pointer_y = 150;
                        a.desktop = desktop.data();
                        a.out = want.data();
                        compose(a, k, threads);
                        a.desktop = row.data();
                        a.desktop_stride = 0;
                        a.stores = stores;
                        a.out = got.data();
                        compose(a, k, threads);
                        EXPECT_EQ(got, want)
                            << c.what << ", kernel " << kernel_name(k) << ", threads " << threads
                            << ", row " << int(kind) << ", stores " << int(stores);
                    }
}

TEST_F(ComposeFixture, PointerTipSitsOnItsPosition) {
    ComposeArgs a;
    a.desktop = desktop.data();
    a.size = kScreen;
    a.out = out.data();
    a.pointer_shown = true;
    a.pointer_x = 2;
    a.pointer_y = 5; // image row 0
    compose(a);
    EXPECT_EQ(at(2, 0), 0x000000u) << "tip";
    EXPECT_EQ(at(3, 0), kKey) << "transparent right of the tip";
    EXPECT_EQ(at(3, 1), 0x000000u);
    EXPECT_EQ(at(3, 2), 0xFFFFFFu) << "white fill";
    EXPECT_EQ(at(2, 5), 0x000000u) << "left outline";
    EXPECT_EQ(at(1, 3), kKey) << "left of the sprite";

    // Hidden: the desktop only. Mostly off-screen: clipped, no stray writes.
    a.pointer_shown = false;
    compose(a);
    expect_desktop_only();
    a.pointer_shown = true;
    a.pointer_x = 7;
    a.pointer_y = 0; // image (7, 5): only the tip row is on screen
    compose(a);
    EXPECT_EQ(at(7, 5), 0x000000u);
    EXPECT_EQ(at(6, 5), kKey);
}

} // namespace
} // namespace display
