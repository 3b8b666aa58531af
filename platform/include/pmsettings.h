/* The stand-in's settings, for a program's help text: one entry per setting
 * (name, meaning, what is allowed, default), each on two lines. */
#ifndef PMSETTINGS_H
#define PMSETTINGS_H

extern "C" const char* PmSettingsHelp(void);

#endif
