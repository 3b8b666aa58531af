// The machine's names the session's own code uses unqualified.
#pragma once

#include "display/desktop.h"
#include "display/input.h"
#include "display/overlay_plane.h"
#include "display/overlay_port.h"
#include "display/session_hook.h"
#include "display/types.h"
#include "display/yuv.h"

namespace session {

using display::Clock;
using display::Composed;
using display::Desktop;
using display::InputEvent;
using display::InputSource;
using display::Key;
using display::KeyChord;
using display::OverlayPlacement;
using display::OverlayPlane;
using display::OverlayPort;
using display::Rect;
using display::SessionPort;
using display::Size;
using display::Xrgb;

using display::kAlt;
using display::kCtrl;
using display::key_name;
using display::kShift;
using display::parse_key_name;
using display::yuy2_to_xrgb_row;

} // namespace session
