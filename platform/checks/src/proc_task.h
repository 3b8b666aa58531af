// What /proc/self/task/TID says about one thread of this process.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace checks::evidence {

struct ThreadInfo;

// The tids of this process's threads, ascending.
std::vector<pid_t> task_ids();

// Fills name, state and the futex wait fields of info (tid already set).
// False when the thread has gone.
bool read_task(ThreadInfo& info);

bool task_alive(pid_t tid);

} // namespace checks::evidence
