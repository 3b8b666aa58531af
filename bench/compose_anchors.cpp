/*
 * Moves, fills, selects and flushes pixel memory for timing, and splits rows into bands that run
 * in parallel. The memory functions start no threads, so callers run them inside a band callback
 * on separate rows. Streaming paths write single bytes or pixels up to a 32-byte boundary of the
 * destination, then aligned non-temporal blocks, then the tail, and end with a fence.
 */
#include "compose_anchors.h"

#include "band_pool.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace bench {

void in_bands(int32_t rows, int32_t threads, const std::function<void(int32_t, int32_t)>& fn) {
    if (threads <= 1) {
        fn(0, rows);
        return;
    }
    // Keeps bands at 8 rows or more where possible: 480 rows on 4 threads give min(60, 16) = 16
    // bands of 30.
    const int32_t bands = std::clamp(rows / 8, 1, threads * 4);
    display::BandPool::shared().run(bands, threads, [&](int32_t i) {
        fn(int32_t(int64_t(rows) * i / bands), int32_t(int64_t(rows) * (i + 1) / bands));
    });
}

namespace {

// Bytes before the first 32-byte aligned address, at most bytes.
size_t head_of(const void* p, size_t bytes) {
    // The outer % 32 turns 32 into 0 for an aligned address; one 8 past a boundary gives 24.
    return std::min(bytes, (32 - reinterpret_cast<uintptr_t>(p) % 32) % 32);
}

} // namespace

__attribute__((target("avx2"))) void stream_copy(const void* src, void* dst, size_t bytes) {
    auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    const size_t head = head_of(d, bytes);
    std::memcpy(d, s, head);
    size_t i = head;
    for (; i + 128 <= bytes; i += 128)
        for (size_t j = 0; j < 128; j += 32)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i + j),
                                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + j)));
    std::memcpy(d + i, s + i, bytes - i);
    // Non-temporal stores are weakly ordered; the fence completes them before returning, so a
    // timed call includes them.
    _mm_sfence();
}

__attribute__((target("avx2"))) void stream_fill(void* dst, size_t bytes) {
    auto* d = static_cast<uint8_t*>(dst);
    const size_t head = head_of(d, bytes);
    std::memset(d, 0x5A, head);
    const __m256i v = _mm256_set1_epi8(0x5A);
    size_t i = head;
    for (; i + 32 <= bytes; i += 32)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i), v);
    std::memset(d + i, 0x5A, bytes - i);
    _mm_sfence();
}

__attribute__((target("avx2"))) void select_keyed(const Xrgb* desktop, const Xrgb* over, Xrgb* out,
                                                  size_t n, Xrgb key, bool stream) {
    const __m256i rgb = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i keys = _mm256_set1_epi32(int32_t(key & 0xFFFFFF));
    const Xrgb k = key & 0xFFFFFF;
    size_t i = 0;
    auto one = [&](size_t j) { out[j] = (desktop[j] & 0xFFFFFF) == k ? over[j] : desktop[j]; };
    if (stream)
        for (; i < n && reinterpret_cast<uintptr_t>(out + i) % 32 != 0; ++i)
            one(i);
    for (; i + 8 <= n; i += 8) {
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(desktop + i));
        const __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(over + i));
        // The top byte is ignored in the comparison, yet copied unchanged from whichever pixel
        // wins.
        const __m256i hit = _mm256_cmpeq_epi32(_mm256_and_si256(d, rgb), keys);
        const __m256i v = _mm256_blendv_epi8(d, o, hit);
        if (stream)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), v);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v);
    }
    for (; i < n; ++i)
        one(i);
    if (stream) _mm_sfence();
}

void evict(const void* p, size_t bytes) {
    auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < bytes; i += 64)
        _mm_clflush(b + i);
    // An unaligned range can end in a line the steps miss: starting 60 bytes into a line, 70 bytes
    // touch three lines but take two steps.
    if (bytes) _mm_clflush(b + bytes - 1);
    _mm_mfence();
}

} // namespace bench
