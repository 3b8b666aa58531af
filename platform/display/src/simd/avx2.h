// The AVX2 kernel's row functions. Call them only where
// kernel_supported(Kernel::Avx2) holds; each gives the scalar functions'
// output bit for bit.
#pragma once

// Brackets a source file's own code that is compiled for AVX2 (after all its
// includes, so no shared inline function is built with AVX2).
#if defined(__clang__)
#define DRIX_AVX2_BEGIN                                                                            \
    _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define DRIX_AVX2_END _Pragma("clang attribute pop")
#else
#define DRIX_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define DRIX_AVX2_END _Pragma("GCC pop_options")
#endif

#include "display/composite.h"
#include "display/types.h"

#include <cstdint>

namespace display::avx2 {

// The horizontal pass's column table, eight output pixels a block: the left
// and right samples are read at base + rel[j] and base + rel[j] + 1 with two
// loads of eight, or, where gather is set, at base + rel[j] and
// base + right[j] one by one. wlo and whi are maddubs weights: the byte pairs
// (64 - f, f) for blue, green and red and (0, 0) for the top byte, for the
// pixels an 8-bit unpack puts in its low (0, 1, 4, 5) and high (2, 3, 6, 7)
// halves.
struct alignas(32) ColumnBlock {
    int32_t rel[8];
    int32_t right[8];
    int8_t wlo[32];
    int8_t whi[32];
    int32_t base;
    bool gather;
};

// Blocks for the first width / 8 * 8 columns (plain C++, no AVX2 needed);
// src_len is how many source pixels a row holds: a block whose loads would
// pass it gathers instead.
void build_blocks(const ScaleColumn* cols, int32_t width, int32_t src_len, ColumnBlock* blocks);

void yuy2_to_xrgb_row(const uint8_t* yuy2, Xrgb* dst, int32_t width);
// As display::scale_row, the columns' first width / 8 * 8 given as blocks.
void scale_row(const Xrgb* src, int32_t src_len, const ColumnBlock* blocks, const ScaleColumn* cols,
               Xrgb* dst, int32_t width);
// As display::copy_until_key and display::lerp_keyed_row. With stream the
// eight-pixel stores from the first 32-byte aligned output pixel on bypass
// the cache (for images larger than the caches; call store_fence() before
// another thread reads them).
int32_t copy_until_key(const Xrgb* desktop, Xrgb* out, int32_t width, Xrgb key, bool stream);
void lerp_keyed_row(const Xrgb* desktop, const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out,
                    int32_t width, Xrgb key, bool stream);
void store_fence();

} // namespace display::avx2
