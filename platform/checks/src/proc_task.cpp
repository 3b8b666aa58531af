#include "proc_task.h"

#include "checks/threads.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace checks::evidence {

namespace {

// Reads a small /proc file whole; empty when it cannot be read.
std::string read_small(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string task_path(pid_t tid, const char* leaf) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/%s", static_cast<int>(tid), leaf);
    return path;
}

} // namespace

std::vector<pid_t> task_ids() {
    std::vector<pid_t> out;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        // Skips "." and "..", which readdir returns too.
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        out.push_back(static_cast<pid_t>(std::atoi(e->d_name)));
    }
    closedir(dir);
    std::sort(out.begin(), out.end());
    return out;
}

bool task_alive(pid_t tid) {
    return access(task_path(tid, "stat").c_str(), F_OK) == 0;
}

char thread_state(pid_t tid) {
    // "TID (comm) S ...": the comm may hold spaces and parentheses, the state
    // follows the last ')'.
    std::string stat = read_small(task_path(tid, "stat").c_str());
    size_t close_paren = stat.rfind(')');
    // In "7 (a) b) S 1" the last ')' is at index 7 and the state at 9; a text that ends before the
    // state gives '?'.
    if (close_paren == std::string::npos || close_paren + 2 >= stat.size()) return '?';
    return stat[close_paren + 2];
}

bool read_task(ThreadInfo& info) {
    info.state = thread_state(info.tid);
    if (info.state == '?') return false;
    info.name = read_small(task_path(info.tid, "comm").c_str());
    while (!info.name.empty() && info.name.back() == '\n')
        info.name.pop_back();

    // "202 0xaddr 0xop 0xval 0xtimeout ..." while blocked in futex(2);
    // "running" or another number otherwise.
    std::string sys = read_small(task_path(info.tid, "syscall").c_str());
    unsigned long nr = 0, addr = 0, op = 0, val = 0, timeout = 0;
    // "running" converts nothing and so misses the count of 5; the futex fields then keep what the
    // caller put there.
    if (std::sscanf(sys.c_str(), "%lu %lx %lx %lx %lx", &nr, &addr, &op, &val, &timeout) == 5 &&
        nr == SYS_futex) {
        info.in_futex_wait = true;
        info.futex_address = addr;
        // Drops the private and realtime flags: 0x189 becomes 9, FUTEX_WAIT_BITSET.
        info.futex_op = static_cast<int>(op & FUTEX_CMD_MASK);
        info.futex_timed = timeout != 0;
    }
    return true;
}

} // namespace checks::evidence
