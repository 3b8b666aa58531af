// The system input queue: host window events and script commands go in on
// the scanout thread, the window system takes them out on its own thread.
#pragma once

#include "doscalls/api.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace display {

// Keys the adapter knows by name; the window system maps them to its own codes.
enum class Key : uint16_t {
    None,
    Enter,
    Esc,
    Space,
    Tab,
    Backspace,
    Delete,
    Insert,
    Home,
    End,
    PageUp,
    PageDown,
    Left,
    Right,
    Up,
    Down,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Char, // a printable character, in InputEvent::ch
};

enum Modifier : uint8_t { kShift = 1, kCtrl = 2, kAlt = 4 };

struct InputEvent {
    enum class Kind : uint8_t { Motion, ButtonDown, ButtonUp, KeyDown, KeyUp, Close };
    Kind kind = Kind::Motion;
    int32_t x = 0; // pointer position, desktop coordinates (lower-left origin)
    int32_t y = 0;
    uint8_t button = 0; // 1 or 2 for button events
    Key key = Key::None;
    uint8_t mods = 0;     // Modifier bits
    char32_t ch = 0;      // for Key::Char (lower case letters, digits, punctuation)
    uint32_t time_ms = 0; // milliseconds since the adapter started
};

// Parses a key name as scripts write it: "enter", "esc", "space", "tab",
// "f4", "a", with optional "shift+", "ctrl+", "alt+" prefixes in any order.
// Returns the key and modifier bits, or nullopt for an unknown name.
struct KeyChord {
    Key key = Key::None;
    uint8_t mods = 0;
    char32_t ch = 0;
};
PM_API std::optional<KeyChord> parse_key_name(std::string_view name);
// The script name of a key ("enter", "f4"; "char" for Key::Char, "none").
PM_API const char* key_name(Key key);

class PM_API InputQueue {
  public:
    void push(const InputEvent& e);
    std::optional<InputEvent> pop();
    bool empty() const;
    // How many events were ever pushed.
    uint64_t pushed() const;
    // True when every event pushed so far has been taken; *pushed receives
    // that count, read together with the emptiness under one lock.
    bool drained(uint64_t* pushed) const;
    // How many events were ever pushed and ever taken, read under one lock.
    void counts(uint64_t* pushed, uint64_t* popped) const;
    // Called (on the pushing thread, with no lock held) after every push, so
    // a consumer blocked on its own condition can wake up. When set_wakeup
    // returns, no push is still calling the previous function (so a consumer
    // can clear it with nullptr before it goes away); do not call it from
    // inside the wakeup function itself.
    void set_wakeup(std::function<void()> wake);

  private:
    mutable std::mutex mutex_;
    std::deque<InputEvent> events_;
    uint64_t pushed_ = 0;
    uint64_t popped_ = 0;
    std::function<void()> wake_;
    int waking_ = 0; // pushes calling a wakeup function right now
    std::condition_variable wake_done_;
};

} // namespace display
