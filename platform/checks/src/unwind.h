// Async-signal-safe unwinding for the signal handlers (libunwind, local only).
#pragma once

#include <cstdint>

namespace checks::evidence {

// Writes the interrupted thread's return addresses, innermost first, starting
// at the instruction the signal interrupted (ucontext is the handler's third
// argument). Returns how many were written.
int unwind_from_signal(void* ucontext, uintptr_t* frames, int max);

// Unwinds once outside any handler, so libunwind's one-time set-up (its
// globals, its caches) is done before a handler needs it.
void warm_up_unwinder();

} // namespace checks::evidence
