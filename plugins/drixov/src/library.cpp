/*
 * Opens, shares and closes the overlay plane through atomic updates of one state word. An Access
 * adds a user when built and removes it when destroyed; in between, its methods hand the plane to
 * the placement and buffer objects that open() reset. Those methods do not check that entry
 * succeeded, so callers must test the Access first.
 */
#include "library.h"

#include "no_destructor.h"

#include <drixov.h>

#include <display/overlay_port.h>

namespace drixov {
namespace {
display::OverlayPort& port() {
    return display::overlay_port();
}
} // namespace

Library& library() {
    static NoDestructor<Library> instance;
    return *instance;
}

ULONG Library::open() {
    uint32_t s = state_.load(std::memory_order_acquire);
    do {
        if (s & (kOpen | kOpening)) return DRIXV_ERR_ALREADY_OPEN;
        if (s & kClosing) return DRIXV_ERR_CLOSING;
    } while (!state_.compare_exchange_weak(s, kOpening, std::memory_order_acquire));

    // Nobody else can be inside now: every other call fails until kOpen.
    buffers_.reset();
    placement_.reset();
    if (!port().claim()) {
        state_.store(0, std::memory_order_release);
        return DRIXV_ERR_NO_PLANE;
    }
    state_.store(kOpen, std::memory_order_release);
    return DRIXV_OK;
}

ULONG Library::close() {
    uint32_t s = state_.load(std::memory_order_acquire);
    uint32_t closing;
    do {
        if (!(s & kOpen)) return DRIXV_ERR_NOT_OPEN;
        // Keeps the user count: 0x206, open and placed with two users, becomes 0x208, and 0x208 /
        // 0x100 = 2 leaves the release to them.
        closing = (s & ~(kOpen | kPlaced)) | kClosing;
    } while (!state_.compare_exchange_weak(s, closing, std::memory_order_acq_rel));
    if (closing / kUser == 0) finish_close(); // else the last user to leave does it
    return DRIXV_OK;
}

void Library::finish_close() {
    port().release();
    // Must follow the release: until this store open() returns DRIXV_ERR_CLOSING, so it cannot
    // claim a plane still held.
    state_.store(0, std::memory_order_release);
}

bool Library::enter() {
    uint32_t s = state_.load(std::memory_order_acquire);
    do {
        if (!(s & kOpen)) return false;
    } while (!state_.compare_exchange_weak(s, s + kUser, std::memory_order_acquire));
    return true;
}

void Library::leave() {
    uint32_t before = state_.fetch_sub(kUser, std::memory_order_acq_rel);
    // The count is the one before the subtraction: 0x108 finishes the close, 0x102 leaves the
    // library open.
    if (before / kUser == 1 && (before & kClosing)) finish_close();
}

Library::Access::Access(Library& library) : lib_(library), entered_(library.enter()) {}

Library::Access::~Access() {
    if (entered_) lib_.leave();
}

void Library::Access::place(display::Rect dest, display::Rect src) {
    lib_.placement_.place(port(), dest, src);
    // Set only after the placement is made, since take_buffer() hands out nothing without it;
    // later placements skip the atomic write.
    if (!(lib_.state_.load(std::memory_order_relaxed) & kPlaced))
        lib_.state_.fetch_or(kPlaced, std::memory_order_release);
}

void Library::Access::set_key(display::Xrgb key) {
    lib_.placement_.set_key(port(), key);
}

uint8_t* Library::Access::take_buffer() {
    if (!(lib_.state_.load(std::memory_order_acquire) & kPlaced)) return nullptr;
    return lib_.buffers_.take(port());
}

bool Library::Access::publish() {
    return lib_.buffers_.publish(port());
}

} // namespace drixov
