/* The one header a program includes for the platform's services. */
#ifndef OS2_H
#define OS2_H

#include "os2def.h"
#include "bsedos.h"
#include "pmwin.h"
#include "pmgpi.h"

#endif
