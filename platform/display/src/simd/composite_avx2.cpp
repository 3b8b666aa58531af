// AVX2 row functions of the composite. Compiled for AVX2 by a target pragma
// that covers only this file's own code (library headers come first, so no
// shared inline function is built with AVX2), and called only where the CPU
// has it.
//
// Each lerp works on 16-bit channels (red and blue of a pixel in one 32-bit
// lane, green in another, no shuffles): a * 256 + 128 + (b - a) * f is the
// scalar a * (256 - f) + b * f + 128, which lies in 0..65408, so wrapping
// 16-bit arithmetic gives it exactly and a shift by 8 rounds the same.
#include "simd/avx2.h"

#include "simd/pixel.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>

namespace display::avx2 {

void build_blocks(const ScaleColumn* cols, int32_t width, int32_t src_len, ColumnBlock* blocks) {
    for (int32_t b = 0; b < width / 8; ++b) {
        const ScaleColumn* c = cols + size_t(b) * 8;
        ColumnBlock& k = blocks[b];
        k.base = c[0].x;
        k.gather = k.base < 0 || int64_t(k.base) + 9 > src_len;
        for (int j = 0; j < 8; ++j) {
            k.rel[j] = c[j].x - k.base;
            if (k.rel[j] < 0 || k.rel[j] > 7) k.gather = true;
        }
        for (int j = 0; j < 8; ++j)
            k.w[j] = c[j].f * 0x10001u;
    }
}

DRIX_AVX2_BEGIN

namespace {

// Eight pixels a -> b, w holding each pixel's weight in both 16-bit halves.
inline __m256i lerp8(__m256i a, __m256i b, __m256i w) {
    const __m256i rb = _mm256_set1_epi32(0x00FF00FF), g = _mm256_set1_epi32(0x000000FF);
    const __m256i half = _mm256_set1_epi32(0x00800080);
    const __m256i a_rb = _mm256_and_si256(a, rb), b_rb = _mm256_and_si256(b, rb);
    const __m256i a_g = _mm256_and_si256(_mm256_srli_epi32(a, 8), g);
    const __m256i b_g = _mm256_and_si256(_mm256_srli_epi32(b, 8), g);
    const __m256i t_rb = _mm256_add_epi16(_mm256_or_si256(_mm256_slli_epi16(a_rb, 8), half),
                                          _mm256_mullo_epi16(_mm256_sub_epi16(b_rb, a_rb), w));
    const __m256i t_g = _mm256_add_epi16(_mm256_or_si256(_mm256_slli_epi16(a_g, 8), half),
                                         _mm256_mullo_epi16(_mm256_sub_epi16(b_g, a_g), w));
    // Red and blue are each word's high byte; green already sits in bits 8..15.
    return _mm256_or_si256(_mm256_srli_epi16(t_rb, 8),
                           _mm256_and_si256(t_g, _mm256_set1_epi32(0x0000FF00)));
}

inline __m256i load8(const Xrgb* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store8(Xrgb* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

} // namespace

void lerp_row(const Xrgb* a, const Xrgb* b, Xrgb* dst, int32_t width, uint32_t f) {
    const __m256i w = _mm256_set1_epi32(int32_t(f * 0x10001u));
    int32_t i = 0;
    for (; i + 8 <= width; i += 8)
        store8(dst + i, lerp8(load8(a + i), load8(b + i), w));
    for (; i < width; ++i)
        dst[i] = lerp_pixel(a[i], b[i], f);
}

namespace {

inline Xrgb keyed_pixel(Xrgb d, const Xrgb* src, ScaleColumn c, Xrgb key) {
    return (d & 0xFFFFFF) == key ? lerp_pixel(src[c.x], src[c.x + 1], c.f) : d;
}

template <bool Stream>
void keyed_blocks(const Xrgb* desktop, const Xrgb* src, const ColumnBlock* blocks, Xrgb* out,
                  int32_t count, Xrgb key) {
    const __m256i rgb = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i keys = _mm256_set1_epi32(int32_t(key));
    const __m256i one = _mm256_set1_epi32(1);
    auto put = [out](int32_t i, __m256i v) {
        if constexpr (Stream)
            _mm256_stream_si256(reinterpret_cast<__m256i*>(out + i), v);
        else
            store8(out + i, v);
    };
    int32_t i = 0;
    for (const ColumnBlock* k = blocks; i < count * 8; i += 8, ++k) {
        const __m256i d = load8(desktop + i);
        const __m256i hit = _mm256_cmpeq_epi32(_mm256_and_si256(d, rgb), keys);
        const int mask = _mm256_movemask_ps(_mm256_castsi256_ps(hit));
        if (mask == 0) {
            put(i, d);
            continue;
        }
        const __m256i rel = _mm256_load_si256(reinterpret_cast<const __m256i*>(k->rel));
        const Xrgb* s = src + k->base;
        __m256i left, right;
        if (!k->gather) {
            left = _mm256_permutevar8x32_epi32(load8(s), rel);
            right = _mm256_permutevar8x32_epi32(load8(s + 1), rel);
        } else {
            const int* si = reinterpret_cast<const int*>(s);
            left = _mm256_i32gather_epi32(si, rel, 4);
            right = _mm256_i32gather_epi32(si, _mm256_add_epi32(rel, one), 4);
        }
        const __m256i w = _mm256_load_si256(reinterpret_cast<const __m256i*>(k->w));
        const __m256i v = lerp8(left, right, w);
        put(i, mask == 0xFF ? v : _mm256_blendv_epi8(d, v, hit));
    }
}

} // namespace

void scale_keyed_row(const Xrgb* desktop, const Xrgb* src, const ColumnBlock* blocks,
                     const ScaleColumn* cols, Xrgb* out, int32_t width, Xrgb key, int32_t head,
                     bool stream) {
    key &= 0xFFFFFF;
    head = head < width ? head : width;
    for (int32_t i = 0; i < head; ++i)
        out[i] = keyed_pixel(desktop[i], src, cols[i], key);
    const int32_t count = (width - head) / 8;
    if (stream)
        keyed_blocks<true>(desktop + head, src, blocks, out + head, count, key);
    else
        keyed_blocks<false>(desktop + head, src, blocks, out + head, count, key);
    for (int32_t i = head + count * 8; i < width; ++i)
        out[i] = keyed_pixel(desktop[i], src, cols[i], key);
}

void store_fence() {
    _mm_sfence();
}

DRIX_AVX2_END

} // namespace display::avx2

#endif
