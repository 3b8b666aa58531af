// The library's entry points. They are bound by ordinal (exports.cpp) and
// live in a namespace with hidden visibility on purpose: a program's import
// stub defines extern "C" functions with these names, and the library must
// never bind to those in place of its own.
#pragma once

#include <os2def.h>

namespace drixov::api {

ULONG DRIXVOutInit();
ULONG DRIXVOutSetup(LONG x, LONG y, LONG cx, LONG cy, LONG format, LONG srcX, LONG srcY, LONG srcCx,
                    LONG srcCy);
ULONG DRIXVOutSetAttribute(ULONG attribute, ULONG value);
PVOID DRIXVOutStartOverlay(PULONG pulBytesPerLine);
ULONG DRIXVOutOverlayDisplay();
ULONG DRIXVOutClose();

} // namespace drixov::api
