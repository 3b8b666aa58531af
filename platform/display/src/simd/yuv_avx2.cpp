// AVX2 YUY2 -> XRGB row, sixteen pixels a step, the formula of yuv.h in
// 32-bit lanes (the same products and sums as the scalar code, so the same
// bits); the clamp to 0..255 comes from the saturating pack.
#include "simd/avx2.h"
#include "simd/rows.h"

#include "display/yuv.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace display::avx2 {

DRIX_AVX2_BEGIN

// Sixteen pixels a step. The chroma products are taken once per pair of
// pixels (eight pairs in one register of 32-bit lanes) and then given to
// both pixels; green's two chroma products come from one pair of
// multiply-adds on the 16-bit (U - 128, V - 128) words, its 53281 split as
// 26641 + 26640 so each factor fits 16 bits. The sums are the scalar ones
// (y' + chroma + 32768), so their high halves are the results: a word
// blend and a saturating pack take them without a shift per channel.
void yuy2_to_xrgb_row(const uint8_t* yuy2, Xrgb* dst, int32_t width) {
    const __m256i low8 = _mm256_set1_epi16(0x00FF), k128 = _mm256_set1_epi16(128);
    const __m256i ky = _mm256_set1_epi32(76284), ky0 = _mm256_set1_epi32(-76284 * 16 + 32768);
    const __m256i kvr = _mm256_set1_epi32(104595), kub = _mm256_set1_epi32(132252);
    // Words (U factor, V factor) of green: -25625 U - 26641 V, then -26640 V.
    const __m256i kg1 =
        _mm256_set1_epi32(int32_t(uint32_t(uint16_t(-25625)) | uint32_t(uint16_t(-26641)) << 16));
    const __m256i kg2 = _mm256_set1_epi32(int32_t(uint32_t(uint16_t(-26640)) << 16));
    const __m256i zero = _mm256_setzero_si256();
    // Per lane: bytes B0 G0 B1 G1 B2 G2 B3 G3 R0 0 R1 0 R2 0 R3 0 -> B G R 0.
    const __m256i order = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0,
                                           1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    int32_t x = 0;
    for (; x + 16 <= width; x += 16, yuy2 += 32) {
        // The frame's line 4 KiB ahead (about three source rows: the rows the
        // next output rows convert), one per 64 bytes; it never faults past
        // the frame's end. Measured 1.03-1.10 x on the whole compose, cold.
        if (x & 16)
            _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(yuy2) + 4096),
                         _MM_HINT_T0);
        const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(yuy2));
        // Words: Y0..Y7 | Y8..Y15, and per pair k (U_k - 128, V_k - 128).
        const __m256i y = _mm256_and_si256(raw, low8);
        const __m256i c = _mm256_sub_epi16(_mm256_srli_epi16(raw, 8), k128);
        const __m256i cr = _mm256_mullo_epi32(_mm256_srai_epi32(c, 16), kvr);
        const __m256i cb = _mm256_mullo_epi32(_mm256_srai_epi32(_mm256_slli_epi32(c, 16), 16), kub);
        const __m256i cg = _mm256_add_epi32(_mm256_madd_epi16(c, kg1), _mm256_madd_epi16(c, kg2));
        // Pixels 0-3 | 8-11 and 4-7 | 12-15, with their pairs' chroma.
        __m256i px[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i yw = h ? _mm256_unpackhi_epi16(y, zero) : _mm256_unpacklo_epi16(y, zero);
            const __m256i ys = _mm256_add_epi32(_mm256_mullo_epi32(yw, ky), ky0);
            auto sum = [&](__m256i chroma) {
                return _mm256_add_epi32(ys, h ? _mm256_unpackhi_epi32(chroma, chroma)
                                              : _mm256_unpacklo_epi32(chroma, chroma));
            };
            const __m256i bg = _mm256_blend_epi16(_mm256_srli_epi32(sum(cb), 16), sum(cg), 0xAA);
            const __m256i r0 = _mm256_srli_epi32(sum(cr), 16);
            px[h] = _mm256_shuffle_epi8(_mm256_packus_epi16(bg, r0), order);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x),
                            _mm256_permute2x128_si256(px[0], px[1], 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x + 8),
                            _mm256_permute2x128_si256(px[0], px[1], 0x31));
    }
    if (x < width) scalar::yuy2_to_xrgb_row(yuy2, dst + x, width - x);
}

DRIX_AVX2_END

} // namespace display::avx2

#endif
