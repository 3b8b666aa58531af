/* Resources built into an executable or module: the table the resource
 * compiler step (cmake/PmResources.cmake) generates and DosGetResource reads. */
#ifndef PMRES_H
#define PMRES_H

#include "os2def.h"

typedef struct _PMRESOURCE {
    ULONG type; /* RT_POINTER, RT_BITMAP, ...; 0 ends the table */
    ULONG id;
    const unsigned char* data;
    ULONG size;
} PMRESOURCE;

#define PM_RESOURCE_TABLE_SYMBOL "PmResourceTable"

#endif
