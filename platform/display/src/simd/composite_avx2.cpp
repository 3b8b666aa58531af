// AVX2 row functions of the composite. Compiled for AVX2 by a target pragma
// that covers only this file's own code (library headers come first, so no
// shared inline function is built with AVX2), and called only where the CPU
// has it.
//
// Each lerp interleaves the two samples' bytes (8-bit unpack) and multiplies
// them with the byte pairs (64 - f, f) in one maddubs: a * (64 - f) + b * f is
// at most 255 * 64, so the signed 16-bit sums never saturate, and mulhrs by
// 512 is exactly (sum + 32) >> 6. The pack puts the pixels back in order.
#include "simd/avx2.h"

#include "simd/pixel.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>

namespace display::avx2 {

namespace {

// Fills the block's own fields for columns c[0..8).
ColumnBlock compact_block(const ScaleColumn* c, int32_t src_len) {
    ColumnBlock k{};
    k.base = c[0].x;
    k.gather = k.base < 0 || int64_t(k.base) + 9 > src_len;
    for (int j = 0; j < 8; ++j) {
        const int32_t rel = c[j].x - k.base;
        if (rel < 0 || rel > 7) k.gather = 1;
        k.rel[j] = uint8_t(rel & 7);
        k.pairs[2 * j] = int8_t(64 - c[j].f);
        k.pairs[2 * j + 1] = int8_t(c[j].f);
    }
    return k;
}

} // namespace

void build_blocks(const ScaleColumn* cols, int32_t width, int32_t src_len,
                  std::vector<ColumnBlock>* blocks) {
    blocks->clear();
    ColumnBlock header{};
    if (int64_t(width / 8) * int64_t(sizeof(WideColumnBlock)) <= kWideTableBytes) {
        std::vector<ColumnBlock> wide;
        build_wide_blocks(cols, width, src_len, &wide);
        header.base = kWideTable;
        blocks->push_back(header);
        blocks->insert(blocks->end(), wide.begin(), wide.end());
        return;
    }
    header.base = kCompactTable;
    blocks->push_back(header);
    for (int32_t b = 0; b < width / 8; ++b) {
        const ScaleColumn* c = cols + size_t(b) * 8;
        const ColumnBlock k = compact_block(c, src_len);
        blocks->push_back(k);
        if (!k.gather) continue;
        int32_t left[8], right[8];
        for (int j = 0; j < 8; ++j) {
            left[j] = c[j].x - k.base;
            right[j] = std::min(c[j].x + 1, src_len - 1) - k.base;
        }
        ColumnBlock words[2]{};
        std::memcpy(&words[0], left, sizeof left);
        std::memcpy(&words[1], right, sizeof right);
        blocks->push_back(words[0]);
        blocks->push_back(words[1]);
    }
}

void build_wide_blocks(const ScaleColumn* cols, int32_t width, int32_t src_len,
                       std::vector<ColumnBlock>* storage) {
    constexpr size_t kPer = sizeof(WideColumnBlock) / sizeof(ColumnBlock);
    storage->assign(size_t(width > 0 ? width / 8 : 0) * kPer, ColumnBlock{});
    auto* blocks = reinterpret_cast<WideColumnBlock*>(storage->data());
    for (int32_t b = 0; b < width / 8; ++b) {
        const ScaleColumn* c = cols + size_t(b) * 8;
        WideColumnBlock& k = blocks[b];
        k.base = c[0].x;
        k.gather = k.base < 0 || int64_t(k.base) + 9 > src_len;
        for (int j = 0; j < 8; ++j) {
            k.rel[j] = c[j].x - k.base;
            k.right[j] = std::min(c[j].x + 1, src_len - 1) - k.base;
            if (k.rel[j] < 0 || k.rel[j] > 7) k.gather = true;
            // Unpacked halves: lane l of lo holds pixels 4l, 4l + 1, of hi 4l + 2, 4l + 3.
            int8_t* w = (j & 2) ? k.whi : k.wlo;
            int8_t* pair = w + (j >> 2) * 16 + (j & 1) * 8;
            for (int ch = 0; ch < 4; ++ch) {
                pair[2 * ch] = ch < 3 ? int8_t(64 - c[j].f) : 0;
                pair[2 * ch + 1] = ch < 3 ? int8_t(c[j].f) : 0;
            }
        }
    }
}

DRIX_AVX2_BEGIN

namespace {

// Eight pixels l -> r, weights for the unpacked low and high halves.
inline __m256i lerp8(__m256i l, __m256i r, __m256i wlo, __m256i whi) {
    const __m256i round = _mm256_set1_epi16(512);
    const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(l, r), wlo);
    const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(l, r), whi);
    return _mm256_packus_epi16(_mm256_mulhrs_epi16(lo, round), _mm256_mulhrs_epi16(hi, round));
}

inline __m256i load8(const Xrgb* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline __m256i load_table(const void* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store8(Xrgb* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
template <bool Stream> inline void put8(Xrgb* p, __m256i v) {
    if constexpr (Stream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    else
        store8(p, v);
}

// Which of eight desktop pixels show the key: lanes all ones, and as bits.
struct KeyHits {
    __m256i lanes;
    int mask;
};
inline KeyHits key_hits(__m256i d, __m256i keys) {
    const __m256i rgb = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i hit = _mm256_cmpeq_epi32(_mm256_and_si256(d, rgb), keys);
    return {hit, _mm256_movemask_ps(_mm256_castsi256_ps(hit))};
}

// Pixels before the first 32-byte aligned one (all of them if none is).
inline int32_t unaligned_head(const Xrgb* out, int32_t width) {
    const auto addr = reinterpret_cast<uintptr_t>(out);
    if (addr % 4 != 0) return width;
    return std::min(width, int32_t((32 - addr % 32) % 32 / 4));
}

// The vertical pass asks for the desktop and output lines 4 KiB ahead (a
// quarter of a 1920-pixel row; one line per sixteen pixels): the hardware
// prefetchers alone leave the pass waiting on memory (measured: 1.28-1.35 x
// faster on one thread at 1920x1080 cold, 1.10-1.15 x on four). The output
// is asked for with the intent to write (prefetchw; a no-op hint on CPUs
// without it) unless its stores bypass the cache. Prefetches never fault,
// so the addresses past the image's end are harmless; they are formed as
// integers, not as pointers past the buffer.
constexpr uintptr_t kPrefetchBytes = 4096;
template <bool Stream> inline void prefetch_ahead(const Xrgb* desktop, const Xrgb* out) {
    _mm_prefetch(
        reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(desktop) + kPrefetchBytes),
        _MM_HINT_T0);
    if constexpr (!Stream)
        asm volatile("prefetchw %0" ::"m"(
            *reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(out) + kPrefetchBytes)));
}

template <bool Stream>
int32_t copy_blocks_until_key(const Xrgb* desktop, Xrgb* out, int32_t from, int32_t width,
                              __m256i keys) {
    int32_t i = from;
    for (; i + 8 <= width; i += 8) {
        const __m256i d = load8(desktop + i);
        const int mask = key_hits(d, keys).mask;
        if (mask != 0) {
            const int32_t first = i + __builtin_ctz(unsigned(mask));
            std::memcpy(out + i, desktop + i, size_t(first - i) * sizeof(Xrgb));
            return first;
        }
        put8<Stream>(out + i, d);
    }
    return i;
}

template <bool Stream>
int32_t lerp_keyed_blocks(const Xrgb* desktop, const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out,
                          int32_t from, int32_t width, __m256i keys) {
    // Byte pairs (64 - f, f) for blue, green, red, (0, 0) for the top byte.
    const uint64_t pair = uint64_t(64 - f) | uint64_t(f) << 8;
    const __m256i w = _mm256_set1_epi64x(int64_t(pair | pair << 16 | pair << 32));
    const __m256i rgb = _mm256_set1_epi32(0x00FFFFFF);
    int32_t i = from;
    // Sixteen pixels a step, without branches on the key inside a step: the
    // lerp is cheaper than a mispredicted branch where key and window mix.
    for (; i + 16 <= width; i += 16) {
        prefetch_ahead<Stream>(desktop + i, out + i);
        const __m256i d0 = load8(desktop + i), d1 = load8(desktop + i + 8);
        const __m256i hit0 = _mm256_cmpeq_epi32(_mm256_and_si256(d0, rgb), keys);
        const __m256i hit1 = _mm256_cmpeq_epi32(_mm256_and_si256(d1, rgb), keys);
        if (_mm256_testz_si256(_mm256_or_si256(hit0, hit1), _mm256_or_si256(hit0, hit1))) {
            put8<Stream>(out + i, d0);
            put8<Stream>(out + i + 8, d1);
            continue;
        }
        const __m256i v0 = lerp8(load8(a + i), load8(b + i), w, w);
        const __m256i v1 = lerp8(load8(a + i + 8), load8(b + i + 8), w, w);
        put8<Stream>(out + i, _mm256_blendv_epi8(d0, v0, hit0));
        put8<Stream>(out + i + 8, _mm256_blendv_epi8(d1, v1, hit1));
    }
    for (; i + 8 <= width; i += 8) {
        const __m256i d = load8(desktop + i);
        const KeyHits hit = key_hits(d, keys);
        if (hit.mask == 0) {
            put8<Stream>(out + i, d);
            continue;
        }
        const __m256i v = lerp8(load8(a + i), load8(b + i), w, w);
        put8<Stream>(out + i, hit.mask == 0xFF ? v : _mm256_blendv_epi8(d, v, hit.lanes));
    }
    return i;
}

template <bool Stream>
int32_t lerp_blocks(const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out, int32_t from,
                    int32_t width) {
    const uint64_t pair = uint64_t(64 - f) | uint64_t(f) << 8;
    const __m256i w = _mm256_set1_epi64x(int64_t(pair | pair << 16 | pair << 32));
    int32_t i = from;
    for (; i + 16 <= width; i += 16) {
        if constexpr (!Stream)
            asm volatile("prefetchw %0" ::"m"(*reinterpret_cast<const char*>(
                reinterpret_cast<uintptr_t>(out + i) + kPrefetchBytes)));
        put8<Stream>(out + i, lerp8(load8(a + i), load8(b + i), w, w));
        put8<Stream>(out + i + 8, lerp8(load8(a + i + 8), load8(b + i + 8), w, w));
    }
    for (; i + 8 <= width; i += 8)
        put8<Stream>(out + i, lerp8(load8(a + i), load8(b + i), w, w));
    return i;
}

} // namespace

namespace {

// The scalar columns after the blocks (the same bits as scalar::scale_row).
inline void scale_tail(const Xrgb* src, int32_t src_len, const ScaleColumn* cols, Xrgb* dst,
                       int32_t from, int32_t width) {
    for (int32_t i = from; i < width; ++i) {
        const ScaleColumn c = cols[i];
        dst[i] = lerp_pixel(src[c.x], src[std::min(c.x + 1, src_len - 1)], c.f);
    }
}

} // namespace

void scale_row(const Xrgb* src, int32_t src_len, const ColumnBlock* blocks, const ScaleColumn* cols,
               Xrgb* dst, int32_t width) {
    if (blocks[0].base == kWideTable)
        return scale_row_wide(src, src_len, blocks + 1, cols, dst, width);
    // The pairs of pixels 0, 1, 4, 5 (the unpacked low half) and 2, 3, 6, 7
    // (the high half) spread to blue, green, red, with (0, 0) for the top byte.
    const __m256i spread_lo =
        _mm256_setr_epi8(0, 1, 0, 1, 0, 1, -1, -1, 2, 3, 2, 3, 2, 3, -1, -1, 8, 9, 8, 9, 8, 9, -1,
                         -1, 10, 11, 10, 11, 10, 11, -1, -1);
    const __m256i spread_hi =
        _mm256_setr_epi8(4, 5, 4, 5, 4, 5, -1, -1, 6, 7, 6, 7, 6, 7, -1, -1, 12, 13, 12, 13, 12, 13,
                         -1, -1, 14, 15, 14, 15, 14, 15, -1, -1);
    const int32_t count = width / 8;
    const ColumnBlock* k = blocks + 1;
    for (int32_t n = 0; n < count; ++n) {
        const Xrgb* s = src + k->base;
        const __m256i pairs =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(k->pairs)));
        __m256i left, right;
        if (!k->gather) {
            const __m256i rel =
                _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(k->rel)));
            left = _mm256_permutevar8x32_epi32(load8(s), rel);
            right = _mm256_permutevar8x32_epi32(load8(s + 1), rel);
            ++k;
        } else {
            const int* si = reinterpret_cast<const int*>(s);
            left = _mm256_i32gather_epi32(si, load_table(k + 1), 4);
            right = _mm256_i32gather_epi32(si, load_table(k + 2), 4);
            k += 3;
        }
        store8(dst + n * 8, lerp8(left, right, _mm256_shuffle_epi8(pairs, spread_lo),
                                  _mm256_shuffle_epi8(pairs, spread_hi)));
    }
    scale_tail(src, src_len, cols, dst, count * 8, width);
}

void scale_row_wide(const Xrgb* src, int32_t src_len, const ColumnBlock* storage,
                    const ScaleColumn* cols, Xrgb* dst, int32_t width) {
    const auto* blocks = reinterpret_cast<const WideColumnBlock*>(storage);
    const int32_t count = width / 8;
    for (int32_t n = 0; n < count; ++n) {
        const WideColumnBlock& k = blocks[n];
        const Xrgb* s = src + k.base;
        const __m256i rel = load_table(k.rel);
        __m256i left, right;
        if (!k.gather) {
            left = _mm256_permutevar8x32_epi32(load8(s), rel);
            right = _mm256_permutevar8x32_epi32(load8(s + 1), rel);
        } else {
            const int* si = reinterpret_cast<const int*>(s);
            left = _mm256_i32gather_epi32(si, rel, 4);
            right = _mm256_i32gather_epi32(si, load_table(k.right), 4);
        }
        store8(dst + n * 8, lerp8(left, right, load_table(k.wlo), load_table(k.whi)));
    }
    scale_tail(src, src_len, cols, dst, count * 8, width);
}

int32_t copy_until_key(const Xrgb* desktop, Xrgb* out, int32_t width, Xrgb key, bool stream) {
    key &= 0xFFFFFF;
    const int32_t head = stream ? unaligned_head(out, width) : 0;
    for (int32_t i = 0; i < head; ++i) {
        if (shows_key(desktop[i], key)) return i;
        out[i] = desktop[i];
    }
    const __m256i keys = _mm256_set1_epi32(int32_t(key));
    int32_t i = stream ? copy_blocks_until_key<true>(desktop, out, head, width, keys)
                       : copy_blocks_until_key<false>(desktop, out, head, width, keys);
    for (; i < width; ++i) {
        if (shows_key(desktop[i], key)) return i;
        out[i] = desktop[i];
    }
    return width;
}

void lerp_keyed_row(const Xrgb* desktop, const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out,
                    int32_t width, Xrgb key, bool stream) {
    key &= 0xFFFFFF;
    auto one = [&](int32_t i) {
        out[i] = shows_key(desktop[i], key) ? lerp_pixel(a[i], b[i], f) : desktop[i];
    };
    const int32_t head = stream ? unaligned_head(out, width) : 0;
    for (int32_t i = 0; i < head; ++i)
        one(i);
    const __m256i keys = _mm256_set1_epi32(int32_t(key));
    int32_t i = stream ? lerp_keyed_blocks<true>(desktop, a, b, f, out, head, width, keys)
                       : lerp_keyed_blocks<false>(desktop, a, b, f, out, head, width, keys);
    for (; i < width; ++i)
        one(i);
}

void lerp_row(const Xrgb* a, const Xrgb* b, uint32_t f, Xrgb* out, int32_t width, bool stream) {
    const int32_t head = stream ? unaligned_head(out, width) : 0;
    for (int32_t i = 0; i < head; ++i)
        out[i] = lerp_pixel(a[i], b[i], f);
    int32_t i = stream ? lerp_blocks<true>(a, b, f, out, head, width)
                       : lerp_blocks<false>(a, b, f, out, head, width);
    for (; i < width; ++i)
        out[i] = lerp_pixel(a[i], b[i], f);
}

void store_fence() {
    _mm_sfence();
}

DRIX_AVX2_END

} // namespace display::avx2

#endif
