// Stand-ins for the thread evidence until it lands: no stacks, no chain.
#include "checks/evidence.h"

#include <cstdio>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace checks::evidence {

char thread_state(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(tid));
    std::FILE* f = std::fopen(path, "re");
    if (!f) return '?';
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    std::string s(buf);
    // The thread's name stands in parentheses and may itself hold spaces or ')', so only the last
    // ')' surely ends it. The state letter is two further on: "7 (a) b) S 1" gives S.
    size_t p = s.rfind(')');
    return p != std::string::npos && p + 2 < s.size() ? s[p + 2] : '?';
}

std::vector<ThreadInfo> all_threads(int) {
    std::vector<ThreadInfo> out;
    DIR* d = opendir("/proc/self/task");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        ThreadInfo t;
        t.tid = pid_t(std::stoi(e->d_name));
        // The calling thread is left out, so a caller finds only the others here.
        if (t.tid == gettid()) continue;
        // A thread that has ended since readdir named it stays in the list, with state '?'.
        t.state = thread_state(t.tid);
        out.push_back(t);
    }
    closedir(d);
    return out;
}

std::string symbolise(uintptr_t address) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(address));
    return buf;
}

// Numbers the frames from 0, one to a line: {0x1f, 0x20} gives "#0 0x1f" and "#1 0x20"; an empty
// stack gives an empty string.
std::string format_stack(const std::vector<uintptr_t>& stack) {
    std::string out;
    for (size_t i = 0; i < stack.size(); ++i)
        out += "#" + std::to_string(i) + " " + symbolise(stack[i]) + "\n";
    return out;
}

std::string wait_for_chain(const std::vector<ThreadInfo>&, std::string (*)(pid_t)) { return {}; }
void install_crash_handler() {}
void add_alternate_stack() {}

} // namespace checks::evidence
