/*
 * Keeps a table of the library call each thread is in, with its arguments and running time, that
 * other threads and a signal handler can read without a lock. A Call lives as long as one library
 * call: its constructor fills the thread's slot and publishes it through word, and its destructor
 * marks it returned, traces it and hands an overlong one to the watcher. A PlatformWork inside a
 * Call takes the platform's own time and allocations out of that call's account. Readers walk the
 * list from g_head; the crash handler uses the variants that neither allocate nor lock.
 */
#include "checks/boundary.h"

#include "alloc_watch.h"
#include "checks/findings.h"
#include "checks/shake.h"
#include "checks/threads.h"
#include "env.h"
#include "steer.h"
#include "watcher.h"

#include <doscalls/trace.h>
#include <doscalls/trace_events.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace checks::boundary {

// One thread's entry in the table. It belongs to one thread from that
// thread's first call until it ends, then to the next new thread. The owner
// writes the call's fields, then `word`; a reader reads word, the fields and
// word again, and keeps the fields only when word did not change (a sequence
// lock: every store a release, every load an acquire).
struct alignas(64) Slot {
    std::atomic<bool> owned{false};
    // 0 while the slot has no thread to show; read_slot refuses such a slot.
    std::atomic<pid_t> tid{0};
    std::atomic<int> thread{0};
    std::atomic<uint64_t> word{0}; // serial << 1 | 1 while in a call
    std::atomic<const char*> module{nullptr};
    std::atomic<const char*> function{nullptr};
    std::atomic<int64_t> since_ns{0};
    std::atomic<int64_t> platform_ns{0};       // the platform's own work in this call so far
    std::atomic<int64_t> platform_since_ns{0}; // 0, or when the platform's work began
    std::atomic<int64_t> args[kMaxArgs]{};
    std::atomic<int> nargs{0};
    // Bit i set means args[i] is a pointer and is printed in hex.
    std::atomic<uint32_t> pointers{0};
    std::atomic<const char*> last_function{nullptr};
    std::atomic<uint64_t> calls{0};
    // The timed trace's state of the call: serial << 1 once its slice was
    // begun while in flight, serial << 1 | 1 once it returned.
    std::atomic<uint64_t> traced{0};
    std::atomic<Slot*> next{nullptr}; // the table is a list that only grows
};

namespace {

std::atomic<Slot*> g_head{nullptr};

// Monotonic, so a change of the wall clock cannot stretch or shrink a call. clock_gettime is
// async-signal-safe, which the functions called from a signal handler need.
int64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Takes over a slot whose thread has ended before it adds a new one, so the list grows with the
// threads that hold slots at once, not with all threads ever started.
Slot* claim_slot() {
    for (Slot* s = g_head.load(std::memory_order_acquire); s;
         s = s->next.load(std::memory_order_acquire)) {
        bool expected = false;
        // The plain load passes over slots in use without writing to them; the exchange decides
        // between two new threads after the same slot. Its acquire pairs with the release in
        // ~ThreadSlot, so the last owner's writes come before the new owner's.
        if (!s->owned.load(std::memory_order_relaxed) &&
            s->owned.compare_exchange_strong(expected, true, std::memory_order_acquire))
            return s;
    }
    Slot* s = new Slot; // never freed: readers may hold it
    s->owned.store(true, std::memory_order_relaxed);
    Slot* head = g_head.load(std::memory_order_relaxed);
    // A failed exchange loads the current head into head, so next has to be stored again before
    // each try. The release on success makes next and owned visible to whoever reaches the slot
    // through g_head.
    do
        s->next.store(head, std::memory_order_relaxed);
    while (!g_head.compare_exchange_weak(head, s, std::memory_order_release,
                                         std::memory_order_relaxed));
    return s;
}

// Gives the calling thread's slot back when the thread ends.
struct ThreadSlot {
    Slot* slot = nullptr;
    ~ThreadSlot() {
        if (!slot) return;
        // tid is cleared before the slot is given up, so read_slot reports nothing for it until
        // the next owner has stored its own tid. After owned is false another thread may already
        // be writing here.
        slot->tid.store(0, std::memory_order_release);
        slot->owned.store(false, std::memory_order_release);
    }
};
thread_local ThreadSlot t_slot;

Slot* this_threads_slot() {
    if (!t_slot.slot) {
        Slot* s = claim_slot();
        // The count and the last call start afresh with a new owner, but word does not: serials
        // run on from the previous owner's, so the serial comparisons with traced stay valid when
        // the slot changes hands.
        s->calls.store(0, std::memory_order_relaxed);
        s->last_function.store(nullptr, std::memory_order_relaxed);
        s->thread.store(trace::thread_number(), std::memory_order_release);
        // Stored after thread, because a tid other than 0 is what makes the slot count for
        // readers.
        s->tid.store(gettid(), std::memory_order_release);
        t_slot.slot = s;
        // A crash on this thread is reported from a stack of its own.
        if (enabled()) evidence::add_alternate_stack();
    }
    return t_slot.slot;
}

// Copies a slot only if word stayed the same throughout. The four attempts bound the time spent in
// a signal handler; false means that word changed during each of them, or that the slot has no
// thread.
bool read_slot(const Slot& s, int64_t now, ThreadCall* out) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const uint64_t w1 = s.word.load(std::memory_order_acquire);
        ThreadCall c;
        c.tid = s.tid.load(std::memory_order_acquire);
        c.thread = s.thread.load(std::memory_order_acquire);
        c.last_call = s.last_function.load(std::memory_order_acquire);
        c.calls = s.calls.load(std::memory_order_acquire);
        c.serial = w1 >> 1;
        // While word is even the owner may be filling in its next call, so the call's fields are
        // left alone.
        if (w1 & 1) {
            c.module = s.module.load(std::memory_order_acquire);
            c.in_call = s.function.load(std::memory_order_acquire);
            // Read before platform_ns: if it is already 0 because a stretch of platform work
            // ended, the acquire ensures that the sum read next includes that stretch. Example in
            // ms: a call begun at 0, with 300 of finished platform work and more under way since
            // 900, counts at 1000 as 1000 - 0 - 300 - 100 = 600.
            const int64_t platform_since = s.platform_since_ns.load(std::memory_order_acquire);
            c.in_call_ns = now - s.since_ns.load(std::memory_order_acquire) -
                           s.platform_ns.load(std::memory_order_acquire) -
                           (platform_since ? now - platform_since : 0);
            // now was taken before the walk, so a call that began since then would come out
            // negative.
            if (c.in_call_ns < 0) c.in_call_ns = 0;
            c.nargs = s.nargs.load(std::memory_order_acquire);
            c.pointers = s.pointers.load(std::memory_order_acquire);
            for (int i = 0; i < c.nargs && i < kMaxArgs; ++i)
                c.args[i] = s.args[i].load(std::memory_order_acquire);
        }
        // If a later call's field got into the copy, the acquire load that saw it also makes the
        // newer word visible here, and the mixed copy is dropped.
        if (s.word.load(std::memory_order_acquire) == w1) {
            *out = c;
            return c.tid != 0;
        }
    }
    return false;
}

// Gives a JSON member without braces, so the caller can append further members.
std::string call_args_json(const Slot& s, const char* function) {
    int64_t args[kMaxArgs];
    const int nargs = s.nargs.load(std::memory_order_relaxed);
    for (int i = 0; i < nargs && i < kMaxArgs; ++i)
        args[i] = s.args[i].load(std::memory_order_relaxed);
    const std::string call =
        describe_call(function, args, nargs, s.pointers.load(std::memory_order_relaxed));
    return "\"call\":" + trace_events::quoted(call);
}

// The call that returned, in the timed trace (PM_TRACE_EVENTS): one complete
// event, or the end of the slice begun while it was in flight.
void trace_event(Slot& s, const char* function, int64_t since_ns, uint64_t serial) {
    const int thread = s.thread.load(std::memory_order_relaxed);
    // For serial 5 the mark is 10 once begun and 11 once returned. Finding 10 means
    // trace_calls_in_flight has opened the slice and only its end is due; anything else means the
    // call needs a complete event.
    if (s.traced.exchange(serial << 1 | 1) == serial << 1)
        trace_events::end(thread, trace_events::now_ns());
    else
        trace_events::complete(function ? function : "?", thread, since_ns, trace_events::now_ns(),
                               call_args_json(s, function));
}

} // namespace

// The calls still in flight when the trace ends are in it too.
__attribute__((constructor)) void trace_open_calls_at_the_end() {
    trace_events::set_before_close(&trace_calls_in_flight);
}

void trace_calls_in_flight() {
    if (!trace_events::enabled()) return;
    for (Slot* s = g_head.load(std::memory_order_acquire); s;
         s = s->next.load(std::memory_order_acquire)) {
        const uint64_t word = s->word.load(std::memory_order_acquire);
        if (!(word & 1) || !s->owned.load(std::memory_order_acquire)) continue;
        const uint64_t serial = word >> 1;
        uint64_t was = s->traced.load(std::memory_order_acquire);
        if (was >> 1 >= serial) continue; // begun already, or returned meanwhile
        const char* function = s->function.load(std::memory_order_acquire);
        const int64_t since = s->since_ns.load(std::memory_order_acquire);
        std::string args = call_args_json(*s, function);
        // The arguments were read while the owner kept running; an unchanged word shows that they
        // belong to this call.
        if (s->word.load(std::memory_order_acquire) != word) continue; // it returned
        // Fails if trace_event has put in its returned mark first. That call is then written as a
        // complete event, and a begin here would never get its end.
        if (!s->traced.compare_exchange_strong(was, serial << 1)) continue;
        trace_events::begin(function ? function : "?", s->thread.load(std::memory_order_relaxed),
                            since, args + ",\"in_flight\":true");
    }
}

// module and function are kept as pointers and read even after the call has returned, through
// last_function and module_from_signal, so their text must live as long as the process. The
// arguments are copied.
Call::Call(const char* module, const char* function, const int64_t* args, int nargs,
           uint32_t pointers)
    : slot_(this_threads_slot()) {
    watcher::start_once();
    shake::point();
    steer::enter(function); // a held call waits here, not yet in flight
    // Example: word 6 is serial 3, returned; this call gets serial 4, and word becomes 9 while it
    // runs and 8 afterwards.
    serial_ = (slot_->word.load(std::memory_order_relaxed) >> 1) + 1;
    slot_->module.store(module, std::memory_order_release);
    slot_->function.store(function, std::memory_order_release);
    // Arguments beyond kMaxArgs are dropped; the loop in ~Call relies on the stored count fitting
    // the array.
    if (nargs > kMaxArgs) nargs = kMaxArgs;
    for (int i = 0; i < nargs; ++i)
        slot_->args[i].store(args[i], std::memory_order_release);
    slot_->nargs.store(nargs, std::memory_order_release);
    slot_->pointers.store(pointers, std::memory_order_release);
    // Taken after the shake and the steering hold, so neither counts towards the call's time.
    since_ns_ = now_ns();
    slot_->platform_ns.store(0, std::memory_order_release);
    slot_->platform_since_ns.store(0, std::memory_order_release);
    slot_->since_ns.store(since_ns_, std::memory_order_release);
    // Publishes the call. It must come after the fields above, or a reader could pair the new
    // serial with the previous call's arguments.
    slot_->word.store(serial_ << 1 | 1, std::memory_order_release);
    // The ledger of the library's blocks is kept only while the checks run.
    if (enabled()) alloc_watch::set_current_call(function);
}

Call::~Call() {
    alloc_watch::set_current_call(nullptr);
    // Measured before steer::leave, so time spent there is not charged to the library.
    const int64_t took = now_ns() - since_ns_ - slot_->platform_ns.load(std::memory_order_relaxed);
    const char* function = slot_->function.load(std::memory_order_relaxed);
    steer::leave(function);
    // The last call and the count go in before word, so a reader that sees the call as returned
    // sees them too.
    slot_->last_function.store(function, std::memory_order_release);
    slot_->calls.fetch_add(1, std::memory_order_release);
    slot_->word.store(serial_ << 1, std::memory_order_release);
    if (trace_events::enabled()) trace_event(*slot_, function, since_ns_, serial_);
    if (took >= limit_ns()) {
        // Filled by hand because word already says returned, and read_slot would leave the call
        // out. The fields still hold this call, since only this thread overwrites them.
        ThreadCall c;
        c.tid = slot_->tid.load(std::memory_order_relaxed);
        c.thread = slot_->thread.load(std::memory_order_relaxed);
        c.serial = serial_;
        c.module = slot_->module.load(std::memory_order_relaxed);
        c.in_call = function;
        c.in_call_ns = took;
        c.nargs = slot_->nargs.load(std::memory_order_relaxed);
        c.pointers = slot_->pointers.load(std::memory_order_relaxed);
        for (int i = 0; i < c.nargs; ++i)
            c.args[i] = slot_->args[i].load(std::memory_order_relaxed);
        watcher::returned_late(c);
    }
    shake::point();
}

// Uses t_slot directly, so a thread that never made a call is not given a slot just for platform
// work. The current call is saved here and put back by the destructor.
PlatformWork::PlatformWork() : slot_(t_slot.slot), call_(alloc_watch::current_call()) {
    // What the platform allocates for itself is not the library's.
    alloc_watch::set_current_call(nullptr);
    if (!slot_ || !(slot_->word.load(std::memory_order_relaxed) & 1)) {
        slot_ = nullptr; // not inside a call: nothing to set aside
        return;
    }
    since_ns_ = now_ns();
    slot_->platform_since_ns.store(since_ns_, std::memory_order_release);
}

PlatformWork::~PlatformWork() {
    alloc_watch::set_current_call(call_);
    if (!slot_) return;
    // Added before platform_since_ns is cleared: a reader in between takes the stretch off twice
    // and shows the call too short. The other order would show it too long, as if it were nearing
    // the limit.
    slot_->platform_ns.fetch_add(now_ns() - since_ns_, std::memory_order_acq_rel);
    slot_->platform_since_ns.store(0, std::memory_order_release);
}

// All threads are measured against one now, but each slot is read at its own moment, so the result
// is no single instant of the whole process. A thread whose slot kept changing is left out.
std::vector<ThreadCall> snapshot() {
    std::vector<ThreadCall> out;
    const int64_t now = now_ns();
    for (Slot* s = g_head.load(std::memory_order_acquire); s;
         s = s->next.load(std::memory_order_acquire)) {
        ThreadCall c;
        if (s->owned.load(std::memory_order_acquire) && read_slot(*s, now, &c)) out.push_back(c);
    }
    return out;
}

std::vector<std::string> describe_args(const int64_t* args, int nargs, uint32_t pointers) {
    std::vector<std::string> out;
    for (int i = 0; i < nargs; ++i) {
        // Example: args {5, 4096} with pointers 2 (bit 1 set) give "5" and "0x1000". The mask has
        // 32 bits, so i must stay below 32.
        if (pointers >> i & 1) {
            char hex[24];
            std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(args[i]));
            out.emplace_back(hex);
        } else {
            out.push_back(std::to_string(args[i]));
        }
    }
    return out;
}

std::string describe_call(const char* function, const int64_t* args, int nargs, uint32_t pointers) {
    std::string s = function ? function : "?";
    s += '(';
    const std::vector<std::string> each = describe_args(args, nargs, pointers);
    for (size_t i = 0; i < each.size(); ++i)
        s += (i ? ", " : "") + each[i];
    s += ')';
    return s;
}

std::string describe_call(const ThreadCall& c) {
    return describe_call(c.in_call, c.args, c.nargs, c.pointers);
}

std::string describe(const std::vector<ThreadCall>& calls) {
    std::string out;
    char buf[64];
    for (const ThreadCall& c : calls) {
        out += "thread " + std::to_string(c.thread) + " (tid " + std::to_string(c.tid) + "): ";
        if (c.in_call) {
            std::snprintf(buf, sizeof buf, " for %.2f s", double(c.in_call_ns) / 1e9);
            out += "in " + describe_call(c) + buf;
        } else if (c.last_call) {
            out += std::string("last call ") + c.last_call;
        } else {
            out += "no call yet";
        }
        out += ", " + std::to_string(c.calls) + " call(s) returned\n";
    }
    return out;
}

// Writes into the caller's buffer with no allocation or stdio, since the crash handler calls it.
// Text that does not fit is cut; the result is terminated unless size is 0, and the returned
// length excludes the terminator.
size_t describe_from_signal(char* buf, size_t size) {
    size_t used = 0;
    auto put = [&](const char* s) {
        // used + 1 keeps one byte back for the terminator.
        for (; s && *s && used + 1 < size; ++s)
            buf[used++] = *s;
    };
    auto put_number = [&](uint64_t v) {
        char digits[24];
        int n = 0;
        // Digits come out lowest first and are reversed below; the do loop makes 0 print as "0". A
        // 64-bit value has at most 20 digits.
        do
            digits[n++] = char('0' + v % 10), v /= 10;
        while (v);
        char text[25];
        int i = 0;
        while (n)
            text[i++] = digits[--n];
        text[i] = 0;
        put(text);
    };
    const int64_t now = now_ns();
    for (Slot* s = g_head.load(std::memory_order_acquire); s;
         s = s->next.load(std::memory_order_acquire)) {
        ThreadCall c;
        if (!s->owned.load(std::memory_order_acquire) || !read_slot(*s, now, &c)) continue;
        put("thread ");
        put_number(uint64_t(c.thread));
        put(" (tid ");
        put_number(uint64_t(c.tid));
        put("): ");
        if (c.in_call) {
            put("in ");
            put(c.in_call);
            put(" for ");
            put_number(uint64_t(c.in_call_ns / 1'000'000));
            put(" ms");
        } else if (c.last_call) {
            put("last call ");
            put(c.last_call);
        } else {
            put("no call yet");
        }
        put("\n");
    }
    if (size) buf[used] = 0;
    return used;
}

// Does not ask for an owner: module stays in the slot after the call and even after its thread has
// ended, so the library can still be named then. nullptr until a first call has stored one.
const char* module_from_signal() {
    for (Slot* s = g_head.load(std::memory_order_acquire); s;
         s = s->next.load(std::memory_order_acquire))
        if (const char* m = s->module.load(std::memory_order_acquire)) return m;
    return nullptr;
}

// For the faulting thread itself word cannot change during the read, so the first attempt holds.
// nullptr when the thread is between calls or has no slot.
const char* in_call_from_signal(pid_t tid) {
    const int64_t now = now_ns();
    for (Slot* s = g_head.load(std::memory_order_acquire); s;
         s = s->next.load(std::memory_order_acquire)) {
        ThreadCall c;
        if (s->owned.load(std::memory_order_acquire) && read_slot(*s, now, &c) && c.tid == tid)
            return c.in_call;
    }
    return nullptr;
}

int thread_number_of(pid_t tid) {
    for (Slot* s = g_head.load(std::memory_order_acquire); s;
         s = s->next.load(std::memory_order_acquire))
        if (s->owned.load(std::memory_order_acquire) &&
            s->tid.load(std::memory_order_acquire) == tid)
            return s->thread.load(std::memory_order_acquire);
    // On Linux the main thread's tid is the process id, so it is thread 1 even before its first
    // call; 0 stands for a thread not in the table.
    return tid == getpid() ? 1 : 0;
}

// In nanoseconds, to compare with differences of now_ns: 2000 ms becomes 2'000'000'000.
int64_t limit_ns() {
    return env::watchdog_ms() * 1'000'000;
}

} // namespace checks::boundary
