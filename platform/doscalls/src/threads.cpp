// The runtime library's thread start (_beginthread) and DosWaitThread.
// Each thread runs on a stack of exactly the size asked for (at least the
// system minimum) and gets the next trace number; its end is traced as
// "<n> thread-exit" before anyone waiting for it is released.
#include "bsedos.h"
#include "doscalls/failpoints.h"
#include "doscalls/trace.h"
#include "process.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>

namespace {

struct ThreadRecord {
    void (*start)(void*) = nullptr;
    void* arg = nullptr;
    int number = 0;
};

class ThreadTable {
  public:
    void add(int n) {
        std::lock_guard lock(mutex_);
        running_[n] = true;
    }
    void finished(int n) {
        {
            std::lock_guard lock(mutex_);
            running_[n] = false;
        }
        cv_.notify_all();
    }
    void forget(int n) {
        std::lock_guard lock(mutex_);
        running_.erase(n);
    }
    // Waits for thread *tid (0: any thread) to end and stores its number in
    // *tid. ERROR_INVALID_THREADID for a thread never started or already
    // waited for; without block, a running thread gives kNotTerminated.
    APIRET wait(TID* tid, bool block) {
        std::unique_lock lock(mutex_);
        auto done = [&]() -> std::map<int, bool>::iterator {
            for (auto it = running_.begin(); it != running_.end(); ++it)
                if ((*tid == 0 || it->first == int(*tid)) && !it->second) return it;
            return running_.end();
        };
        if (*tid != 0 && running_.find(int(*tid)) == running_.end()) return ERROR_INVALID_THREADID;
        if (*tid == 0 && running_.empty()) return ERROR_INVALID_THREADID;
        auto it = done();
        while (it == running_.end()) {
            if (!block) return kNotTerminated;
            cv_.wait(lock);
            it = done();
        }
        *tid = TID(it->first);
        running_.erase(it);
        return NO_ERROR;
    }
    static constexpr APIRET kNotTerminated = 294; // ERROR_THREAD_NOT_TERMINATED

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<int, bool> running_; // number -> still running
};

ThreadTable& threads() {
    static ThreadTable* table = new ThreadTable; // lives until the process ends
    return *table;
}

void* thread_main(void* p) {
    std::unique_ptr<ThreadRecord> rec(static_cast<ThreadRecord*>(p));
    trace::set_thread_number(rec->number);
    rec->start(rec->arg);
    if (trace::enabled()) trace::write_line(std::to_string(rec->number) + " thread-exit");
    threads().finished(rec->number);
    return nullptr;
}

} // namespace

extern "C" APIENTRY int _beginthread(void (*start)(void*), void* stack, unsigned stack_size,
                                     void* arglist) {
    trace::Entry entry("_beginthread");
    int result = -1;
    if (start && !failpoints::should_fail("_beginthread")) {
        auto rec = std::make_unique<ThreadRecord>();
        rec->start = start;
        rec->arg = arglist;
        rec->number = trace::next_thread_number();
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        size_t size = stack_size < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stack_size;
        pthread_attr_setstacksize(&attr, size);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        int n = rec->number;
        threads().add(n);
        pthread_t t;
        if (pthread_create(&t, &attr, thread_main, rec.get()) == 0) {
            rec.release();
            result = n;
        } else {
            threads().forget(n);
        }
        pthread_attr_destroy(&attr);
    }
    return entry.returns(result, reinterpret_cast<const void*>(start), stack, stack_size, arglist);
}

extern "C" APIENTRY APIRET DosWaitThread(PTID ptid, ULONG option) {
    trace::Entry entry("DosWaitThread");
    APIRET rc = ERROR_INVALID_PARAMETER;
    TID asked = ptid ? *ptid : 0;
    if (ptid && (option == DCWW_WAIT || option == DCWW_NOWAIT))
        rc = threads().wait(ptid, option == DCWW_WAIT);
    return entry.returns(rc, asked, option);
}
