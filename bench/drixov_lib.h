// The overlay library loaded at run time from the program's directory, bound
// by ordinal as the program binds it. PM_DISPLAY defaults to headless here
// when it is not set (the adapter reads it when it is loaded).
#pragma once

#include <drixov.h>

#include <bsedos.h>

#include <cstdlib>

namespace bench {

struct Drixov {
    ULONG (*init)();
    ULONG (*set_attribute)(ULONG, ULONG);
    ULONG (*setup)(LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG, LONG);
    PVOID (*start_overlay)(PULONG);
    ULONG (*overlay_display)();
    ULONG (*close)();
};

template <class Fn> bool bind_ordinal(HMODULE h, ULONG ordinal, Fn*& out) {
    PFN pfn = nullptr;
    if (DosQueryProcAddr(h, ordinal, nullptr, &pfn) != NO_ERROR) return false;
    out = reinterpret_cast<Fn*>(reinterpret_cast<void (*)()>(pfn));
    return true;
}

// nullptr when the library cannot be loaded or lacks an entry point.
inline const Drixov* load_drixov() {
    static Drixov lib{};
    static const bool loaded = [] {
        setenv("PM_DISPLAY", "headless", 0);
        char failed[64] = "";
        HMODULE h = 0;
        return DosLoadModule(failed, sizeof failed, "DRIXOV", &h) == NO_ERROR &&
               bind_ordinal(h, 4, lib.init) && bind_ordinal(h, 2, lib.set_attribute) &&
               bind_ordinal(h, 5, lib.setup) && bind_ordinal(h, 7, lib.start_overlay) &&
               bind_ordinal(h, 8, lib.overlay_display) && bind_ordinal(h, 9, lib.close);
    }();
    return loaded ? &lib : nullptr;
}

} // namespace bench
