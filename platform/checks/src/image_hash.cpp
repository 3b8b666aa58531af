/*
 * Reduces an image to a 64-bit value by running three CRC32C streams over its rows, row r going to
 * stream r mod 3, and folding the three end states together. Bytes between the row's length and
 * the pitch are not read, so padding has no effect on the result. A processor check made at load
 * picks the SSE4.2 path or the table path; both must give the same value for the same image.
 */
#include "checks/image_hash.h"

#include <array>
#include <cstring>
#include <nmmintrin.h>

namespace checks {
namespace {

constexpr uint32_t kInit = 0xFFFFFFFFu;

// The three streams' CRCs into one 64-bit value.
uint64_t combine(uint32_t a, uint32_t b, uint32_t c) {
    // The first two states fill the high and low halves, and the third is spread over all 64 bits
    // by the multiplication, so exchanging two streams generally changes the hash.
    uint64_t h = (uint64_t(a) << 32 | b) ^ (uint64_t(c) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 31;
    return h;
}

// CRC32C table for the bitwise-reflected polynomial 0x82F63B78.
constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // One step per bit of the index: for i = 128, seven plain shifts bring the set bit down to
        // bit 0 and the eighth leaves the polynomial itself, 0x82F63B78.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        t[i] = c;
    }
    return t;
}
constexpr std::array<uint32_t, 256> kTable = make_table();

uint32_t crc_bytes_portable(uint32_t crc, const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        crc = kTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

__attribute__((target("sse4.2"))) uint32_t crc_bytes_sse42(uint32_t crc, const uint8_t* p,
                                                           size_t n) {
    for (; n > 0; --n)
        crc = _mm_crc32_u8(crc, *p++);
    return crc;
}

// Three rows at once, one per stream (the same CRC as three calls of the
// portable form).
__attribute__((target("sse4.2"))) void
three_rows_sse42(uint32_t* crc, const uint8_t* r0, const uint8_t* r1, const uint8_t* r2, size_t n) {
    uint64_t a = crc[0], b = crc[1], c = crc[2];
    size_t i = 0;
    // Each instruction equals eight byte steps in memory order, so the byte loops below can carry
    // on from the same state. The copies allow rows at any alignment.
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y, z;
        std::memcpy(&x, r0 + i, 8);
        std::memcpy(&y, r1 + i, 8);
        std::memcpy(&z, r2 + i, 8);
        a = _mm_crc32_u64(a, x);
        b = _mm_crc32_u64(b, y);
        c = _mm_crc32_u64(c, z);
    }
    crc[0] = crc_bytes_sse42(uint32_t(a), r0 + i, n - i);
    crc[1] = crc_bytes_sse42(uint32_t(b), r1 + i, n - i);
    crc[2] = crc_bytes_sse42(uint32_t(c), r2 + i, n - i);
}

template <bool kSse42>
uint64_t hash_rows(const uint8_t* image, int32_t rows, int32_t row_bytes, size_t pitch) {
    uint32_t crc[3] = {kInit, kInit, kInit};
    // A negative length counts as zero here; converted directly it would become a huge size.
    const size_t n = row_bytes > 0 ? size_t(row_bytes) : 0;
    int32_t r = 0;
    for (; r + 3 <= rows; r += 3) {
        const uint8_t* p = image + size_t(r) * pitch;
        if constexpr (kSse42) {
            three_rows_sse42(crc, p, p + pitch, p + 2 * pitch, n);
        } else {
            for (int s = 0; s < 3; ++s)
                crc[s] = crc_bytes_portable(crc[s], p + size_t(s) * pitch, n);
        }
    }
    // One or two rows are left, and they keep to the r mod 3 rule: with 5 rows, rows 3 and 4 go to
    // streams 0 and 1.
    for (int s = 0; r < rows; ++r, ++s) {
        const uint8_t* p = image + size_t(r) * pitch;
        crc[s] = kSse42 ? crc_bytes_sse42(crc[s], p, n) : crc_bytes_portable(crc[s], p, n);
    }
    return combine(crc[0], crc[1], crc[2]);
}

// Asked once (during the library's start-up, hence the explicit init).
const bool g_sse42 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2") != 0;
}();

} // namespace

uint64_t image_hash(const uint8_t* image, int32_t rows, int32_t row_bytes, size_t bytes_per_line) {
    return g_sse42 ? hash_rows<true>(image, rows, row_bytes, bytes_per_line)
                   : hash_rows<false>(image, rows, row_bytes, bytes_per_line);
}

uint64_t image_hash_portable(const uint8_t* image, int32_t rows, int32_t row_bytes,
                             size_t bytes_per_line) {
    return hash_rows<false>(image, rows, row_bytes, bytes_per_line);
}

} // namespace checks
