/*
 * Assembles a 32 × 32, 16-colour icon resource byte by byte in memory. build_icon() writes a mask
 * header and a colour header, each followed by its palette, and then asks the callback for every
 * pixel and sets its mask bits and colour nibble. Numbers go out low byte first, whatever the
 * host's byte order. sample_icon() is the ready-made input that other tests truncate or corrupt.
 */
#include "icon_builder.h"

namespace pmtest {

namespace {

void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
void header(std::vector<uint8_t>& b, size_t at, uint32_t off_bits, uint16_t cx, uint16_t cy,
            uint16_t bits) {
    put16(b, at, 0x4943);
    put32(b, at + 2, 26);
    put16(b, at + 6, 16);
    put16(b, at + 8, 16);
    put32(b, at + 10, off_bits);
    put32(b, at + 14, 12);
    put16(b, at + 18, cx);
    put16(b, at + 20, cy);
    put16(b, at + 22, 1);
    put16(b, at + 24, bits);
}

} // namespace

std::vector<uint8_t> build_icon(const std::function<IconPixel(int x, int y)>& pixel,
                                const std::vector<uint32_t>& palette) {
    // Each part starts where the previous one ends: 26 header bytes, 6 of mask palette, 26 of
    // header and 16 × 3 = 48 of palette give 106. The mask takes 64 rows of 4 bytes, so the colour
    // bits start at 362 and the whole icon has 874 bytes.
    constexpr size_t kMaskAt = 26, kColourAt = 32, kPaletteAt = 58, kMaskBits = 106;
    constexpr size_t kColourBits = kMaskBits + 4 * 64;
    std::vector<uint8_t> b(kColourBits + 16 * 32, 0);
    // The mask is 64 rows high because it stacks two 32-row planes: XOR rows first, AND rows after
    // them.
    header(b, 0, kMaskBits, 32, 64, 1);
    // Mask palette: black, white.
    b[kMaskAt + 3] = b[kMaskAt + 4] = b[kMaskAt + 5] = 0xFF;
    header(b, kColourAt, kColourBits, 32, 32, 4);
    for (size_t i = 0; i < 16; ++i) {
        // A short palette is padded with black; entries past 16 are ignored.
        const uint32_t c = i < palette.size() ? palette[i] : 0;
        b[kPaletteAt + i * 3 + 0] = uint8_t(c);       // blue
        b[kPaletteAt + i * 3 + 1] = uint8_t(c >> 8);  // green
        b[kPaletteAt + i * 3 + 2] = uint8_t(c >> 16); // red
    }
    for (int y = 0; y < 32; ++y) {
        const int row = 31 - y; // stored bottom-up
        for (int x = 0; x < 32; ++x) {
            const IconPixel p = pixel(x, y);
            const uint8_t bit = uint8_t(0x80 >> (x & 7));
            if (p.xor_bit) b[kMaskBits + size_t(row) * 4 + size_t(x / 8)] |= bit;
            if (p.and_bit) b[kMaskBits + size_t(row + 32) * 4 + size_t(x / 8)] |= bit;
            // Two pixels share a byte, the left one in the high half: x = 5 goes to the low half
            // of byte 2.
            uint8_t& c = b[kColourBits + size_t(row) * 16 + size_t(x / 2)];
            c |= (x & 1) ? (p.colour & 0x0F) : uint8_t(p.colour << 4);
        }
    }
    return b;
}

const std::vector<uint32_t>& test_palette() {
    // Built on first use, so it is ready even when a global in another file calls sample_icon()
    // during start-up.
    static const std::vector<uint32_t> p{0x000000, 0xE02020, 0x20C040, 0x2040E0, 0xFFFF00, 0x00FFFF,
                                         0xFF00FF, 0xFFFFFF, 0x808080, 0x400000, 0x004000, 0x000040,
                                         0x404000, 0x004040, 0x400040, 0xC0C0C0};
    return p;
}

std::vector<uint8_t> sample_icon() {
    return build_icon(
        [](int x, int y) {
            IconPixel p;
            p.colour = x < 16 ? 1 : 2;
            if (x < 4 && y < 4) p.and_bit = true;
            return p;
        },
        test_palette());
}

} // namespace pmtest
