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

struct Kept {
    std::vector<uint8_t> image; // rows of kSourceRowBytes, no gaps
    HandBack of;
};

struct Ledger {
    // The buffer out and its bytes per line; written by the thread that
    // started the frame, read by the one that hands it back.
    std::atomic<const uint8_t*> out{nullptr};
    std::atomic<uint32_t> out_pitch{0};

    std::mutex mutex; // held to add one hand-back, or for one search
    std::array<HandBack, kHandBackLedger> ring{};
    uint64_t written = 0;

    // Copies of the newest kKeptImages images handed back, slot number % kKeptImages;
    // their own lock, held for one copy in or out, or one comparison.
    std::mutex image_mutex;
    std::array<Kept, kKeptImages> kept{};
    uint64_t newest_kept = 0;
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
    Kept& slot = l.kept[h.number % kKeptImages];
    if (h.number < slot.of.number) return; // another thread's newer one is there
    if (slot.image.empty()) {
        // The copy is evidence only: without the memory for it (an
        // address-space limit) the ledger's hash still serves the check.
        try {
            slot.image.resize(kImageBytes);
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    for (int32_t r = 0; r < kSourceRows; ++r)
        std::memcpy(slot.image.data() + size_t(r) * kSourceRowBytes, buffer + size_t(r) * pitch,
                    kSourceRowBytes);
    slot.of = h;
    if (h.number > l.newest_kept) l.newest_kept = h.number;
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
    if (l.newest_kept == 0) return std::nullopt;
    const Kept& k = l.kept[l.newest_kept % kKeptImages];
    if (image) *image = k.image;
    return k.of;
}

std::optional<HandBack> nearest_handed_back(const uint8_t* shown, std::vector<uint8_t>* image,
                                            int32_t* same_rows) {
    Ledger& l = ledger();
    std::lock_guard lock(l.image_mutex);
    const Kept* best = nullptr;
    int32_t best_same = -1;
    // Newest first: of two as near, the newer one.
    for (uint64_t n = l.newest_kept; n > 0 && n + kKeptImages > l.newest_kept; --n) {
        const Kept& k = l.kept[n % kKeptImages];
        if (k.of.number != n || k.image.empty()) continue;
        int32_t same = 0;
        for (int32_t r = 0; r < kSourceRows; ++r) {
            const size_t at = size_t(r) * kSourceRowBytes;
            same += std::memcmp(shown + at, k.image.data() + at, kSourceRowBytes) == 0;
        }
        if (same > best_same) {
            best = &k;
            best_same = same;
        }
    }
    if (!best) return std::nullopt;
    if (image) *image = best->image;
    if (same_rows) *same_rows = best_same;
    return best->of;
}

} // namespace checks::overlay
