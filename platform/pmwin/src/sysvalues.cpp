/*
 * Answers queries for system values by id: the screen size is read from the desktop's rectangle
 * under the manager's lock, the border and title sizes are constants, and an unknown id sets an
 * error and returns 0.
 */
#include "internal.h"

#include "display/adapter.h"

namespace pmwin {

LONG query_sys_value(LONG id) {
    Manager& m = wm();
    switch (id) {
    case SV_CXSCREEN: {
        std::lock_guard lock(m.mutex);
        return m.desktop->rect.cx;
    }
    case SV_CYSCREEN: {
        std::lock_guard lock(m.mutex);
        return m.desktop->rect.cy;
    }
    case SV_CXSIZEBORDER:
    case SV_CYSIZEBORDER:
        return kDefaultBorder;
    case SV_CYTITLEBAR:
        return kTitleHeight;
    case SV_POINTERLEVEL:
        return display::adapter().pointer_level();
    default:
        set_error(PMERR_PARAMETER_OUT_OF_RANGE);
        return 0;
    }
}

} // namespace pmwin
