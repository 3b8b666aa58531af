// The AVX2 kernel's row functions. Call them only where
// kernel_supported(Kernel::Avx2) holds; each gives the scalar functions'
// output bit for bit.
#pragma once

// Brackets a source file's own code that is compiled for AVX2 (after all its
// includes, so no shared inline function is built with AVX2).
#if defined(__clang__)
#define DRIX_AVX2_BEGIN                                                                           \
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

// The horizontal pass's column table, eight output pixels a block: the
// source pixels are read at base + rel[j] (left) and base + rel[j] + 1
// (right); w[j] is the right neighbour's weight in both 16-bit halves.
struct alignas(32) ColumnBlock {
    int32_t rel[8];
    uint32_t w[8];
    int32_t base;
    bool gather; // rel spans more than the eight pixels one load brings
};

// Blocks for the first width / 8 * 8 columns (plain C++, no AVX2 needed);
// src_len is how many source pixels the row holds: a block whose loads
// would pass it gathers instead.
void build_blocks(const ScaleColumn* cols, int32_t width, int32_t src_len, ColumnBlock* blocks);

void yuy2_to_xrgb_row(const uint8_t* yuy2, Xrgb* dst, int32_t width);
void lerp_row(const Xrgb* a, const Xrgb* b, Xrgb* dst, int32_t width, uint32_t f);
// As display::scale_keyed_row, src holding src_len pixels. Columns
// [0, head) are done one by one, then blocks from
// build_blocks(cols + head, width - head, src_len), then the rest one by one.
// With stream, out + head must be 32-byte aligned: the blocks' stores then
// bypass the cache (for images larger than the caches; call store_fence()
// before another thread reads them).
void scale_keyed_row(const Xrgb* desktop, const Xrgb* src, const ColumnBlock* blocks,
                     const ScaleColumn* cols, Xrgb* out, int32_t width, Xrgb key, int32_t head,
                     bool stream);
void store_fence();

} // namespace display::avx2
