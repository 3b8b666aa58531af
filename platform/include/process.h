/* The runtime library's thread start. */
#ifndef OS2_PROCESS_H
#define OS2_PROCESS_H

#include "os2def.h"

/* Starts start(arglist) on a new thread whose stack is stack_size bytes
 * (the stack argument is ignored, as on the original runtime). Returns the
 * thread's id, or -1 when the thread could not be started. */
OS2_EXTERN_C APIENTRY int _beginthread(void (*start)(void*), void* stack, unsigned stack_size,
                                       void* arglist);

#endif
