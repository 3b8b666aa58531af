// Which implementation of the pixel row functions runs. Every kernel gives
// the same output bit for bit; the scalar one is the reference. Plain calls
// (compose, yuy2_to_xrgb_image, ...) pick the fastest kernel this CPU runs.
#pragma once

namespace display {

enum class Kernel {
    Scalar, // portable C++, any x86-64 (or other) CPU
    Avx2,   // 256-bit integer SIMD, chosen at run time where the CPU has it
};

// Whether this build and this CPU can run the kernel.
bool kernel_supported(Kernel k);
// The fastest supported kernel (probed once).
Kernel best_kernel();
const char* kernel_name(Kernel k);

} // namespace display
