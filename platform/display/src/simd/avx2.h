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
#include <vector>

namespace display::avx2 {

// The horizontal pass's column table, eight output pixels a block, in one
// of two forms chosen by the row's width: its first block's base names the
// form. Wide (160 bytes a block, the fewest operations a block) while the
// table fits in 20 KiB of the L1 cache (rows up to 1024 pixels); compact
// (32 bytes a block, two byte shuffles and a widening load more) for wider
// rows, whose wide table would be read from L2 on every row (measured in
// bench/RESULTS.md, figure 1, "The kernels tried again").
//
// Compact: the left and right samples are read at base + rel[j] and
// base + rel[j] + 1 with two loads of eight; pairs holds (64 - f, f) for
// each pixel, spread to the channels by a byte shuffle. Where gather is set
// (downscaling, or the loads would pass the row's end) the next two blocks
// hold, as int32[8], the left and the right sample offsets from base, read
// one by one.
struct alignas(32) ColumnBlock {
    int32_t base;
    int32_t gather;
    uint8_t rel[8];
    int8_t pairs[16];
};
static_assert(sizeof(ColumnBlock) == 32);
constexpr int32_t kCompactTable = 0, kWideTable = 1;
constexpr int64_t kWideTableBytes = 20 << 10;

// The blocks for the first width / 8 * 8 columns (plain C++, no AVX2
// needed); src_len is how many source pixels a row holds.
void build_blocks(const ScaleColumn* cols, int32_t width, int32_t src_len,
                  std::vector<ColumnBlock>* blocks);

// The wide form's block (sizeof = 5 compact blocks; the table's own
// blocks follow its first one). rel and right are the left and right
// samples' offsets from base; wlo and whi are maddubs weights: the byte
// pairs (64 - f, f) for blue, green and red and (0, 0) for the top byte,
// for the pixels an 8-bit unpack puts in its low (0, 1, 4, 5) and high
// (2, 3, 6, 7) halves.
struct alignas(32) WideColumnBlock {
    int32_t rel[8];
    int32_t right[8];
    int8_t wlo[32];
    int8_t whi[32];
    int32_t base;
    bool gather;
};
static_assert(sizeof(WideColumnBlock) % sizeof(ColumnBlock) == 0);
// The wide form alone, at any width, without the first block naming it
// (the bench compares it with the chosen form).
void build_wide_blocks(const ScaleColumn* cols, int32_t width, int32_t src_len,
                       std::vector<ColumnBlock>* blocks);
void scale_row_wide(const Xrgb* src, int32_t src_len, const ColumnBlock* blocks,
                    const ScaleColumn* cols, Xrgb* dst, int32_t width);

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
void lerp_row(const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out, int32_t width, bool stream);
void store_fence();

} // namespace display::avx2
