// The images the program handed back to the overlay library, as the call
// boundary saw them: the buffer each DRIXVOutStartOverlay handed out, and,
// when DRIXVOutOverlayDisplay hands it back (on entry, before the library
// sees it), a hash of its image at that moment, and copies of the newest
// few. The scanout matches the image the overlay plane shows against these
// (content): a correct library shows only images the program handed back.
#pragma once

#include "doscalls/api.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace checks::overlay {

// The overlay source the program fills: 480 lines of 640 YUY2 pixels.
inline constexpr int32_t kSourceRows = 480;
inline constexpr int32_t kSourceRowBytes = 1280;

// How many of the newest hand-backs are kept (about 10 s of frames at the
// program's pace): enough that an image checked when it first appears is
// still among them however late the scanout gets to it under load.
inline constexpr size_t kHandBackLedger = 1024;

// The import layer, after DRIXVOutStartOverlay returned: the buffer it
// handed out (nullptr for none) and the bytes per line it reported.
PM_API void buffer_handed_out(const void* buffer, uint32_t bytes_per_line);

// The import layer, on entry to DRIXVOutOverlayDisplay: the buffer handed out
// last comes back. Its image (kSourceRows lines of kSourceRowBytes, at the
// bytes per line the library reported when that is at least a line and at
// most 16 lines; else at kSourceRowBytes) is hashed into the ledger, and a
// copy of it is kept for evidence. Nothing happens without a buffer out (a
// display without a start hands nothing back) or with the checks off.
PM_API void buffer_handed_back();

struct HandBack {
    uint64_t number = 0; // 1 for the first image handed back
    uint64_t hash = 0;   // checks::image_hash of its image
    uint32_t bytes_per_line = 0;
    int64_t ms = 0; // checks::ms_since_start() when it was handed back
};

// Images handed back so far.
PM_API uint64_t handed_back_count();

// The newest of the last kHandBackLedger hand-backs whose image hashes to
// hash; none when no such image was handed back (or too long ago).
PM_API std::optional<HandBack> find_handed_back(uint64_t hash);

// How many of the newest images handed back are kept as copies: the plane
// rotates three buffers, so the image it shows may be one to three
// hand-backs old by the time a check looks at it.
inline constexpr uint64_t kKeptImages = 4;

// The last image handed back: what it was, and its copy in *image (rows of
// kSourceRowBytes, no gaps); none before the first.
PM_API std::optional<HandBack> last_handed_back(std::vector<uint8_t>* image);

// Of the kept copies, the one with the most lines the same as shown (rows of
// kSourceRowBytes, no gaps), the newer of two as near: what it was, its copy
// in *image and in *same_rows how many lines are the same; none before the
// first hand-back. The nearest, not the last: by the time a wrong image is
// looked at, the program may have handed back the next one.
PM_API std::optional<HandBack> nearest_handed_back(const uint8_t* shown,
                                                   std::vector<uint8_t>* image, int32_t* same_rows);

} // namespace checks::overlay
