/*
 * Detects an overlay rectangle that joins the position of one request with the size of another,
 * though no recorded request asked for that whole rectangle. programmed() holds such a rectangle
 * as a suspicion and reports it once the newest request of that moment is programmed whole;
 * composed() meanwhile counts the refreshes that showed it. settled_mixture() instead judges the
 * rectangle on the plane at once, taking over what composed() gathered. Both end in report(),
 * which writes one finding per signature. The held suspicion, the last placement and the reported
 * signatures are shared under mutex_.
 */
#include "picture_checks/placement_check.h"

#include "doscalls/escape.h"
#include "doscalls/trace_events.h"

#include <checks/boundary.h>
#include <checks/findings.h>
#include <checks/overlay_requests.h>
#include <checks/signature.h>

#include <cstdio>
#include <string>

namespace picture_checks {
namespace {

std::string rect_text(Rect r) {
    // With 32-bit ints the longest text is four numbers of 11 characters, 8 of punctuation and the
    // terminator, 53 bytes, so 80 never truncates.
    char buf[80];
    std::snprintf(buf, sizeof buf, "(%d, %d) %d x %d", r.x, r.y, r.cx, r.cy);
    return buf;
}

std::string rect_json(Rect r) {
    return "[" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.cx) +
           "," + std::to_string(r.cy) + "]";
}

// "the newest request", "the 2nd newest request", ...
std::string request_age(int age) {
    if (age == 0) return "the newest request";
    const int n = age + 1;
    // 11, 12 and 13 take "th" although they end in 1, 2 and 3. Age 10 gives n = 11 and "11th", age
    // 20 gives "21st", and n = 111 is caught by the remainder of 100.
    const bool teen = n % 100 >= 11 && n % 100 <= 13;
    const char* suffix = teen          ? "th"
                         : n % 10 == 1 ? "st"
                         : n % 10 == 2 ? "nd"
                         : n % 10 == 3 ? "rd"
                                       : "th";
    return "the " + std::to_string(n) + suffix + " newest request";
}

// For the signature: which request each field came from.
// The newest different requests, newest first (a repeat at once counted once).
std::vector<Rect> newest_requests(int n) {
    std::vector<Rect> out;
    // Asks for 4 * n entries because adjacent repeats are dropped; a long run of repeats can still
    // leave fewer than n. Just neighbours are compared, so A A B A becomes A, B, A.
    checks::overlay::recent_requests(4 * n, [&](const Rect& r) {
        if (int(out.size()) < n && (out.empty() || !(out.back() == r))) out.push_back(r);
    });
    return out;
}

} // namespace

// Finds the newest request matching each half of dest. With requests (10, 10) 100 x 50 and, before
// it, (20, 20) 200 x 80, a dest of (20, 20) 100 x 50 gives position_age 1 and size_age 0.
// programmed() calls this with mutex_ held, so it must not take that lock.
std::optional<PlacementCheck::Mixture> PlacementCheck::mixture(Rect dest) {
    const std::vector<Rect> asked = newest_requests(kMixedFrom);
    if (asked.empty()) return std::nullopt;
    Mixture m;
    m.dest = dest;
    m.newest = asked.front();
    bool position = false, size = false;
    for (size_t age = 0; age < asked.size(); ++age) {
        const Rect& r = asked[age];
        if (!position && r.x == dest.x && r.y == dest.y)
            position = true, m.position_of = r, m.position_age = int(age);
        if (!size && r.cx == dest.cx && r.cy == dest.cy)
            size = true, m.size_of = r, m.size_age = int(age);
    }
    if (!position || !size) return std::nullopt;
    if (checks::overlay::any_requested([&](const Rect& r) { return r == dest; }))
        return std::nullopt; // a whole request, however old
    return m;
}

// Looks for a dest with exactly one half of the newest request, the other half coming from an
// older one. It searches kStaleFrom requests where mixture() searches kMixedFrom.
std::optional<PlacementCheck::Mixture> PlacementCheck::stale_half(Rect dest) {
    const std::vector<Rect> asked = newest_requests(kStaleFrom);
    if (asked.empty()) return std::nullopt;
    const Rect& newest = asked.front();
    const bool position = newest.x == dest.x && newest.y == dest.y;
    const bool size = newest.cx == dest.cx && newest.cy == dest.cy;
    if (position == size) return std::nullopt; // the newest whole, or no half of it
    for (size_t age = 1; age < asked.size(); ++age) {
        const Rect& r = asked[age];
        // Compares just the half the newest request did not supply: the size when the position
        // matched, otherwise the position.
        if (position ? r.cx != dest.cx || r.cy != dest.cy : r.x != dest.x || r.y != dest.y)
            continue;
        if (checks::overlay::any_requested([&](const Rect& q) { return q == dest; }))
            return std::nullopt; // a whole request, however old
        Mixture m;
        m.dest = dest;
        m.newest = newest;
        m.position_of = position ? newest : r;
        m.size_of = position ? r : newest;
        m.position_age = position ? 0 : int(age);
        m.size_age = position ? int(age) : 0;
        return m;
    }
    return std::nullopt;
}

// Compares the highest Setup number seen by programmed() with the number of setups so far. A count
// of 0 gives true here, while answered_newest_with() needs a recorded answer.
bool PlacementCheck::answered_newest_request() const {
    return newest_answered_.load(std::memory_order_relaxed) >= checks::overlay::counts().setups;
}

bool PlacementCheck::answered_newest_with(Rect dest) {
    std::lock_guard lock(mutex_);
    return answer_setup_ != 0 && answer_setup_ >= checks::overlay::counts().setups &&
           answer_ == dest;
}

void PlacementCheck::programmed(const OverlayPlacement& p, uint64_t refreshes) {
    // Programmed inside a Setup (the library's own thread is the caller's):
    // that request was answered, whatever the placement.
    const uint64_t n = checks::overlay::setup_in_flight();
    // Raises newest_answered_ to n without ever lowering it. A failed exchange reloads seen, so
    // the loop ends as soon as another thread has stored n or more.
    uint64_t seen = newest_answered_.load(std::memory_order_relaxed);
    while (n > seen &&
           !newest_answered_.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
    }
    std::optional<Held> confirmed;
    {
        std::lock_guard lock(mutex_);
        // Stands before the visibility test so that a hidden placement also counts as the answer.
        // With >=, a later write in the same Setup replaces the earlier one; n = 0 records
        // nothing.
        if (n != 0 && n >= answer_setup_) answer_setup_ = n, answer_ = p.dest;
        if (!p.visible) return;
        if (have_last_ && p.dest == last_) return; // written again, unchanged
        have_last_ = true;
        last_ = p.dest;
        if (held_) {
            const std::vector<Rect> asked = newest_requests(1);
            // The suspicion holds only while the request that was newest at the time is still the
            // newest.
            if (asked.empty() || !(asked.front() == held_->mix.newest)) {
                held_.reset(); // superseded before the library got there
            } else if (p.dest == held_->mix.newest) {
                // The newest request has now been programmed whole, so the mixture was an
                // intermediate step. Storing its rectangle in torn_ stops settled_mixture() from
                // reporting it again.
                confirmed = std::move(held_);
                torn_ = confirmed->mix.dest;
            }
        }
        // While one suspicion is still held, a further placement is not examined for a new one.
        if (!confirmed && !held_)
            if (const std::optional<Mixture> m = mixture(p.dest))
                held_ = Held{.mix = *m, .programmed_at = refreshes};
        // Moving from an optional leaves it engaged, so held_ has to be emptied explicitly.
        if (confirmed) held_.reset();
    }
    if (!confirmed) return;
    // Made inside the library's call: the platform's time, not the library's.
    checks::boundary::PlatformWork own_time;
    // Called after the locked block has ended, because report() takes mutex_ itself.
    report(*confirmed, "programmed", confirmed->programmed_at);
}

void PlacementCheck::composed(const OverlayPlacement& p, bool shown, uint64_t refresh,
                              const Xrgb* output) {
    if (!shown) return;
    std::lock_guard lock(mutex_);
    if (!held_ || !(p.dest == held_->mix.dest)) return;
    // The first refresh showing the held rectangle fixes first_shown and the picture; later ones
    // just add to the count. A non-null output must hold screen_.w * screen_.h pixels.
    if (held_->shown++ == 0) {
        held_->first_shown = refresh;
        if (output) held_->picture.assign(output, output + size_t(screen_.w) * size_t(screen_.h));
    }
}

// Returns true whenever dest is a mixture, including one already reported. The wider stale_half()
// test applies only when the caller passes unanswered.
bool PlacementCheck::settled_mixture(Rect dest, uint64_t refresh, const Xrgb* output,
                                     bool unanswered) {
    std::optional<Mixture> m = mixture(dest);
    if (!m && unanswered) m = stale_half(dest);
    if (!m) return false;
    // Counts the current refresh as the first showing, unless a held suspicion for the same
    // rectangle supplies its own count below.
    Held h{.mix = *m, .programmed_at = refresh, .shown = 1, .first_shown = refresh};
    {
        std::lock_guard lock(mutex_);
        if (torn_ && *torn_ == dest) return true; // reported when it was programmed
        torn_ = dest;
        if (held_ && held_->mix.dest == dest) {
            h.shown = held_->shown;
            h.first_shown = held_->first_shown;
            // Dropped here so that programmed() cannot confirm the same suspicion later.
            held_.reset();
        }
    }
    if (output) h.picture.assign(output, output + size_t(screen_.w) * size_t(screen_.h));
    report(h, "settled", refresh);
    return true;
}

void PlacementCheck::report(const Held& h, const char* how, uint64_t refresh) {
    const Mixture& m = h.mix;
    const std::string signature = checks::signature::torn(m.position_age, m.size_age);
    {
        // One finding for each way of mixing: a library that tears does so
        // at every move.
        std::lock_guard lock(mutex_);
        // The signature is built from the two ages, so different rectangles mixed from the same
        // ages give a single finding. The lock ends here, before the text is built and the picture
        // written.
        if (!reported_.insert(signature).second) return;
    }
    // how is both printed in the evidence and used to choose the wording of the summary, so its
    // callers must pass "settled" exactly.
    const bool settled = std::string_view(how) == "settled";
    std::string summary = (settled ? "the plane shows the overlay settled at "
                                   : "the library programmed the overlay at ") +
                          rect_text(m.dest) +
                          ", a placement the program never asked for: the position of request " +
                          rect_text(m.position_of) + " with the size of request " +
                          rect_text(m.size_of) + " (refresh " + std::to_string(refresh) + ")";
    if (!settled)
        summary += h.shown == 0 ? "; never shown: replaced before any refresh composed it"
                                : "; shown in " + std::to_string(h.shown) +
                                      " refresh(es) before it was replaced";
    std::string ev = "position from: " + rect_text(m.position_of) + ", " +
                     request_age(m.position_age) + " when it was " + how + "\n";
    ev += "size from: " + rect_text(m.size_of) + ", " + request_age(m.size_age) + " when it was " +
          how + "\n";
    ev += "requested placements, newest first (a repeat at once listed once):";
    std::string requested;
    // Reads the history again at report time, so the list can start with requests newer than those
    // the ages were counted from.
    for (const Rect& r : newest_requests(6)) {
        ev += "\n  " + rect_text(r);
        requested += (requested.empty() ? "" : ",") + rect_json(r);
    }
    ev += "\nshown: " +
          (h.shown == 0 ? std::string("in no refresh")
                        : "in " + std::to_string(h.shown) + " refresh(es), the first " +
                              std::to_string(h.first_shown)) +
          "\n";
    const std::string path =
        h.picture.empty() ? "" : checks::evidence_path(checks::Kind::Torn, "png");
    std::string error;
    // With no picture the evidence ends after the "shown" line, so its trailing newline is
    // removed.
    if (h.picture.empty())
        ev.pop_back(); // no picture: no refresh showed it
    else if (path.empty())
        ev += "picture: none (PM_FINDINGS names where pictures go)";
    else if (!write_picture_(path, h.picture.data(), screen_, &error))
        ev += "picture: not written: " + error;
    else
        ev += "picture: " + text::escaped(path);
    // A run of JSON members without enclosing braces; "pictures" is appended with its own leading
    // comma.
    std::string members = "\"rects\":{\"requested\":[" + requested +
                          "],\"programmed\":" + rect_json(m.dest) +
                          "},\"torn\":{\"position_from\":" + rect_json(m.position_of) +
                          ",\"size_from\":" + rect_json(m.size_of) +
                          ",\"shown_refreshes\":" + std::to_string(h.shown) + "}";
    if (!path.empty() && !h.picture.empty())
        members += ",\"pictures\":[" + trace_events::quoted(path) + "]";
    checks::report(checks::Kind::Torn, summary, ev,
                   checks::Record{.signature = signature, .members = members});
}

} // namespace picture_checks
