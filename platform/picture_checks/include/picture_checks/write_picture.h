// How a picture check writes the picture of a finding: the session gives
// its PNG writer, so that this layer encodes no image format of its own.
#pragma once

#include "display/types.h"

#include <string>

namespace picture_checks {

// Writes image (size.w x size.h, top row first) to path: true, or false with
// *error set to one line naming the file and the reason.
using WritePicture = bool (*)(const std::string& path, const display::Xrgb* image,
                              display::Size size, std::string* error);

} // namespace picture_checks
