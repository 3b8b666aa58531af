// Decoder for the platform's colour icon resource (RT_POINTER): a mask pair
// header (32 × 64, 1 bit: XOR mask rows then AND mask rows) with a 2-entry
// palette, then a colour header (32 × 32, 4 bits) with a 16-entry palette;
// each header's offBits points at its bits. All little-endian; rows are
// stored bottom-up and padded to 4 bytes.
#pragma once

#include "doscalls/api.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pmwin {

struct DecodedIcon {
    static constexpr int32_t kSize = 32;
    // 32 × 32 pixels, top row first, 0xAARRGGBB; alpha is 0 (transparent) or 0xFF.
    std::vector<uint32_t> argb;
};

// Pixels: AND=0 XOR=0 shows the colour bitmap; AND=1 XOR=0 is transparent;
// AND=0 XOR=1 shows the colour inverted; AND=1 XOR=1 (invert the screen) is
// shown transparent. Any malformed input gives nullopt; nothing outside
// [data, data + size) is read.
PM_API std::optional<DecodedIcon> decode_color_icon(const uint8_t* data, size_t size);

} // namespace pmwin
