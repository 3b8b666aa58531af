#include "band_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>

namespace display {

namespace {
std::atomic<BandPool::Failed> g_failed{nullptr};

void failed(const char* line) {
    if (const BandPool::Failed said = g_failed.load(std::memory_order_acquire)) said(line);
}

void no_threads(int error) {
    char line[160];
    std::snprintf(line, sizeof line, "pmdisplay: cannot start the band pool's threads: %s",
                  error ? std::strerror(error) : "out of memory");
    failed(line);
}
} // namespace

void BandPool::on_failure(Failed said) {
    g_failed.store(said, std::memory_order_release);
}

BandPool& BandPool::shared() {
    static BandPool* pool = new BandPool; // never destroyed: see the header
    return *pool;
}

int32_t BandPool::usable_cpus() {
    // Read each time (one system call): `taskset` or a later
    // sched_setaffinity changes it. The set is sized for large machines.
    constexpr int kMaxCpus = 4096;
    cpu_set_t* set = CPU_ALLOC(kMaxCpus);
    const size_t bytes = CPU_ALLOC_SIZE(kMaxCpus);
    int32_t n = 0;
    if (set && sched_getaffinity(0, bytes, set) == 0) n = CPU_COUNT_S(bytes, set);
    CPU_FREE(set);
    if (n <= 0) n = int32_t(std::thread::hardware_concurrency());
    return std::max(n, 1);
}

int32_t BandPool::default_threads() {
    return std::clamp(usable_cpus() / 2, 1, kComposeThreads);
}

void BandPool::take_bands(const std::function<void(int32_t)>& band, int32_t count) {
    std::unique_lock lock(state_);
    while (next_ < count) {
        const int32_t i = next_++;
        lock.unlock();
        band(i);
        lock.lock();
        if (++finished_ == count) done_.notify_all();
    }
}

void BandPool::run(int32_t count, int32_t threads, const std::function<void(int32_t)>& band) {
    threads = std::min(threads, usable_cpus());
    std::unique_lock job(job_, std::try_to_lock);
    if (!job || threads <= 1 || count <= 1) {
        for (int32_t i = 0; i < count; ++i)
            band(i);
        return;
    }
    {
        std::unique_lock lock(state_);
        if (!start_helpers_locked(threads - 1)) {
            // No helper could be had: the platform's own failure, said with
            // its own status (the session ends the process); without a
            // session the bands are drawn here, one after another.
            lock.unlock();
            job.unlock();
            for (int32_t i = 0; i < count; ++i)
                band(i);
            return;
        }
        band_ = &band;
        count_ = count;
        next_ = 0;
        finished_ = 0;
        wanted_ = threads - 1;
        ++job_number_;
    }
    wake_.notify_all();
    try {
        take_bands(band, count);
    } catch (...) {
        // A band failed (its memory could not be had): no band is taken
        // any more, and the job ends only once no pool thread is inside
        // band, which lives on this caller's stack.
        std::unique_lock lock(state_);
        next_ = count_;
        wanted_ = 0;
        done_.wait(lock, [&] { return joined_ == 0; });
        band_ = nullptr;
        throw;
    }
    std::unique_lock lock(state_);
    // No pool thread joins once every band is taken; wait for those that did.
    wanted_ = 0;
    done_.wait(lock, [&] { return finished_ == count_ && joined_ == 0; });
    band_ = nullptr;
}

bool BandPool::start_helpers_locked(int32_t wanted) {
    try {
        while (int32_t(threads_.size()) < wanted)
            threads_.emplace_back([this] {
                // Named for what it does: a pool thread started by the
                // scanout would otherwise carry the scanout's name into
                // stacks and per-thread figures.
                pthread_setname_np(pthread_self(), "pmcompose");
                helper_loop();
            });
    } catch (const std::system_error& e) {
        if (threads_.empty()) {
            no_threads(e.code().value());
            return false;
        }
        // Some started: the pool works with those.
    } catch (const std::bad_alloc&) {
        if (threads_.empty()) {
            no_threads(0);
            return false;
        }
    }
    return true;
}

void BandPool::helper_loop() {
    uint64_t seen = 0;
    std::unique_lock lock(state_);
    for (;;) {
        wake_.wait(lock, [&] { return job_number_ != seen && wanted_ > 0 && next_ < count_; });
        seen = job_number_;
        --wanted_;
        ++joined_;
        const std::function<void(int32_t)>& band = *band_;
        const int32_t count = count_;
        lock.unlock();
        try {
            take_bands(band, count);
        } catch (const std::bad_alloc&) {
            // A band's scratch memory cannot be had: the platform's failure.
            failed("pmdisplay: a compose thread cannot get the memory it needs");
            throw;
        }
        lock.lock();
        if (--joined_ == 0) done_.notify_all();
    }
}

} // namespace display
