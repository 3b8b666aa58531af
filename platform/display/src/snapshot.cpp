// PNG snapshots of the composed output, written through libpng to a
// temporary file beside the target and renamed into place.
#include "display/snapshot.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace display {
namespace {

struct PngErrorState {
    char message[200] = "";
};

void on_png_error(png_structp png, png_const_charp msg) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", msg);
    png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

// Only trivially destructible locals live in here: libpng reports errors by
// longjmp back to the setjmp below.
bool encode(FILE* file, png_bytepp rows, Size size, PngErrorState* state) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, state, on_png_error, on_png_warning);
    if (!png) {
        std::snprintf(state->message, sizeof state->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        if (!state->message[0])
            std::snprintf(state->message, sizeof state->message, "out of memory");
        return false;
    }
    png_init_io(png, file);
    // Snapshots are taken on the scanout thread: favour speed over size.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, png_uint_32(size.w), png_uint_32(size.h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

} // namespace

bool write_png(const std::string& path, const Xrgb* image, Size size, std::string* error) {
    auto fail = [&](const std::string& why) {
        *error = "snapshot " + path + ": " + why;
        return false;
    };
    if (size.w <= 0 || size.h <= 0) return fail("empty image");

    // RGB rows, prepared before any file exists.
    std::vector<png_byte> rgb(size_t(size.w) * size_t(size.h) * 3);
    std::vector<png_bytep> rows(size_t(size.h));
    for (int32_t r = 0; r < size.h; ++r) {
        png_bytep out = rgb.data() + size_t(r) * size_t(size.w) * 3;
        rows[size_t(r)] = out;
        const Xrgb* in = image + size_t(r) * size_t(size.w);
        for (int32_t c = 0; c < size.w; ++c) {
            out[3 * c] = png_byte(in[c] >> 16);
            out[3 * c + 1] = png_byte(in[c] >> 8);
            out[3 * c + 2] = png_byte(in[c]);
        }
    }

    // mkstemp: a fresh name that never clobbers anything, in the target's
    // directory so that rename() stays on one file system.
    const std::string dir = directory_of(path);
    std::string tmp = dir + "/.snapshot-XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) return fail("cannot create a file in " + dir + ": " + std::strerror(errno));
    ::fchmod(fd, 0644);
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        const int e = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(std::strerror(e));
    }
    PngErrorState state;
    const bool encoded = encode(file, rows.data(), size, &state);
    const bool flushed = std::fflush(file) == 0;
    const int flush_errno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!encoded || !flushed || !closed) {
        ::unlink(tmp.c_str());
        return fail(!encoded ? std::string(state.message) : std::strerror(flush_errno));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return fail(std::string("cannot rename into place: ") + std::strerror(e));
    }
    return true;
}

} // namespace display
