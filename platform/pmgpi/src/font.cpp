// The desktop font: the X misc fixed 6x13 font (Debian's xfonts-base), read at
// build time into a glyph table (tools/pcf_font.py) for ASCII 32..126. Each
// glyph is kGlyphH rows, top row first; bit 7 is the leftmost column. Letters
// keep their descenders (g, j, p, q, y) below the baseline.
#include "pmgpi/gpi.h"

#include <array>
#include <cstdint>

namespace gpi {

namespace {

#include "font_glyphs.inc"

constexpr int32_t kGlyphW = 8; // columns a row byte can hold; the cell is kAdvance wide
using Glyph = std::array<uint8_t, kGlyphH>;

const Glyph& glyph_for(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 32 || u > 126) return kGlyphs['?' - 32];
    return kGlyphs[u - 32];
}

} // namespace

int32_t font_height() {
    return kGlyphH;
}

int32_t text_width(std::string_view text) {
    return text.empty() ? 0 : int32_t(text.size()) * kAdvance - 1;
}

void draw_text(const Region& clip, int32_t x, int32_t y, std::string_view text, Xrgb colour) {
    // Each lit pixel is a 1 × 1 fill; runs of lit pixels in a row become one fill.
    for (char c : text) {
        const Glyph& g = glyph_for(c);
        for (int32_t row = 0; row < kGlyphH; ++row) {
            const uint8_t bits = g[row];
            const int32_t py = y + kGlyphH - 1 - row;
            int32_t col = 0;
            while (col < kGlyphW) {
                if (!(bits & (0x80 >> col))) {
                    ++col;
                    continue;
                }
                const int32_t start = col;
                while (col < kGlyphW && (bits & (0x80 >> col)))
                    ++col;
                fill(clip, {x + start, py, col - start, 1}, colour);
            }
        }
        x += kAdvance;
    }
}

} // namespace gpi
