// The graphics calls a program makes. Each one notes itself on entry and
// writes one trace line when it returns.
#include "pmgpi.h"

#include "presentation_space.h"

#include "doscalls/trace.h"

#include <algorithm>
#include <cmath>

namespace {

using gpi::PresentationSpace;
using gpi::ps_table;

constexpr uint32_t kInvalidParameter = 0x1007; // PMERR_INVALID_PARAMETER

// Spans of a box with elliptic corners: for row dy (0 = bottom) the inset of
// both ends. rx, ry are the corner ellipse's radii; 0 gives square corners.
int32_t corner_inset(int32_t dy, int32_t height, int32_t rx, int32_t ry) {
    if (rx <= 0 || ry <= 0) return 0;
    // Distance to the nearer of the bottom and top rows, so both ends of the box curve alike; rows
    // at least ry away from both are straight sides.
    const int32_t from_edge = std::min(dy, height - 1 - dy);
    if (from_edge >= ry) return 0;
    // The ellipse is sampled at the middle of the pixel row, hence the half. With height 10 and rx
    // = ry = 4, row 0 has t = 3.5 and k = 0.48, giving an inset of 2; rows 1, 2 and 3 give 1, 0
    // and 0.
    const double t = double(ry - from_edge) - 0.5;
    const double k = std::sqrt(std::max(0.0, 1.0 - (t * t) / (double(ry) * ry)));
    return int32_t(std::lround(rx * (1.0 - k)));
}

// Draws the box between two opposite corners, given in the space's own coordinates and in any
// order. Adding the origin makes them desktop coordinates, which is what ps.clip uses.
void draw_box(const PresentationSpace& ps, LONG control, POINTL a, POINTL b, LONG h_round,
              LONG v_round) {
    const int64_t x0 = int64_t(std::min(a.x, b.x)) + ps.origin_x;
    const int64_t x1 = int64_t(std::max(a.x, b.x)) + ps.origin_x; // inclusive
    const int64_t y0 = int64_t(std::min(a.y, b.y)) + ps.origin_y;
    const int64_t y1 = int64_t(std::max(a.y, b.y)) + ps.origin_y;
    // Keep the arithmetic inside the desktop's range; nothing beyond it shows.
    constexpr int64_t kLimit = 1 << 20;
    // The sums above are 64-bit so that adding the origin cannot overflow; after the clamp, widths
    // and heights fit easily in 32 bits.
    const int32_t left = int32_t(std::clamp<int64_t>(x0, -kLimit, kLimit));
    const int32_t right = int32_t(std::clamp<int64_t>(x1, -kLimit, kLimit));
    const int32_t bottom = int32_t(std::clamp<int64_t>(y0, -kLimit, kLimit));
    const int32_t top = int32_t(std::clamp<int64_t>(y1, -kLimit, kLimit));
    // Both corners belong to the box, so two equal points give a box of 1 × 1.
    const int32_t w = right - left + 1, h = top - bottom + 1;
    const gpi::Xrgb colour = gpi::resolve_colour(ps);
    // The rounding arguments are full axis lengths, so half of each is the radius, capped at half
    // the box. A box one pixel wide or high therefore ends up with square corners.
    const int32_t rx = std::min<int32_t>(std::abs(h_round) / 2, w / 2);
    const int32_t ry = std::min<int32_t>(std::abs(v_round) / 2, h / 2);

    if (rx == 0 || ry == 0) {
        const gpi::Rect box{left, bottom, w, h};
        if (control == DRO_OUTLINE)
            gpi::frame_rect(ps.clip, box, colour);
        else
            gpi::fill(ps.clip, box, colour); // the outline has the fill's colour
        return;
    }
    // Rounded corners: clip rows to the screen first so huge boxes cost no more
    // than the screen.
    for (int32_t dy = 0; dy < h; ++dy) {
        const int32_t y = bottom + dy;
        // Rows that miss the clip are dropped before the inset is computed.
        if (!ps.clip.overlaps({left, y, w, 1})) continue;
        const int32_t inset = corner_inset(dy, h, rx, ry);
        const int32_t span = w - 2 * inset;
        if (span <= 0) continue;
        // The bottom and top rows are drawn across their whole span, which closes the outline. The
        // rows between get only a run at each end.
        if (control == DRO_OUTLINE && dy != 0 && dy != h - 1) {
            // Looks at the neighbouring row nearer the edge, whose inset is the same or larger.
            // Filling from this row's inset up to that one joins the steps of a flat curve: insets
            // 7 and then 3 give a run of 4 pixels. On straight sides the difference is 0 and the
            // run is 1.
            const int32_t prev = corner_inset(dy + (dy < h / 2 ? -1 : 1), h, rx, ry);
            const int32_t run = std::max(1, prev - inset);
            gpi::fill(ps.clip, {left + inset, y, run, 1}, colour);
            gpi::fill(ps.clip, {left + w - inset - run, y, run, 1}, colour);
        } else {
            gpi::fill(ps.clip, {left + inset, y, span, 1}, colour);
        }
    }
}

} // namespace

extern "C" {

// Switches a space between RGB and index colours and loads palette entries. All arguments are
// checked before the update, so a rejected call leaves the space as it was.
APIENTRY BOOL GpiCreateLogColorTable(HPS hps, ULONG flOptions, LONG lFormat, LONG lStart,
                                     LONG lCount, PLONG alTable) {
    trace::Entry entry("GpiCreateLogColorTable");
    BOOL ok = FALSE;
    // LCOLF_INDRGB data is index and colour pairs, so an odd count is refused; a null table is
    // accepted only where no entries would be read from it.
    const bool bad_format =
        lFormat < LCOLF_DEFAULT || lFormat > LCOLF_RGB || lCount < 0 ||
        (lCount > 0 && !alTable && (lFormat == LCOLF_CONSECRGB || lFormat == LCOLF_INDRGB)) ||
        (lFormat == LCOLF_INDRGB && lCount % 2 != 0);
    if (!ps_table().exists(hps)) {
        gpi::set_last_error(PMERR_INVALID_HPS);
    } else if (bad_format) {
        gpi::set_last_error(kInvalidParameter);
    } else {
        ps_table().update(hps, [&](PresentationSpace& ps) {
            // The reset comes before the new entries, so both can be asked for in one call.
            // Without it, new entries are merged into those already loaded.
            if (flOptions & LCOL_RESET) {
                ps.palette.clear();
                ps.rgb_mode = false;
            }
            switch (lFormat) {
            case LCOLF_RGB:
                // The palette is kept but not consulted in this mode; a later call with an index
                // format brings it back into use.
                ps.rgb_mode = true;
                break;
            case LCOLF_CONSECRGB:
                ps.rgb_mode = false;
                // Entry i belongs to index lStart + i: a start of 16 and a count of 2 set indexes
                // 16 and 17. The top byte of each colour is dropped.
                for (LONG i = 0; i < lCount; ++i)
                    ps.palette[lStart + i] = alTable[i] & 0xFFFFFF;
                break;
            case LCOLF_INDRGB:
                ps.rgb_mode = false;
                for (LONG i = 0; i + 1 < lCount; i += 2)
                    ps.palette[alTable[i]] = alTable[i + 1] & 0xFFFFFF;
                break;
            default:
                ps.rgb_mode = false;
                break;
            }
        });
        ok = TRUE;
    }
    return entry.returns(ok, trace::Hex(hps), flOptions, lFormat, lStart, lCount, alTable);
}

APIENTRY BOOL GpiSetColor(HPS hps, LONG lColor) {
    trace::Entry entry("GpiSetColor");
    BOOL ok = FALSE;
    // The check runs inside the update, so the mode and palette it relies on cannot change before
    // the colour is stored. known reports the handle and ok the value, which keeps the two errors
    // apart.
    bool known = ps_table().update(hps, [&](PresentationSpace& ps) {
        // Negative values down to CLR_DEFAULT pass in both modes. In index mode, a value above
        // CLR_PALEGRAY must have been loaded into the palette first.
        const bool valid = lColor >= CLR_DEFAULT &&
                           (ps.rgb_mode ? lColor <= 0xFFFFFF
                                        : (lColor <= CLR_PALEGRAY || ps.palette.count(lColor)));
        if (valid) {
            ps.colour = lColor;
            ok = TRUE;
        }
    });
    if (!known)
        gpi::set_last_error(PMERR_INVALID_HPS);
    else if (!ok)
        gpi::set_last_error(kInvalidParameter);
    return entry.returns(ok, trace::Hex(hps), trace::Hex(uint32_t(lColor)));
}

// Returns the value as it was set, an index or special value included, not the RGB colour that
// resolve_colour makes of it.
APIENTRY LONG GpiQueryColor(HPS hps) {
    trace::Entry entry("GpiQueryColor");
    LONG colour = -1; // CLR_ERROR
    if (auto ps = ps_table().get(hps))
        colour = ps->colour;
    else
        gpi::set_last_error(PMERR_INVALID_HPS);
    return entry.returns(colour, trace::Hex(hps));
}

// The point is stored in the space's own coordinates; the origin is added only when drawing, so
// moving the space does not disturb it.
APIENTRY BOOL GpiMove(HPS hps, PPOINTL pptlPoint) {
    trace::Entry entry("GpiMove");
    BOOL ok = FALSE;
    if (!pptlPoint) {
        gpi::set_last_error(kInvalidParameter);
    } else if (ps_table().update(hps, [&](PresentationSpace& ps) { ps.position = *pptlPoint; })) {
        ok = TRUE;
    } else {
        gpi::set_last_error(PMERR_INVALID_HPS);
    }
    return entry.returns(ok, trace::Hex(hps), pptlPoint);
}

APIENTRY BOOL GpiQueryCurrentPosition(HPS hps, PPOINTL pptlPoint) {
    trace::Entry entry("GpiQueryCurrentPosition");
    BOOL ok = FALSE;
    // On either error the caller's point is left unwritten.
    if (!pptlPoint) {
        gpi::set_last_error(kInvalidParameter);
    } else if (auto ps = ps_table().get(hps)) {
        *pptlPoint = ps->position;
        ok = TRUE;
    } else {
        gpi::set_last_error(PMERR_INVALID_HPS);
    }
    return entry.returns(ok, trace::Hex(hps), pptlPoint);
}

APIENTRY LONG GpiBox(HPS hps, LONG lControl, PPOINTL pptlPoint, LONG lHRound, LONG lVRound) {
    trace::Entry entry("GpiBox");
    LONG rc = GPI_ERROR;
    // Works on a copy, so the table is not locked while drawing, and a change made meanwhile by
    // another thread does not affect this box.
    auto ps = ps_table().get(hps);
    if (!ps) {
        gpi::set_last_error(PMERR_INVALID_HPS);
    } else if (!pptlPoint || lControl < DRO_FILL || lControl > DRO_OUTLINEFILL) {
        gpi::set_last_error(kInvalidParameter);
    } else {
        // The current position stays where it was: the box is drawn from it.
        draw_box(*ps, lControl, ps->position, *pptlPoint, lHRound, lVRound);
        rc = GPI_OK;
    }
    return entry.returns(rc, trace::Hex(hps), lControl, pptlPoint, lHRound, lVRound);
}

} // extern "C"
