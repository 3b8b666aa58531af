// Run-time choice of the SIMD kernel: the build never assumes more than
// baseline x86-64; the AVX2 functions are compiled with a target attribute
// and called only where the CPU reports AVX2.
#include "display/kernel.h"

namespace display {

bool kernel_supported(Kernel k) {
    switch (k) {
    case Kernel::Scalar:
        return true;
    case Kernel::Avx2:
#if defined(__x86_64__) || defined(__i386__)
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

Kernel best_kernel() {
    static const Kernel best = kernel_supported(Kernel::Avx2) ? Kernel::Avx2 : Kernel::Scalar;
    return best;
}

const char* kernel_name(Kernel k) {
    return k == Kernel::Avx2 ? "avx2" : "scalar";
}

} // namespace display
