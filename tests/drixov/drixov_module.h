// The overlay library as a program sees it: DRIXOV loaded with DosLoadModule
// from the executable's directory and its entry points bound by ordinal.
#pragma once

#include <os2def.h>

#include <cstdint>

namespace drixov_test {

using SetupFn = ULONG(LONG x, LONG y, LONG cx, LONG cy, LONG format, LONG srcX, LONG srcY,
                      LONG srcCx, LONG srcCy);

struct Module {
    ULONG (*init)();
    SetupFn* setup;
    ULONG (*set_attribute)(ULONG attribute, ULONG value);
    PVOID (*start_overlay)(PULONG bytes_per_line);
    ULONG (*overlay_display)();
    ULONG (*close)();
};

// Loads DRIXOV on first use (the library reads its settings then); a module
// that cannot be loaded or lacks an ordinal ends the test program.
const Module& module();

struct SetupArgs {
    LONG x, y, cx, cy, format, src_x, src_y, src_cx, src_cy;
};
ULONG setup(const SetupArgs& a);

// A small generator of our own (never rand(): it takes a process-wide lock).
class Random {
  public:
    explicit Random(uint64_t seed) : s_(seed) {}
    uint64_t next() {
        uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi].
    int64_t between(int64_t lo, int64_t hi) { return lo + int64_t(next() % uint64_t(hi - lo + 1)); }

  private:
    uint64_t s_;
};

} // namespace drixov_test
