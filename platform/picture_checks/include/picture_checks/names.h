// The machine's names the picture checks use unqualified.
#pragma once

#include "display/desktop.h"
#include "display/overlay_plane.h"
#include "display/overlay_port.h"
#include "display/types.h"
#include "display/yuv.h"

namespace picture_checks {

using display::Desktop;
using display::OverlayPlacement;
using display::OverlayPlane;
using display::OverlayPort;
using display::Rect;
using display::Size;
using display::Xrgb;

using display::yuy2_to_xrgb_row;

} // namespace picture_checks
