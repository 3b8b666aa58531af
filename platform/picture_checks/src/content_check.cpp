/*
 * Checks the hash of the image the overlay shows against the images the program handed back, and
 * reports the first run of refreshes whose image was not among them. Until that report,
 * after_compose judges each shown refresh and opens, extends or closes the run. Opening a run
 * copies the image at once, and later refreshes look for a handed-back image nearer to that copy.
 * The verdict and the run both lean on the previous shown refresh's hash, verdict and publish
 * number, so these are updated last. A run still open when refreshes end is reported only through
 * scanout_stopped.
 */
#include "picture_checks/content_check.h"

#include "display/overlay_plane.h"
#include "display/yuv.h"

#include <checks/findings.h>
#include <checks/image_hash.h>
#include <checks/overlay_requests.h>
#include <checks/record.h>

#include <cstdio>
#include <cstring>

namespace picture_checks {
namespace {

// The recorded hand-backs and the plane's buffers must have the same shape: hashes are compared
// for equality, and differing_lines steps through both images by the same kPitch.
static_assert(checks::overlay::kSourceRows == OverlayPort::kHeight);
static_assert(checks::overlay::kSourceRowBytes == OverlayPort::kPitch);

// Has to give the same value as the hash passed in as front_hash for the same bytes; otherwise the
// preset would not be recognised and every copied image would look as if it had moved while read.
uint64_t source_hash(const uint8_t* yuy2) {
    return checks::image_hash(yuy2, OverlayPort::kHeight, OverlayPort::kPitch, OverlayPort::kPitch);
}

std::string hex(uint64_t v) {
    // The longest text is 18 characters and the terminator.
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string rect_text(Rect r) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "(%d, %d) %d x %d", r.x, r.y, r.cx, r.cy);
    return buf;
}

std::string plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Which lines of shown differ from those of other: "lines 0 to 212 differ
// (213 of 480), the rest are the same" (a frame written part-way), or all do;
// how many in *differing.
std::string differing_lines(const uint8_t* shown, const uint8_t* other, int32_t* differing) {
    // Neighbouring differing rows are joined into one piece. If rows 5 and 9 to 11 differ, ranges
    // becomes "5, 9 to 11" and count 4.
    std::string ranges;
    int32_t count = 0, pieces = 0;
    // The loop has no step of its own: the body moves r past one equal row or past a whole
    // differing piece.
    for (int32_t r = 0; r < OverlayPort::kHeight;) {
        auto differs = [&](int32_t row) {
            const size_t at = size_t(row) * OverlayPort::kPitch;
            return std::memcmp(shown + at, other + at, OverlayPort::kPitch) != 0;
        };
        if (!differs(r)) {
            ++r;
            continue;
        }
        const int32_t first = r;
        while (r < OverlayPort::kHeight && differs(r))
            ++r;
        // Every piece is counted, though only the first three are spelled out and the fourth adds
        // a single "...", so the total stays exact when the list is cut short.
        count += r - first;
        if (++pieces <= 3)
            ranges += (ranges.empty() ? "" : ", ") + std::to_string(first) +
                      (r - 1 > first ? " to " + std::to_string(r - 1) : "");
        else if (pieces == 4)
            ranges += ", ...";
    }
    *differing = count;
    if (count == 0) return "every line is the same";
    if (count == OverlayPort::kHeight) return "every line differs";
    return "lines " + ranges + " differ (" + std::to_string(count) + " of " +
           std::to_string(OverlayPort::kHeight) + "), the rest are the same";
}

} // namespace

ContentCheck::ContentCheck(WritePicture write_picture) : write_picture_(write_picture) {
    // The preset is hashed once here, so that recognising it at a refresh costs one comparison.
    std::vector<uint8_t> preset(OverlayPort::kBufferBytes);
    OverlayPlane::preset(preset.data());
    preset_hash_ = source_hash(preset.data());
}

// Converts both images row by row into one picture 2 * w pixels wide. The sources step in bytes
// (kPitch), the output in pixels: with w = 4, row 1 starts at pixel 8 and its right half at pixel
// 12.
std::vector<Xrgb> ContentCheck::side_by_side(const uint8_t* left, const uint8_t* right) {
    constexpr int32_t w = OverlayPort::kWidth, h = OverlayPort::kHeight;
    std::vector<Xrgb> out(size_t(2 * w) * h);
    for (int32_t r = 0; r < h; ++r) {
        Xrgb* row = out.data() + size_t(r) * 2 * w;
        yuy2_to_xrgb_row(left + size_t(r) * OverlayPort::kPitch, row, w);
        yuy2_to_xrgb_row(right + size_t(r) * OverlayPort::kPitch, row + w, w);
    }
    return out;
}

bool ContentCheck::genuine(const Frame& f, bool same_as_last) const {
    // An unchanged image keeps its good verdict without a new lookup. The ledger holds a limited
    // number of hand-backs, so an image that stays on screen could otherwise turn wrong merely
    // because its entry was pushed out. This also covers a preset that stays on screen past the
    // first hand-back.
    if (same_as_last && last_genuine_) return true;
    if (checks::overlay::find_handed_back(f.front_hash)) return true;
    // A preset that newly appears is accepted only while nothing has been handed back since the
    // plane was claimed. With 12 hand-backs at the claim it passes while the count is 12 and fails
    // at 13.
    return f.front_hash == preset_hash_ &&
           checks::overlay::handed_back_count() == handed_back_at_claim_;
}

void ContentCheck::after_compose(const Frame& f) {
    // One finding per object: report sets this flag and nothing here clears it.
    if (reported_) return;
    // Comes before the branches below, since either of them may report the run and should have the
    // nearest image known by now.
    if (in_run_) look_nearer();
    // Follows the count while the plane has no owner, so it stays at the value of the last
    // unclaimed refresh once the plane is claimed.
    if (!f.claimed) handed_back_at_claim_ = checks::overlay::handed_back_count();
    if (!f.shown) {
        // A hidden overlay ends the run. The last_ fields are left alone, so the next image shown
        // is compared with the one from before the gap.
        if (in_run_) report(true);
        return;
    }
    const bool same = have_last_ && f.front_hash == last_hash_;
    const bool ok = genuine(f, same);
    if (ok) {
        if (in_run_) report(true);
    } else if (!in_run_) {
        begin_run(f);
    } else {
        ++run_.refreshes;
        run_.last_refresh = f.refresh;
        if (!same) ++run_.images;
        // A new hash under the same publish number means the buffer's bytes changed while it was
        // the published one.
        if (!same && f.front_sequence == last_sequence_) run_.changed_in_place = true;
        // A long run is reported while it still goes on, rather than waiting for an end that may
        // not come.
        if (run_.refreshes >= kLongRun) report(false);
    }
    // Must follow begin_run and the tests above, which need the previous refresh's values.
    have_last_ = true;
    last_hash_ = f.front_hash;
    last_genuine_ = ok;
    last_sequence_ = f.front_sequence;
}

// No further compose will close an open run, so it is closed here, after one last search for a
// nearer image.
void ContentCheck::scanout_stopped() {
    if (reported_ || !in_run_) return;
    look_nearer();
    report(true);
}

void ContentCheck::begin_run(const Frame& f) {
    in_run_ = true;
    run_ = Run{};
    run_.first_refresh = run_.last_refresh = f.refresh;
    run_.refreshes = run_.images = 1;
    run_.preset = f.front_hash == preset_hash_;
    run_.changed_in_place =
        have_last_ && f.front_hash != last_hash_ && f.front_sequence == last_sequence_;
    run_.first_hash = f.front_hash;
    run_.first_sequence = f.front_sequence;
    run_.first_fresh = f.fresh;
    run_.placement = f.placement;
    // Frozen at the start of the run: report compares hand-back numbers with it to tell images
    // returned before the wrong image appeared from those returned after.
    run_.handed_back = checks::overlay::handed_back_count();
    // The evidence is taken now: the image as it is in the plane's buffer
    // (a buffer written while shown may have moved on since it was hashed),
    // and the image handed back nearest it.
    run_.shown.assign(f.front, f.front + OverlayPort::kBufferBytes);
    // Hashing the copy again shows whether the buffer was written between the hashing for this
    // frame and the copying.
    run_.moved_while_read = source_hash(run_.shown.data()) != f.front_hash;
    run_.nearest = checks::overlay::nearest_handed_back(run_.shown.data(), &run_.nearest_image,
                                                        &run_.nearest_same);
}

// The program may hand back the matching frame only after it was shown, so the search is repeated
// during the run. The first call asks only for the score; the image is fetched by a second call
// when that score is strictly better, so a tie keeps the earlier find.
void ContentCheck::look_nearer() {
    int32_t same = 0;
    if (!checks::overlay::nearest_handed_back(run_.shown.data(), nullptr, &same) ||
        same <= run_.nearest_same)
        return;
    run_.nearest = checks::overlay::nearest_handed_back(run_.shown.data(), &run_.nearest_image,
                                                        &run_.nearest_same);
}

// ended tells whether the run is over, which only changes the wording. Five refreshes from 100 to
// 104 read "for 5 refreshes (refresh 100 to 104)", or "(refresh 100 to 104, and it goes on)" when
// false.
void ContentCheck::report(bool ended) {
    in_run_ = false;
    reported_ = true;
    const Run& r = run_;
    std::string what;
    if (r.preset)
        what = "the plane's preset image (black), a buffer the program never wrote, after it had "
               "handed back " +
               plural(r.handed_back, "image", "images");
    else if (r.handed_back == 0)
        what = "an image shown before the program handed back any";
    else if (r.handed_back > checks::overlay::kHandBackLedger)
        what = "an image that matches none of the last " +
               std::to_string(checks::overlay::kHandBackLedger) + " of the " +
               std::to_string(r.handed_back) + " images it had handed back";
    else
        what = "an image that matches none of the " + plural(r.handed_back, "image", "images") +
               " it had handed back";
    std::string summary = "the overlay showed an image the program never handed back for " +
                          plural(r.refreshes, "refresh", "refreshes") + " (refresh " +
                          std::to_string(r.first_refresh);
    if (r.last_refresh != r.first_refresh) summary += " to " + std::to_string(r.last_refresh);
    summary += ended ? ")" : ", and it goes on)";
    summary += ": " + what;

    // The picture: what was shown, beside the image handed back nearest it.
    std::vector<uint8_t> right = r.nearest_image;
    // With no hand-back to compare with, the right half is filled with the preset, so side_by_side
    // still gets a full buffer.
    if (right.empty()) {
        right.resize(OverlayPort::kBufferBytes);
        OverlayPlane::preset(right.data());
    }
    std::string ev;
    checks::record::Members m;
    const std::string path = checks::evidence_path(checks::Kind::Content, "png");
    if (path.empty()) {
        ev = "picture: none (PM_FINDINGS names where pictures go)";
    } else {
        // A picture that can't be written does not stop the finding; the reason goes into the
        // evidence instead.
        std::string error;
        const std::vector<Xrgb> image = side_by_side(r.shown.data(), right.data());
        if (write_picture_(path, image.data(), Size{2 * OverlayPort::kWidth, OverlayPort::kHeight},
                           &error)) {
            ev = "picture: " + path +
                 " (left: the image shown, right: the nearest image handed back)";
            m.json("pictures", checks::record::strings({path}));
        } else {
            ev = "picture: not written: " + error;
        }
    }
    ev += "\nfirst wrong image: refresh " + std::to_string(r.first_refresh) + ", publish number " +
          std::to_string(r.first_sequence) +
          (r.first_fresh ? " (newly published)" : " (published earlier)") + ", hash " +
          hex(r.first_hash);
    ev += "\nwrong at " + plural(r.refreshes, "refresh", "refreshes") + " in a row, " +
          plural(r.images, "different image", "different images");
    if (r.changed_in_place || r.moved_while_read)
        ev += "\nthe image on screen changed without a new publish: its buffer is written while "
              "the plane shows it";
    // Starts as "every line differs" and is lowered only when there is a nearest image to compare
    // with.
    int32_t differing = OverlayPort::kHeight;
    checks::record::Members content;
    content.text("shown_hash", hex(r.first_hash))
        .number("publish", int64_t(r.first_sequence))
        .flag("preset", r.preset)
        .number("refreshes", int64_t(r.refreshes))
        .number("images", int64_t(r.images))
        .flag("changed_without_publish", r.changed_in_place || r.moved_while_read)
        .number("handed_back", int64_t(r.handed_back));
    if (r.nearest) {
        ev += "\nnearest handed back: image " + std::to_string(r.nearest->number) + " at " +
              std::to_string(r.nearest->ms) + " ms, hash " + hex(r.nearest->hash) + ", " +
              std::to_string(r.nearest->bytes_per_line) + " bytes per line reported" +
              (r.nearest->number > r.handed_back ? " (after the image shown first appeared)" : "") +
              "; against the image shown, " +
              differing_lines(r.shown.data(), right.data(), &differing);
        checks::record::Members nearest;
        nearest.number("number", int64_t(r.nearest->number))
            .text("hash", hex(r.nearest->hash))
            .number("bytes_per_line", r.nearest->bytes_per_line)
            .number("ms", r.nearest->ms);
        content.json("nearest_handed_back", checks::record::object(nearest))
            .number("differing_lines", differing);
    } else
        ev += "\nnearest handed back: none (the right half is the plane's preset)";
    const checks::overlay::Counts c = checks::overlay::counts();
    ev += "\nprogram so far: " + std::to_string(c.starts) + " frame(s) asked for, " +
          std::to_string(c.displays) + " handed back to be shown";
    ev += "\nplane: placement " + rect_text(r.placement.dest) + ", source " +
          rect_text(r.placement.src);
    // What the image shown was: the preset (a buffer the program never
    // wrote), part of an image handed back (some of its lines the
    // same: a frame written while shown), one handed back only later, or
    // none of them. One faulty library shows any of the first three,
    // whichever comes first by chance: the signature names them as one, a
    // buffer the program had not finished; the record keeps which it was.
    // The image shown may come back later, whole: the plane showed a
    // buffer the program was still writing, the same fault as part of one.
    std::optional<checks::overlay::HandBack> later;
    // A match counts as later only if its number is above the count at the start of the run: with
    // 7 handed back then, image 8 is later, while image 7 is dropped because it was already
    // counted.
    if (!r.preset)
        if ((later = checks::overlay::find_handed_back(r.first_hash)) &&
            later->number <= r.handed_back)
            later.reset();
    // A single line in common with the nearest image is enough to count as part of one.
    const bool part = r.nearest && differing < OverlayPort::kHeight;
    if (later) {
        ev += "\nhanded back later: the image shown came back as image " +
              std::to_string(later->number) + " at " + std::to_string(later->ms) +
              " ms: the plane showed it while the program was still writing it";
        content.number("handed_back_later", int64_t(later->number));
    }
    // The order decides when several hold: preset first, then a later whole match, then a partial
    // one.
    const char* shown = r.preset ? "preset"
                        : later  ? "before-its-hand-back"
                        : part   ? "part-of-one"
                                 : "never-handed-back";
    content.text("shown", shown);
    // The partial and later cases are tested before the zero count, because a run that began
    // before any hand-back may have found its match since.
    const char* signature = r.preset || part || later ? "unfinished-buffer"
                            : r.handed_back == 0      ? "before-any-hand-back"
                                                      : "never-handed-back";
    checks::record::Members rects;
    rects.json("programmed", checks::record::rect(r.placement.dest));
    m.json("rects", checks::record::object(rects)).json("content", checks::record::object(content));
    checks::report(checks::Kind::Content, summary, ev, checks::Record{signature, m.str()});
}

} // namespace picture_checks
