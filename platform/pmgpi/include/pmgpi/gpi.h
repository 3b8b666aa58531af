// The graphics layer's C++ interface for the window services: presentation
// spaces bound to a window's place on the desktop, and the primitives the
// window services draw their own controls with. Everything draws straight
// into the display adapter's desktop surface, clipped to a region in desktop
// coordinates.
#pragma once

#include "doscalls/api.h"

#include "os2def.h"
#include "pmgpi/region.h"

#include "display/types.h"

#include <cstdint>
#include <string_view>

namespace gpi {

using display::Xrgb;

// --- presentation spaces -------------------------------------------------

// Creates a presentation space whose coordinate origin is the desktop point
// (origin_x, origin_y) and which draws only inside clip (desktop coordinates).
PM_API HPS create_ps(int32_t origin_x, int32_t origin_y, Region clip);
// Frees it; false for an unknown handle.
PM_API bool destroy_ps(HPS hps);
// Replaces the clip region and origin of an existing space.
PM_API bool set_ps_clip(HPS hps, int32_t origin_x, int32_t origin_y, Region clip);

// --- direct drawing (desktop coordinates) --------------------------------

// Fills r, clipped to clip.
PM_API void fill(const Region& clip, const Rect& r, Xrgb colour);
// Draws a one-pixel outline just inside r.
PM_API void frame_rect(const Region& clip, const Rect& r, Xrgb colour);
// Draws text with the built-in font; (x, y) is the lower-left corner of the
// text cell, which is font_height() high. Characters outside 32..126 draw as '?'.
PM_API void draw_text(const Region& clip, int32_t x, int32_t y, std::string_view text, Xrgb colour);
PM_API int32_t text_width(std::string_view text);
PM_API int32_t font_height();
// Draws a w × h ARGB image (top row first) with its lower-left corner at
// (x, y); pixels whose alpha is below 0x80 are transparent.
PM_API void draw_image(const Region& clip, int32_t x, int32_t y, int32_t w, int32_t h,
                       const uint32_t* argb);
// Draws an image scaled (nearest neighbour) into dest.
PM_API void draw_image_scaled(const Region& clip, const Rect& dest, int32_t w, int32_t h,
                              const uint32_t* argb);

// Moves desktop pixels: every point of dest receives the pixel that was
// (dx, dy) away from it before the call. Sources and destinations may overlap.
PM_API void copy_region(const Region& dest, int32_t dx, int32_t dy);

// --- the calling thread's last error (shared with the window services) ---

PM_API void set_last_error(uint32_t code); // stored as (SEVERITY_ERROR << 16) | code
PM_API uint32_t take_last_error();         // returns and clears it

} // namespace gpi
