// Builds colour icon resources in the platform's format for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace pmtest {

struct IconPixel {
    bool and_bit = false;
    bool xor_bit = false;
    uint8_t colour = 0; // palette index 0..15
};

// pixel(x, y_from_top) describes each pixel; palette holds 16 0xRRGGBB entries.
std::vector<uint8_t> build_icon(const std::function<IconPixel(int x, int y)>& pixel,
                                const std::vector<uint32_t>& palette);

// The 16-colour palette the test icons use.
const std::vector<uint32_t>& test_palette();

// A fully opaque icon: left half palette 1, right half palette 2, with a
// transparent 4 × 4 block in the top-left corner.
std::vector<uint8_t> sample_icon();

} // namespace pmtest
