// A small pool of threads that share the bands of one large compose with
// the thread that asks for it. The asking thread always works too, taking
// bands one at a time from a shared counter, so a pool thread that wakes
// late (a busy machine) only means the asker does more bands itself: a
// compose never waits for a band nobody started.
#pragma once

#include "display/composite.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace display {

class BandPool {
  public:
    // The process's pool (created on first use, never torn down: its
    // threads sleep until the next job and end with the process).
    static BandPool& shared();
    // CPUs the calling thread may run on (its affinity mask, as `taskset`
    // or sched_setaffinity set it).
    static int32_t usable_cpus();
    // Threads a compose uses by default: half the usable CPUs, at least 1,
    // at most kComposeThreads.
    static int32_t default_threads();
    // Told (one line, "pmdisplay: ...") when a job could start none of its
    // pool threads (the job then runs on the calling thread alone), or a
    // pool thread could not get the memory a band needs. The display makes
    // it the platform's failure (its own status). Called without taking
    // memory.
    using Failed = void (*)(const char* line);
    static void on_failure(Failed said);

    // Runs band(i) for every i in [0, count), on the calling thread and up
    // to threads - 1 pool threads (never more threads in all than usable
    // CPUs), and returns when all have finished. A second caller while a
    // job runs does its bands alone.
    void run(int32_t count, int32_t threads, const std::function<void(int32_t)>& band);

  private:
    BandPool() = default;
    // Starts pool threads up to wanted; false when none could be had
    // (reported as the platform's failure).
    bool start_helpers_locked(int32_t wanted);
    void helper_loop();
    void take_bands(const std::function<void(int32_t)>& band, int32_t count);

    std::mutex job_;   // held by the caller for the whole of a job
    std::mutex state_; // guards everything below
    std::condition_variable wake_, done_;
    std::vector<std::thread> threads_;
    const std::function<void(int32_t)>* band_ = nullptr;
    int32_t count_ = 0;
    int32_t next_ = 0;     // next band to take
    int32_t finished_ = 0; // bands finished
    int32_t joined_ = 0;   // pool threads working on the job
    int32_t wanted_ = 0;   // pool threads the job may still take
    uint64_t job_number_ = 0;
};

} // namespace display
