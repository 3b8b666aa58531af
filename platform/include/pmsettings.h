/* The stand-in's settings, for a program's help text: one entry per setting
 * (name, meaning, what is allowed, default), each on two lines. */
#ifndef PMSETTINGS_H
#define PMSETTINGS_H

#include "os2def.h"

OS2_EXTERN_C APIENTRY const char* PmSettingsHelp(void);

/* text as the stand-in prints what a user gave it (a path, a value, an
 * argument): a control byte, a byte outside printable ASCII and a backslash
 * as \xNN, so that it cannot move the terminal's cursor or forge a line.
 * Writes at most size bytes, NUL included, to out; returns the length of the
 * whole escaped text (without the NUL), so a caller can size its buffer. */
OS2_EXTERN_C APIENTRY ULONG PmEscapeText(const char* text, char* out, ULONG size);

#endif
