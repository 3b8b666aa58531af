// Presentation spaces: the drawing state a program holds through an HPS.
#pragma once

#include "pmgpi/gpi.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace gpi {

struct PresentationSpace {
    int32_t origin_x = 0; // desktop position of the space's (0, 0)
    int32_t origin_y = 0;
    Region clip;           // desktop coordinates
    bool rgb_mode = false; // LCOLF_RGB: colours are 0xRRGGBB values
    LONG colour = -3;      // CLR_DEFAULT
    POINTL position{0, 0};
    std::map<LONG, Xrgb> palette; // index colours loaded with LCOLF_CONSECRGB / LCOLF_INDRGB
};

// The process's presentation spaces behind one lock. Callers get a copy of
// the state to draw with, so no lock is held while drawing.
class PsTable {
  public:
    HPS add(PresentationSpace ps);
    bool remove(HPS h);
    bool exists(HPS h);
    std::optional<PresentationSpace> get(HPS h);
    // Runs fn(ps&) under the lock; false for an unknown handle.
    template <class Fn> bool update(HPS h, Fn&& fn) {
        std::lock_guard lock(mutex_);
        PresentationSpace* ps = find(h);
        if (!ps) return false;
        fn(*ps);
        return true;
    }

  private:
    PresentationSpace* find(HPS h);
    struct Slot {
        std::unique_ptr<PresentationSpace> ps;
        uint16_t generation = 1;
    };
    std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
};

PsTable& ps_table();

// The colour a space's current colour value stands for.
Xrgb resolve_colour(const PresentationSpace& ps);

} // namespace gpi
