/*
 * Remembers what the program asked of the overlay: the last 1024 setup rectangles in a ring,
 * running counts, and the colour key. The request functions write this shared state from any
 * thread, and counts() and the two searches read it. A mutex guards the ring, atomics hold the
 * rest, and the setup in flight is kept per thread.
 */
#include "checks/overlay_requests.h"

#include <doscalls/trace.h>
#include <doscalls/trace_events.h>

#include <array>
#include <atomic>
#include <mutex>

namespace checks::overlay {
namespace {

constexpr size_t kRing = 1024;

struct Requests {
    std::mutex mutex; // held for one copy in, or one search
    std::array<desktop::Rect, kRing> ring{};
    // Setups ever requested, not the ring's fill; the next slot is written % kRing, so the 1025th
    // request overwrites slot 0.
    uint64_t written = 0;
    std::atomic<uint64_t> starts{0}, displays{0};
    std::atomic<uint32_t> key{0};
    std::atomic<bool> key_set{false};
};

Requests& requests() {
    static Requests* r = new Requests; // lives until the process ends
    return *r;
}

thread_local uint64_t t_setup_in_flight = 0;

} // namespace

void setup_requested(desktop::Rect dest) {
    Requests& r = requests();
    {
        std::lock_guard lock(r.mutex);
        r.ring[r.written++ % kRing] = dest;
        // Taken after the increment, so the first request is number 1 and 0 can mean that this
        // thread has none in flight.
        t_setup_in_flight = r.written;
    }
    if (trace_events::enabled())
        trace_events::instant("setup requested", trace::thread_number(), trace_events::now_ns(),
                              "\"rect\":[" + std::to_string(dest.x) + "," + std::to_string(dest.y) +
                                  "," + std::to_string(dest.cx) + "," + std::to_string(dest.cy) +
                                  "]");
}

void setup_returned() {
    t_setup_in_flight = 0;
}

uint64_t setup_in_flight() {
    return t_setup_in_flight;
}

void key_requested(uint32_t rgb) {
    requests().key.store(rgb & 0xFFFFFF, std::memory_order_relaxed);
    // Stored after the key with release order; counts() loads the flag first with acquire, so a
    // set flag guarantees a stored key.
    requests().key_set.store(true, std::memory_order_release);
}

void init_returned(uint32_t result) {
    if (result == 0 && trace_events::enabled())
        trace_events::instant("library opened", trace::thread_number(), trace_events::now_ns());
}

void start_requested() {
    requests().starts.fetch_add(1, std::memory_order_relaxed);
}
void display_requested() {
    requests().displays.fetch_add(1, std::memory_order_relaxed);
}

Counts counts() {
    Requests& r = requests();
    Counts c;
    c.key_set = r.key_set.load(std::memory_order_acquire);
    c.key = r.key.load(std::memory_order_relaxed);
    c.starts = r.starts.load(std::memory_order_relaxed);
    c.displays = r.displays.load(std::memory_order_relaxed);
    std::lock_guard lock(r.mutex);
    c.setups = r.written;
    return c;
}

// pred runs with the mutex held, so it must not call back into functions here that lock it.
bool any_requested(const std::function<bool(const desktop::Rect&)>& pred) {
    Requests& r = requests();
    std::lock_guard lock(r.mutex);
    // Goes from newest to oldest: after 1030 requests it reads slots 5 down to 0, then 1023 down
    // to 6.
    const uint64_t n = r.written < kRing ? r.written : kRing;
    for (uint64_t i = 0; i < n; ++i)
        if (pred(r.ring[(r.written - 1 - i) % kRing])) return true;
    return false;
}

void recent_requests(int n, const std::function<void(const desktop::Rect&)>& each) {
    Requests& r = requests();
    std::lock_guard lock(r.mutex);
    const uint64_t have = r.written < kRing ? r.written : kRing;
    for (uint64_t i = 0; i < have && i < uint64_t(n); ++i)
        each(r.ring[(r.written - 1 - i) % kRing]);
}

} // namespace checks::overlay
