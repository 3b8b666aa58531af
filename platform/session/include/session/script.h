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
//   repeat N ... end the lines between play N times (1..1000000), nested up
//                    to kMaxRepeatDepth deep
#pragma once

#include "doscalls/api.h"

#include "display/input.h"
#include "display/types.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace session {

using display::InputEvent;
using display::Key;
using display::KeyChord;
using display::Size;

struct ScriptCommand {
    enum class Op : uint8_t { Move, Down, Up, Key, Wait, Sync, Snapshot, Close, Repeat, End };
    Op op = Op::Close;
    int line = 0;       // 1-based line in the script
    int32_t x = 0;      // Move
    int32_t y = 0;      // Move
    uint8_t button = 0; // Down, Up
    KeyChord key;       // Key
    uint32_t ms = 0;    // Wait
    std::string path;   // Snapshot
    uint32_t count = 0; // Repeat: how many times its body plays
    size_t pair = 0;    // Repeat: index of its End; End: index of its Repeat
};

struct ScriptParseResult {
    std::vector<ScriptCommand> commands; // valid when ok()
    int error_line = 0;                  // 1-based line of the first error, 0 when none
    std::string reason;
    bool ok() const { return error_line == 0; }
};

inline constexpr uint32_t kMaxScriptWaitMs = 600000;
inline constexpr uint32_t kMaxRepeatCount = 1000000;
inline constexpr int kMaxRepeatDepth = 8;

// Parses a whole script. With a non-empty screen, move coordinates must lie
// on it. A repeat stays one Repeat command and one End in the list (paired by
// index), so a large count costs nothing until it plays.
PM_API ScriptParseResult parse_script(std::string_view text, Size screen = {});

// The script name of a key chord, modifiers first ("ctrl+alt+f4", "shift+a");
// empty when a script cannot name it (e.g. '#', which starts a comment).
PM_API std::string script_key_name(const KeyChord& chord);

// Writes input events as a script that parse_script reads back (PM_RECORD):
// `wait MS` for the time between events (from their time_ms), then `move X Y`,
// `down B`, `up B` (after a `move` when the button is not where the pointer
// last was), `key NAME` for a key press (releases write nothing) or `close`.
// Each call hands its text to the sink in one piece, so a sink that writes it
// out at once loses nothing when the process dies.
class PM_API ScriptRecorder {
  public:
    using Sink = std::function<void(std::string_view text)>;
    explicit ScriptRecorder(Sink sink) : sink_(std::move(sink)) {}

    // The header comment: when it was recorded (free text) and at what screen size.
    void begin(std::string_view when, Size screen);
    void record(const InputEvent& e);

  private:
    Sink sink_;
    uint32_t last_ms_ = 0;
    bool have_pointer_ = false;
    int32_t x_ = 0, y_ = 0;
};

// A recorder writing to a new file at path (created or emptied, opened as
// outputs::open does), one write(2) per event; nullptr with *error set when
// the file cannot be opened. A write that fails is said once and ends the
// recording (outputs::failed: the process then ends with status 4).
PM_API std::unique_ptr<ScriptRecorder> open_recording(const std::string& path, Size screen,
                                                      std::string* error);
// The same on a descriptor opened already (the settings check opens it).
PM_API std::unique_ptr<ScriptRecorder> open_recording(int fd, bool is_pipe, const std::string& path,
                                                      Size screen);

} // namespace session
