/* Control program: information blocks, sleeping, threads, modules, resources. */
#ifndef BSEDOS_H
#define BSEDOS_H

#include "os2def.h"

#define NO_ERROR 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INTERRUPT 95
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_INVALID_ORDINAL 182
#define ERROR_INVALID_THREADID 309
#define ERROR_INVALID_NAME 123
#define ERROR_RESOURCE_NOT_FOUND 0x0715

/* Process types (pib_ultype). */
#define PT_FULLSCREEN 0
#define PT_REALMODE 1
#define PT_WINDOWABLEVIO 2
#define PT_PM 3
#define PT_DETACHED 4

/* DosWaitThread options. */
#define DCWW_WAIT 0
#define DCWW_NOWAIT 1

/* Resource types. */
#define RT_POINTER 1
#define RT_BITMAP 2

typedef struct _PIB {
    ULONG pib_ulpid;
    ULONG pib_ulppid;
    ULONG pib_hmte;
    PCHAR pib_pchcmd;
    PCHAR pib_pchenv;
    ULONG pib_flstatus;
    ULONG pib_ultype;
} PIB, *PPIB;

typedef struct _TIB2 {
    ULONG tib2_ultid;
    ULONG tib2_ulpri;
    ULONG tib2_version;
    USHORT tib2_usMCCount;
    USHORT tib2_fMCForceFlag;
} TIB2, *PTIB2;

typedef struct _TIB {
    PVOID tib_pexchain;
    PVOID tib_pstack;
    PVOID tib_pstacklimit;
    PTIB2 tib_ptib2;
    ULONG tib_version;
    ULONG tib_ordinal;
} TIB, *PTIB;

OS2_EXTERN_C APIENTRY APIRET DosGetInfoBlocks(PTIB* pptib, PPIB* pppib);
OS2_EXTERN_C APIENTRY APIRET DosSleep(ULONG msec);
/* Waits for the thread *ptid (0: any thread) to end; DCWW_NOWAIT only asks. */
OS2_EXTERN_C APIENTRY APIRET DosWaitThread(PTID ptid, ULONG option);

/* Modules are shared libraries lib<name>.so in the executable's own directory
 * that export an ordinal table (pmexports.h). pszObjName receives the module
 * name that failed to load. */
OS2_EXTERN_C APIENTRY APIRET DosLoadModule(PSZ pszObjName, ULONG cbObjName, PCSZ pszModName,
                                           PHMODULE phmod);
OS2_EXTERN_C APIENTRY APIRET DosFreeModule(HMODULE hmod);
/* Binds by ordinal when ordinal is nonzero, else by pszName. */
OS2_EXTERN_C APIENTRY APIRET DosQueryProcAddr(HMODULE hmod, ULONG ordinal, PCSZ pszName, PFN* ppfn);
/* hmod 0 is the executable itself. *ppb receives read-only resource bytes;
 * DosQueryResourceSize gives their count. */
OS2_EXTERN_C APIENTRY APIRET DosGetResource(HMODULE hmod, ULONG idType, ULONG idName, PPVOID ppb);
OS2_EXTERN_C APIENTRY APIRET DosQueryResourceSize(HMODULE hmod, ULONG idType, ULONG idName,
                                                  PULONG pcb);
OS2_EXTERN_C APIENTRY APIRET DosFreeResource(PVOID pb);

#endif
