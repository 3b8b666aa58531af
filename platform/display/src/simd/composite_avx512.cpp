// AVX-512 row functions: the AVX2 kernel's arithmetic (simd/composite_avx2.cpp,
// simd/yuv_avx2.cpp) on sixteen pixels a register. The byte and word
// operations (unpack, maddubs, mulhrs, pack, shuffle) work in 128-bit lanes
// as in AVX2, so the same sequence gives the same bits; a row's last pixels
// are masked loads and stores instead of a scalar tail.
#include "simd/avx512.h"

#include "simd/avx2.h"

#include <algorithm>

#if defined(__x86_64__)
// GCC 12's AVX-512 intrinsics make their "undefined" vectors by initialising
// a variable from itself, which its own uninitialised-use warnings flag at
// every call (GCC bug 105593, fixed in GCC 13): quiet them for the header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

namespace display::avx512 {

DRIX_AVX512_BEGIN

namespace {

inline __mmask16 first_n(int32_t n) {
    return __mmask16(n >= 16 ? 0xFFFF : (1u << n) - 1);
}

inline __m512i load16(const Xrgb* p) {
    return _mm512_loadu_si512(p);
}
inline __m512i load_n(const Xrgb* p, __mmask16 m) {
    return _mm512_maskz_loadu_epi32(m, p);
}
template <bool Stream> inline void put16(Xrgb* p, __m512i v) {
    if constexpr (Stream)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(p), v);
    else
        _mm512_storeu_si512(p, v);
}

// (a * (64 - f) + b * f + 32) >> 6 per channel, w the byte pairs (64 - f, f)
// with (0, 0) for the top byte; see composite_avx2.cpp's lerp8.
inline __m512i lerp16(__m512i a, __m512i b, __m512i w) {
    const __m512i round = _mm512_set1_epi16(512);
    const __m512i lo = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(a, b), w);
    const __m512i hi = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(a, b), w);
    return _mm512_packus_epi16(_mm512_mulhrs_epi16(lo, round), _mm512_mulhrs_epi16(hi, round));
}

inline __m512i weights(uint32_t f) {
    const uint64_t pair = uint64_t(64 - f) | uint64_t(f) << 8;
    return _mm512_set1_epi64(int64_t(pair | pair << 16 | pair << 32));
}

// Pixels before the first 64-byte aligned one (all of them if none is).
inline int32_t unaligned_head(const Xrgb* out, int32_t width) {
    const auto addr = reinterpret_cast<uintptr_t>(out);
    if (addr % 4 != 0) return width;
    return std::min(width, int32_t((64 - addr % 64) % 64 / 4));
}

// The desktop and output lines 4 KiB ahead, as the AVX2 vertical pass (one
// 64-byte line a step here).
template <bool Stream> inline void prefetch_ahead(const Xrgb* desktop, const Xrgb* out) {
    constexpr uintptr_t kAhead = 4096;
    if (desktop)
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(desktop) + kAhead),
                     _MM_HINT_T0);
    if constexpr (!Stream)
        asm volatile("prefetchw %0" ::"m"(
            *reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(out) + kAhead)));
}

// Pixels [from, to) where `to - from` < 16 or the stores need no alignment:
// masked, so nothing outside them is read or written.
inline void lerp_keyed_masked(const Xrgb* desktop, const Xrgb* a, const Xrgb* b, __m512i w,
                              Xrgb* out, int32_t from, int32_t to, __m512i keys) {
    const __m512i rgb = _mm512_set1_epi32(0x00FFFFFF);
    for (int32_t i = from; i < to; i += 16) {
        const __mmask16 m = first_n(to - i);
        const __m512i d = load_n(desktop + i, m);
        const __mmask16 hit = _mm512_mask_cmpeq_epi32_mask(m, _mm512_and_si512(d, rgb), keys);
        const __m512i v = lerp16(load_n(a + i, hit), load_n(b + i, hit), w);
        _mm512_mask_storeu_epi32(out + i, m, _mm512_mask_blend_epi32(hit, d, v));
    }
}

template <bool Stream>
int32_t lerp_keyed_blocks(const Xrgb* desktop, const Xrgb* a, const Xrgb* b, __m512i w, Xrgb* out,
                          int32_t from, int32_t width, __m512i keys) {
    const __m512i rgb = _mm512_set1_epi32(0x00FFFFFF);
    int32_t i = from;
    for (; i + 16 <= width; i += 16) {
        prefetch_ahead<Stream>(desktop + i, out + i);
        const __m512i d = load16(desktop + i);
        const __mmask16 hit = _mm512_cmpeq_epi32_mask(_mm512_and_si512(d, rgb), keys);
        if (hit == 0) {
            put16<Stream>(out + i, d);
            continue;
        }
        const __m512i v = lerp16(load16(a + i), load16(b + i), w);
        put16<Stream>(out + i, _mm512_mask_blend_epi32(hit, d, v));
    }
    return i;
}

template <bool Stream>
int32_t lerp_blocks(const Xrgb* a, const Xrgb* b, __m512i w, Xrgb* out, int32_t from,
                    int32_t width) {
    int32_t i = from;
    for (; i + 16 <= width; i += 16) {
        prefetch_ahead<Stream>(nullptr, out + i);
        put16<Stream>(out + i, lerp16(load16(a + i), load16(b + i), w));
    }
    return i;
}

} // namespace

void lerp_keyed_row(const Xrgb* desktop, const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out,
                    int32_t width, Xrgb key, bool stream) {
    const __m512i w = weights(f);
    const __m512i keys = _mm512_set1_epi32(int32_t(key & 0xFFFFFF));
    const int32_t head = stream ? unaligned_head(out, width) : 0;
    lerp_keyed_masked(desktop, a, b, w, out, 0, head, keys);
    const int32_t i = stream ? lerp_keyed_blocks<true>(desktop, a, b, w, out, head, width, keys)
                             : lerp_keyed_blocks<false>(desktop, a, b, w, out, head, width, keys);
    lerp_keyed_masked(desktop, a, b, w, out, i, width, keys);
}

void lerp_row(const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out, int32_t width, bool stream) {
    const __m512i w = weights(f);
    auto masked = [&](int32_t from, int32_t to) {
        for (int32_t i = from; i < to; i += 16) {
            const __mmask16 m = first_n(to - i);
            _mm512_mask_storeu_epi32(out + i, m, lerp16(load_n(a + i, m), load_n(b + i, m), w));
        }
    };
    const int32_t head = stream ? unaligned_head(out, width) : 0;
    masked(0, head);
    const int32_t i = stream ? lerp_blocks<true>(a, b, w, out, head, width)
                             : lerp_blocks<false>(a, b, w, out, head, width);
    masked(i, width);
}

// Thirty-two pixels a step, as avx2::yuy2_to_xrgb_row (see there for the
// arithmetic); the rest of the row is the AVX2 function's.
void yuy2_to_xrgb_row(const uint8_t* yuy2, Xrgb* dst, int32_t width) {
    const __m512i low8 = _mm512_set1_epi16(0x00FF), k128 = _mm512_set1_epi16(128);
    const __m512i ky = _mm512_set1_epi32(76284), ky0 = _mm512_set1_epi32(-76284 * 16 + 32768);
    const __m512i kvr = _mm512_set1_epi32(104595), kub = _mm512_set1_epi32(132252);
    const __m512i kg1 =
        _mm512_set1_epi32(int32_t(uint32_t(uint16_t(-25625)) | uint32_t(uint16_t(-26641)) << 16));
    const __m512i kg2 = _mm512_set1_epi32(int32_t(uint32_t(uint16_t(-26640)) << 16));
    const __m512i zero = _mm512_setzero_si512();
    const __m512i order =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
    // Quadwords of the two halves: lane l of px[0] holds pixels 8l..8l+3,
    // of px[1] 8l+4..8l+7.
    const __m512i first = _mm512_setr_epi64(0, 1, 8, 9, 2, 3, 10, 11);
    const __m512i second = _mm512_setr_epi64(4, 5, 12, 13, 6, 7, 14, 15);
    int32_t x = 0;
    for (; x + 32 <= width; x += 32, yuy2 += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(yuy2) + 4096),
                     _MM_HINT_T0);
        const __m512i raw = _mm512_loadu_si512(yuy2);
        const __m512i y = _mm512_and_si512(raw, low8);
        const __m512i c = _mm512_sub_epi16(_mm512_srli_epi16(raw, 8), k128);
        const __m512i cr = _mm512_mullo_epi32(_mm512_srai_epi32(c, 16), kvr);
        const __m512i cb = _mm512_mullo_epi32(_mm512_srai_epi32(_mm512_slli_epi32(c, 16), 16), kub);
        const __m512i cg = _mm512_add_epi32(_mm512_madd_epi16(c, kg1), _mm512_madd_epi16(c, kg2));
        __m512i px[2];
        for (int h = 0; h < 2; ++h) {
            const __m512i yw = h ? _mm512_unpackhi_epi16(y, zero) : _mm512_unpacklo_epi16(y, zero);
            const __m512i ys = _mm512_add_epi32(_mm512_mullo_epi32(yw, ky), ky0);
            auto sum = [&](__m512i chroma) {
                return _mm512_add_epi32(ys, h ? _mm512_unpackhi_epi32(chroma, chroma)
                                              : _mm512_unpacklo_epi32(chroma, chroma));
            };
            const __m512i bg =
                _mm512_mask_blend_epi16(0xAAAAAAAA, _mm512_srli_epi32(sum(cb), 16), sum(cg));
            const __m512i r0 = _mm512_srli_epi32(sum(cr), 16);
            px[h] = _mm512_shuffle_epi8(_mm512_packus_epi16(bg, r0), order);
        }
        _mm512_storeu_si512(dst + x, _mm512_permutex2var_epi64(px[0], first, px[1]));
        _mm512_storeu_si512(dst + x + 16, _mm512_permutex2var_epi64(px[0], second, px[1]));
    }
    if (x < width) avx2::yuy2_to_xrgb_row(yuy2, dst + x, width - x);
}

DRIX_AVX512_END

} // namespace display::avx512

#endif
