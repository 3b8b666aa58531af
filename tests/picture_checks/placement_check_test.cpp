// The check of every placement the library programs, fed by hand: the
// program's requests (as the call boundary records them, before the library
// programs) and the placements the plane is given, with the refreshes that
// show them between.
#include "no_picture.h"

#include <picture_checks/placement_check.h>

#include <checks/findings.h>
#include <checks/overlay_requests.h>

#include <gtest/gtest.h>

#include <vector>

namespace picture_checks {
namespace {

using namespace display;

constexpr Size kScreen{640, 480};
constexpr Rect kA{100, 100, 300, 200}; // the older request
constexpr Rect kB{90, 80, 310, 220};   // the newest: moved and sized

struct Step {
    enum What { Request, Program, Refresh } what;
    Rect r;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    uint64_t findings; // torn findings made
};

OverlayPlacement placed(Rect r) {
    OverlayPlacement p;
    p.dest = r;
    p.visible = true;
    return p;
}

class Programmed : public ::testing::TestWithParam<Case> {};

TEST_P(Programmed, TornOnlyWhenAMixtureIsFollowedByTheNewestRequest) {
    PlacementCheck check(kScreen, write_no_picture);
    std::vector<Xrgb> output(size_t(kScreen.w) * kScreen.h);
    uint64_t refresh = 0;
    const uint64_t before = checks::count();
    for (const Step& s : GetParam().steps) {
        if (s.what == Step::Request) checks::overlay::setup_requested(s.r);
        if (s.what == Step::Program) check.programmed(placed(s.r), refresh);
        if (s.what == Step::Refresh) check.composed(placed(s.r), true, ++refresh, output.data());
    }
    EXPECT_EQ(checks::count() - before, GetParam().findings);
}

using S = Step;
constexpr Rect kMixed{kA.x, kA.y, kB.cx, kB.cy};      // the older's position, the newest's size
constexpr Rect kOffset{kB.x + 1, kB.y, kB.cx, kB.cy}; // every placement one column right

INSTANTIATE_TEST_SUITE_P(Cases, Programmed,
                         ::testing::Values(
                             // Overwritten at once, before any refresh: still torn.
                             Case{"unseen",
                                  {{S::Request, kA},
                                   {S::Program, kA},
                                   {S::Request, kB},
                                   {S::Program, kMixed},
                                   {S::Program, kB}},
                                  1},
                             // Shown for a refresh, then the newest.
                             Case{"shown",
                                  {{S::Request, kA},
                                   {S::Program, kA},
                                   {S::Request, kB},
                                   {S::Program, kMixed},
                                   {S::Refresh, kMixed},
                                   {S::Program, kB}},
                                  1},
                             // A whole older request, and the same placement written again.
                             Case{"older",
                                  {{S::Request, kA},
                                   {S::Request, kB},
                                   {S::Program, kB},
                                   {S::Program, kA},
                                   {S::Program, kA},
                                   {S::Program, kB}},
                                  0},
                             // A mixture superseded by a newer request before the library gets
                             // to the newest: let go.
                             Case{"superseded",
                                  {{S::Request, kA},
                                   {S::Request, kB},
                                   {S::Program, kMixed},
                                   {S::Request, Rect{50, 50, 200, 100}},
                                   {S::Program, kB}},
                                  0},
                             // An offset library never reaches the request it offsets.
                             Case{"offset",
                                  {{S::Request, Rect{kB.x + 1, kB.y, 10, 10}},
                                   {S::Request, kB},
                                   {S::Program, kOffset},
                                   {S::Request, kA},
                                   {S::Program, kA}},
                                  0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlacementMixture, NamesWhichRequestGaveEachField) {
    checks::overlay::setup_requested(kA);
    checks::overlay::setup_requested(kB);
    checks::overlay::setup_requested(kB); // a repeat at once counts once
    const auto m = PlacementCheck::mixture(kMixed);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->position_of, kA);
    EXPECT_EQ(m->position_age, 1);
    EXPECT_EQ(m->size_of, kB);
    EXPECT_EQ(m->size_age, 0);
    EXPECT_FALSE(PlacementCheck::mixture(kA)); // a whole request
    EXPECT_FALSE(PlacementCheck::mixture(Rect{1, 2, 3, 4}));
}

} // namespace
} // namespace picture_checks
