// DRIXOV_FAULTS, read when the library loads: CTest runs this program once
// per setting (see CMakeLists.txt) with a filter for the matching test; a
// test skips when the setting it needs is not the one in force.
#include "drixov_module.h"

#include <drixov.h>

#include <display/adapter.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace drixov_test {
namespace {

// Arguments the library accepts: a 160 x 120 window showing the whole 640 x 480 source. An error
// returned for them therefore comes from the injected fault.
constexpr SetupArgs kGood{100, 50, 160, 120, 1, 0, 0, 640, 480};

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in the test body. It
// also goes before module(), because loading the library is what reads the setting.
#define REQUIRE_FAULTS(value)                                                                      \
    if (env("DRIXOV_FAULTS") != (value)) GTEST_SKIP() << "needs DRIXOV_FAULTS=" << (value)

display::OverlayPlane& plane() {
    return display::adapter().overlay();
}

TEST(DrixovFaults, InitFails) {
    REQUIRE_FAULTS("init");
    const Module& lib = module();
    EXPECT_EQ(lib.init(), DRIXV_ERR_INJECTED);
    // The fault is not used up by the first call, and the failed init leaves the library closed
    // with the plane unclaimed.
    EXPECT_EQ(lib.init(), DRIXV_ERR_INJECTED);
    EXPECT_FALSE(plane().claimed());
    EXPECT_EQ(setup(kGood), DRIXV_ERR_NOT_OPEN);
    EXPECT_EQ(lib.close(), DRIXV_ERR_NOT_OPEN);
}

TEST(DrixovFaults, EverySetupFails) {
    REQUIRE_FAULTS("setup");
    const Module& lib = module();
    ASSERT_EQ(lib.init(), DRIXV_OK);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(setup(kGood), DRIXV_ERR_INJECTED) << "call " << i + 1;
    EXPECT_FALSE(plane().placement().visible);
    // Starting needs a placement and every setup failed, so there is no buffer; setting an
    // attribute needs only the open library.
    EXPECT_EQ(lib.start_overlay(nullptr), nullptr) << "never placed";
    EXPECT_EQ(lib.set_attribute(DRIXV_ATTR_COLORKEY, 0x080808), DRIXV_OK);
    EXPECT_EQ(lib.close(), DRIXV_OK);
}

TEST(DrixovFaults, ChosenSetupsFailAndKeepThePlacementBeforeThem) {
    REQUIRE_FAULTS("setup=4,setup=2");
    const Module& lib = module();
    ASSERT_EQ(lib.init(), DRIXV_OK);
    // Failed calls count too: if call 2 were not counted, call 3 would be number 2 again and fail
    // as well. The setting lists 4 before 2, so its order must not matter.
    const ULONG expected[] = {DRIXV_OK, DRIXV_ERR_INJECTED, DRIXV_OK, DRIXV_ERR_INJECTED, DRIXV_OK};
    for (LONG call = 1; call <= 5; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        // Each call asks for a different x, so a failed call that moved the plane would show:
        // after call 2, x must still be 10, not 20.
        const display::OverlayPlacement before = plane().placement();
        ASSERT_EQ(setup({call * 10, 0, 100, 100, 1, 0, 0, 640, 480}), expected[call - 1]);
        if (expected[call - 1] == DRIXV_OK)
            EXPECT_EQ(plane().placement().dest.x, call * 10);
        else
            EXPECT_EQ(plane().placement(), before);
    }
    EXPECT_EQ(lib.close(), DRIXV_OK);
}

// The largest call number the setting takes (9223372036854775807) is
// accepted at load and read whole: only call 1 fails.
TEST(DrixovFaults, TheLargestCallNumberIsTakenWhole) {
    REQUIRE_FAULTS("setup=9223372036854775807,setup=1");
    const Module& lib = module();
    ASSERT_EQ(lib.init(), DRIXV_OK);
    EXPECT_EQ(setup(kGood), DRIXV_ERR_INJECTED);
    for (int i = 2; i <= 4; ++i)
        EXPECT_EQ(setup(kGood), DRIXV_OK) << "call " << i;
    EXPECT_EQ(lib.close(), DRIXV_OK);
}

TEST(DrixovFaults, StartAlwaysReturnsNull) {
    REQUIRE_FAULTS("start");
    const Module& lib = module();
    ASSERT_EQ(lib.init(), DRIXV_OK);
    ASSERT_EQ(setup(kGood), DRIXV_OK);
    // A marker value: a start that fails must leave the caller's variable untouched.
    ULONG bpl = 7;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lib.start_overlay(&bpl), nullptr);
    EXPECT_EQ(bpl, 7u);
    EXPECT_EQ(lib.overlay_display(), DRIXV_ERR_NOT_STARTED);
    EXPECT_EQ(lib.close(), DRIXV_OK);
}

} // namespace
} // namespace drixov_test
