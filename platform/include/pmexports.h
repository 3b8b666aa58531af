/* How a module (a shared library loaded with DosLoadModule) exports its
 * entry points by ordinal. In one source file of the module:
 *
 *   PM_EXPORTS_BEGIN
 *     PM_EXPORT(4, DRIXVOutInit)
 *     PM_EXPORT(5, DRIXVOutSetup)
 *   PM_EXPORTS_END
 *
 * The loader finds the table under the symbol PmOrdinalTable. */
#ifndef PMEXPORTS_H
#define PMEXPORTS_H

#include "os2def.h"

typedef struct _PMORDINAL {
    ULONG ordinal; /* 0 ends the table */
    const char* name;
    PFN pfn;
} PMORDINAL;

#define PM_EXPORTS_BEGIN                                                                           \
    OS2_EXTERN_C __attribute__((visibility("default"))) const PMORDINAL PmOrdinalTable[] = {
#define PM_EXPORT(ord, fn) {(ord), #fn, (PFN)(void*)(fn)},
#define PM_EXPORTS_END                                                                             \
    { 0, 0, 0 }                                                                                    \
    }                                                                                              \
    ;

#endif
