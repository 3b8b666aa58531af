// The probe library's entry points (see probe_lib.cpp).
#pragma once

#include <sys/types.h>

extern "C" {
// Starts `threads` threads that deadlock in lock order (one: relocks its own
// lock); their tids go to out. Returns the count or -1.
int probe_deadlock(int threads, pid_t* out);
// The same ring joined by the caller's threads: after probe_ring_init(n),
// each of n threads calls probe_ring_member(i) (i = 0 .. n-1), which never
// returns.
void probe_ring_init(int threads);
void probe_ring_member(int i);
// The calling thread waits on a condition nothing signals.
void probe_block();
// Spins for ever, on a CPU (busy, not blocked).
void probe_spin();
// One thread waiting on a condition nothing signals.
int probe_wait_forever(pid_t* out);
// Healthy threads: timed waits, sleeps, work.
int probe_busy(int threads, pid_t* out);

void probe_write_null();
int probe_divide(int a, int b);
void probe_trap();
void probe_abort();
int probe_recurse(int depth);

// Leaks: one block dropped; a cache of blocks kept from a global; a list of
// blocks that point to each other, dropped; a thread that drops a block.
void probe_lose(unsigned long bytes);
void probe_keep(int blocks, unsigned long bytes);
void probe_lose_chain(int blocks, unsigned long bytes);
void probe_thread_lose();

// The source lines that fault (for the tests).
extern const int probe_null_write_line;
extern const int probe_divide_line;
extern const int probe_trap_line;
extern const int probe_abort_line;
}
