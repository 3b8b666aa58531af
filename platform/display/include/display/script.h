// Input scripts (PM_SCRIPT): one command a line, '#' starts a comment.
// Coordinates are desktop coordinates (origin lower-left, y up).
//   move X Y         the pointer moves to (X, Y)
//   down B / up B    button B (1 or 2) at the pointer
//   key NAME         KeyDown then KeyUp, e.g. enter, alt+f4, ctrl+shift+x
//   wait MS          pause 0..600000 ms
//   sync             wait until the program's queue is idle and one refresh has
//                    been composed after that (gives up after 20 s)
//   snapshot F.png   PNG of the next composed output image
//   close            the host asks the desktop to close
#pragma once

#include "display/input.h"
#include "display/types.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace display {

struct ScriptCommand {
    enum class Op : uint8_t { Move, Down, Up, Key, Wait, Sync, Snapshot, Close };
    Op op = Op::Close;
    int line = 0;       // 1-based line in the script
    int32_t x = 0;      // Move
    int32_t y = 0;      // Move
    uint8_t button = 0; // Down, Up
    KeyChord key;       // Key
    uint32_t ms = 0;    // Wait
    std::string path;   // Snapshot
};

struct ScriptParseResult {
    std::vector<ScriptCommand> commands; // valid when ok()
    int error_line = 0;                  // 1-based line of the first error, 0 when none
    std::string reason;
    bool ok() const { return error_line == 0; }
};

inline constexpr uint32_t kMaxScriptWaitMs = 600000;

// Parses a whole script. With a non-empty screen, move coordinates must lie
// on it.
ScriptParseResult parse_script(std::string_view text, Size screen = {});

} // namespace display
