// Which implementation of the pixel row functions runs. Every kernel gives
// the same output bit for bit; the scalar one is the reference. Plain calls
// (compose, yuy2_to_xrgb_image, ...) pick the fastest kernel this CPU runs.
#pragma once

#include "doscalls/api.h"

namespace display {

enum class Kernel {
    Scalar, // portable C++, any x86-64 (or other) CPU
    Avx2,   // 256-bit integer SIMD, chosen at run time where the CPU has it
};

// Whether this build and this CPU can run the kernel.
PM_API bool kernel_supported(Kernel k);
// The fastest supported kernel (probed once).
PM_API Kernel best_kernel();
PM_API const char* kernel_name(Kernel k);

} // namespace display
