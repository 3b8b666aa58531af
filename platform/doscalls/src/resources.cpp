// Resources built into the executable (hmod 0) or a loaded module: the
// PmResourceTable that cmake/PmResources.cmake generates.
#include "doscalls/resources.h"
#include "bsedos.h"
#include "doscalls/failpoints.h"
#include "doscalls/trace.h"
#include "pmres.h"

#include <dlfcn.h>

namespace doscalls {
// Finds a resource by scanning a table that the module itself exports, reached by dlsym on the
// module's handle. The internal lookup and the two exported queries share that scan, so they agree
// on which entry a type and id name. Callers get pointers into the module's data, not copies.
void* module_dl_handle(HMODULE h);
}

namespace {

// Null stands alike for no handle, no table and no match. With duplicate entries the first one
// wins.
const PMRESOURCE* find_resource(HMODULE hmod, ULONG type, ULONG id) {
    void* dl = doscalls::module_dl_handle(hmod);
    if (!dl) return nullptr;
    auto* table = static_cast<const PMRESOURCE*>(dlsym(dl, PM_RESOURCE_TABLE_SYMBOL));
    if (!table) return nullptr;
    // An entry of type 0 ends the table, so asking for type 0 finds nothing.
    for (const PMRESOURCE* r = table; r->type != 0; ++r)
        if (r->type == type && r->id == id) return r;
    return nullptr;
}

} // namespace

namespace resources {

// On false, *data and *size are left untouched.
bool find(HMODULE hmod, ULONG type, ULONG id, const unsigned char** data, ULONG* size) {
    if (failpoints::should_fail("DosGetResource")) return false;
    const PMRESOURCE* r = find_resource(hmod, type, id);
    if (!r) return false;
    *data = r->data;
    *size = r->size;
    return true;
}

} // namespace resources

extern "C" APIENTRY APIRET DosGetResource(HMODULE hmod, ULONG idType, ULONG idName, PPVOID ppb) {
    trace::Entry entry("DosGetResource");
    APIRET rc = ERROR_INVALID_PARAMETER;
    if (ppb) {
        // An injected failure looks like a missing resource; a null ppb is refused before the
        // failpoint is asked.
        const PMRESOURCE* r = failpoints::should_fail("DosGetResource")
                                  ? nullptr
                                  : find_resource(hmod, idType, idName);
        if (r) {
            *ppb = const_cast<unsigned char*>(r->data);
            rc = NO_ERROR;
        } else {
            rc = ERROR_RESOURCE_NOT_FOUND;
        }
    }
    return entry.returns(rc, trace::Hex(hmod), idType, idName, ppb);
}

extern "C" APIENTRY APIRET DosQueryResourceSize(HMODULE hmod, ULONG idType, ULONG idName,
                                                PULONG pcb) {
    trace::Entry entry("DosQueryResourceSize");
    APIRET rc = ERROR_INVALID_PARAMETER;
    if (pcb) {
        // No failpoint here: the size can be had even while DosGetResource is made to fail.
        const PMRESOURCE* r = find_resource(hmod, idType, idName);
        rc = r ? NO_ERROR : ERROR_RESOURCE_NOT_FOUND;
        if (r) *pcb = r->size;
    }
    return entry.returns(rc, trace::Hex(hmod), idType, idName, pcb);
}

// Resources are read-only data of the module; nothing to release.
extern "C" APIENTRY APIRET DosFreeResource(PVOID pb) {
    trace::Entry entry("DosFreeResource");
    APIRET rc = pb ? NO_ERROR : ERROR_INVALID_PARAMETER;
    return entry.returns(rc, pb);
}
