// The desktop's record of what was drawn on it: every drawing's rectangle is
// covered by the damage the scanout takes next, reads mark nothing, and a
// drawing writes nowhere outside the rectangle it named.
#include "display/desktop.h"

#include <gtest/gtest.h>

#include <vector>

namespace display {
namespace {

// Tests the damage set on its own first, counting for each pixel how many of its rectangles cover
// it, then through a Desktop, where fills and drawings go in and an Access takes the damage out
// and reads the pixels back. Taking the damage empties it, so the order of drawing and taking
// matters.
constexpr Size kScreen{64, 48};

// How many rectangles of `set` cover each pixel, row-major from y = 0.
std::vector<int> coverage(const DamageRects& set) {
    // Indexed below without a bounds check, so this relies on add having clipped every rectangle
    // to the screen.
    std::vector<int> n(size_t(kScreen.w) * kScreen.h);
    for (const Rect& r : set.rects())
        for (int32_t y = r.y; y < r.y + r.cy; ++y)
            for (int32_t x = r.x; x < r.x + r.cx; ++x)
                ++n[size_t(y) * kScreen.w + size_t(x)];
    return n;
}

TEST(DamageRects, CoversEveryRectangleAddedOnceWithinTheScreen) {
    struct Case {
        const char* what;
        std::vector<Rect> added;
    };
    std::vector<Rect> many;
    // Twenty 3 x 2 rectangles, all on the screen and none touching another: i = 9 gives x = 63 %
    // 60 = 3, y = 99 % 44 = 11. Staying within the limit therefore means covering the gaps between
    // some of them.
    for (int32_t i = 0; i < 20; ++i)
        many.push_back(Rect{(i * 7) % 60, (i * 11) % 44, 3, 2});
    const Case cases[] = {
        {"one", {{4, 5, 6, 7}}},
        {"apart", {{0, 0, 2, 2}, {60, 40, 4, 8}}},
        {"overlapping", {{0, 0, 10, 10}, {5, 5, 10, 10}}},
        {"touching edges", {{0, 0, 10, 10}, {10, 0, 5, 10}}},
        {"one inside another", {{0, 0, 30, 30}, {4, 4, 2, 2}}},
        {"partly off the screen", {{-5, -5, 10, 10}, {60, 44, 100, 100}}},
        {"wholly off the screen and empty", {{-50, 0, 10, 10}, {0, 100, 5, 5}, {3, 3, 0, 9}}},
        {"near the int32 limits", {{INT32_MAX - 2, 0, INT32_MAX, 4}, {INT32_MIN, 1, INT32_MAX, 2}}},
        {"more than it keeps", many},
    };
    for (const Case& c : cases) {
        DamageRects set;
        for (const Rect& r : c.added)
            set.add(r, kScreen);
        EXPECT_LE(set.rects().size(), DamageRects::kMaxRects) << c.what;
        const std::vector<int> n = coverage(set);
        for (int32_t y = 0; y < kScreen.h; ++y)
            for (int32_t x = 0; x < kScreen.w; ++x) {
                const int covered = n[size_t(y) * kScreen.w + size_t(x)];
                // The upper bound holds for every pixel, but one outside all added rectangles may
                // still be covered once, which leaves room for merging.
                EXPECT_LE(covered, 1) << c.what << ": (" << x << ", " << y << ") composed twice";
                for (const Rect& r : c.added) {
                    // The sums need 64 bits: INT32_MAX - 2 + INT32_MAX does not fit in an int32.
                    const bool in = x >= int64_t(r.x) && x < int64_t(r.x) + r.cx &&
                                    y >= int64_t(r.y) && y < int64_t(r.y) + r.cy;
                    if (in) {
                        EXPECT_EQ(covered, 1) << c.what << ": (" << x << ", " << y << ")";
                    }
                }
            }
    }
}

TEST(Desktop, DrawingsMarkWhatTheyTouchAndReadsMarkNothing) {
    Desktop d(kScreen);
    {
        Desktop::Access a = d.access();
        EXPECT_TRUE(a.take_damage().empty()) << "nothing drawn yet";
    }
    const uint64_t v0 = d.version();
    { Desktop::Access a = d.access(); }
    EXPECT_EQ(d.version(), v0) << "a read is no change";

    d.fill({10, 10, 4, 4}, 0x112233);
    {
        // The inner scope ends the Drawing before the version is read and the desktop is accessed.
        // Column 31 and row 22 are desktop coordinates, not offsets into the rectangle.
        Desktop::Drawing w = d.draw({30, 20, 5, 5});
        w.row_at_y(22)[31] = 0x445566;
    }
    EXPECT_NE(d.version(), v0);
    Desktop::Access a = d.access();
    const DamageRects taken = a.take_damage();
    EXPECT_EQ(taken.rects().size(), 2u);
    // The union runs from (10, 10) to the second rectangle's far edges, 30 + 5 = 35 and 20 + 5 =
    // 25, hence 25 x 15.
    EXPECT_EQ(taken.bounds(), (Rect{10, 10, 25, 15}));
    EXPECT_TRUE(a.take_damage().empty()) << "taken once";
    EXPECT_EQ(a.row_at_y(22)[31], 0x445566u);
}

TEST(Desktop, AFillWritesOnlyInsideTheRectangleItsDrawingNamed) {
    Desktop d(kScreen);
    // The temporary Drawing is gone by the end of this statement, before access() is called.
    d.draw({8, 8, 4, 4}).fill({0, 0, kScreen.w, kScreen.h}, 0xABCDEF);
    Desktop::Access a = d.access();
    for (int32_t y = 0; y < kScreen.h; ++y)
        for (int32_t x = 0; x < kScreen.w; ++x) {
            const bool in = x >= 8 && x < 12 && y >= 8 && y < 12;
            EXPECT_EQ(a.row_at_y(y)[x], in ? 0xABCDEFu : kDesktopColour) << x << ", " << y;
        }
}

} // namespace
} // namespace display
