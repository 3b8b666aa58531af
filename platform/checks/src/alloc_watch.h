// Which threads allocate, and what the library under test still holds: the
// platform's malloc, free and friends count, per thread, the bytes each
// thread allocated and freed, and how much of that happened inside a call
// into the library. They also keep a ledger of the live blocks the library
// allocated (inside its calls, or on threads it started), each with its size,
// the call and the top of its allocation stack, for the leak checks (see
// leaks.h). Not in sanitizer builds (their allocators count for themselves).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace checks::alloc_watch {

struct ThreadBytes {
    pid_t tid = 0;
    int64_t net = 0;                 // allocated minus freed by this thread
    int64_t net_in_calls = 0;        // of which inside library calls
    const char* last_call = nullptr; // the library call it last allocated in
};

// False when the counting allocator is not in this build, or when it does not
// stand in for the C library's (another allocator was found first).
bool available();

// Every thread that allocated so far.
std::vector<ThreadBytes> snapshot();

// Marks the calling thread as inside the named library call (nullptr: none),
// so that its allocations are counted as the call's. A thread created while
// it is set is the library's: all its allocations are the call's too.
void set_current_call(const char* function);
const char* current_call();

// One live block of the library's.
inline constexpr int kLedgerFrames = 8;
struct Block {
    uintptr_t address = 0;
    size_t size = 0;                // as asked for
    const char* call = nullptr;     // the call it was allocated in
    uint64_t serial = 0;            // allocation number: a block freed and another
                                    // allocated at its address differ
    bool on_library_thread = false; // by a thread the library started
    bool reported = false;          // already part of a leak finding
    int frames = 0;
    uintptr_t frame[kLedgerFrames] = {}; // return addresses, innermost first
};

// The ledger's live blocks and their bytes.
struct LedgerTotals {
    size_t blocks = 0;
    int64_t bytes = 0;
    uint64_t dropped = 0; // blocks not recorded (the ledger was full)
};
LedgerTotals ledger_totals();

// Copies up to max live blocks into out (memory of the caller's that is not
// on the malloc heap, so that the copies are no pointers a scan would find);
// returns how many there are in all.
size_t ledger_copy(Block* out, size_t max);

// Marks the blocks (by serial) as reported.
void ledger_mark_reported(const uint64_t* serials, size_t n);

// The ledger's own memory [begin, end) pairs: not roots of a scan (it holds
// every block's address). Returns how many ranges were written.
int ledger_ranges(uintptr_t* begin, uintptr_t* end, int max);

} // namespace checks::alloc_watch
