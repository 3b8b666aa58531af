// Key names as input scripts write them.
#include "display/input.h"

#include <array>
#include <cctype>
#include <string>

namespace display {
namespace {

// Names here must be lower case: parse_key_name lowers its input and then compares for equality.
struct NamedKey {
    std::string_view name;
    Key key;
};

// Order matters where a key has two names: both parse, but key_name returns the earlier entry, so
// Key::Delete reads back as "delete", not "del".
constexpr std::array kNamedKeys{
    NamedKey{"enter", Key::Enter},
    NamedKey{"return", Key::Enter},
    NamedKey{"esc", Key::Esc},
    NamedKey{"escape", Key::Esc},
    NamedKey{"space", Key::Space},
    NamedKey{"tab", Key::Tab},
    NamedKey{"backspace", Key::Backspace},
    NamedKey{"delete", Key::Delete},
    NamedKey{"del", Key::Delete},
    NamedKey{"insert", Key::Insert},
    NamedKey{"home", Key::Home},
    NamedKey{"end", Key::End},
    NamedKey{"pageup", Key::PageUp},
    NamedKey{"pagedown", Key::PageDown},
    NamedKey{"left", Key::Left},
    NamedKey{"right", Key::Right},
    NamedKey{"up", Key::Up},
    NamedKey{"down", Key::Down},
    NamedKey{"f1", Key::F1},
    NamedKey{"f2", Key::F2},
    NamedKey{"f3", Key::F3},
    NamedKey{"f4", Key::F4},
    NamedKey{"f5", Key::F5},
    NamedKey{"f6", Key::F6},
    NamedKey{"f7", Key::F7},
    NamedKey{"f8", Key::F8},
    NamedKey{"f9", Key::F9},
    NamedKey{"f10", Key::F10},
    NamedKey{"f11", Key::F11},
    NamedKey{"f12", Key::F12},
};

struct NamedModifier {
    std::string_view prefix; // including the '+'
    uint8_t bit;
};
// Entry order does not restrict scripts, since parse_key_name rescans this table until a pass
// strips nothing.
constexpr std::array kModifiers{NamedModifier{"shift+", kShift}, NamedModifier{"ctrl+", kCtrl},
                                NamedModifier{"alt+", kAlt}};

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters because tolower is undefined for negative values, which a plain char above
    // 0x7F can have.
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Lowers s alone, so prefix must already be lower case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && lower(s.substr(0, prefix.size())) == prefix;
}

} // namespace

// "Ctrl+Shift+A" loses "Ctrl+" in the first pass and "Shift+" in the second; the remaining "A"
// becomes Char 'a' with kCtrl and kShift.
std::optional<KeyChord> parse_key_name(std::string_view name) {
    KeyChord chord;
    // Strip modifier prefixes; what remains (at least one character) names the
    // key, so "ctrl++" is Ctrl with '+'.
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const NamedModifier& m : kModifiers) {
            // The strict comparison leaves a bare "ctrl+" whole, and it then fails the table
            // lookup.
            if (name.size() > m.prefix.size() && starts_with_ci(name, m.prefix)) {
                if (chord.mods & m.bit) return std::nullopt; // "shift+shift+a"
                chord.mods |= m.bit;
                name.remove_prefix(m.prefix.size());
                stripped = true;
            }
        }
    }
    if (name.size() == 1) {
        const unsigned char c = static_cast<unsigned char>(name[0]);
        // Rejects control characters, DEL and non-ASCII bytes; a blank must be written "space".
        if (c <= 0x20 || c >= 0x7F) return std::nullopt;
        chord.key = Key::Char;
        // "A" and "shift+a" give the same chord; shifted symbols such as '!' get no kShift.
        if (std::isupper(c)) {
            chord.mods |= kShift;
            chord.ch = char32_t(std::tolower(c));
        } else {
            chord.ch = char32_t(c);
        }
        return chord;
    }
    // An empty name also gets here and matches nothing.
    const std::string wanted = lower(name);
    for (const NamedKey& k : kNamedKeys) {
        if (k.name == wanted) {
            chord.key = k.key;
            return chord;
        }
    }
    return std::nullopt;
}

// The pointer stays valid and is null-terminated because each table name views a whole string
// literal.
const char* key_name(Key key) {
    if (key == Key::Char) return "char";
    for (const NamedKey& k : kNamedKeys)
        if (k.key == key) return k.name.data(); // the first (canonical) name of each key
    return "none";
}

} // namespace display
