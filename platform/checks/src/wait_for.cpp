// The wait-for chain of blocked threads, read from the outside of a library
// built on pthreads: a thread blocked in futex(2) on a glibc mutex waits on
// the mutex's __lock word, and glibc keeps the owner's tid in __owner right
// after it (struct __pthread_mutex_s on x86_64: int __lock; unsigned __count;
// int __owner). A priority-inheritance lock keeps the owner in the word
// itself. Memory is read with process_vm_readv on our own pid, so an address
// that is not a mutex reads as garbage or fails, and never faults.
#include "checks/threads.h"

#include "proc_task.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <linux/futex.h>
#include <map>
#include <sys/uio.h>
#include <unistd.h>

namespace checks::evidence {

namespace {

bool read_own_memory(uintptr_t address, void* out, size_t size) {
    iovec local = {out, size};
    iovec remote = {reinterpret_cast<void*>(address), size};
    if (process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size))
        return true;
    // Where process_vm_readv is refused (some sandboxes), /proc/self/mem
    // reads the same way without faulting.
    int fd = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = pread(fd, out, size, static_cast<off_t>(address)) == static_cast<ssize_t>(size);
    close(fd);
    return ok;
}

std::string hex(uintptr_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%jx", static_cast<uintmax_t>(v));
    return buf;
}

enum class Wait { None, Lock, Join };

struct Target {
    Wait kind = Wait::None;
    pid_t tid = 0; // the lock's holder or the thread being joined
};

// What a blocked thread waits for: a lock someone holds, a thread's end
// (pthread_join waits on the joined thread's tid word, which the kernel
// clears when it ends), or nothing we can name (a condition, an event, a
// semaphore).
Target wait_target(const ThreadInfo& t) {
    if (!t.in_futex_wait || t.futex_address == 0) return {};
    if (t.futex_op == FUTEX_LOCK_PI || t.futex_op == FUTEX_LOCK_PI2) {
        uint32_t word = 0;
        if (!read_own_memory(t.futex_address, &word, sizeof word)) return {};
        pid_t owner = static_cast<pid_t>(word & FUTEX_TID_MASK);
        return owner > 0 ? Target{Wait::Lock, owner} : Target{};
    }
    if (t.futex_op != FUTEX_WAIT && t.futex_op != FUTEX_WAIT_BITSET) return {};
    int word = 0;
    if (!read_own_memory(t.futex_address, &word, sizeof word) || word == 0) return {};
    // A mutex's word is 1 or 2, never a tid of ours.
    if (word > 2 && word != t.tid && task_alive(word)) return {Wait::Join, word};
    struct {
        int lock;
        unsigned count;
        int owner;
    } mutex = {};
    if (!read_own_memory(t.futex_address, &mutex, sizeof mutex) || mutex.owner <= 0) return {};
    return {Wait::Lock, static_cast<pid_t>(mutex.owner)};
}

std::string edge_text(Wait kind, bool first, const std::string& to) {
    const char* lead = first ? " waits" : ", which waits";
    return kind == Wait::Join ? std::string(lead) + " for " + to + " to end"
                              : std::string(lead) + " for a lock held by " + to;
}

struct Edges {
    std::map<pid_t, Target> holder;      // waiter -> the live thread it waits for
    std::map<pid_t, pid_t> ended_holder; // waiter -> the ended thread holding its lock
};

// Edges waiter -> holder, for holders that are live threads of ours (the
// caller included: it is not in the list but may hold the lock).
Edges wait_edges(const std::vector<ThreadInfo>& threads,
                 const std::map<pid_t, const ThreadInfo*>& by_tid) {
    Edges e;
    for (const ThreadInfo& t : threads) {
        Target target = wait_target(t);
        if (target.kind == Wait::None) continue;
        if (by_tid.count(target.tid) || task_alive(target.tid))
            e.holder[t.tid] = target;
        else
            e.ended_holder[t.tid] = target.tid;
    }
    return e;
}

std::map<pid_t, const ThreadInfo*> index_by_tid(const std::vector<ThreadInfo>& threads) {
    std::map<pid_t, const ThreadInfo*> by_tid;
    for (const ThreadInfo& t : threads)
        by_tid[t.tid] = &t;
    return by_tid;
}

// The cycle tid's chain ends in (its threads in chain order from where the
// chain enters it), empty when the chain ends elsewhere.
std::vector<pid_t> cycle_reached(const std::map<pid_t, Target>& holder, pid_t tid) {
    std::vector<pid_t> path;
    pid_t at = tid;
    while (holder.count(at) && std::find(path.begin(), path.end(), at) == path.end()) {
        path.push_back(at);
        at = holder.at(at).tid;
    }
    const auto entry = std::find(path.begin(), path.end(), at);
    if (entry == path.end()) return {};
    return std::vector<pid_t>(entry, path.end());
}

} // namespace

std::vector<pid_t> deadlocked_with(const std::vector<ThreadInfo>& threads, pid_t tid) {
    const Edges e = wait_edges(threads, index_by_tid(threads));
    std::vector<pid_t> cycle = cycle_reached(e.holder, tid);
    if (cycle.empty()) return {};
    std::sort(cycle.begin(), cycle.end());
    std::vector<pid_t> out;
    for (const auto& [waiter, target] : e.holder) {
        std::vector<pid_t> c = cycle_reached(e.holder, waiter);
        std::sort(c.begin(), c.end());
        if (c == cycle) out.push_back(waiter);
    }
    return out;
}

std::string wait_for_chain(const std::vector<ThreadInfo>& threads,
                           std::string (*label)(pid_t tid)) {
    const std::map<pid_t, const ThreadInfo*> by_tid = index_by_tid(threads);
    Edges edges = wait_edges(threads, by_tid);
    std::map<pid_t, Target>& holder = edges.holder;
    std::map<pid_t, pid_t>& ended_holder = edges.ended_holder;

    std::string out;
    std::map<pid_t, bool> in_cycle;

    // Deadlocks: follow each thread's edges until a thread repeats; the
    // cycle starts at the first of its threads in the order given.
    for (const ThreadInfo& t : threads) {
        if (in_cycle.count(t.tid) || !holder.count(t.tid)) continue;
        std::vector<pid_t> path;
        pid_t at = t.tid;
        while (holder.count(at) && std::find(path.begin(), path.end(), at) == path.end()) {
            path.push_back(at);
            at = holder[at].tid;
        }
        if (at != t.tid) continue; // t is not on a cycle
        std::string line = "deadlock: " + label(t.tid);
        for (pid_t p : path) {
            in_cycle[p] = true;
            line += edge_text(holder[p].kind, p == t.tid, label(holder[p].tid));
        }
        out += line + "\n";
    }

    // Chains that end outside a deadlock, from each waiter no other waiter
    // waits for.
    for (const ThreadInfo& t : threads) {
        if (in_cycle.count(t.tid) || !(holder.count(t.tid) || ended_holder.count(t.tid))) continue;
        bool waited_for = false;
        for (const auto& [w, h] : holder)
            if (h.tid == t.tid && !in_cycle.count(w)) waited_for = true;
        if (waited_for) continue;

        std::string line = label(t.tid);
        pid_t at = t.tid;
        bool first = true;
        while (holder.count(at) && !in_cycle.count(at)) {
            line += edge_text(holder[at].kind, first, label(holder[at].tid));
            first = false;
            at = holder[at].tid;
        }
        if (in_cycle.count(at)) {
            line += ", which is in the deadlock above";
        } else if (ended_holder.count(at)) {
            line += edge_text(Wait::Lock, first, "tid " + std::to_string(ended_holder[at])) +
                    ", which has ended without unlocking it";
        } else {
            auto it = by_tid.find(at);
            char state = it != by_tid.end() ? it->second->state : thread_state(at);
            if (it == by_tid.end())
                line += ", which is the thread making this report";
            else if (state == 'R')
                line += ", which is running";
            else if (it->second->in_futex_wait)
                line += ", which waits on futex " + hex(it->second->futex_address);
            else
                line += std::string(", which is not waiting for a lock (state ") + state + ")";
        }
        out += line + "\n";
    }

    // Waits nothing holds and no timeout ends: a condition or event that
    // nothing in flight will signal.
    for (const ThreadInfo& t : threads) {
        if (!t.in_futex_wait || t.futex_timed || wait_target(t).kind != Wait::None) continue;
        if (t.futex_op != FUTEX_WAIT && t.futex_op != FUTEX_WAIT_BITSET) continue;
        out += label(t.tid) + " waits on futex " + hex(t.futex_address) +
               " that no thread holds (a condition or event): nothing in flight will signal it\n";
        if (t.stack.empty()) {
            out += "  stack unavailable\n";
            continue;
        }
        std::string stack = format_stack(t.stack);
        for (size_t pos = 0; pos < stack.size();) {
            size_t nl = stack.find('\n', pos);
            if (nl == std::string::npos) nl = stack.size();
            out += "  " + stack.substr(pos, nl - pos) + "\n";
            pos = nl + 1;
        }
    }
    return out;
}

} // namespace checks::evidence
