// Snapshots: PNG files of the composed output image.
#pragma once

#include "doscalls/api.h"

#include "display/types.h"

#include <string>

namespace session {

using display::Size;
using display::Xrgb;

// Writes image (size.w × size.h XRGB, top row first) as an 8-bit RGB PNG.
// The file is written under a temporary name in the same directory and then
// renamed, so it never exists half written. On failure returns false and sets
// *error to one line naming the file and the reason.
// The temporary is removed on every way out (outputs::temp_created).
PM_API bool write_png(const std::string& path, const Xrgb* image, Size size, std::string* error);

// Removes from dir the snapshot temporaries a killed run left behind (never
// those of a run still going).
PM_API void clear_stale_temps(const std::string& dir);

} // namespace session
