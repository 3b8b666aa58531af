// Reads an 8-bit RGB or RGBA PNG back for the tests (libpng's simplified API).
#pragma once

#include "display/types.h"

#include <png.h>
#include <string>
#include <vector>

namespace testing_support {

// Decodes a PNG into packed pixels, red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7,
// which tests look up by column and row; at() checks no bounds.
struct Image {
    int32_t w = 0, h = 0;
    std::vector<display::Xrgb> pixels; // top row first
    display::Xrgb at(int32_t col, int32_t row) const { return pixels[size_t(row * w + col)]; }
};

inline bool read_png(const std::string& path, Image* out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_RGB;
    // The buffer starts zeroed and no background colour is passed, so transparent parts of an RGBA
    // file are blended onto black.
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&img);
        return false;
    }
    out->w = int32_t(img.width);
    out->h = int32_t(img.height);
    out->pixels.resize(size_t(out->w) * size_t(out->h));
    for (size_t i = 0; i < out->pixels.size(); ++i)
        out->pixels[i] =
            display::Xrgb(rgb[3 * i]) << 16 | display::Xrgb(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
    return true;
}

} // namespace testing_support
