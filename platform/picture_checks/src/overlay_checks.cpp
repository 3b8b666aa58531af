#include "picture_checks/overlay_checks.h"

#include "doscalls/escape.h"

#include <checks/overlay_requests.h>
#include <checks/signature.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace picture_checks {
namespace {

constexpr uint64_t kFrozenRefreshes = 30; // the same image for longer is frozen
constexpr uint64_t kFrozenMinStarts = 3;  // ... while the program asked this often
constexpr uint64_t kSettleRefreshes = 2;  // a settled area is covered within these
constexpr uint64_t kFirstFrameGrace = 2;  // refreshes for a first frame to show

std::string rect_text(Rect r) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "(%d, %d) %d x %d", r.x, r.y, r.cx, r.cy);
    return buf;
}

// The newest n requests, newest first, for a record.
std::vector<Rect> recent(int n) {
    std::vector<Rect> out;
    checks::overlay::recent_requests(n, [&](const Rect& r) { out.push_back(r); });
    return out;
}

bool contains(Rect outer, Rect inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           int64_t(inner.x) + inner.cx <= int64_t(outer.x) + outer.cx &&
           int64_t(inner.y) + inner.cy <= int64_t(outer.y) + outer.cy;
}

} // namespace

Rect OverlayChecks::clip(Rect r) const {
    const int64_t x0 = std::max<int64_t>(r.x, 0), y0 = std::max<int64_t>(r.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(r.x) + r.cx, screen_.w);
    const int64_t y1 = std::min<int64_t>(int64_t(r.y) + r.cy, screen_.h);
    if (x1 <= x0 || y1 <= y0) return Rect{};
    return Rect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

OverlayChecks::KeyArea OverlayChecks::scan(Desktop::Access& desk, Xrgb key) const {
    int32_t c0 = screen_.w, c1 = -1, r0 = screen_.h, r1 = -1;
    uint64_t count = 0;
    for (int32_t r = 0; r < screen_.h; ++r) {
        const Xrgb* row = desk.row_top_first(r);
        int32_t first = -1, last = -1;
        uint64_t n = 0;
        for (int32_t c = 0; c < screen_.w; ++c) {
            const bool is_key = (row[c] & 0xFFFFFF) == key;
            n += is_key;
            if (is_key) {
                if (first < 0) first = c;
                last = c;
            }
        }
        if (first < 0) continue;
        count += n;
        c0 = std::min(c0, first), c1 = std::max(c1, last);
        r0 = std::min(r0, r), r1 = std::max(r1, r);
    }
    KeyArea a;
    if (c1 < 0) return a;
    a.box = Rect{c0, screen_.h - 1 - r1, c1 - c0 + 1, r1 - r0 + 1};
    a.count = count;
    return a;
}

std::string OverlayChecks::picture(const Xrgb* output, checks::Kind kind,
                                   checks::record::Members* members) const {
    const std::string path = checks::evidence_path(kind, "png");
    if (path.empty()) return "picture: none (PM_FINDINGS names where pictures go)";
    std::string error;
    if (!write_picture_(path, output, screen_, &error)) return "picture: not written: " + error;
    if (members) members->json("pictures", checks::record::strings({path}));
    return "picture: " + text::escaped(path);
}

void OverlayChecks::after_compose(const Frame& f, Desktop::Access& desk) {
    const bool shown = f.front && f.claimed && f.placement.visible;
    if (shown && first_frame_at_ == 0) first_frame_at_ = f.refresh;
    check_frozen(f, shown);

    const checks::overlay::Counts asked = checks::overlay::counts();
    // Read after the requests: an idle counted here may have come before the
    // newest of them, never after one not yet seen.
    const uint64_t idle = f.idle_count ? f.idle_count->load(std::memory_order_acquire) : 0;
    if (!asked.key_set) return;
    // A placement asked for since the area last changed: the program is
    // answering a change the desktop may not show yet (the window system
    // paints a sized client from the program's queue, after the program
    // placed the overlay for it). The client is not settled until the queue
    // has run empty after that request too.
    if (asked.setups != setups_seen_) {
        setups_seen_ = asked.setups;
        idle_at_change_ = idle;
        settled_at_ = 0;
    }
    if (!have_area_ || f.desktop_version != area_desktop_version_ || asked.key != area_key_) {
        const KeyArea now = scan(desk, asked.key);
        area_desktop_version_ = f.desktop_version;
        if (!have_area_ || !(now == area_) || asked.key != area_key_) {
            have_area_ = true;
            area_ = now;
            area_key_ = asked.key;
            area_changed_at_ = f.refresh;
            idle_at_change_ = idle;
            settled_at_ = 0;
            settled_reported_ = false;
        }
    }
    if (settled_at_ == 0 && idle > idle_at_change_) settled_at_ = f.refresh;
    check_settled(f, shown);
}

void OverlayChecks::check_frozen(const Frame& f, bool shown) {
    const checks::overlay::Counts now = checks::overlay::counts();
    const uint64_t starts = now.starts, displays = now.displays;
    if (!shown) {
        image_changed_at_ = f.refresh;
        starts_at_change_ = starts;
        displays_at_change_ = displays;
        sequence_at_change_ = f.front_sequence;
        return;
    }
    if (f.fresh) {
        const uint64_t h = f.front_hash;
        if (h != image_hash_ || image_changed_at_ == 0) {
            image_hash_ = h;
            image_changed_at_ = f.refresh;
            starts_at_change_ = starts;
            displays_at_change_ = displays;
            sequence_at_change_ = f.front_sequence;
            frozen_reported_ = false;
            return;
        }
    }
    const uint64_t still = f.refresh - image_changed_at_;
    const uint64_t asked = starts - starts_at_change_;
    if (frozen_reported_ || still <= kFrozenRefreshes || asked < kFrozenMinStarts) return;
    frozen_reported_ = true;
    const checks::overlay::Counts c = checks::overlay::counts();
    char summary[256];
    std::snprintf(summary, sizeof summary,
                  "the overlay has shown the same image for %llu refreshes (%.1f s) while the "
                  "program asked for %llu frames; shown at %s",
                  static_cast<unsigned long long>(still), double(still) / 60.0,
                  static_cast<unsigned long long>(asked), rect_text(f.placement.dest).c_str());
    char plane[160];
    std::snprintf(plane, sizeof plane, "plane: placement %s, source %s, key 0x%06X",
                  rect_text(f.placement.dest).c_str(), rect_text(f.placement.src).c_str(),
                  f.placement.key & 0xFFFFFF);
    std::string ev = "last publish the plane shows: number " + std::to_string(f.front_sequence) +
                     ", its image unchanged since refresh " + std::to_string(image_changed_at_) +
                     " (now " + std::to_string(f.refresh) + ")\n";
    ev += "program so far: " + std::to_string(c.starts) + " frame(s) asked for, " +
          std::to_string(c.displays) + " handed back to be shown\n";
    // Which way it froze: frames handed back but never published, no frame
    // handed back at all (the program got no buffer), or publishes of the
    // same image.
    const char* why = f.front_sequence != sequence_at_change_ ? "same-image"
                      : c.displays > displays_at_change_      ? "no-publish"
                                                              : "no-buffer";
    checks::record::Members m;
    checks::record::Members rects;
    rects.json("programmed", checks::record::rect(f.placement.dest))
        .json("shown", checks::record::rect(clip(f.placement.dest)));
    m.json("rects", checks::record::object(rects));
    ev += std::string(plane) + "\n" + picture(f.output, checks::Kind::Frozen, &m);
    checks::report(checks::Kind::Frozen, summary, ev, checks::Record{why, m.str()});
}

std::string OverlayChecks::placement_rects(const Frame& f,
                                           const std::vector<Rect>& requested) const {
    checks::record::Members rects;
    rects.json("requested", checks::record::rects(requested))
        .json("programmed", checks::record::rect(f.placement.dest))
        .json("shown", checks::record::rect(clip(f.placement.dest)))
        .json("client", checks::record::rect(area_.box));
    return checks::record::object(rects);
}

void OverlayChecks::check_settled(const Frame& f, bool shown) {
    if (settled_at_ == 0 || settled_reported_ || f.refresh - settled_at_ <= kSettleRefreshes)
        return;
    if (!area_.solid()) return; // covered in part by another window: no single truth
    const bool key_matches = (f.placement.key & 0xFFFFFF) == area_key_;
    const Rect dest = clip(f.placement.dest);
    char key_text[64];
    if (shown && key_matches) {
        if (dest == area_.box) return;
        // A window over the client (a menu, a dialog) can hide whole rows or
        // columns of it: the key-coloured area is then smaller than the
        // client. An overlay placed where the program asked and covering
        // every key-coloured pixel is right; the key keeps it off the window.
        bool as_asked = false;
        checks::overlay::recent_requests(1, [&](const Rect& r) { as_asked = clip(r) == dest; });
        if (as_asked && contains(dest, area_.box)) return;
        settled_reported_ = true;
        // An older request the plane settled on, whole (clipped at the
        // desktop's edge, two requests can look alike): its offset is the
        // drag's, which no two runs share.
        // A placement a pixel or two off the newest request, its size the
        // same, is a small offset first: a drag's steps are often that small,
        // so an older request can match it by chance. Unless the library did
        // not program the plane inside the newest request's Setup: then it
        // dropped that request, and what the plane holds is an older one.
        const std::vector<Rect> requested = recent(12);
        const bool dropped = placements_ && !placements_->answered_newest_request();
        const bool small_offset = !dropped && !requested.empty() &&
                                  requested[0].cx == f.placement.dest.cx &&
                                  requested[0].cy == f.placement.dest.cy &&
                                  std::abs(int64_t(requested[0].x) - f.placement.dest.x) <= 2 &&
                                  std::abs(int64_t(requested[0].y) - f.placement.dest.y) <= 2;
        // The position of one request with the size of another is a tear;
        // unless it is the library's own answer to the newest request, a
        // small offset with its size: sized a column at a time, an offset's
        // position is the request before's by chance.
        const bool answered_off =
            small_offset && placements_ && placements_->answered_newest_with(f.placement.dest);
        if (!answered_off && placements_ &&
            placements_->settled_mixture(f.placement.dest, f.refresh, f.output,
                                         !placements_->answered_newest_with(f.placement.dest)))
            return;
        std::string ev = "key-coloured area (the client): " + rect_text(area_.box) + "\n";
        ev += "overlay shown at: " + rect_text(dest) + " (plane placement " +
              rect_text(f.placement.dest) + ")\n";
        ev += "requested placements, newest first:";
        checks::overlay::recent_requests(4, [&](const Rect& r) { ev += "\n  " + rect_text(r); });
        // Any older request the boundary still holds (the last 1024): a
        // library that stops applying placements shows one from far back.
        const bool older =
            !small_offset && !requested.empty() && !(requested[0] == f.placement.dest) &&
            checks::overlay::any_requested([&](const Rect& r) { return r == f.placement.dest; });
        // The offset is the library's: what it programmed against what it
        // was asked for, both whole. Against the key-coloured area, clipped
        // at the desktop's edge, one fault would give a new size class at
        // every edge the drag reaches.
        const std::string signature =
            older               ? std::string("older-request")
            : requested.empty() ? checks::signature::offset(dest, area_.box)
                                : checks::signature::offset(f.placement.dest, requested[0]);
        checks::record::Members m;
        m.json("rects", placement_rects(f, requested));
        ev += "\n" + picture(f.output, checks::Kind::Misplaced, &m);
        checks::report(checks::Kind::Misplaced,
                       "the overlay covers " + rect_text(dest) +
                           " but the client's key-coloured area is " + rect_text(area_.box) + ", " +
                           std::to_string(f.refresh - settled_at_) + " refreshes after it settled",
                       ev, checks::Record{signature, m.str()});
        return;
    }
    // Not shown there at all: the key colour itself shows. A first frame
    // gets its time to arrive.
    if (!shown && (first_frame_at_ == 0 || checks::overlay::counts().displays == 0 ||
                   f.refresh - first_frame_at_ <= kFirstFrameGrace))
        return;
    settled_reported_ = true;
    std::snprintf(key_text, sizeof key_text, "0x%06X, the program asked for 0x%06X",
                  f.placement.key & 0xFFFFFF, area_key_);
    std::string why = !f.claimed             ? "the overlay plane has no owner"
                      : !f.placement.visible ? "the overlay plane is hidden"
                      : !f.front             ? "the overlay has no image"
                                             : std::string("the plane's colour key is ") + key_text;
    const char* reason = !f.claimed             ? "no-owner"
                         : !f.placement.visible ? "hidden"
                         : !f.front             ? "no-image"
                                                : "wrong-key";
    std::string ev = "overlay: " + why + "; plane placement " + rect_text(f.placement.dest) + "\n";
    checks::record::Members m;
    m.json("rects", placement_rects(f, recent(4)));
    ev += picture(f.output, checks::Kind::Key, &m);
    checks::report(checks::Kind::Key,
                   std::to_string(area_.count) + " key-coloured pixels visible in the client " +
                       rect_text(area_.box) + ", " + std::to_string(f.refresh - settled_at_) +
                       " refreshes after it settled: " + why,
                   ev, checks::Record{reason, m.str()});
}

} // namespace picture_checks
