// The library's state: closed, opening, open (and placed), closing, plus the
// number of calls using the plane right now, all in one atomic word.
//
// Calls that use the plane hold a Library::Access for their duration. Close
// clears "open" at once, so no new call gets in; the plane is released by the
// last call to leave (Close itself when nobody is inside), so a Setup or
// OverlayDisplay that got in before the Close can never show anything after
// it, and nobody ever waits for anybody.
#pragma once

#include "buffer_handoff.h"
#include "placement_state.h"

#include <os2def.h>

#include <atomic>
#include <cstdint>

namespace drixov {

class Library {
  public:
    ULONG open();
    ULONG close();

    // A call's use of the open library; false when it is not open.
    class Access {
      public:
        explicit Access(Library& library);
        ~Access();
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;
        explicit operator bool() const { return entered_; }

        void place(display::Rect dest, display::Rect src);
        void set_key(display::Xrgb key);
        // nullptr before the first placement or when no buffer is free.
        uint8_t* take_buffer();
        // false when no buffer is out.
        bool publish();

      private:
        Library& lib_;
        bool entered_;
    };

  private:
    static constexpr uint32_t kOpening = 1u << 0; // Init is claiming the plane
    static constexpr uint32_t kOpen = 1u << 1;
    static constexpr uint32_t kPlaced = 1u << 2; // a Setup has succeeded since Init
    static constexpr uint32_t kClosing =
        1u << 3; // closed; the plane is released when the last user leaves
    static constexpr uint32_t kUser = 1u << 8; // users are counted from this bit up

    bool enter();
    void leave();
    void finish_close();

    std::atomic<uint32_t> state_{0};
    BufferHandOff buffers_;
    PlacementState placement_;
};

// The library's one instance: its state from Init to Close.
Library& library();

} // namespace drixov
