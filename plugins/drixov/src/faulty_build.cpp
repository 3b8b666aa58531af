#include "faulty_build.h"

#include <display/overlay_port.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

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

// CloseHang: Close waits for the scaler work of a Setup less than 300 ms
// old to be acknowledged; that work acknowledged itself long before, to
// nobody, so Close waits on a condition nobody signals.
std::atomic<int64_t> g_last_setup_ns{0};
std::mutex g_close_mutex;
std::condition_variable g_close_cv;

// TornUnseen: the last two different requests, the copy OverlayDisplay reads.
std::mutex g_requests_mutex;
display::Rect g_previous_request, g_newest_request; // under g_requests_mutex
bool g_request_fresh = false;                       // a request since the last display

// DropPlacement: when the last placement was applied, and the last asked for.
std::mutex g_drop_mutex;
int64_t g_last_applied_ns = 0;     // under g_drop_mutex
display::Rect g_drop_last_asked{}; // under g_drop_mutex

// StallNegX: whether the last placement was left of the desktop.
std::atomic<bool> g_was_left{false};

// LastLine: the line buffer the last line is written from, kept from the
// first frame.
std::mutex g_line_mutex;
std::vector<uint8_t> g_stale_line; // under g_line_mutex

// LeakNewSize: the scaler table of the newest size.
std::atomic<void*> g_size_table{nullptr};

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

// Each bug's part of a hook, one function per bug and hook.
void lost_wake_setup(bool resized) {
    if (!resized) return;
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

void crash_setup(bool resized) {
    // The first placement builds the table; the third resize frees it to
    // build one of the new size "later", which never comes.
    if (!resized && g_resizes.load() == 0 && !g_scaler_table.load())
        g_scaler_table.store(new uint32_t[480]());
    if (resized && g_resizes.load() == 3) delete[] g_scaler_table.exchange(nullptr);
}

// false: the placement waits for the render thread.
bool torn_setup(const display::Rect& dest) {
    if (!display::overlay_port().placement().visible) return true; // the first: now
    std::lock_guard lock(g_pending_mutex);
    g_pending = dest;
    g_have_pending = true;
    g_half_applied = false;
    return false;
}

// Places dest itself, keeping the last two requests (false: done here).
bool torn_unseen_setup(Library::Access& open, const display::Rect& dest) {
    std::lock_guard lock(g_requests_mutex);
    if (!(dest == g_newest_request)) { // a repeat leaves the copy as it is
        g_previous_request = g_newest_request;
        g_newest_request = dest;
        g_request_fresh = true;
    }
    open.place(dest,
               display::Rect{0, 0, display::OverlayPort::kWidth, display::OverlayPort::kHeight});
    return false;
}

// false: dropped, within 2 ms of the last placement applied; or the same as
// the last one asked for, which a cache takes for applied (so a repeat of a
// dropped placement is dropped too).
bool drop_placement_setup(const display::Rect& dest) {
    std::lock_guard lock(g_drop_mutex);
    const bool repeat = g_drop_last_asked == dest;
    g_drop_last_asked = dest;
    const int64_t now = now_ns();
    if (repeat || now - g_last_applied_ns < 2'000'000) return false;
    g_last_applied_ns = now;
    return true;
}

// A placement that starts left of the desktop clips its scaler for 3 s,
// busy, each time the window crosses the left edge.
void stall_neg_x_setup(const display::Rect& dest) {
    const bool was_left = g_was_left.exchange(dest.x < 0);
    if (dest.x >= 0 || was_left) return;
    const int64_t until = now_ns() + 3'000'000'000;
    while (now_ns() < until) {
    }
}

// A new size gets a new scaler table; the last one is dropped, not freed.
void leak_new_size_setup(bool resized) {
    if (!resized) return;
    constexpr size_t kTable = 16 * 1024;
    void* table = std::malloc(kTable);
    if (!table) return;
    std::memset(table, 0x20, kTable);
    g_size_table.store(table); // the last one is lost
}

void torn_start() {
    std::lock_guard lock(g_pending_mutex);
    if (g_have_pending && !g_half_applied) {
        display::Rect half = display::overlay_port().placement().dest;
        half.x = g_pending.x, half.y = g_pending.y; // position now, size at display
        apply(half);
        g_half_applied = true;
    }
}

void leak_start() {
    // The scaler's coefficients, worked out for every frame into a new block
    // that replaces the last one. The last one is freed only when the size
    // changed (the resize path's clean-up); a frame at the same size drops it.
    constexpr size_t kCoefficients = 24 * 1024;
    void* block = std::malloc(kCoefficients);
    if (!block) return;
    std::memset(block, 0x40, kCoefficients);
    const int64_t size = g_size.load();
    void* last = g_coefficients.exchange(block);
    if (g_coefficients_size.exchange(size) != size) std::free(last);
}

void lost_wake_start() {
    if (!g_resizing.load()) return;
    const uint64_t ticket = g_resize_ticket.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(1)); // set up the frame
    std::unique_lock lock(g_mutex);
    do
        g_cv.wait(lock);
    while (g_acked != ticket);
}

void stall_display() {
    if (!g_wait_for_blank.exchange(false)) return;
    // Waits for the blank at the refresh count it read; that one has passed,
    // so it spins until the 8-bit counter comes round again.
    const uint64_t target = display::overlay_port().refreshes() & 0xFF;
    while (((display::overlay_port().refreshes() + 1) & 0xFF) != target) {
    }
}

void torn_display(Library::Access& open) {
    std::lock_guard lock(g_pending_mutex);
    if (!g_have_pending) return;
    open.place(g_pending,
               display::Rect{0, 0, display::OverlayPort::kWidth, display::OverlayPort::kHeight});
    g_have_pending = false;
}

// The placement written again from the copy of the requests: the position
// of the older with the size of the newer, then at once the right one.
void torn_unseen_display() {
    std::lock_guard lock(g_requests_mutex);
    if (!g_request_fresh) return;
    g_request_fresh = false;
    const display::Rect& was = g_previous_request;
    const display::Rect& now = g_newest_request;
    if (was.cx <= 0 || (was.x == now.x && was.y == now.y) || (was.cx == now.cx && was.cy == now.cy))
        return;
    display::OverlayPort& port = display::overlay_port();
    const display::OverlayPlacement right = port.placement();
    display::OverlayPlacement mixed = right;
    mixed.dest = display::Rect{was.x, was.y, now.cx, now.cy};
    port.set_placement(mixed);
    port.set_placement(right);
}

// The last line of the frame written from a line buffer filled once.
void last_line_display() {
    uint8_t* frame = display::overlay_port().back_buffer();
    if (!frame) return;
    uint8_t* last =
        frame + size_t(display::OverlayPort::kPitch) * (display::OverlayPort::kHeight - 1);
    std::lock_guard lock(g_line_mutex);
    if (g_stale_line.empty()) g_stale_line.assign(last, last + display::OverlayPort::kPitch);
    std::memcpy(last, g_stale_line.data(), g_stale_line.size());
}

} // namespace

bool setup(Library::Access& open, display::Rect* dest) {
    const bool resized = note_size(*dest);
    g_last_setup_ns.store(now_ns());
    bool now = true;
    if (has(Bug::LostWake)) lost_wake_setup(resized);
    if (has(Bug::Stall) && resized) g_wait_for_blank.store(true);
    if (has(Bug::Crash)) crash_setup(resized);
    if ((has(Bug::Frozen) || has(Bug::DropFrames)) && resized) g_resized.store(true);
    if (has(Bug::Misplaced) && dest->x % 2 != 0) dest->x += 1;
    if (has(Bug::Key) && resized) open.set_key(0); // the scaler's reset; the cache still says set
    if (has(Bug::Deadlock)) take_in_order(g_lock_a, g_lock_b);
    if (has(Bug::StallNegX)) stall_neg_x_setup(*dest);
    if (has(Bug::LeakNewSize)) leak_new_size_setup(resized);
    if (has(Bug::DropPlacement)) now = drop_placement_setup(*dest) && now;
    if (has(Bug::Torn) && now) now = torn_setup(*dest);
    if (has(Bug::TornUnseen) && now) now = torn_unseen_setup(open, *dest);
    return now;
}

bool set_key(uint32_t rgb) {
    if (!has(Bug::Key)) return true;
    return g_cached_key.exchange(rgb) != rgb;
}

bool start_overlay() {
    if (has(Bug::LostWake)) lost_wake_start();
    if (has(Bug::Crash) && g_resizes.load() >= 3) {
        uint32_t* table = g_scaler_table.load();
        table[0] = 1280; // null once a resize freed it
    }
    if (has(Bug::DropFrames) && g_resized.load()) return false;
    if (has(Bug::Torn)) torn_start();
    if (has(Bug::Leak)) leak_start();
    if (has(Bug::Deadlock)) take_in_order(g_lock_b, g_lock_a);
    return true;
}

uint8_t* buffer_out(uint8_t* taken) {
    if (!has(Bug::Content) || !taken) return taken;
    // The buffer's address is kept from the first frame, as if the plane
    // had one buffer mapped once: the plane rotates three, so the program
    // writes into the one on screen while the others are shown unwritten.
    uint8_t* expected = nullptr;
    g_mapped_buffer.compare_exchange_strong(expected, taken);
    return expected ? expected : taken;
}

bool overlay_display(Library::Access& open) {
    if (has(Bug::Stall)) stall_display();
    if (has(Bug::Frozen) && g_resized.load()) return false;
    if (has(Bug::Torn)) torn_display(open);
    if (has(Bug::TornUnseen)) torn_unseen_display();
    if (has(Bug::LastLine)) last_line_display();
    return true;
}

void close() {
    if (!has(Bug::CloseHang)) return;
    if (now_ns() - g_last_setup_ns.load() >= 300'000'000) return;
    // Waits for the acknowledgement of the scaler work the last Setup
    // started; that work finished long ago and its acknowledgement went to
    // nobody.
    std::unique_lock lock(g_close_mutex);
    g_close_cv.wait(lock, [] { return false; });
}

} // namespace drixov::faulty_build
