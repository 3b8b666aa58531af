// How the session layer's own lines on standard error begin; the display's
// lines begin with "pmdisplay: ", the checks' (their findings among them)
// with "pmchecks: ".
#pragma once

#include <array>
#include <cstddef>

namespace session {

constexpr char kLinePrefix[] = "pmsession: ";

// kLinePrefix + text, made at compile time: for the lines a signal handler
// writes, which may build nothing at run time.
template <size_t N>
constexpr std::array<char, sizeof kLinePrefix - 1 + N> prefixed(const char (&text)[N]) {
    std::array<char, sizeof kLinePrefix - 1 + N> out{};
    size_t at = 0;
    for (size_t i = 0; i + 1 < sizeof kLinePrefix; ++i)
        out[at++] = kLinePrefix[i];
    for (size_t i = 0; i < N; ++i)
        out[at++] = text[i];
    return out;
}

} // namespace session
