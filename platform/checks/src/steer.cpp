#include "steer.h"

#include <checks/steer.h>
#include <doscalls/settings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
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

// While a held call waits for its offset, its thread runs at the lowest
// real-time priority where the system allows it (root, or an
// RLIMIT_RTPRIO), as the script player does: on a busy machine a normal
// thread's timer wakes it milliseconds late, past a window of a millisecond
// or two. Its own priority comes back when it goes on.
class TimelyWakeups {
  public:
    TimelyWakeups() {
        if (pthread_getschedparam(pthread_self(), &policy_, &param_) != 0) return;
        sched_param fifo{};
        fifo.sched_priority = 1;
        raised_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &fifo) == 0;
    }
    ~TimelyWakeups() {
        if (raised_) (void)pthread_setschedparam(pthread_self(), policy_, &param_);
    }
    TimelyWakeups(const TimelyWakeups&) = delete;
    TimelyWakeups& operator=(const TimelyWakeups&) = delete;

  private:
    int policy_ = SCHED_OTHER;
    sched_param param_{};
    bool raised_ = false;
};

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// From PM_STEER (checked at load: "HELD:AWAITED", "HELD:AWAITED+US",
// "HELD:AWAITED+FROM..TO", "HELD:AWAITED+sweep" or "HELD:refresh"), or none.
// Never freed: a thread may be inside a call while the process exits.
Steering* from_settings() {
    static Steering* const s = []() -> Steering* {
        const std::optional<std::string> v = settings::text("PM_STEER");
        if (!v) return nullptr;
        const size_t colon = v->find(':'), plus = v->find('+');
        const std::string awaited =
            v->substr(colon + 1, plus == std::string::npos ? plus : plus - colon - 1);
        std::chrono::microseconds from{0}, to{0};
        if (awaited == "refresh")
            return new Steering(v->substr(0, colon), Steering::UntilRefresh{},
                                std::chrono::seconds(1));
        if (plus != std::string::npos && v->substr(plus + 1) == "sweep")
            return new Steering(v->substr(0, colon), awaited, Steering::OverItsLength{});
        if (plus != std::string::npos) {
            const std::string offsets = v->substr(plus + 1);
            const size_t dots = offsets.find("..");
            from = std::chrono::microseconds{std::stoll(offsets.substr(0, dots))};
            if (dots != std::string::npos)
                to = std::chrono::microseconds{std::stoll(offsets.substr(dots + 2))};
        }
        return new Steering(v->substr(0, colon), awaited, from, kLimit, to);
    }();
    return s;
}

// The base-2 van der Corput sequence: n's bits mirrored about the point.
double van_der_corput(uint64_t n) {
    double v = 0, bit = 0.5;
    for (; n; n >>= 1, bit /= 2)
        if (n & 1) v += bit;
    return v;
}

} // namespace

Steering::Steering(std::string held, std::string awaited, std::chrono::nanoseconds into,
                   std::chrono::nanoseconds limit, std::chrono::nanoseconds into_to)
    : held_(std::move(held)), awaited_(std::move(awaited)), into_(into), limit_(limit),
      into_to_(into_to) {}

Steering::Steering(std::string held, std::string awaited, OverItsLength,
                   std::chrono::nanoseconds limit)
    : Steering(std::move(held), std::move(awaited), std::chrono::nanoseconds{}, limit) {
    over_its_length_ = true;
}

Steering::Steering(std::string held, UntilRefresh, std::chrono::nanoseconds limit)
    : Steering(std::move(held), std::string{}, std::chrono::nanoseconds{}, limit) {
    until_refresh_ = true;
}

std::chrono::nanoseconds Steering::recent_length() const {
    std::array<int64_t, kRecent> lengths{};
    size_t n = 0;
    for (const std::atomic<int64_t>& r : recent_)
        if (const int64_t v = r.load(std::memory_order_relaxed); v > 0) lengths[n++] = v;
    if (n == 0) return kDefaultSpan;
    // The median: one call a busy machine stretched does not stretch the
    // sweep. Never shorter than kDefaultSpan: most placements are quick moves,
    // and the window may be in the rare long one (a resize).
    std::nth_element(lengths.begin(), lengths.begin() + n / 2, lengths.begin() + n);
    return std::max(std::chrono::nanoseconds(lengths[n / 2]),
                    std::chrono::nanoseconds(kDefaultSpan));
}

std::chrono::nanoseconds Steering::offset(uint64_t n) const {
    if (over_its_length_)
        return std::chrono::nanoseconds(
            int64_t(double(recent_length().count()) * van_der_corput(n)));
    if (into_to_ <= into_) return into_;
    const double span = double((into_to_ - into_).count());
    return into_ + std::chrono::nanoseconds(int64_t(span * van_der_corput(n)));
}

template <class Ready, class Wait> Steering::Held Steering::hold(Ready ready, Wait wait) {
    const int64_t deadline = now_ns() + limit_.count();
    waiting_.fetch_add(1);
    Held result = Held::TimedOut;
    for (int64_t now = now_ns(); now < deadline; now = now_ns()) {
        if (stopped_.load()) {
            result = Held::No;
            break;
        }
        if (ready(now)) {
            result = Held::Overlapped;
            break;
        }
        wait(now, deadline);
    }
    waiting_.fetch_sub(1);
    return result;
}

Steering::Held Steering::enter(const char* function) {
    if (until_refresh_) {
        if (std::strcmp(function, kPlacement) == 0) placements_.fetch_add(1);
        if (held_ != function || stopped_.load()) return Held::No;
        const uint64_t placements = placements_.load();
        if (placements_held_.exchange(placements) == placements) return Held::No;
        const uint32_t seen = refreshes_.load();
        return hold([&](int64_t) { return refreshes_.load() != seen; },
                    [&](int64_t now, int64_t deadline) {
                        futex_wait(refreshes_, seen, std::chrono::nanoseconds(deadline - now));
                    });
    }
    if (awaited_ == function) {
        entered_ns_.store(now_ns());
        // seq_cst with the held side's count and check: either it sees this
        // thread inside, or this thread sees it waiting and wakes it.
        inside_.fetch_add(1);
        if (waiting_.load() > 0) futex_wake_all(inside_);
        return Held::No;
    }
    if (held_ != function || stopped_.load()) return Held::No;
    const int64_t into = offset(holds_.fetch_add(1) + 1).count();
    // Inside: at once, or once the call has been inside for `into` (one that
    // leaves meanwhile is waited for again).
    return hold(
        [&](int64_t now) { return inside_.load() != 0 && now >= entered_ns_.load() + into; },
        [&](int64_t now, int64_t deadline) {
            if (inside_.load() == 0) {
                futex_wait(inside_, 0, std::chrono::nanoseconds(deadline - now));
                return;
            }
            const int64_t sleep = std::min(entered_ns_.load() + into, deadline) - now;
            if (sleep <= 0) return;
            timespec ts{time_t(sleep / 1'000'000'000), long(sleep % 1'000'000'000)};
            const TimelyWakeups timely;
            nanosleep(&ts, nullptr);
        });
}

void Steering::leave(const char* function) {
    // A placement counts when it is asked for and again when the library
    // has taken it: a frame whose display came between the two may have
    // gone on before the library saw the request, and the next one must be
    // held as well.
    if (until_refresh_ && std::strcmp(function, kPlacement) == 0) placements_.fetch_add(1);
    if (awaited_ != function) return;
    const int64_t length = now_ns() - entered_ns_.load();
    recent_[recent_next_.fetch_add(1) % kRecent].store(length, std::memory_order_relaxed);
    inside_.fetch_sub(1);
}

void Steering::refreshed() {
    // seq_cst with the held side's read and wait, as in enter().
    refreshes_.fetch_add(1);
    if (waiting_.load() > 0) futex_wake_all(refreshes_);
}

void Steering::stop_holding() {
    stopped_.store(true);
    futex_wake_all(inside_);
    futex_wake_all(refreshes_);
}

void enter(const char* function) {
    if (Steering* s = from_settings()) s->enter(function);
}

void program_closing() {
    if (Steering* s = from_settings()) s->stop_holding();
}

void leave(const char* function) {
    if (Steering* s = from_settings()) s->leave(function);
}

void refresh_taken() {
    if (Steering* s = from_settings()) s->refreshed();
}

} // namespace checks::steer
