/*
 * Perturbs thread timing when a shake seed is set: each call to point advances a per-thread random
 * state, then yields, sleeps briefly or does nothing.
 */
#include "checks/shake.h"

#include "env.h"

#include <atomic>
#include <sched.h>
#include <time.h>

namespace checks::shake {
namespace {

std::atomic<uint64_t> g_streams{0};

// splitmix64: each thread draws its own stream from the seed.
uint64_t mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

bool on() {
    return env::shake_seed().has_value();
}

void point(int max_us) {
    if (!on()) return;
    thread_local uint64_t state = mix(*env::shake_seed() ^ mix(g_streams.fetch_add(1) + 1));
    state = mix(state);
    const unsigned roll = unsigned(state & 0xFF);
    // Of 256 rolls, 32 yield and 12 sleep.
    if (roll < 32) {
        sched_yield();
    } else if (roll < 44 && max_us > 0) {
        // Uses the bits above the roll's, so max_us 50 gives 1 to 50 us.
        const long us = long((state >> 8) % uint64_t(max_us)) + 1;
        timespec ts{0, us * 1000};
        nanosleep(&ts, nullptr);
    }
}

} // namespace checks::shake
