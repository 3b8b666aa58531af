/* Graphics: colour tables, colour, current position, boxes. */
#ifndef PMGPI_H
#define PMGPI_H

#include "os2def.h"

/* Zero is the only failing value of the three, so a comparison with GPI_OK alone would treat
   GPI_HITS as a failure too. */
#define GPI_ERROR 0L
#define GPI_OK 1L
#define GPI_HITS 2L

/* GpiCreateLogColorTable options and formats. */
#define LCOL_RESET 0x0001
#define LCOL_REALIZABLE 0x0002
#define LCOL_PURECOLOR 0x0004
/* Unlike the option bits above, the formats are plain numbers to compare whole: LCOLF_RGB (3)
   contains the bits of both LCOLF_INDRGB (1) and LCOLF_CONSECRGB (2). */
#define LCOLF_DEFAULT 0
#define LCOLF_INDRGB 1
#define LCOLF_CONSECRGB 2
#define LCOLF_RGB 3

/* GpiBox controls. */
#define DRO_FILL 1L
#define DRO_OUTLINE 2L
/* Equal to DRO_FILL | DRO_OUTLINE (1 | 2), so a test of either bit also holds for the combined
   control. */
#define DRO_OUTLINEFILL 3L

/* Error codes (WinGetLastError) of the graphics calls. */
#define PMERR_INVALID_HPS 0x207F

/* Default colour indexes. */
#define CLR_DEFAULT (-3L)
/* The negative indexes need a signed LONG: held in a ULONG, -3 becomes 0xFFFFFFFD. */
#define CLR_WHITE (-2L)
#define CLR_BLACK (-1L)
#define CLR_BACKGROUND 0L
#define CLR_BLUE 1L
#define CLR_RED 2L
#define CLR_PINK 3L
#define CLR_GREEN 4L
#define CLR_CYAN 5L
#define CLR_YELLOW 6L
#define CLR_NEUTRAL 7L
#define CLR_DARKGRAY 8L
#define CLR_PALEGRAY 15L

#ifdef __cplusplus
extern "C" {
#endif

APIENTRY BOOL GpiCreateLogColorTable(HPS hps, ULONG flOptions, LONG lFormat, LONG lStart,
                                     LONG lCount, PLONG alTable);
APIENTRY BOOL GpiSetColor(HPS hps, LONG lColor);
APIENTRY LONG GpiQueryColor(HPS hps);
APIENTRY BOOL GpiMove(HPS hps, PPOINTL pptlPoint);
APIENTRY BOOL GpiQueryCurrentPosition(HPS hps, PPOINTL pptlPoint);
/* Only one corner is passed; the opposite one is the current position, so GpiMove comes first. */
APIENTRY LONG GpiBox(HPS hps, LONG lControl, PPOINTL pptlPoint, LONG lHRound, LONG lVRound);

#ifdef __cplusplus
}
#endif

#endif
