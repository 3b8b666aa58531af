#include "faulty_build.h"

#include <display/overlay_port.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace drixov::faulty_build {
namespace {

// Every build keeps track of the size the overlay is shown at.
std::atomic<int64_t> g_size{0};     // cx << 32 | cy of the last placement
std::atomic<uint64_t> g_resizes{0}; // size changes after the first placement

bool note_size(const display::Rect& dest) {
    const int64_t size = int64_t(dest.cx) << 32 | uint32_t(dest.cy);
    const int64_t was = g_size.exchange(size);
    if (was == 0 || was == size) return false;
    g_resizes.fetch_add(1);
    return true;
}

// LostWake: a resize reprograms the scaler for a few milliseconds; a frame
// started meanwhile waits for the resize's acknowledgement. The waiter does
// not check whether the acknowledgement came before it started waiting.
std::mutex g_mutex;
std::condition_variable g_cv;
std::atomic<bool> g_resizing{false};
uint64_t g_acked = 0; // under g_mutex
std::atomic<uint64_t> g_resize_ticket{0};

// Stall: the vertical blank the next display waits for.
std::atomic<bool> g_wait_for_blank{false};

// Crash: the scaler table a frame writes its line offsets to.
std::atomic<uint32_t*> g_scaler_table{nullptr};

// Frozen and DropFrames: a resize has happened.
std::atomic<bool> g_resized{false};

// Torn: the placement the render thread applies, position first.
std::mutex g_pending_mutex;
bool g_have_pending = false;
display::Rect g_pending;
bool g_half_applied = false;

// Leak: the scaler coefficients of the latest frame, and the size they are for.
std::atomic<void*> g_coefficients{nullptr};
std::atomic<int64_t> g_coefficients_size{0};

// Content: the buffer address the library took from the plane first.
std::atomic<uint8_t*> g_mapped_buffer{nullptr};

// Key: the key the library believes the plane has.
std::atomic<uint32_t> g_cached_key{0xFFFFFFFF};

// Deadlock: Setup takes lock A then B, StartOverlay B then A, each sleeping
// with the first held, so two concurrent callers always end up waiting for
// each other for ever.
std::mutex g_lock_a;
std::mutex g_lock_b;

void take_in_order(std::mutex& first, std::mutex& second) {
    std::lock_guard one(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // deliberately, with a lock held
    std::lock_guard two(second);
}

void apply(const display::Rect& dest) {
    display::OverlayPort& port = display::overlay_port();
    display::OverlayPlacement p = port.placement();
    p.dest = dest;
    port.set_placement(p);
}

} // namespace

bool setup(Session::Access& open, display::Rect* dest) {
    const bool resized = note_size(*dest);
    switch (kBug) {
    case Bug::LostWake:
        if (resized) {
            const uint64_t ticket = g_resize_ticket.fetch_add(1) + 1;
            g_resizing.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            {
                std::lock_guard lock(g_mutex);
                g_acked = ticket;
                g_resizing.store(false);
            }
            g_cv.notify_all();
        }
        break;
    case Bug::Stall:
        if (resized) g_wait_for_blank.store(true);
        break;
    case Bug::Crash:
        // The first placement builds the table; the third resize frees it
        // to build one of the new size "later", which never comes.
        if (!resized && g_resizes.load() == 0 && !g_scaler_table.load())
            g_scaler_table.store(new uint32_t[480]());
        if (resized && g_resizes.load() == 3) delete[] g_scaler_table.exchange(nullptr);
        break;
    case Bug::Frozen:
    case Bug::DropFrames:
        if (resized) g_resized.store(true);
        break;
    case Bug::Misplaced:
        if (dest->x % 2 != 0) dest->x += 1;
        break;
    case Bug::Torn: {
        if (!display::overlay_port().placement().visible) return true; // the first: now
        std::lock_guard lock(g_pending_mutex);
        g_pending = *dest;
        g_have_pending = true;
        g_half_applied = false;
        return false;
    }
    case Bug::Key:
        if (resized) open.set_key(0); // the scaler's reset; the cache still says it is set
        break;
    case Bug::Deadlock:
        take_in_order(g_lock_a, g_lock_b);
        break;
    case Bug::None:
    case Bug::Leak:
    case Bug::Content:
        break;
    }
    return true;
}

bool set_key(uint32_t rgb) {
    if (kBug != Bug::Key) return true;
    return g_cached_key.exchange(rgb) != rgb;
}

bool start_overlay() {
    switch (kBug) {
    case Bug::LostWake:
        if (g_resizing.load()) {
            const uint64_t ticket = g_resize_ticket.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // set up the frame
            std::unique_lock lock(g_mutex);
            do
                g_cv.wait(lock);
            while (g_acked != ticket);
        }
        break;
    case Bug::Crash:
        if (g_resizes.load() >= 3) {
            uint32_t* table = g_scaler_table.load();
            table[0] = 1280; // null once a resize freed it
        }
        break;
    case Bug::DropFrames:
        if (g_resized.load()) return false;
        break;
    case Bug::Torn: {
        std::lock_guard lock(g_pending_mutex);
        if (g_have_pending && !g_half_applied) {
            display::Rect half = display::overlay_port().placement().dest;
            half.x = g_pending.x, half.y = g_pending.y; // position now, size at display
            apply(half);
            g_half_applied = true;
        }
        break;
    }
    case Bug::Leak: {
        // The scaler's coefficients, worked out for every frame into a new
        // block that replaces the last one. The last one is freed only when
        // the size changed (the resize path's clean-up); a frame at the same
        // size drops it.
        constexpr size_t kCoefficients = 24 * 1024;
        void* block = std::malloc(kCoefficients);
        if (block) {
            std::memset(block, 0x40, kCoefficients);
            const int64_t size = g_size.load();
            void* last = g_coefficients.exchange(block);
            if (g_coefficients_size.exchange(size) != size) std::free(last);
        }
        break;
    }
    case Bug::Deadlock:
        take_in_order(g_lock_b, g_lock_a);
        break;
    default:
        break;
    }
    return true;
}

uint8_t* buffer_out(uint8_t* taken) {
    if (kBug != Bug::Content || !taken) return taken;
    // The buffer's address is kept from the first frame, as if the plane
    // had one buffer mapped once: the plane rotates three, so the program
    // writes into the one on screen while the others are shown unwritten.
    uint8_t* expected = nullptr;
    g_mapped_buffer.compare_exchange_strong(expected, taken);
    return expected ? expected : taken;
}

bool overlay_display(Session::Access& open) {
    switch (kBug) {
    case Bug::Stall:
        if (g_wait_for_blank.exchange(false)) {
            // Waits for the blank at the refresh count it read; that one has
            // passed, so it spins until the 8-bit counter comes round again.
            const uint64_t target = display::overlay_port().refreshes() & 0xFF;
            while (((display::overlay_port().refreshes() + 1) & 0xFF) != target) {
            }
        }
        break;
    case Bug::Frozen:
        if (g_resized.load()) return false;
        break;
    case Bug::Torn: {
        std::lock_guard lock(g_pending_mutex);
        if (g_have_pending) {
            open.place(g_pending, display::Rect{0, 0, display::OverlayPort::kWidth,
                                                display::OverlayPort::kHeight});
            g_have_pending = false;
        }
        break;
    }
    default:
        break;
    }
    return true;
}

} // namespace drixov::faulty_build
