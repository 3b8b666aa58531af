#include "frame_log.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace session {

FrameLog::FrameLog(int fd, bool is_pipe, const std::string& path)
    : file_("PM_FRAME_LOG", fd, is_pipe, path) {
    file_.write("# refresh visible dest_x dest_y dest_cx dest_cy key_x key_y key_cx "
                "key_cy (desktop coordinates; key box - when no key pixel)\n");
}

void FrameLog::log(Desktop::Access& desk, const OverlayPlacement& placement, bool shown) {
    // Bounding box of the desktop pixels that show the key, image rows.
    const Size size = desk.size();
    const Xrgb key = placement.key & 0xFFFFFF;
    int32_t c0 = size.w, c1 = -1, r0 = size.h, r1 = -1;
    for (int32_t r = 0; r < size.h; ++r) {
        const Xrgb* row = desk.row_top_first(r);
        int32_t first = -1, last = -1;
        for (int32_t c = 0; c < size.w; ++c)
            if ((row[c] & 0xFFFFFF) == key) {
                if (first < 0) first = c;
                last = c;
            }
        if (first < 0) continue;
        c0 = std::min(c0, first), c1 = std::max(c1, last);
        r0 = std::min(r0, r), r1 = std::max(r1, r);
    }
    const Rect& d = placement.dest;
    // One write a line, through the outputs' one path (a failure is said
    // once and ends the log; a reader that goes away is no SIGPIPE).
    char line[160];
    int n = std::snprintf(line, sizeof line, "%llu %d %d %d %d %d ",
                          static_cast<unsigned long long>(++frames_logged_),
                          shown && placement.visible, d.x, d.y, d.cx, d.cy);
    if (c1 < 0)
        n += std::snprintf(line + n, sizeof line - size_t(n), "- - - -\n");
    else
        n += std::snprintf(line + n, sizeof line - size_t(n), "%d %d %d %d\n", c0, size.h - 1 - r1,
                           c1 - c0 + 1, r1 - r0 + 1);
    file_.write(std::string_view(line, size_t(n)));
}

} // namespace session
