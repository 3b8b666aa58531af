/*
 * Loops over write until the text is gone, retrying after EINTR and dropping the rest on other
 * errors.
 */
#include "diagnostics.h"

#include <cerrno>
#include <unistd.h>

namespace drixov {

void write_stderr(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(size_t(n));
    }
}

} // namespace drixov
