/* The one header a program includes for the platform's services. */
#ifndef OS2_H
#define OS2_H

#include "bsedos.h"
#include "os2def.h"
#include "pmgpi.h"
#include "pmwin.h"

#endif
