// Any bytes as a colour icon resource: the decoder must stay inside them and
// either refuse or give a whole 32 x 32 image with alpha 0 or 0xFF.
#include "pmwin/icon_decode.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly size bytes, so any read past the end is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    const auto icon = pmwin::decode_color_icon(bytes.data(), bytes.size());
    if (!icon) return 0;
    constexpr size_t kPixels = size_t(pmwin::DecodedIcon::kSize) * pmwin::DecodedIcon::kSize;
    if (icon->argb.size() != kPixels) std::abort();
    for (const uint32_t p : icon->argb) {
        const uint32_t alpha = p >> 24;
        if (alpha != 0 && alpha != 0xFF) std::abort();
    }
    return 0;
}
