// The session's settings: the machine's (display/settings.h) and the
// session's own, read once when the library is loaded from the values the
// control program's settings table has checked (doscalls/settings.h). What
// the table cannot check, the script's commands against PM_SCREEN, fails the
// same way: status 2 and one line, "PM_SCRIPT=FILE: line N: ...; ...".
//
//   PM_SCRIPT        input script file
//   PM_RECORD        file that receives the host input as a script (PM_SCRIPT replays it)
//   PM_RECORD_SCRIPTED=1  (tests) the recording also holds script-played input
//   PM_FRAME_LOG     (diagnostic) file that receives one line per composed frame:
//                    refresh number, overlay shown (0/1), placement dest x y cx cy,
//                    bounding box x y cx cy of the key-coloured desktop pixels or
//                    "- - - -"; desktop coordinates. Scans the desktop each refresh.
//                    An unwritable path or a failed write is reported on standard
//                    error, the log stops and the process ends with status 4.
#pragma once

#include "doscalls/api.h"

#include "display/settings.h"
#include "session/script.h"

#include <string>
#include <vector>

namespace session {

struct Settings : display::Settings {
    std::string script_path;           // empty: no script
    std::vector<ScriptCommand> script; // parsed PM_SCRIPT
    std::string record_path;           // PM_RECORD: host input written as a script; empty: none
    int record_fd = -1;                // PM_RECORD opened by the check (outputs::open)
    bool record_is_pipe = false;       // PM_RECORD is a FIFO (with a reader)
    bool record_scripted = false;      // PM_RECORD_SCRIPTED=1 (tests): script-played input too
    std::string frame_log_path;        // PM_FRAME_LOG: one line per composed frame; empty: none
    int frame_log_fd = -1;             // PM_FRAME_LOG opened by the check (outputs::open)
    bool frame_log_is_pipe = false;    // PM_FRAME_LOG is a FIFO (with a reader)
};

// Reads every setting through lookup (nullopt: not set; an empty value counts
// as not set), the machine's (display::load_settings) first. On failure
// returns false and sets *error to the complete line without the prefix,
// e.g. "PM_SCREEN=0x600: width too small; WxH, each 1 to 16384, e.g. 1024x768".
PM_API bool load_settings(const display::EnvLookup& lookup, Settings* out, std::string* error);

// This process's settings (loaded and checked at library load; bad ones end
// the process there with status 2).
PM_API const Settings& settings();

} // namespace session
