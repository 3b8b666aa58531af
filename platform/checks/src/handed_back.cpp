#include "checks/handed_back.h"

#include "checks/findings.h"
#include "checks/image_hash.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace checks::overlay {
namespace {

constexpr size_t kImageBytes = size_t(kSourceRows) * kSourceRowBytes;

struct Ledger {
    // The buffer out and its bytes per line; written by the thread that
    // started the frame, read by the one that hands it back.
    std::atomic<const uint8_t*> out{nullptr};
    std::atomic<uint32_t> out_pitch{0};

    std::mutex mutex; // held to add one hand-back, or for one search
    std::array<HandBack, kHandBackLedger> ring{};
    uint64_t written = 0;

    // The last image handed back; its own lock, held for one copy in or out.
    std::mutex image_mutex;
    std::vector<uint8_t> image;
    HandBack image_of;
};

Ledger& ledger() {
    static Ledger* l = new Ledger; // lives until the process ends
    return *l;
}

size_t line_pitch(uint32_t reported) {
    if (reported < uint32_t(kSourceRowBytes) || reported > 16u * kSourceRowBytes)
        return kSourceRowBytes;
    return reported;
}

} // namespace

void buffer_handed_out(const void* buffer, uint32_t bytes_per_line) {
    Ledger& l = ledger();
    l.out_pitch.store(bytes_per_line, std::memory_order_relaxed);
    l.out.store(static_cast<const uint8_t*>(buffer), std::memory_order_release);
}

void buffer_handed_back() {
    if (!enabled()) return;
    Ledger& l = ledger();
    // The buffer goes back to the library: a second display hands nothing.
    const uint8_t* buffer = l.out.exchange(nullptr, std::memory_order_acquire);
    if (!buffer) return;
    const uint32_t reported = l.out_pitch.load(std::memory_order_relaxed);
    const size_t pitch = line_pitch(reported);
    HandBack h{.hash = image_hash(buffer, kSourceRows, kSourceRowBytes, pitch),
               .bytes_per_line = reported,
               .ms = ms_since_start()};
    {
        std::lock_guard lock(l.mutex);
        h.number = ++l.written;
        l.ring[(h.number - 1) % kHandBackLedger] = h;
    }
    // The copy comes after the hash has gone into the ledger: the image is
    // the program's until the library sees it, and a second pass over it
    // right after the first reads it from the cache.
    std::lock_guard lock(l.image_mutex);
    if (h.number < l.image_of.number) return; // another thread's newer one is there
    if (l.image.empty()) {
        // The copy is evidence only: without the memory for it (an
        // address-space limit) the ledger's hash still serves the check.
        try {
            l.image.resize(kImageBytes);
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    for (int32_t r = 0; r < kSourceRows; ++r)
        std::memcpy(l.image.data() + size_t(r) * kSourceRowBytes, buffer + size_t(r) * pitch,
                    kSourceRowBytes);
    l.image_of = h;
}

uint64_t handed_back_count() {
    Ledger& l = ledger();
    std::lock_guard lock(l.mutex);
    return l.written;
}

std::optional<HandBack> find_handed_back(uint64_t hash) {
    Ledger& l = ledger();
    std::lock_guard lock(l.mutex);
    const uint64_t n = l.written < kHandBackLedger ? l.written : kHandBackLedger;
    for (uint64_t i = 0; i < n; ++i) {
        const HandBack& h = l.ring[(l.written - 1 - i) % kHandBackLedger];
        if (h.hash == hash) return h;
    }
    return std::nullopt;
}

std::optional<HandBack> last_handed_back(std::vector<uint8_t>* image) {
    Ledger& l = ledger();
    std::lock_guard lock(l.image_mutex);
    if (l.image_of.number == 0) return std::nullopt;
    if (image) *image = l.image;
    return l.image_of;
}

} // namespace checks::overlay
