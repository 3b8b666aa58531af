/* drixov: video output through the display adapter's hardware overlay plane.
 *
 * The plane shows a 640 x 480 YUY2 source (bytes Y0 U Y1 V, 1280 bytes a
 * line) scaled into a desktop rectangle, wherever the desktop pixel equals the
 * colour key. A program opens the library once, places the overlay at every
 * layout or move of its window, and fills and shows frames from any thread:
 *
 *     DRIXVOutInit()                                  once
 *     DRIXVOutSetup(...); DRIXVOutSetAttribute(6, key) at every layout / move
 *     buf = DRIXVOutStartOverlay(&bpl); fill; DRIXVOutOverlayDisplay()   per frame
 *     DRIXVOutClose()                                 once
 *
 * State machine:
 *
 *     closed --Init--> open --Setup ok--> placed --Close--> closed
 *                        \________________Close_________________/
 *
 *   closed  every call but Init fails (DRIXV_ERR_NOT_OPEN; StartOverlay: NULL).
 *   open    Setup and SetAttribute work; StartOverlay returns NULL until the
 *           first successful Setup.
 *   placed  StartOverlay hands out the back buffer; OverlayDisplay shows it.
 *   Init after Close opens the library again (placement and key start afresh:
 *   nothing shown, key 0x000000).
 *
 * Every entry point may be called from any thread, concurrently with any
 * other, without a lock on the caller's side. None waits for another thread's
 * fill, for a refresh of the screen or for a sleep.
 *
 * An injected fault (DRIXOV_FAULTS, see README.md) takes precedence over every
 * other result of the call it names. Otherwise a call checks the library's
 * state first, then its arguments in the order they are listed below. */
#ifndef DRIXOV_H
#define DRIXOV_H

#include "os2def.h"

/* Results. 0 is success; every failure has its own code. */
#define DRIXV_OK 0
#define DRIXV_ERR_NOT_OPEN 1 /* before DRIXVOutInit or after DRIXVOutClose */
#define DRIXV_ERR_NO_PLANE                                                                         \
    2 /* Init: the overlay plane is unavailable or claimed by another owner */
#define DRIXV_ERR_ALREADY_OPEN 3 /* Init: the library is already open */
#define DRIXV_ERR_CLOSING 4      /* Init: a Close on another thread is still finishing; try again */
#define DRIXV_ERR_BAD_SIZE 5     /* Setup: cx or cy <= 0 */
#define DRIXV_ERR_TOO_LARGE 6    /* Setup: cx or cy > DRIXV_MAX_EXTENT */
#define DRIXV_ERR_BAD_FORMAT 7   /* Setup: format is not DRIXV_FORMAT_YUY2 */
#define DRIXV_ERR_BAD_SOURCE 8   /* Setup: source rectangle not inside 640 x 480 */
#define DRIXV_ERR_BAD_ATTRIBUTE 9 /* SetAttribute: unknown attribute */
#define DRIXV_ERR_NOT_STARTED                                                                      \
    10 /* OverlayDisplay: no buffer is out (no StartOverlay since the last display) */
#define DRIXV_ERR_INJECTED 11 /* the call failed because DRIXOV_FAULTS says so */
#define DRIXV_ERR_BAD_FAULTS                                                                       \
    12 /* Init: DRIXOV_FAULTS is malformed (named on standard error at load) */

/* Source formats. */
#define DRIXV_FORMAT_YUY2 1

/* The source: 640 x 480 pixels, 2 bytes each. */
#define DRIXV_SOURCE_WIDTH 640
#define DRIXV_SOURCE_HEIGHT 480
#define DRIXV_BYTES_PER_LINE 1280

/* The adapter scales the source to at most this many pixels a side. */
#define DRIXV_MAX_EXTENT 16384

/* Attributes. */
#define DRIXV_ATTR_COLORKEY                                                                        \
    6 /* value: RGB 0xRRGGBB in the low 24 bits; the upper 8 bits are ignored */

/* Ordinal 4. Claims the adapter's overlay plane and opens the library.
 * DRIXV_OK, DRIXV_ERR_ALREADY_OPEN, DRIXV_ERR_CLOSING, DRIXV_ERR_NO_PLANE,
 * DRIXV_ERR_BAD_FAULTS, DRIXV_ERR_INJECTED. */
OS2_EXTERN_C ULONG APIENTRY DRIXVOutInit(void);

/* Ordinal 5. Places the source rectangle (srcX, srcY, srcCx, srcCy), in
 * source pixels with the origin at the source's top-left corner, scaled into
 * the desktop rectangle whose lower-left corner is (x, y) and whose size is
 * cx x cy (desktop coordinates: origin at the screen's lower-left corner, y
 * upwards), and shows it there where the desktop has the colour key. Any x, y
 * is accepted, also far off screen: the adapter clips to the screen.
 * format must be DRIXV_FORMAT_YUY2 (1). The colour key in force stays.
 * A rejected call leaves the previous placement in force.
 * DRIXV_OK, DRIXV_ERR_NOT_OPEN, DRIXV_ERR_BAD_SIZE (cx or cy <= 0),
 * DRIXV_ERR_TOO_LARGE (cx or cy > 16384), DRIXV_ERR_BAD_FORMAT,
 * DRIXV_ERR_BAD_SOURCE (srcX or srcY < 0, srcCx or srcCy <= 0,
 * srcX + srcCx > 640 or srcY + srcCy > 480), DRIXV_ERR_INJECTED. */
OS2_EXTERN_C ULONG APIENTRY DRIXVOutSetup(LONG x, LONG y, LONG cx, LONG cy, LONG format, LONG srcX,
                                          LONG srcY, LONG srcCx, LONG srcCy);

/* Ordinal 2. Sets an attribute of the overlay; it takes effect at once and
 * stays through later Setup calls until the next Close.
 * Attributes: DRIXV_ATTR_COLORKEY (6).
 * DRIXV_OK, DRIXV_ERR_NOT_OPEN, DRIXV_ERR_BAD_ATTRIBUTE. */
OS2_EXTERN_C ULONG APIENTRY DRIXVOutSetAttribute(ULONG attribute, ULONG value);

/* Ordinal 7. Hands out the plane's back buffer: DRIXV_SOURCE_HEIGHT lines of
 * DRIXV_BYTES_PER_LINE bytes one after another, chroma bytes preset to
 * neutral. When a buffer is returned and pulBytesPerLine is not NULL, 1280 is
 * stored there; NULL for pulBytesPerLine is fine.
 * Two calls without an OverlayDisplay between them return the same buffer.
 * The buffer belongs to the caller until OverlayDisplay (or Close): one thread
 * at a time should fill it.
 * NULL (and *pulBytesPerLine untouched) before the first successful Setup,
 * when the library is not open, when no buffer is free (another thread is
 * just now taking or showing one) or when DRIXOV_FAULTS has "start". */
OS2_EXTERN_C PVOID APIENTRY DRIXVOutStartOverlay(PULONG pulBytesPerLine);

/* Ordinal 8. Shows what was written into the buffer since StartOverlay handed
 * it out: it becomes the plane's newest frame, which the next refresh shows.
 * DRIXV_OK (published), DRIXV_ERR_NOT_OPEN, DRIXV_ERR_NOT_STARTED (no buffer
 * is out; nothing happens). */
OS2_EXTERN_C ULONG APIENTRY DRIXVOutOverlayDisplay(void);

/* Ordinal 9. Releases the plane: the overlay vanishes from the screen and the
 * library is closed. A buffer handed out earlier must no longer be written.
 * DRIXV_OK, DRIXV_ERR_NOT_OPEN (already closed or never opened). */
OS2_EXTERN_C ULONG APIENTRY DRIXVOutClose(void);

#endif
