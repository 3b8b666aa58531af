/*
 * Turns the comma list in DRIXOV_FAULTS into flags and a sorted list of call numbers that
 * setup_fails can search. The parser hands one item at a time to apply and gives up at the first
 * bad one. requested_failures parses the setting on first use and returns that same result from
 * then on.
 */
#include "requested_failures.h"
#include "doscalls/escape.h"

#include "no_destructor.h"
#include "numbers.h"

#include <algorithm>
#include <cstdlib>
#include <doscalls/settings.h>

namespace drixov {

// The binary search relies on the sort at the end of parse_requested_failures; numbers added later
// would have to keep that order.
bool RequestedFailures::setup_fails(uint64_t call_number) const {
    return every_setup || std::binary_search(setup_calls.begin(), setup_calls.end(), call_number);
}

namespace {

// Applies one item; false when it is not one of the known ones.
bool apply(std::string_view item, RequestedFailures& f) {
    constexpr std::string_view kSetupN = "setup=";
    if (item == "init") {
        f.init = true;
    } else if (item == "setup") {
        f.every_setup = true;
    } else if (item == "start") {
        f.start = true;
    } else if (item.starts_with(kSetupN)) {
        auto n = parse_positive(item.substr(kSetupN.size()));
        if (!n) return false;
        f.setup_calls.push_back(*n);
    } else {
        return false;
    }
    return true;
}

} // namespace

RequestedFailures parse_requested_failures(std::string_view value) {
    RequestedFailures f;
    if (value.empty()) return f;
    size_t pos = 0;
    while (true) {
        size_t comma = value.find(',', pos);
        std::string_view item =
            value.substr(pos, comma == std::string_view::npos ? comma : comma - pos);
        if (!apply(item, f)) {
            // Discards items already accepted, so a malformed value requests no failures and
            // carries just the error.
            f = RequestedFailures{};
            f.error = "bad item '" + text::escaped(item) +
                      "' (items: init, setup, setup=N with N >= 1, start)";
            return f;
        }
        if (comma == std::string_view::npos) break;
        // After a trailing comma, as in "init,", pos equals the length, so the next item is empty
        // and is rejected.
        pos = comma + 1;
    }
    std::sort(f.setup_calls.begin(), f.setup_calls.end());
    return f;
}

const RequestedFailures& requested_failures() {
    static NoDestructor<RequestedFailures> f([] {
        // Checked with the platform's settings table when it was loaded.
        return parse_requested_failures(settings::text("DRIXOV_FAULTS").value_or(""));
    }());
    return *f;
}

} // namespace drixov
