// AVX2 YUY2 -> XRGB row, eight pixels a step, the formula of yuv.h in 32-bit
// lanes (the same products and sums as the scalar code, so the same bits);
// the clamp to 0..255 comes from the saturating packs.
#include "simd/avx2.h"
#include "simd/rows.h"

#include "display/yuv.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace display::avx2 {

DRIX_AVX2_BEGIN

void yuy2_to_xrgb_row(const uint8_t* yuy2, Xrgb* dst, int32_t width) {
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i k16 = _mm256_set1_epi32(16), k128 = _mm256_set1_epi32(128);
    const __m256i ky = _mm256_set1_epi32(76284), kvr = _mm256_set1_epi32(104595);
    const __m256i kvg = _mm256_set1_epi32(53281), kug = _mm256_set1_epi32(25625);
    const __m256i kub = _mm256_set1_epi32(132252), half = _mm256_set1_epi32(32768);
    const __m256i zero = _mm256_setzero_si256();
    // Per lane: bytes b0..b3 g0..g3 r0..r3 0000 -> b g r 0 for each pixel.
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                                           4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    int32_t x = 0;
    for (; x + 8 <= width; x += 8, yuy2 += 16) {
        // 32-bit element k: Y_k in the low half, U (k even) or V (k odd) in the high.
        const __m256i v =
            _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(yuy2)));
        const __m256i y = _mm256_and_si256(v, low16);
        const __m256i c = _mm256_srli_epi32(v, 16);
        const __m256i cu = _mm256_sub_epi32(_mm256_shuffle_epi32(c, 0xA0), k128); // 0 0 2 2
        const __m256i cv = _mm256_sub_epi32(_mm256_shuffle_epi32(c, 0xF5), k128); // 1 1 3 3
        const __m256i ys = _mm256_mullo_epi32(_mm256_sub_epi32(y, k16), ky);
        const __m256i r = _mm256_srai_epi32(
            _mm256_add_epi32(ys, _mm256_add_epi32(_mm256_mullo_epi32(kvr, cv), half)), 16);
        const __m256i g = _mm256_srai_epi32(
            _mm256_add_epi32(
                ys, _mm256_add_epi32(
                        _mm256_sub_epi32(_mm256_sub_epi32(zero, _mm256_mullo_epi32(kvg, cv)),
                                         _mm256_mullo_epi32(kug, cu)),
                        half)),
            16);
        const __m256i b = _mm256_srai_epi32(
            _mm256_add_epi32(ys, _mm256_add_epi32(_mm256_mullo_epi32(kub, cu), half)), 16);
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(b, g), _mm256_packs_epi32(r, zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_shuffle_epi8(bytes, order));
    }
    if (x < width) scalar::yuy2_to_xrgb_row(yuy2, dst + x, width - x);
}

DRIX_AVX2_END

} // namespace display::avx2

#endif
