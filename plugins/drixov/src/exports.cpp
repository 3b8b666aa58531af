// The library's only exported symbol: its ordinal table.
#include "entry_points.h"

#include <pmexports.h>

using drixov::api::DRIXVOutClose;
using drixov::api::DRIXVOutInit;
using drixov::api::DRIXVOutOverlayDisplay;
using drixov::api::DRIXVOutSetAttribute;
using drixov::api::DRIXVOutSetup;
using drixov::api::DRIXVOutStartOverlay;

// Programs bind by these numbers, so each must stay with its function: the import stub asks for
// ordinal 4, for example, when it wants DRIXVOutInit.
PM_EXPORTS_BEGIN
PM_EXPORT(2, DRIXVOutSetAttribute)
PM_EXPORT(4, DRIXVOutInit)
PM_EXPORT(5, DRIXVOutSetup)
PM_EXPORT(7, DRIXVOutStartOverlay)
PM_EXPORT(8, DRIXVOutOverlayDisplay)
PM_EXPORT(9, DRIXVOutClose)
PM_EXPORTS_END
