// Parsing of the library's numeric settings.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace drixov {

// A whole decimal number >= 1 with nothing else around it (no sign, no
// spaces), or nullopt.
inline std::optional<uint64_t> parse_positive(std::string_view text) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    uint64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value == 0) return std::nullopt;
    return value;
}

} // namespace drixov
