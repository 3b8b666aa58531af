// PM_FRAME_LOG: one line per composed frame (refresh number, placement,
// bounding box of the key-coloured desktop pixels), written through the
// outputs' one path (a failure is said once and ends the log).
#pragma once

#include "doscalls/outputs.h"
#include "names.h"

#include <cstdint>
#include <string>

namespace session {

class FrameLog {
  public:
    FrameLog(int fd, bool is_pipe, const std::string& path);
    // The frame just composed; desk is held by the caller.
    void log(Desktop::Access& desk, const OverlayPlacement& placement, bool shown);

  private:
    outputs::File file_;
    uint64_t frames_logged_ = 0;
};

} // namespace session
