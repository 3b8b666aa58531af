// The overlay plane: a lock-free triple buffer and a seqlocked placement.
//
// Buffer ownership: the producer owns buffers_[back], the scanout owns
// buffers_[front], and the third sits in the `ready` word together with a
// fresh bit (published and not yet taken) and the claim generation:
//   bits 0-1 buffer index, bit 2 fresh, bits 3.. generation.
// publish() is one exchange of back with ready. acquire_front() is one
// compare-exchange of front with ready when the fresh bit is set; comparing
// the whole word means a claim in between (which bumps the generation and
// clears the fresh bit) makes it fail and look again.
//
// claim() presets the back and ready buffers itself; the scanout presets its
// own front buffer as soon as it sees a new generation, before it can hand
// that buffer to the producer. So no buffer is ever written by one thread
// while another reads it.
#include "display/overlay_plane.h"

#include <cstring>
#include <thread>
#include <vector>

namespace display {
namespace {

constexpr uint64_t kIndexMask = 3;
constexpr uint64_t kFresh = 4;
constexpr int kGenerationShift = 3;

// Placement packed into five 64-bit words for the seqlock.
constexpr int kPlacementWords = 5;

uint64_t pack2(int32_t a, int32_t b) {
    return uint64_t(uint32_t(a)) | uint64_t(uint32_t(b)) << 32;
}
int32_t lo(uint64_t w) {
    return int32_t(uint32_t(w));
}
int32_t hi(uint64_t w) {
    return int32_t(uint32_t(w >> 32));
}

} // namespace

struct OverlayPlane::Impl {
    std::vector<uint8_t> storage = std::vector<uint8_t>(3 * kBufferBytes);
    uint8_t* buffer(uint32_t i) { return storage.data() + size_t(i) * kBufferBytes; }

    std::atomic<bool> claimed{false};
    // The producer's buffer and the current claim generation; atomics because
    // the producing thread may change from one claim to the next.
    std::atomic<uint32_t> back{0};
    std::atomic<uint64_t> generation{0};
    std::atomic<uint64_t> ready{1}; // see the word layout above

    // Publish number of the frame each buffer holds (written by the producer
    // before the release exchange that hands the buffer on).
    std::array<std::atomic<uint64_t>, 3> sequence{};

    // Scanout side only.
    uint32_t front = 2;
    uint64_t seen_generation = 0;
    bool shown = false;

    // Seqlock: odd while a writer is inside.
    std::atomic<uint32_t> seq{0};
    std::array<std::atomic<uint64_t>, kPlacementWords> words{};
};

void OverlayPlane::preset(uint8_t* buf) {
    // Y = 16 (black), U = V = 128 (neutral): the pattern 16 128 16 128 ...
    for (size_t i = 0; i < kBufferBytes; i += 2) {
        buf[i] = 16;
        buf[i + 1] = 128;
    }
}

OverlayPlane::OverlayPlane() : impl_(std::make_unique<Impl>()) {
    set_placement(OverlayPlacement{});
}

OverlayPlane::~OverlayPlane() = default;

bool OverlayPlane::claim() {
    Impl& m = *impl_;
    bool expected = false;
    if (!m.claimed.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return false;
    // New generation, fresh bit cleared: the ready buffer is out of the
    // scanout's reach, so it and the back buffer can be preset here.
    const uint64_t gen = m.generation.load(std::memory_order_relaxed) + 1;
    m.generation.store(gen, std::memory_order_relaxed);
    uint64_t r = m.ready.load(std::memory_order_relaxed);
    while (!m.ready.compare_exchange_weak(r, (r & kIndexMask) | gen << kGenerationShift,
                                          std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
    preset(m.buffer(uint32_t(r & kIndexMask)));
    preset(m.buffer(m.back.load(std::memory_order_relaxed)));
    return true;
}

void OverlayPlane::release() {
    OverlayPlacement p = placement();
    p.visible = false;
    set_placement(p);
    impl_->claimed.store(false, std::memory_order_release);
}

bool OverlayPlane::claimed() const {
    return impl_->claimed.load(std::memory_order_acquire);
}

uint8_t* OverlayPlane::back_buffer() {
    if (!claimed()) return nullptr;
    return impl_->buffer(impl_->back.load(std::memory_order_relaxed));
}

void OverlayPlane::publish() {
    Impl& m = *impl_;
    if (!claimed()) return;
    const uint32_t back = m.back.load(std::memory_order_relaxed);
    m.sequence[back].store(published_.fetch_add(1, std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
    const uint64_t word =
        back | kFresh | m.generation.load(std::memory_order_relaxed) << kGenerationShift;
    const uint64_t old = m.ready.exchange(word, std::memory_order_acq_rel);
    m.back.store(uint32_t(old & kIndexMask), std::memory_order_relaxed);
}

const uint8_t* OverlayPlane::acquire_front(bool* fresh) {
    Impl& m = *impl_;
    bool took = false;
    uint64_t r = m.ready.load(std::memory_order_acquire);
    for (;;) {
        const uint64_t gen = r >> kGenerationShift;
        if (gen != m.seen_generation) {
            // A new claim: our front buffer joins the rotation preset, and
            // nothing shows until the new owner publishes.
            preset(m.buffer(m.front));
            m.seen_generation = gen;
            m.shown = false;
        }
        if (!(r & kFresh)) break;
        if (m.ready.compare_exchange_weak(r, m.front | gen << kGenerationShift,
                                          std::memory_order_acq_rel, std::memory_order_acquire)) {
            m.front = uint32_t(r & kIndexMask);
            took = true;
            break;
        }
    }
    if (took) {
        m.shown = true;
        taken_.fetch_add(1, std::memory_order_relaxed);
    }
    if (fresh) *fresh = took;
    return m.shown ? m.buffer(m.front) : nullptr;
}

uint64_t OverlayPlane::front_sequence() const {
    const Impl& m = *impl_;
    return m.shown ? m.sequence[m.front].load(std::memory_order_relaxed) : 0;
}

void OverlayPlane::set_placement(const OverlayPlacement& p) {
    Impl& m = *impl_;
    // Writers exclude each other by moving seq from even to odd.
    uint32_t s = m.seq.load(std::memory_order_relaxed);
    for (;;) {
        if (s & 1) {
            std::this_thread::yield();
            s = m.seq.load(std::memory_order_relaxed);
            continue;
        }
        // Acquire: this writer's stores come after the previous writer's.
        if (m.seq.compare_exchange_weak(s, s + 1, std::memory_order_acquire,
                                        std::memory_order_relaxed))
            break;
    }
    const uint64_t w[kPlacementWords] = {pack2(p.dest.x, p.dest.y), pack2(p.dest.cx, p.dest.cy),
                                         pack2(p.src.x, p.src.y), pack2(p.src.cx, p.src.cy),
                                         pack2(int32_t(p.key), p.visible ? 1 : 0)};
    // Release stores order the odd seq before each word: a reader whose
    // acquire load returns any new word then sees seq odd, or a later value,
    // at its second seq load and retries. With relaxed stores a weakly
    // ordered CPU may make a new word visible before the odd seq, and a
    // reader would take a mix of two placements as one. (Release stores
    // rather than a release fence: ThreadSanitizer does not model fences.)
    for (int i = 0; i < kPlacementWords; ++i)
        m.words[i].store(w[i], std::memory_order_release);
    // Release: a reader that sees seq even at s + 2 sees all of these words.
    m.seq.store(s + 2, std::memory_order_release);
}

OverlayPlacement OverlayPlane::placement() const {
    const Impl& m = *impl_;
    uint64_t w[kPlacementWords];
    for (int spins = 0;; ++spins) {
        // Acquire: the words read below are at least as new as this seq says.
        const uint32_t s1 = m.seq.load(std::memory_order_acquire);
        if (!(s1 & 1)) {
            // Acquire loads: the second seq load stays after them, and sees
            // the odd seq of any writer whose word they returned.
            for (int i = 0; i < kPlacementWords; ++i)
                w[i] = m.words[i].load(std::memory_order_acquire);
            if (m.seq.load(std::memory_order_relaxed) == s1) break;
        }
        if (spins > 64) std::this_thread::yield();
    }
    OverlayPlacement p;
    p.dest = Rect{lo(w[0]), hi(w[0]), lo(w[1]), hi(w[1])};
    p.src = Rect{lo(w[2]), hi(w[2]), lo(w[3]), hi(w[3])};
    p.key = Xrgb(uint32_t(lo(w[4])));
    p.visible = hi(w[4]) != 0;
    return p;
}

} // namespace display
