// The import stub a program links to call the overlay library by name: each
// function is bound to its ordinal in DRIXOV (libdrixov.so beside the
// executable) when the program starts, and every call through it writes one
// trace line "<thread> <Name>(<args>) = <result>". The fault checks are
// told what the program asks of the overlay (placements, colour key, frames)
// before the library sees it, and which buffer each frame was handed out in
// and handed back in (the content check hashes each image handed back); once
// its close has returned, the checks look for memory it lost.
#include <drixov.h>

#include <checks/handed_back.h>
#include <checks/leaks.h>
#include <checks/ordinal_import.h>
#include <checks/overlay_requests.h>

namespace {

pmimport::Module drixov_module("DRIXOV");

pmimport::Entry<ULONG()> init_entry(drixov_module, 4, "DRIXVOutInit");
pmimport::Entry<ULONG(LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG)>
    setup_entry(drixov_module, 5, "DRIXVOutSetup");
pmimport::Entry<ULONG(ULONG, ULONG)> set_attribute_entry(drixov_module, 2, "DRIXVOutSetAttribute");
pmimport::Entry<PVOID(PULONG)> start_overlay_entry(drixov_module, 7, "DRIXVOutStartOverlay");
pmimport::Entry<ULONG()> overlay_display_entry(drixov_module, 8, "DRIXVOutOverlayDisplay");
pmimport::Entry<ULONG()> close_entry(drixov_module, 9, "DRIXVOutClose");

} // namespace

extern "C" {

APIENTRY ULONG DRIXVOutInit(void) {
    const ULONG result = init_entry();
    checks::overlay::init_returned(result);
    return result;
}

APIENTRY ULONG DRIXVOutSetup(LONG x, LONG y, LONG cx, LONG cy, LONG format, LONG srcX, LONG srcY,
                             LONG srcCx, LONG srcCy) {
    checks::overlay::setup_requested({x, y, cx, cy});
    const ULONG result = setup_entry(x, y, cx, cy, format, srcX, srcY, srcCx, srcCy);
    checks::overlay::setup_returned();
    return result;
}

APIENTRY ULONG DRIXVOutSetAttribute(ULONG attribute, ULONG value) {
    if (attribute == DRIXV_ATTR_COLORKEY) checks::overlay::key_requested(value);
    return set_attribute_entry(attribute, value);
}

APIENTRY PVOID DRIXVOutStartOverlay(PULONG pulBytesPerLine) {
    checks::overlay::start_requested();
    PVOID buffer = start_overlay_entry(pulBytesPerLine);
    checks::overlay::buffer_handed_out(buffer, buffer && pulBytesPerLine ? *pulBytesPerLine : 0);
    return buffer;
}

APIENTRY ULONG DRIXVOutOverlayDisplay(void) {
    checks::overlay::display_requested();
    checks::overlay::buffer_handed_back();
    return overlay_display_entry();
}

APIENTRY ULONG DRIXVOutClose(void) {
    const ULONG result = close_entry();
    checks::leaks::after_close();
    return result;
}

} // extern "C"
