// The AVX-512 kernel's row functions (AVX-512 F and BW, 512-bit registers:
// sixteen pixels an instruction). Call them only where
// kernel_supported(Kernel::Avx512) holds; each gives the scalar functions'
// output bit for bit. The horizontal pass and the copy up to the first key
// pixel are the AVX2 kernel's (that CPU has AVX2 too).
#pragma once

// Brackets a source file's own code that is compiled for AVX-512 (after all
// its includes, as DRIX_AVX2_BEGIN).
#if defined(__clang__)
#define DRIX_AVX512_BEGIN                                                                          \
    _Pragma("clang attribute push(__attribute__((target(\"avx2,avx512f,avx512bw\"))), "            \
            "apply_to = function)")
#define DRIX_AVX512_END _Pragma("clang attribute pop")
#else
#define DRIX_AVX512_BEGIN                                                                          \
    _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,avx512f,avx512bw\")")
#define DRIX_AVX512_END _Pragma("GCC pop_options")
#endif

#include "display/types.h"

#include <cstdint>

namespace display::avx512 {

void yuy2_to_xrgb_row(const uint8_t* yuy2, Xrgb* dst, int32_t width);
// As display::lerp_keyed_row and display::lerp_row. With stream the stores
// from the first 64-byte aligned output pixel on bypass the cache (call
// store_fence() before another thread reads them).
void lerp_keyed_row(const Xrgb* desktop, const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out,
                    int32_t width, Xrgb key, bool stream);
void lerp_row(const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out, int32_t width, bool stream);

} // namespace display::avx512
