// Regions: the rectangle sets clipping is made of.
#include "pmgpi/region.h"

#include <gtest/gtest.h>

namespace {

using gpi::Rect;
using gpi::Region;

TEST(Region, SubtractLeavesTheDisjointRest) {
    Region r({0, 0, 10, 10});
    r.subtract({3, 3, 4, 4});
    EXPECT_EQ(r.area(), 100 - 16);
    EXPECT_FALSE(r.overlaps({3, 3, 4, 4}));
    // This square covers 2 to 3 on both axes, so it loses only (3, 3) to the hole and still meets
    // the region.
    EXPECT_TRUE(r.overlaps({2, 2, 2, 2}));
    r.add({0, 0, 10, 10}); // adding what is there adds nothing twice
    EXPECT_EQ(r.area(), 100);
    EXPECT_EQ(r.bounds(), (Rect{0, 0, 10, 10}));
}

TEST(Region, IntersectAndTranslate) {
    Region r({0, 0, 10, 10});
    r.add({20, 0, 10, 10});
    // The strip spans x 5 to 24, keeping 5 to 9 of one square and 20 to 24 of the other.
    r.intersect(Rect{5, 5, 20, 2});
    EXPECT_EQ(r.area(), 5 * 2 + 5 * 2);
    r.translate(-5, 100);
    EXPECT_EQ(r.bounds(), (Rect{0, 105, 20, 2}));
    Region other({0, 105, 3, 1});
    r.intersect(other);
    EXPECT_EQ(r.area(), 3);
    r.subtract({-100, -100, 1000, 1000});
    EXPECT_TRUE(r.empty());
}

TEST(Region, ExtremeRectanglesDoNotOverflow) {
    Region r({INT32_MIN / 2, INT32_MIN / 2, INT32_MAX, INT32_MAX});
    r.intersect(Rect{0, 0, 4, 4});
    EXPECT_EQ(r.area(), 16);
    // The first right edge would be INT32_MAX + 9, and a wrapped value must not change the empty
    // result.
    EXPECT_TRUE(gpi::intersect({INT32_MAX - 1, 0, 10, 10}, {0, 0, 10, 10}).empty());
}

} // namespace
