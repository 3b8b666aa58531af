/*
 * Loads the overlay library at run time and hands the tests a table of its functions. The first
 * call to module() runs load(), which resolves six ordinals through bind(); later calls return the
 * same table. setup() spreads a SetupArgs over the nine arguments of the bound entry point.
 */
#include "drixov_module.h"

#include <bsedos.h>

#include <cstdio>
#include <cstdlib>

namespace drixov_test {
namespace {

template <class Fn> void bind(HMODULE h, ULONG ordinal, Fn*& out) {
    PFN pfn = nullptr;
    APIRET rc = DosQueryProcAddr(h, ordinal, nullptr, &pfn);
    if (rc != NO_ERROR) {
        std::fprintf(stderr, "DRIXOV has no ordinal %u: error %u\n", ordinal, rc);
        std::exit(2);
    }
    out = reinterpret_cast<Fn*>(reinterpret_cast<void (*)()>(pfn));
}

Module load() {
    char failed[64] = "";
    HMODULE h = 0;
    APIRET rc = DosLoadModule(failed, sizeof failed, "DRIXOV", &h);
    if (rc != NO_ERROR) {
        std::fprintf(stderr, "cannot load DRIXOV (%s): error %u\n", failed, rc);
        std::exit(2);
    }
    Module m{};
    bind(h, 4, m.init);
    bind(h, 5, m.setup);
    bind(h, 2, m.set_attribute);
    bind(h, 7, m.start_overlay);
    bind(h, 8, m.overlay_display);
    bind(h, 9, m.close);
    return m;
}

} // namespace

const Module& module() {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const Module m = load();
    return m;
}

ULONG setup(const SetupArgs& a) {
    return module().setup(a.x, a.y, a.cx, a.cy, a.format, a.src_x, a.src_y, a.src_cx, a.src_cy);
}

} // namespace drixov_test
