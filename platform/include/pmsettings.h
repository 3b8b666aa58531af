/* The stand-in's settings, for a program's help text: one entry per setting
 * (name, meaning, what is allowed, default), each on two lines. */
#ifndef PMSETTINGS_H
#define PMSETTINGS_H

#include "os2def.h"

OS2_EXTERN_C APIENTRY const char* PmSettingsHelp(void);

#endif
