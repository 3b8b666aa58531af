/*
 * Checks each call and passes it on to the one shared library object. Except for opening and
 * closing, a call first takes a Library::Access and gives up if that tests false; the work on the
 * plane then goes through it. Requested failures are tested before that, while the faulty_build
 * hooks run just before the step they can alter or suppress.
 */
#include "entry_points.h"

#include "faulty_build.h"
#include "library.h"
#include "requested_failures.h"

#include <drixov.h>

#include <atomic>
#include <cstdint>

namespace drixov::api {
namespace {

// Why a Setup's arguments cannot be shown, or DRIXV_OK.
ULONG check_setup(LONG cx, LONG cy, LONG format, LONG srcX, LONG srcY, LONG srcCx, LONG srcCy) {
    if (cx <= 0 || cy <= 0) return DRIXV_ERR_BAD_SIZE;
    if (cx > DRIXV_MAX_EXTENT || cy > DRIXV_MAX_EXTENT) return DRIXV_ERR_TOO_LARGE;
    if (format != DRIXV_FORMAT_YUY2) return DRIXV_ERR_BAD_FORMAT;
    // The sums are made in 64 bits: srcX 2147483647 with srcCx 1 gives 2147483648, which is
    // rejected, where a 32-bit sum would overflow.
    if (srcX < 0 || srcY < 0 || srcCx <= 0 || srcCy <= 0 ||
        int64_t(srcX) + srcCx > DRIXV_SOURCE_WIDTH || int64_t(srcY) + srcCy > DRIXV_SOURCE_HEIGHT)
        return DRIXV_ERR_BAD_SOURCE;
    return DRIXV_OK;
}

std::atomic<uint64_t> g_setup_calls{0}; // for DRIXOV_FAULTS=setup=N

} // namespace

ULONG DRIXVOutInit() {
    if (requested_failures().init) return DRIXV_ERR_INJECTED;
    if (requested_failures().malformed()) return DRIXV_ERR_BAD_FAULTS;
    return library().open();
}

ULONG DRIXVOutSetup(LONG x, LONG y, LONG cx, LONG cy, LONG format, LONG srcX, LONG srcY, LONG srcCx,
                    LONG srcCy) {
    // Counted before any check, so rejected calls use up a number too; fetch_add returns the old
    // value, hence the + 1 that makes the first call number 1.
    uint64_t call_number = g_setup_calls.fetch_add(1, std::memory_order_relaxed) + 1;
    if (requested_failures().setup_fails(call_number)) return DRIXV_ERR_INJECTED;
    Library::Access open(library());
    if (!open) return DRIXV_ERR_NOT_OPEN;
    if (ULONG error = check_setup(cx, cy, format, srcX, srcY, srcCx, srcCy)) return error;
    display::Rect dest{x, y, cx, cy};
    // The hook may change dest before place() reads it, or return false; the caller gets DRIXV_OK
    // either way.
    if (faulty_build::setup(open, &dest)) open.place(dest, {srcX, srcY, srcCx, srcCy});
    return DRIXV_OK;
}

ULONG DRIXVOutSetAttribute(ULONG attribute, ULONG value) {
    Library::Access open(library());
    if (!open) return DRIXV_ERR_NOT_OPEN;
    switch (attribute) {
    case DRIXV_ATTR_COLORKEY:
        // Masked for the hook too, which may compare keys: 0xFF123456 and 0x00123456 are the same
        // key.
        if (faulty_build::set_key(value & 0xFFFFFF)) open.set_key(value & 0xFFFFFF);
        return DRIXV_OK;
    default:
        return DRIXV_ERR_BAD_ATTRIBUTE;
    }
}

PVOID DRIXVOutStartOverlay(PULONG pulBytesPerLine) {
    if (requested_failures().start) return nullptr;
    Library::Access open(library());
    if (!open) return nullptr;
    if (!faulty_build::start_overlay()) return nullptr;
    uint8_t* buffer = faulty_build::buffer_out(open.take_buffer());
    if (buffer && pulBytesPerLine) *pulBytesPerLine = DRIXV_BYTES_PER_LINE;
    return buffer;
}

ULONG DRIXVOutOverlayDisplay() {
    Library::Access open(library());
    if (!open) return DRIXV_ERR_NOT_OPEN;
    // A false hook skips publish() yet still reports success.
    if (!faulty_build::overlay_display(open)) return DRIXV_OK;
    return open.publish() ? DRIXV_OK : DRIXV_ERR_NOT_STARTED;
}

ULONG DRIXVOutClose() {
    faulty_build::close();
    return library().close();
}

} // namespace drixov::api
