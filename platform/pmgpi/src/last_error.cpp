/*
 * Keeps the latest error of each thread, severity in the upper half, until take_last_error returns
 * and clears it.
 */
#include "pmgpi/gpi.h"

namespace gpi {

namespace {
constexpr uint32_t kSeverityError = 0x0008;
thread_local uint32_t t_last_error = 0;
} // namespace

void set_last_error(uint32_t code) {
    t_last_error = (kSeverityError << 16) | (code & 0xFFFF);
}

uint32_t take_last_error() {
    const uint32_t e = t_last_error;
    t_last_error = 0;
    return e;
}

} // namespace gpi
