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

// The table before it was made compact (160 bytes a block), kept while the
// two are compared.
struct alignas(32) WideColumnBlock {
    int32_t rel[8];
    int32_t right[8];
    int8_t wlo[32];
    int8_t whi[32];
    int32_t base;
    bool gather;
};
void build_wide_blocks(const ScaleColumn* cols, int32_t width, int32_t src_len,
                       std::vector<ColumnBlock>* blocks);
// A table that reads, where each run of four output pixels needs at most
// four consecutive source pixels (upscaling from 1.5 x), the source pixels
// for pixels 0-3 and 4-7 into the two lanes with one load each, and puts
// each pixel's left and right samples side by side with one byte shuffle
// per half; other blocks as the wide table (kept while the three are
// compared).
void build_lane_blocks(const ScaleColumn* cols, int32_t width, int32_t src_len,
                       std::vector<ColumnBlock>* blocks);
void scale_row_lanes(const Xrgb* src, int32_t src_len, const ColumnBlock* blocks,
                     const ScaleColumn* cols, Xrgb* dst, int32_t width);
// A table of 96-byte blocks: the wide table's weights with the compact
// one's byte offsets (kept while they are compared).
void build_medium_blocks(const ScaleColumn* cols, int32_t width, int32_t src_len,
                         std::vector<ColumnBlock>* blocks);
void scale_row_medium(const Xrgb* src, int32_t src_len, const ColumnBlock* blocks,
                      const ScaleColumn* cols, Xrgb* dst, int32_t width);
void scale_row_wide(const Xrgb* src, int32_t src_len, const ColumnBlock* blocks,
                    const ScaleColumn* cols, Xrgb* dst, int32_t width);

void yuy2_to_xrgb_row(const uint8_t* yuy2, Xrgb* dst, int32_t width);
// The conversion before the chroma was taken once per pair (kept while the
// two are compared).
void yuy2_to_xrgb_row_before(const uint8_t* yuy2, Xrgb* dst, int32_t width);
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
// The vertical pass before it skipped the blend where all sixteen pixels
// of a step show the key (kept while the two are compared).
void lerp_keyed_row_before(const Xrgb* desktop, const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out,
                           int32_t width, Xrgb key, bool stream);
// Prototype: the vertical pass from a pair row (top and bottom rows'
// bytes interleaved as an 8-bit unpack puts them, lo then hi for every
// eight pixels), and the pass that makes the pair row.
void interleave_pair(const Xrgb* top, const Xrgb* bottom, Xrgb* pair, int32_t width);
void lerp_keyed_pair(const Xrgb* desktop, const Xrgb* pair, uint32_t f, Xrgb* out, int32_t width,
                     Xrgb key);
void store_fence();

} // namespace display::avx2
