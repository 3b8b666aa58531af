// PM_FAIL: platform calls that fail on purpose, for testing a program's
// error paths.
#include "doscalls/failpoints.h"
#include "doscalls/escape.h"

#include <algorithm>
#include <mutex>

namespace failpoints {

namespace {

// Guards g_active, which set() replaces while other threads may be in should_fail().
std::mutex g_mutex;
std::vector<std::string> g_active;

} // namespace

// Matching is exact and case-sensitive, so an entry must be spelled as the call site passes it to
// should_fail().
const std::vector<std::string_view>& known() {
    static const std::vector<std::string_view> names = {
        "WinInitialize",   "WinCreateMsgQueue", "WinRegisterClass", "WinCreateStdWindow",
        "WinCreateWindow", "WinMessageBox",     "WinBeginPaint",    "_beginthread",
        "DosLoadModule",   "DosGetResource",
    };
    return names;
}

// Empty items are skipped, so an empty value succeeds with an empty list. On an unknown name, out
// keeps the names accepted before it.
bool parse(std::string_view value, std::vector<std::string>* out, std::string* error) {
    out->clear();
    size_t start = 0;
    while (start <= value.size()) {
        size_t end = value.find(',', start);
        if (end == std::string_view::npos) end = value.size();
        std::string_view item = value.substr(start, end - start);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        if (!item.empty()) {
            const auto& names = known();
            if (std::find(names.begin(), names.end(), item) == names.end()) {
                *error = "unknown call " + text::quoted(item);
                return false;
            }
            out->emplace_back(item);
        }
        // For "DosLoadModule, WinBeginPaint" the comma is at 13, so the next item starts at 14 and
        // loses its space. The last item ends at 28, the size; start becomes 29 and the loop
        // stops.
        start = end + 1;
    }
    return true;
}

bool should_fail(std::string_view call) {
    std::lock_guard lock(g_mutex);
    return std::find(g_active.begin(), g_active.end(), call) != g_active.end();
}

void set(std::vector<std::string> calls) {
    std::lock_guard lock(g_mutex);
    g_active = std::move(calls);
}

} // namespace failpoints
