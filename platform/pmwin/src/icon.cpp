/*
 * Decodes colour icon resources of one fixed size into top-down ARGB pixels. The data holds a mask
 * header with a two-entry palette, then a colour header with a 16-entry palette, and each header
 * gives the offset of its bits. Headers and ranges are checked through Reader before the pixel
 * loop, which reads without further checks. A resource that does not fit this layout gives no
 * icon, so callers must handle a null result.
 */
#include "pmwin/icon_decode.h"

#include "internal.h"

#include "doscalls/resources.h"

#include "bsedos.h"

#include <cstdio>

namespace pmwin {

namespace {

constexpr uint16_t kColorIcon = 0x4943; // 'C','I'
constexpr size_t kHeaderSize = 26;

class Reader {
  public:
    Reader(const uint8_t* d, size_t n) : d_(d), n_(n) {}
    // Subtracting instead of adding off and len avoids wraparound: with 100 bytes, off 90 and len
    // 20 fail because 20 > 10. The accessors below do no checking, so a range must pass here
    // before it is read.
    bool has(uint64_t off, uint64_t len) const { return off <= n_ && len <= n_ - off; }
    uint16_t u16(size_t off) const { return uint16_t(d_[off] | (d_[off + 1] << 8)); }
    uint32_t u32(size_t off) const {
        return uint32_t(d_[off]) | (uint32_t(d_[off + 1]) << 8) | (uint32_t(d_[off + 2]) << 16) |
               (uint32_t(d_[off + 3]) << 24);
    }
    uint8_t u8(size_t off) const { return d_[off]; }

  private:
    const uint8_t* d_;
    size_t n_;
};

struct Header {
    uint32_t off_bits;
    uint16_t cx, cy, planes, bits;
};

std::optional<Header> read_header(const Reader& r, size_t at) {
    if (!r.has(at, kHeaderSize)) return std::nullopt;
    if (r.u16(at) != kColorIcon || r.u32(at + 2) != kHeaderSize) return std::nullopt;
    Header h;
    h.off_bits = r.u32(at + 10);
    if (r.u32(at + 14) != 12) return std::nullopt; // cbFix of the old bitmap header
    h.cx = r.u16(at + 18);
    h.cy = r.u16(at + 20);
    h.planes = r.u16(at + 22);
    h.bits = r.u16(at + 24);
    return h;
}

// Entries are stored blue, green, red: bytes 10 20 30 (hex) become 0x302010.
uint32_t palette_entry(const Reader& r, size_t at) {
    return (uint32_t(r.u8(at + 2)) << 16) | (uint32_t(r.u8(at + 1)) << 8) | r.u8(at);
}

} // namespace

std::optional<DecodedIcon> decode_color_icon(const uint8_t* data, size_t size) {
    if (!data) return std::nullopt;
    const Reader r(data, size);
    constexpr int32_t N = DecodedIcon::kSize;
    auto mask = read_header(r, 0);
    if (!mask || mask->cx != N || mask->cy != 2 * N || mask->planes != 1 || mask->bits != 1)
        return std::nullopt;
    const size_t mask_palette = kHeaderSize;
    const size_t colour_at = mask_palette + 2 * 3;
    auto colour = read_header(r, colour_at);
    if (!colour || colour->cx != N || colour->cy != N || colour->planes != 1 || colour->bits != 4)
        return std::nullopt;
    const size_t colour_palette = colour_at + kHeaderSize;
    if (!r.has(colour_palette, 16 * 3)) return std::nullopt;

    constexpr size_t kMaskStride = ((N * 1 + 31) / 32) * 4;   // 4 bytes
    constexpr size_t kColourStride = ((N * 4 + 31) / 32) * 4; // 16 bytes
    // Both off_bits values count from the start of data, not from their own header. With 32-pixel
    // sides this demands 256 mask bytes and 512 colour bytes.
    if (!r.has(mask->off_bits, kMaskStride * 2 * N)) return std::nullopt;
    if (!r.has(colour->off_bits, kColourStride * N)) return std::nullopt;

    uint32_t pal[16];
    for (int i = 0; i < 16; ++i)
        pal[i] = palette_entry(r, colour_palette + size_t(i) * 3);

    DecodedIcon icon;
    icon.argb.assign(size_t(N) * N, 0);
    for (int32_t row = 0; row < N; ++row) { // row 0 is the bottom row
        const size_t xor_row = mask->off_bits + size_t(row) * kMaskStride;
        // The double-height mask stacks two bitmaps: the first N stored rows are the XOR half, the
        // next N the AND half.
        const size_t and_row = mask->off_bits + size_t(row + N) * kMaskStride;
        const size_t col_row = colour->off_bits + size_t(row) * kColourStride;
        uint32_t* out = icon.argb.data() + size_t(N - 1 - row) * N;
        for (int32_t x = 0; x < N; ++x) {
            // The leftmost pixel is the top bit: x = 10 reads bit 5 of byte 1.
            const int bit = 7 - (x & 7);
            const bool x_bit = (r.u8(xor_row + size_t(x / 8)) >> bit) & 1;
            const bool a_bit = (r.u8(and_row + size_t(x / 8)) >> bit) & 1;
            const uint8_t byte = r.u8(col_row + size_t(x / 2));
            // Even x takes the high nibble and odd x the low one, so x = 5 reads the low nibble of
            // byte 2.
            const uint32_t c = pal[(x & 1) ? (byte & 0x0F) : (byte >> 4)];
            if (!a_bit && !x_bit)
                out[x] = 0xFF000000u | c;
            else if (!a_bit && x_bit)
                out[x] = 0xFF000000u | (c ^ 0xFFFFFF);
            else
                out[x] = 0; // transparent (and "invert the screen", which an image cannot do)
        }
    }
    return icon;
}

// Null means either that the resource was not found, which is silent, or that it failed to decode,
// which is also reported on stderr.
std::shared_ptr<const Icon> load_icon_resource(HMODULE hmod, ULONG id) {
    const unsigned char* data = nullptr;
    ULONG size = 0;
    if (!resources::find(hmod, RT_POINTER, id, &data, &size)) return nullptr;
    std::shared_ptr<Icon> icon;
    if (auto d = decode_color_icon(data, size)) {
        icon = std::make_shared<Icon>();
        icon->w = icon->h = DecodedIcon::kSize;
        icon->argb = std::move(d->argb);
    }
    if (!icon) std::fprintf(stderr, "pmwin: icon resource %u is not a valid colour icon\n", id);
    return icon;
}

} // namespace pmwin
