// YUY2 to XRGB against values worked out by hand from the BT.601 equations.
#include "display/yuv.h"

#include <gtest/gtest.h>

namespace display {
namespace {

struct YuvCase {
    uint8_t y, u, v;
    Xrgb want;
    const char* why;
};
void PrintTo(const YuvCase& c, std::ostream* os) {
    *os << c.why << " (Y " << int(c.y) << ", U " << int(c.u) << ", V " << int(c.v) << ")";
}

class YuvConversion : public ::testing::TestWithParam<YuvCase> {};

TEST_P(YuvConversion, MatchesHandComputedValue) {
    const YuvCase& c = GetParam();
    // Through the row function, as the scanout converts.
    const uint8_t pair[4] = {c.y, c.u, c.y, c.v};
    Xrgb out[2] = {1, 1};
    yuy2_to_xrgb_row(pair, out, 2);
    EXPECT_EQ(out[0], c.want) << c.why << std::hex << " got 0x" << out[0];
    EXPECT_EQ(out[1], c.want) << c.why;
    EXPECT_EQ(yuv_to_xrgb(c.y, c.u, c.v), c.want) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Bt601, YuvConversion,
    ::testing::Values(YuvCase{16, 128, 128, 0x000000, "black: 1.164 * 0"},
                      YuvCase{235, 128, 128, 0xFFFFFF, "white: 1.164 * 219 = 254.9"},
                      YuvCase{126, 128, 128, 0x808080, "grey: 1.164 * 110 = 128.0"},
                      // R = 75.7 + 1.596*112 = 254.4; G, B below 0
                      YuvCase{81, 90, 240, 0xFE0000, "red"},
                      // y' = 150.2; R = 150.2 - 150.0 = 0.1; G = 150.2 + 76.4 + 28.9 = 255.5; B =
                      // 150.2 - 149.3 = 0.8
                      YuvCase{145, 54, 34, 0x00FF01, "green"},
                      // y' = 29.1; R = 29.1 - 28.7 = 0.4; G < 0; B = 29.1 + 226.0 = 255.1
                      YuvCase{41, 240, 110, 0x0000FF, "blue"},
                      // B = 254.9 + 226.0 clamps to 255; G = 254.9 - 43.8 = 211.1
                      YuvCase{235, 240, 128, 0xFFD3FF, "clamped high"},
                      // R, B below 0 clamp to 0; G = 91.1 + 43.8 = 134.8
                      YuvCase{16, 16, 16, 0x008700, "clamped low"}));

TEST(YuvConversion, PairSharesChromaAndRowsKeepTheirPitch) {
    // Two rows of two pairs, pitch 10 bytes (2 bytes of padding each).
    const uint8_t src[20] = {16,  128, 235, 128, 126, 90,  81, 240, 0xEE, 0xEE,
                             235, 128, 16,  128, 16,  128, 16, 128, 0xEE, 0xEE};
    Xrgb out[8] = {};
    yuy2_to_xrgb_image(src, 10, out, 4, 2);
    EXPECT_EQ(out[0], 0x000000u);
    EXPECT_EQ(out[1], 0xFFFFFFu);
    EXPECT_EQ(out[3], 0xFE0000u) << "Y1 of the pair uses the pair's U and V";
    EXPECT_EQ(out[4], 0xFFFFFFu) << "second row starts after the pitch";
    EXPECT_EQ(out[5], 0x000000u);
}

} // namespace
} // namespace display
