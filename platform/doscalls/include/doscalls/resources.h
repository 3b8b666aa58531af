// Resources of the executable (hmod 0) or a loaded module, for the layers
// above that load them on a program's behalf without tracing a call the
// program did not make.
#pragma once

#include "doscalls/api.h"

#include "os2def.h"

namespace resources {

// The bytes of resource (type, id); false when there is none.
PM_API bool find(HMODULE hmod, ULONG type, ULONG id, const unsigned char** data, ULONG* size);

} // namespace resources
