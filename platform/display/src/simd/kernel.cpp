// The kernels and the CPU features each needs, fastest first. The build never
// assumes more than baseline x86-64; the AVX2 functions are compiled with a
// target attribute and chosen only where the CPU reports AVX2.
#include "simd/rows.h"

#include <iterator>

namespace display {
namespace {

bool any_cpu() {
    return true;
}

#if defined(__x86_64__)
bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

void avx2_prepare_columns(const ScaleColumn* cols, int32_t width, int32_t src_len,
                          std::vector<ColumnBlock>* blocks) {
    avx2::build_blocks(cols, width, src_len, blocks);
}
#endif

struct KernelEntry {
    bool (*cpu_has)();
    RowFunctions rows;
};

const KernelEntry kKernels[] = {
#if defined(__x86_64__)
    {cpu_has_avx2,
     {Kernel::Avx2, "avx2", avx2::yuy2_to_xrgb_row, avx2_prepare_columns, avx2::scale_row,
      avx2::copy_until_key, avx2::lerp_keyed_row, avx2::lerp_row, avx2::store_fence, true}},
#endif
    {any_cpu,
     {Kernel::Scalar, "scalar", scalar::yuy2_to_xrgb_row, scalar::prepare_columns,
      scalar::scale_row, scalar::copy_until_key, scalar::lerp_keyed_row, scalar::lerp_row,
      scalar::store_fence, false}},
};

const KernelEntry* entry(Kernel k) {
    for (const KernelEntry& e : kKernels)
        if (e.rows.kernel == k) return &e;
    return nullptr;
}

} // namespace

bool kernel_supported(Kernel k) {
    const KernelEntry* e = entry(k);
    return e && e->cpu_has();
}

Kernel best_kernel() {
    static const Kernel best = [] {
        for (const KernelEntry& e : kKernels)
            if (e.cpu_has()) return e.rows.kernel;
        return Kernel::Scalar;
    }();
    return best;
}

const char* kernel_name(Kernel k) {
    const KernelEntry* e = entry(k);
    return e ? e->rows.name : "not in this build";
}

const RowFunctions& row_functions(Kernel k) {
    const KernelEntry* e = entry(k);
    return e ? e->rows : std::end(kKernels)[-1].rows;
}

} // namespace display
