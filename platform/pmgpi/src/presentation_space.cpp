/*
 * Keeps the process's presentation spaces in a table of reusable slots and turns a space's colour
 * value into RGB. create_ps fills a slot and returns a handle made of its index and generation;
 * set_ps_clip changes the space through that handle. destroy_ps frees the slot and moves its
 * generation on, so that old handles no longer match when the slot is used again.
 */
#include "presentation_space.h"

#include "pmgpi.h"

#include <iterator>

namespace gpi {

namespace {

// Handles look like 0xB<generation:12><index+1:16>.
constexpr uint32_t kTag = 0xB0000000u;

// The index is stored plus one, so the low half is never 0 and find can reject such handles. Slot
// 0 in generation 1 gives 0xB0010001.
uint32_t encode(uint32_t index, uint16_t generation) {
    return kTag | (uint32_t(generation & 0x0FFF) << 16) | (index + 1);
}

} // namespace

HPS PsTable::add(PresentationSpace ps) {
    std::lock_guard lock(mutex_);
    uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        // Index plus one has to fit in 16 bits, which limits the table to 0xFFFF slots.
        if (slots_.size() >= 0xFFFF) return NULLHANDLE;
        index = uint32_t(slots_.size());
        slots_.emplace_back();
    }
    slots_[index].ps = std::make_unique<PresentationSpace>(std::move(ps));
    return encode(index, slots_[index].generation);
}

// The caller must hold mutex_, and the pointer may be used only while it does: another thread
// could remove the space or grow slots_ afterwards.
PresentationSpace* PsTable::find(HPS h) {
    if ((h & 0xF0000000u) != kTag) return nullptr;
    const uint32_t index1 = h & 0xFFFF;
    if (index1 == 0 || index1 > slots_.size()) return nullptr;
    Slot& s = slots_[index1 - 1];
    if (!s.ps || ((h >> 16) & 0x0FFF) != (s.generation & 0x0FFF)) return nullptr;
    return s.ps.get();
}

bool PsTable::remove(HPS h) {
    std::lock_guard lock(mutex_);
    if (!find(h)) return false;
    Slot& s = slots_[(h & 0xFFFF) - 1];
    s.ps.reset();
    // The generation stays within the 12 bits a handle carries and skips 0, so 0xFFF is followed
    // by 1.
    s.generation = uint16_t((s.generation + 1) & 0x0FFF);
    if (s.generation == 0) s.generation = 1;
    free_.push_back((h & 0xFFFF) - 1);
    return true;
}

bool PsTable::exists(HPS h) {
    std::lock_guard lock(mutex_);
    return find(h) != nullptr;
}

std::optional<PresentationSpace> PsTable::get(HPS h) {
    std::lock_guard lock(mutex_);
    PresentationSpace* ps = find(h);
    if (!ps) return std::nullopt;
    return *ps;
}

PsTable& ps_table() {
    static PsTable* table = new PsTable; // lives until the process ends
    return *table;
}

namespace {

constexpr Xrgb kWhite = 0xFFFFFF, kBlack = 0x000000;

// The default colour table: index 0..15 as the platform defines them.
constexpr Xrgb kDefaultColours[] = {
    kWhite,   // CLR_BACKGROUND
    0x0000FF, // CLR_BLUE
    0xFF0000, // CLR_RED
    0xFF00FF, // CLR_PINK
    0x00FF00, // CLR_GREEN
    0x00FFFF, // CLR_CYAN
    0xFFFF00, // CLR_YELLOW
    kBlack,   // CLR_NEUTRAL
    0x808080, // CLR_DARKGRAY
    0x000080, // CLR_DARKBLUE
    0x800000, // CLR_DARKRED
    0x800080, // CLR_DARKPINK
    0x008000, // CLR_DARKGREEN
    0x008080, // CLR_DARKCYAN
    0x808000, // CLR_BROWN
    0xCCCCCC, // CLR_PALEGRAY
};
static_assert(std::size(kDefaultColours) == CLR_PALEGRAY + 1, "one colour per default index");

} // namespace

Xrgb resolve_colour(const PresentationSpace& ps) {
    const LONG colour = ps.colour;
    // The special values must be handled before RGB mode: masking CLR_DEFAULT, -3, to 24 bits
    // would give 0xFFFFFD, almost white, instead of black.
    switch (colour) {
    case CLR_WHITE:
        return kWhite;
    case CLR_BLACK:
    case CLR_DEFAULT: // the default foreground
        return kBlack;
    default:
        break;
    }
    if (ps.rgb_mode) return Xrgb(colour) & 0xFFFFFF;
    // Loaded entries come before the default table, so a program can redefine indexes 0..15. An
    // index found in neither is black.
    if (auto it = ps.palette.find(colour); it != ps.palette.end()) return it->second;
    if (colour >= 0 && colour < LONG(std::size(kDefaultColours)))
        return kDefaultColours[size_t(colour)];
    return kBlack;
}

HPS create_ps(int32_t origin_x, int32_t origin_y, Region clip) {
    PresentationSpace ps;
    ps.origin_x = origin_x;
    ps.origin_y = origin_y;
    ps.clip = std::move(clip);
    return ps_table().add(std::move(ps));
}

bool destroy_ps(HPS hps) {
    return ps_table().remove(hps);
}

bool set_ps_clip(HPS hps, int32_t origin_x, int32_t origin_y, Region clip) {
    // Origin and clip change under one lock, so a copy taken by get never pairs a new origin with
    // an old clip.
    return ps_table().update(hps, [&](PresentationSpace& ps) {
        ps.origin_x = origin_x;
        ps.origin_y = origin_y;
        ps.clip = std::move(clip);
    });
}

} // namespace gpi
