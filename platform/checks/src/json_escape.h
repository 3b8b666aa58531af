// JSON string escaping for the findings records, one routine for the sink's
// normal path and for the crash handler's: it writes through put(char) and
// allocates nothing, so with a put that fills a fixed buffer it is
// async-signal-safe. Valid UTF-8 is kept as it is; '"', '\\' and control
// bytes are escaped; a byte that starts no valid UTF-8 sequence (a stray
// continuation byte, an overlong form, a surrogate, a cut-off sequence)
// becomes U+FFFD, so every record is valid JSON whatever a library's
// strings hold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace checks::json {

// The length of the valid UTF-8 sequence at s[0..n), or 0 when there is none.
inline size_t utf8_length(const unsigned char* s, size_t n) {
    const unsigned char c = s[0];
    size_t len = 0;
    uint32_t min = 0, cp = 0;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF)
        len = 2, min = 0x80, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, min = 0x800, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, min = 0x10000, cp = c & 0x07;
    else
        return 0;
    if (len > n) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Writes text [s, s + n) as a JSON string, quotes included.
template <class Put> void put_quoted(const char* s, size_t n, Put&& put) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    put('"');
    for (size_t i = 0; i < n;) {
        const unsigned char c = u[i];
        if (c == '"' || c == '\\') {
            put('\\'), put(char(c)), ++i;
        } else if (c == '\n') {
            put('\\'), put('n'), ++i;
        } else if (c == '\t') {
            put('\\'), put('t'), ++i;
        } else if (c < 0x20 || c == 0x7F) {
            put('\\'), put('u'), put('0'), put('0'), put(kHex[c >> 4]), put(kHex[c & 15]), ++i;
        } else if (const size_t len = utf8_length(u + i, n - i)) {
            for (size_t k = 0; k < len; ++k)
                put(char(u[i + k]));
            i += len;
        } else {
            for (const char e : {'\\', 'u', 'f', 'f', 'f', 'd'})
                put(e);
            ++i;
        }
    }
    put('"');
}

} // namespace checks::json
