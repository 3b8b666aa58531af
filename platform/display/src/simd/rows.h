// The pixel row functions behind one signature each, and one table of them
// per kernel (libyuv's shape). The compositor and the YUY2 conversion call
// only through a RowFunctions; which one runs is chosen once, from the CPU's
// features (kernel.cpp), or named by a caller that compares kernels.
#pragma once

#include "simd/avx2.h"

#include "display/composite.h"
#include "display/kernel.h"
#include "display/types.h"

#include <cstdint>
#include <vector>

namespace display {

// A kernel's own form of the horizontal pass's columns, eight a block (only
// the AVX2 kernel has one; the others leave the vector empty).
using ColumnBlock = avx2::ColumnBlock;

struct RowFunctions {
    Kernel kernel;
    const char* name;
    // YUY2 -> XRGB, `width` pixels.
    void (*yuy2_to_xrgb_row)(const uint8_t* yuy2, Xrgb* dst, int32_t width);
    // Builds the blocks scale_row reads alongside cols.
    void (*prepare_columns)(const ScaleColumn* cols, int32_t width, int32_t src_len,
                            std::vector<ColumnBlock>* blocks);
    // As display::scale_row; blocks from prepare_columns.
    void (*scale_row)(const Xrgb* src, int32_t src_len, const ColumnBlock* blocks,
                      const ScaleColumn* cols, Xrgb* dst, int32_t width);
    // As display::copy_until_key and display::lerp_keyed_row. With stream
    // (only where `streams` is set) stores bypass the cache; store_fence()
    // then orders them before another thread reads the output.
    int32_t (*copy_until_key)(const Xrgb* desktop, Xrgb* out, int32_t width, Xrgb key, bool stream);
    void (*lerp_keyed_row)(const Xrgb* desktop, const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out,
                           int32_t width, Xrgb key, bool stream);
    // As display::lerp_row: the vertical pass where every pixel shows the key.
    void (*lerp_row)(const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out, int32_t width,
                     bool stream);
    void (*store_fence)();
    bool streams;
};

// The row functions of kernel k (the scalar ones where this build has no k).
const RowFunctions& row_functions(Kernel k);

// display::compose with the given row functions (a bench compares tables
// that differ in one function this way).
void compose(const ComposeArgs& a, const RowFunctions& f, int32_t threads);

// The scalar kernel: the reference every other kernel matches bit for bit.
namespace scalar {
void yuy2_to_xrgb_row(const uint8_t* yuy2, Xrgb* dst, int32_t width);
void prepare_columns(const ScaleColumn* cols, int32_t width, int32_t src_len,
                     std::vector<ColumnBlock>* blocks);
void scale_row(const Xrgb* src, int32_t src_len, const ColumnBlock* blocks, const ScaleColumn* cols,
               Xrgb* dst, int32_t width);
int32_t copy_until_key(const Xrgb* desktop, Xrgb* out, int32_t width, Xrgb key, bool stream);
void lerp_keyed_row(const Xrgb* desktop, const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out,
                    int32_t width, Xrgb key, bool stream);
void lerp_row(const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out, int32_t width, bool stream);
void store_fence();
} // namespace scalar

} // namespace display
