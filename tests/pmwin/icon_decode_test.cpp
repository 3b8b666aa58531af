// The colour icon decoder: good icons, and malformed ones rejected without
// reading outside the input (run under the address sanitizer).
#include "icon_builder.h"

#include "pmwin/icon_decode.h"

#include <gtest/gtest.h>

namespace pmtest {
namespace {

using pmwin::decode_color_icon;

// Decoded rows run top to bottom, unlike the stored ones.
uint32_t at(const pmwin::DecodedIcon& icon, int x, int y_from_top) {
    return icon.argb[size_t(y_from_top) * 32 + size_t(x)];
}

TEST(IconDecode, MasksAndColoursOfAGoodIcon) {
    const auto bytes = build_icon(
        [](int x, int y) {
            IconPixel p;
            // The index changes with both x and y, so flipped rows or swapped nibbles would show
            // up as wrong colours.
            p.colour = uint8_t((x + y) % 16);
            if (y == 0) p.and_bit = true;                       // top row transparent
            if (y == 1 && x == 0) p.xor_bit = true;             // inverted colour
            if (y == 2 && x == 0) p.and_bit = p.xor_bit = true; // screen inversion: transparent
            return p;
        },
        test_palette());
    const auto icon = decode_color_icon(bytes.data(), bytes.size());
    ASSERT_TRUE(icon);
    ASSERT_EQ(icon->argb.size(), 32u * 32u);
    const auto& pal = test_palette();
    for (int x = 0; x < 32; ++x)
        EXPECT_EQ(at(*icon, x, 0), 0u) << x;
    // Pixel (0, 1) has index 1, 0xE02020; with the XOR bit set it becomes an opaque 0x1FDFDF.
    EXPECT_EQ(at(*icon, 0, 1), 0xFF000000u | (pal[1] ^ 0xFFFFFF));
    EXPECT_EQ(at(*icon, 0, 2), 0u);
    // Starts at row 3 because rows 0 to 2 hold the special mask cases.
    for (int y = 3; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(at(*icon, x, y), 0xFF000000u | pal[size_t((x + y) % 16)]) << x << "," << y;
}

// Works for every length only because the icon has no spare bytes at its end: losing the last one
// already cuts into the colour bits.
TEST(IconDecode, EveryTruncationIsRejected) {
    const auto bytes = sample_icon();
    ASSERT_TRUE(decode_color_icon(bytes.data(), bytes.size()));
    for (size_t n = 0; n < bytes.size(); ++n) {
        // A copy of exactly n bytes, so reading past it is caught.
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + ptrdiff_t(n));
        EXPECT_FALSE(decode_color_icon(part.data(), part.size())) << n;
    }
    // A null pointer must be refused even when the length claims there is data.
    EXPECT_FALSE(decode_color_icon(nullptr, 100));
}

// Bytes written over a good icon at the given offset, in stored order, low byte first.
struct Corruption {
    const char* name;
    size_t offset;
    std::vector<uint8_t> bytes;
};

class IconCorruption : public ::testing::TestWithParam<Corruption> {};

TEST_P(IconCorruption, IsRejected) {
    auto bytes = sample_icon();
    const Corruption& c = GetParam();
    // The length stays the same, so a rejection can only come from the changed field. No bounds
    // check is made: offset plus byte count must stay within the icon.
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + ptrdiff_t(c.offset));
    EXPECT_FALSE(decode_color_icon(bytes.data(), bytes.size()));
}

// Offsets below 26 hit the mask header, and 32 + n hits the same field of the colour header. The
// past-end cases point inside the 874 bytes but leave too little room: 0x02F0 is 752, and 256 mask
// bytes would end at 1008. The huge ones catch 32-bit wrap-around: 0xFFFFFFFC + 512 would wrap to
// 508 and seem to fit.
INSTANTIATE_TEST_SUITE_P(
    Fields, IconCorruption,
    ::testing::Values(Corruption{"mask_type", 0, {'B', 'M'}},
                      Corruption{"mask_cbsize", 2, {27, 0, 0, 0}},
                      Corruption{"mask_cbfix", 14, {40, 0, 0, 0}},
                      Corruption{"mask_width", 18, {16, 0}}, Corruption{"mask_height", 20, {32, 0}},
                      Corruption{"mask_planes", 22, {2, 0}}, Corruption{"mask_bits", 24, {4, 0}},
                      Corruption{"mask_bits_past_end", 10, {0xF0, 0x02, 0, 0}},
                      Corruption{"mask_bits_huge", 10, {0xFF, 0xFF, 0xFF, 0xFF}},
                      Corruption{"colour_type", 32, {'C', 'P'}},
                      Corruption{"colour_width", 32 + 18, {33, 0}},
                      Corruption{"colour_bits", 32 + 24, {8, 0}},
                      Corruption{"colour_bits_past_end", 32 + 10, {0x00, 0x03, 0, 0}},
                      Corruption{"colour_bits_huge", 32 + 10, {0xFC, 0xFF, 0xFF, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IconDecode, RandomMutationsNeverReadOutOfBounds) {
    const auto good = sample_icon();
    // The fixed seed makes every run try the same mutations, so a failure can be repeated. The
    // state must not be zero, or the generator would yield only zeros.
    uint64_t state = 0x9E3779B97F4A7C15ull; // xorshift64*: no shared-state rand()
    auto next = [&] {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    };
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> b = good;
        const int edits = 1 + int(next() % 6);
        for (int e = 0; e < edits; ++e) {
            // Mostly the headers, where the decisions are made.
            const size_t pos = (next() % 4 == 0) ? next() % b.size() : next() % 106;
            b[pos] = uint8_t(next());
        }
        // The new length is 0 to 889, so most inputs are cut short and a few grow by up to 15 zero
        // bytes.
        b.resize(size_t(next() % (b.size() + 16)));
        const auto icon = decode_color_icon(b.data(), b.size());
        // Either outcome is allowed, since an edit may hit only pixels or palette; an accepted
        // icon must still be full size.
        if (icon) {
            EXPECT_EQ(icon->argb.size(), 32u * 32u);
        }
    }
}

} // namespace
} // namespace pmtest
