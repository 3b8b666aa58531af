#include "session/exit.h"

#include "doscalls/outputs.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace session {

void end_process(int status, const std::string& why) {
    std::string text = why;
    if (text.empty() || text.back() != '\n') text += '\n';
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    // What the program printed is kept, unless a stuck thread holds stdout.
    if (ftrylockfile(stdout) == 0) {
        fflush_unlocked(stdout);
        funlockfile(stdout);
    }
    outputs::remove_temps(); // a snapshot being written right now
    ::_exit(status);
}

void end_process_from_signal(int status, const char* why) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, why, std::strlen(why));
    outputs::remove_temps();
    ::_exit(status);
}

} // namespace session
