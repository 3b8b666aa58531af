// PNG snapshots of the composed output, written through libpng to a
// temporary file beside the target and renamed into place.
#include "session/snapshot.h"

#include "doscalls/escape.h"
#include "doscalls/outputs.h"

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <png.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace session {
namespace {

struct PngErrorState {
    FILE* file = nullptr;
    int write_errno = 0; // the system's error of a failed write, 0 if none
    char message[200] = "";
};

void on_png_error(png_structp png, png_const_charp msg) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    // A failed write is said in the system's words ("No space left on
    // device"), not libpng's own "Write Error".
    std::snprintf(state->message, sizeof state->message, "%s",
                  state->write_errno ? std::strerror(state->write_errno) : msg);
    png_longjmp(png, 1);
}

// libpng's writes, through stdio as its own are, keeping errno of a failure.
void on_png_write(png_structp png, png_bytep data, size_t length) {
    auto* state = static_cast<PngErrorState*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fwrite(data, 1, length, state->file) != length) {
        state->write_errno = errno ? errno : EIO;
        png_error(png, "Write Error");
    }
}
void on_png_flush(png_structp png) {
    auto* state = static_cast<PngErrorState*>(png_get_io_ptr(png));
    errno = 0;
    if (std::fflush(state->file) != 0) {
        state->write_errno = errno ? errno : EIO;
        png_error(png, "Write Error");
    }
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
    state->file = file;
    png_set_write_fn(png, state, on_png_write, on_png_flush);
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

namespace {

// ".snapshot-<pid>-": a killed run's temporaries are told apart from those
// of a run still writing into the same directory.
constexpr std::string_view kTempPrefix = ".snapshot-";

bool owner_is_gone(std::string_view name) {
    // .snapshot-<pid>-XXXXXX; the earlier form .snapshot-XXXXXX had no owner.
    name.remove_prefix(kTempPrefix.size());
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos) return name.size() == 6;
    pid_t pid = 0;
    for (const char c : name.substr(0, dash)) {
        if (c < '0' || c > '9' || pid > 10000000) return false;
        pid = pid * 10 + (c - '0');
    }
    return pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

void clear_stale_temps(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name.substr(0, kTempPrefix.size()) == kTempPrefix && owner_is_gone(name))
            ::unlinkat(::dirfd(d), e->d_name, 0);
    }
    ::closedir(d);
}

bool write_png(const std::string& path, const Xrgb* image, Size size, std::string* error) {
    auto fail = [&](const std::string& why) {
        *error = "snapshot " + text::escaped(path) + ": " + why;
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
    std::string tmp = dir + "/" + std::string(kTempPrefix) + std::to_string(::getpid()) + "-XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("cannot create a file in " + text::escaped(dir) + ": " + std::strerror(errno));
    // Removed on every way out: below, at exit, and by the close signals.
    outputs::temp_created(tmp.c_str());
    auto drop = [&] {
        ::unlink(tmp.c_str());
        outputs::temp_done(tmp.c_str());
    };
    ::fchmod(fd, 0644);
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        const int e = errno;
        ::close(fd);
        drop();
        return fail(std::strerror(e));
    }
    PngErrorState state;
    const bool encoded = encode(file, rows.data(), size, &state);
    errno = 0;
    const bool flushed = std::fflush(file) == 0 && !std::ferror(file);
    int write_errno = errno ? errno : EIO;
    errno = 0;
    const bool closed = std::fclose(file) == 0;
    if (flushed && !closed) write_errno = errno ? errno : EIO;
    if (!encoded || !flushed || !closed) {
        drop();
        return fail(!encoded ? std::string(state.message) : std::strerror(write_errno));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        drop();
        return fail(std::string("cannot rename into place: ") + std::strerror(e));
    }
    outputs::temp_done(tmp.c_str());
    return true;
}

} // namespace session
