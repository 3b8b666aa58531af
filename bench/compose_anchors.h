// The compositor bench's anchors and helpers: row bands on the compose's
// own thread pool, a streaming (cache-bypassing) copy and fill, a
// vectorised key select, and cache eviction. Anchors only: the product
// never uses them.
#pragma once

#include "display/types.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace bench {

using display::Xrgb;

// fn(r0, r1) over bands of rows [0, rows): on the calling thread alone for
// one thread, else four bands a thread on the compose's band pool (the
// same threads and dispatch the compose uses).
void in_bands(int32_t rows, int32_t threads, const std::function<void(int32_t, int32_t)>& fn);

// AVX2 loads and non-temporal stores, then a store fence.
void stream_copy(const void* src, void* dst, size_t bytes);
void stream_fill(void* dst, size_t bytes);

// out[i] = desktop[i] shows the key ? over[i] : desktop[i], eight pixels a
// step (AVX2 compare and blend); stream: non-temporal stores. out may be
// over (a select in place).
void select_keyed(const Xrgb* desktop, const Xrgb* over, Xrgb* out, size_t n, Xrgb key,
                  bool stream);

// Writes back and drops every cache line of [p, p + bytes).
void evict(const void* p, size_t bytes);

} // namespace bench
