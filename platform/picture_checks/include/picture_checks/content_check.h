// The content check: the overlay shows only images the program handed back.
//
// The call boundary hashes each image as the program hands it back
// (DRIXVOutOverlayDisplay, checks/handed_back.h); after each compose the
// scanout hashes the source image the plane showed, with the same function,
// and matches it against those, the way IGT compares a pipe's CRC with the
// CRC of the framebuffer it should scan out. The rule, for every refresh at
// which the plane shows its image:
//
//   - An image whose hash is the one already judged genuine at the refresh
//     before (or at the last refresh the plane showed) is genuine: it has
//     not changed. So a stale image a library keeps showing stays genuine
//     however long ago it was handed back (that is the frozen check's).
//   - Any other image must hash like one of the newest handed-back images
//     (the last checks::overlay::kHandBackLedger, a new image being among
//     the newest when it first appears), or be the plane's preset (luma 16,
//     chroma 128) while nothing was handed back since the plane's claim.
//   - Otherwise the refresh shows a wrong image: the plane's preset after a
//     hand-back (a buffer the program never wrote), or an image that matches
//     no hand-back (one being written while on screen, one the library
//     changed). Wrong images at consecutive refreshes make one run.
//
// A run is reported when it ends (the next genuine image, the plane stops
// showing, or the scanout stops at the process's end with the run still
// going), or once it has lasted kLongRun refreshes, so that the finding
// can say how many refreshes it lasted. It is reported once a process: a
// library that shows one wrong image shows many, and the first is the
// evidence. The program's grey noise (only the luma bytes written, the chroma
// left at the preset) needs nothing special: both sides hash every byte.
#pragma once

#include "display/overlay_port.h"
#include "display/types.h"
#include "picture_checks/names.h"
#include "picture_checks/write_picture.h"

#include <checks/handed_back.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace picture_checks {

class ContentCheck {
  public:
    static constexpr uint64_t kLongRun = 30; // reported while still going after these

    explicit ContentCheck(WritePicture write_picture);

    struct Frame {
        uint64_t refresh = 0;           // compose number
        bool claimed = false;           // the plane has an owner
        bool shown = false;             // the plane shows its image at this refresh
        const uint8_t* front = nullptr; // that image (OverlayPort::kPitch a line)
        uint64_t front_hash = 0;        // checks::image_hash of it
        bool fresh = false;             // newly published at this refresh
        uint64_t front_sequence = 0;    // its publish number
        OverlayPlacement placement;
    };
    // After each compose.
    void after_compose(const Frame& f);
    // The scanout has stopped: no refresh follows, so a run still going
    // ends here (a program that closes while the plane shows a wrong image
    // would otherwise take its finding with it).
    void scanout_stopped();

    // The hash of the plane's preset image.
    uint64_t preset_hash() const { return preset_hash_; }

    // Two YUY2 source images (OverlayPort::kPitch a line) side by side as
    // one XRGB image of 2 * kWidth x kHeight, top row first.
    static std::vector<Xrgb> side_by_side(const uint8_t* left, const uint8_t* right);

  private:
    struct Run {
        uint64_t first_refresh = 0, last_refresh = 0;
        uint64_t refreshes = 0;        // wrong at this many refreshes
        uint64_t images = 0;           // different wrong images among them
        bool preset = false;           // the first was the plane's preset
        bool changed_in_place = false; // the image changed without a new publish
        bool moved_while_read = false; // the first changed while it was copied
        uint64_t first_hash = 0;
        uint64_t first_sequence = 0;
        bool first_fresh = false;
        OverlayPlacement placement;
        uint64_t handed_back = 0;   // hand-backs so far, at the first
        std::vector<uint8_t> shown; // the first wrong image
        // The kept hand-back nearest the first wrong image, its image and
        // how many lines they share; looked for again at each refresh of the
        // run, as the program hands back the image it was still writing.
        std::optional<checks::overlay::HandBack> nearest;
        std::vector<uint8_t> nearest_image;
        int32_t nearest_same = -1;
    };

    bool genuine(const Frame& f, bool same_as_last) const;
    void begin_run(const Frame& f);
    void look_nearer();
    void report(bool ended);

    const WritePicture write_picture_;
    uint64_t preset_hash_ = 0;
    uint64_t handed_back_at_claim_ = 0; // hand-backs when the plane was last unclaimed

    bool have_last_ = false;
    uint64_t last_hash_ = 0;    // the image judged at the last refresh the plane showed
    bool last_genuine_ = false; // and its verdict
    uint64_t last_sequence_ = 0;

    bool in_run_ = false;
    bool reported_ = false;
    Run run_;
};

} // namespace picture_checks
