#include "steer.h"

#include <doscalls/settings.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace checks::steer {
namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

uint32_t* word(std::atomic<uint32_t>& a) {
    return reinterpret_cast<uint32_t*>(&a);
}

// Sleeps while *w is still `expected`, at most `left`.
void futex_wait(std::atomic<uint32_t>& w, uint32_t expected, std::chrono::nanoseconds left) {
    const int64_t ns = left.count();
    timespec ts{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
    syscall(SYS_futex, word(w), FUTEX_WAIT_PRIVATE, expected, &ts, nullptr, 0);
}

void futex_wake_all(std::atomic<uint32_t>& w) {
    syscall(SYS_futex, word(w), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// From PM_STEER (checked at load: "HELD:AWAITED"), or none. Never freed: a
// thread may be inside a call while the process exits.
Steering* from_settings() {
    static Steering* const s = []() -> Steering* {
        const std::optional<std::string> v = settings::text("PM_STEER");
        if (!v) return nullptr;
        const size_t colon = v->find(':');
        return new Steering(v->substr(0, colon), v->substr(colon + 1));
    }();
    return s;
}

} // namespace

Steering::Steering(std::string held, std::string awaited, std::chrono::nanoseconds limit)
    : held_(std::move(held)), awaited_(std::move(awaited)), limit_(limit) {}

Steering::Held Steering::enter(const char* function) {
    if (awaited_ == function) {
        // seq_cst with the held side's count and check: either it sees this
        // thread inside, or this thread sees it waiting and wakes it.
        inside_.fetch_add(1);
        if (waiting_.load() > 0) futex_wake_all(inside_);
        return Held::No;
    }
    if (held_ != function) return Held::No;
    const auto deadline = std::chrono::steady_clock::now() + limit_;
    waiting_.fetch_add(1);
    Held result = Held::Overlapped;
    while (inside_.load() == 0) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds::zero()) {
            result = Held::TimedOut;
            break;
        }
        futex_wait(inside_, 0, left);
    }
    waiting_.fetch_sub(1);
    return result;
}

void Steering::leave(const char* function) {
    if (awaited_ == function) inside_.fetch_sub(1);
}

void enter(const char* function) {
    if (Steering* s = from_settings()) s->enter(function);
}

void leave(const char* function) {
    if (Steering* s = from_settings()) s->leave(function);
}

} // namespace checks::steer
