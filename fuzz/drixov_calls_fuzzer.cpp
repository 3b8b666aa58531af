// A byte string as a sequence of overlay library calls with arbitrary
// arguments, on the process's real (headless) display adapter. Checks that
// nothing crashes, that an accepted placement is what the plane shows, and
// that a handed-out buffer is whole and writable.
#include "entry_points.h"

#include <display/adapter.h>
#include <drixov.h>

#include <cstdlib>
#include <cstring>

namespace {

namespace api = drixov::api;

// Reads little-endian values from the input, zero past its end.
class Reader {
  public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return pos_ >= size_; }
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint32_t u32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= uint32_t(byte()) << (8 * i);
        return v;
    }
    LONG s32() { return LONG(int32_t(u32())); }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Small values often, so valid calls are common.
LONG arg(Reader& in) {
    const uint8_t kind = in.byte();
    if (kind < 128) return LONG(kind) * 5;
    return in.s32();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("PM_DISPLAY", "headless", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    (void)api::DRIXVOutInit();
    for (int calls = 0; calls < 64 && !in.done(); ++calls) {
        switch (in.byte() % 6) {
        case 0: {
            const LONG x = arg(in), y = arg(in), cx = arg(in), cy = arg(in);
            const LONG format = in.byte() < 200 ? DRIXV_FORMAT_YUY2 : in.s32();
            const LONG sx = arg(in), sy = arg(in), scx = arg(in), scy = arg(in);
            if (api::DRIXVOutSetup(x, y, cx, cy, format, sx, sy, scx, scy) == DRIXV_OK) {
                const display::OverlayPlacement p = display::adapter().overlay().placement();
                if (p.dest != display::Rect{x, y, cx, cy} ||
                    p.src != display::Rect{sx, sy, scx, scy})
                    std::abort();
            }
            break;
        }
        case 1:
            (void)api::DRIXVOutSetAttribute(in.byte() < 200 ? DRIXV_ATTR_COLORKEY : in.u32(),
                                            in.u32());
            break;
        case 2: {
            ULONG pitch = 0;
            if (auto* buf = static_cast<uint8_t*>(api::DRIXVOutStartOverlay(&pitch))) {
                if (pitch != DRIXV_BYTES_PER_LINE) std::abort();
                buf[0] = in.byte();
                buf[size_t(DRIXV_BYTES_PER_LINE) * DRIXV_SOURCE_HEIGHT - 1] = in.byte();
            }
            break;
        }
        case 3:
            (void)api::DRIXVOutOverlayDisplay();
            break;
        case 4:
            (void)api::DRIXVOutClose();
            break;
        case 5:
            (void)api::DRIXVOutInit();
            break;
        }
    }
    (void)api::DRIXVOutClose();
    return 0;
}
