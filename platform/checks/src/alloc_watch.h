// Which threads allocate: the platform's malloc, free and friends count, per
// thread, the bytes each thread allocated and freed, and how much of that
// happened inside a call into the library under test. The leak finding
// names the threads whose net allocation grew. Not in sanitizer builds
// (their allocators count for themselves).
#pragma once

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

// False when the counting allocator is not in this build.
bool available();

// Every thread that allocated so far.
std::vector<ThreadBytes> snapshot();

// Marks the calling thread as inside the named library call (nullptr: none),
// so that its allocations are counted as the call's.
void set_current_call(const char* function);

} // namespace checks::alloc_watch
