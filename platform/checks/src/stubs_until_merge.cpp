// Stand-ins for the findings sink and the call boundary until those land
// (delete this file at the merge): enough for the evidence and the crash
// handler to build and be tested.
#include "checks/boundary.h"
#include "checks/findings.h"

#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace checks {

const char* kind_name(Kind k) {
    static const char* const names[] = {"hang",      "stall", "crash", "frozen",
                                        "misplaced", "torn",  "key",   "leak"};
    // Indexed by k's value, so the order here must follow Kind, and k must be 0 to 7.
    return names[static_cast<int>(k)];
}

void report(Kind k, std::string_view summary, std::string_view evidence) {
    // The finding is gathered into one string and handed to a single write, unlike in
    // report_from_signal.
    std::string text =
        std::string("pmdisplay: finding: ") + kind_name(k) + ": " + std::string(summary) + "\n";
    size_t pos = 0;
    while (pos < evidence.size()) {
        size_t nl = evidence.find('\n', pos);
        // The last line may lack a newline: "a\nb" and "a\nb\n" both give two prefixed lines.
        if (nl == std::string_view::npos) nl = evidence.size();
        text += "pmdisplay:   " + std::string(evidence.substr(pos, nl - pos)) + "\n";
        pos = nl + 1;
    }
    ssize_t ignored = write(2, text.data(), text.size());
    (void)ignored;
}

// Uses only write and string scans, with no std::string, since a signal may have interrupted the
// allocator. The text therefore goes out in several writes, and other output can land between
// them.
void report_from_signal(Kind k, const char* summary, const char* evidence) {
    auto put = [](const char* s) {
        ssize_t ignored = write(2, s, std::strlen(s));
        (void)ignored;
    };
    put("pmdisplay: finding: ");
    put(kind_name(k));
    put(": ");
    put(summary);
    put("\n");
    for (const char* line = evidence; line && *line;) {
        const char* nl = std::strchr(line, '\n');
        size_t len = nl ? static_cast<size_t>(nl - line) : std::strlen(line);
        put("pmdisplay:   ");
        ssize_t ignored = write(2, line, len);
        (void)ignored;
        put("\n");
        // Steps over the newline only if there was one; otherwise line stops on the terminator and
        // the loop ends.
        line += len + (nl ? 1 : 0);
    }
}

namespace boundary {

size_t describe_from_signal(char* buf, size_t size) {
    if (size > 0) buf[0] = '\0';
    return 0;
}

int thread_number_of(pid_t tid) {
    // On Linux the main thread's tid equals the pid, so it gets 1 and other tids get 0.
    return tid == getpid() ? 1 : 0;
}

} // namespace boundary

} // namespace checks
