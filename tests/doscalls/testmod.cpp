// A module for the loader tests: two entry points by ordinal.
#include "pmexports.h"

namespace {
ULONG add(ULONG a, ULONG b) {
    return a + b;
}
ULONG answer() {
    return 42;
}
} // namespace

PM_EXPORTS_BEGIN
PM_EXPORT(1, add)
PM_EXPORT(3, answer)
PM_EXPORTS_END
