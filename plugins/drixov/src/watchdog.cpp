#include "watchdog.h"

#include "diagnostics.h"
#include "numbers.h"

#include <doscalls/trace.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace drixov::watchdog {

const char* name(Call c) {
    switch (c) {
    case Call::None:
        break;
    case Call::Init:
        return "DRIXVOutInit";
    case Call::Setup:
        return "DRIXVOutSetup";
    case Call::SetAttribute:
        return "DRIXVOutSetAttribute";
    case Call::StartOverlay:
        return "DRIXVOutStartOverlay";
    case Call::OverlayDisplay:
        return "DRIXVOutOverlayDisplay";
    case Call::Close:
        return "DRIXVOutClose";
    }
    return "?";
}

namespace {

constexpr int64_t kDefaultThresholdMs = 2000;

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int64_t threshold_ms() {
    static const int64_t ms = [] {
        const char* v = std::getenv("DRIXOV_WATCHDOG_MS");
        if (!v) return kDefaultThresholdMs;
        auto n = parse_positive(v);
        if (n && *n <= uint64_t(INT32_MAX)) return int64_t(*n);
        write_stderr("drixov: DRIXOV_WATCHDOG_MS: '" + std::string(v) +
                     "' is not a whole number of milliseconds from 1 to 2147483647; using " +
                     std::to_string(kDefaultThresholdMs) + "\n");
        return kDefaultThresholdMs;
    }();
    return ms;
}

// One thread's entry in the table of calls in flight. A slot belongs to one
// thread from its first call until it ends. The owner writes thread and since
// before word; the watchdog reads word, thread, since, word again and keeps
// the values only when word did not change (a sequence lock: every store is a
// release and every load an acquire).
struct alignas(64) Slot { // a cache line each: threads never share one
    std::atomic<bool> owned{false};
    std::atomic<int32_t> thread{0};
    std::atomic<int64_t> since_ns{0};
    std::atomic<uint64_t> word{0}; // serial << 8 | Call; Call::None when idle
};

namespace {

constexpr size_t kSlots = 64; // threads inside the library at once; more go untracked
std::array<Slot, kSlots> g_slots;

// Gives the calling thread's slot back when the thread ends.
struct ThreadSlot {
    Slot* slot = nullptr;
    bool tried = false;
    ~ThreadSlot() {
        if (slot) slot->owned.store(false, std::memory_order_release);
    }
};
thread_local ThreadSlot t_slot;

Slot* this_threads_slot() {
    if (!t_slot.tried) {
        t_slot.tried = true;
        for (Slot& s : g_slots) {
            bool expected = false;
            if (!s.owned.load(std::memory_order_relaxed) &&
                s.owned.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
                t_slot.slot = &s;
                break;
            }
        }
    }
    return t_slot.slot;
}

struct Observed {
    size_t slot;
    uint64_t word;
    Call call;
    int32_t thread;
    int64_t elapsed_ns;
};

std::vector<Observed> observe(int64_t now) {
    std::vector<Observed> out;
    for (size_t i = 0; i < kSlots; ++i) {
        Slot& s = g_slots[i];
        uint64_t w1 = s.word.load(std::memory_order_acquire);
        auto call = Call(w1 & 0xff);
        if (call == Call::None) continue;
        int32_t thread = s.thread.load(std::memory_order_acquire);
        int64_t since = s.since_ns.load(std::memory_order_acquire);
        if (s.word.load(std::memory_order_acquire) != w1) continue; // it left meanwhile
        out.push_back({i, w1, call, thread, std::max<int64_t>(0, now - since)});
    }
    return out;
}

std::string seconds(int64_t ns) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f s", double(ns) / 1e9);
    return buf;
}

std::string report(const Observed& stuck, const std::vector<Observed>& all) {
    std::string r = "drixov watchdog: ";
    r += name(stuck.call);
    r += " has been inside the library for " + seconds(stuck.elapsed_ns) + " on thread " +
         std::to_string(stuck.thread) + "\n";
    for (const Observed& o : all) {
        if (o.slot == stuck.slot) continue;
        r += "drixov watchdog:   also in flight: ";
        r += name(o.call);
        r += " on thread " + std::to_string(o.thread) + " for " + seconds(o.elapsed_ns) + "\n";
    }
    return r;
}

[[noreturn]] void watch() {
    // Signals are for the program's and the adapter's threads, not this one.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    const int64_t threshold_ns = threshold_ms() * 1'000'000;
    const auto period =
        std::chrono::nanoseconds(std::clamp<int64_t>(threshold_ns / 4, 10'000'000, 250'000'000));
    std::array<uint64_t, kSlots> reported{}; // word of the call last reported per slot
    while (true) {
        std::this_thread::sleep_for(period);
        std::vector<Observed> in_flight = observe(now_ns());
        for (const Observed& o : in_flight) {
            if (o.elapsed_ns < threshold_ns || reported[o.slot] == o.word) continue;
            reported[o.slot] = o.word;
            write_stderr(report(o, in_flight));
        }
    }
}

void start_watching_once() {
    static std::atomic<bool> started{false};
    if (started.load(std::memory_order_acquire) || started.exchange(true)) return;
    try {
        std::thread(watch).detach();
    } catch (...) {
        write_stderr("drixov: the hang watchdog could not be started\n");
    }
}

} // namespace

InFlight::InFlight(Call c) : slot_(this_threads_slot()) {
    start_watching_once();
    if (!slot_) return;
    serial_ = (slot_->word.load(std::memory_order_relaxed) >> 8) + 1;
    slot_->thread.store(trace::thread_number(), std::memory_order_release);
    slot_->since_ns.store(now_ns(), std::memory_order_release);
    slot_->word.store(serial_ << 8 | uint64_t(c), std::memory_order_release);
}

InFlight::~InFlight() {
    if (slot_) slot_->word.store(serial_ << 8, std::memory_order_release);
}

} // namespace drixov::watchdog
