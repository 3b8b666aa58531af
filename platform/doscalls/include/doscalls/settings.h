// Every setting the stand-in, the overlay library and the tests read, in one
// table, under one rule:
//
// - a setting is an environment variable; an empty value means unset;
// - each set value is checked once, when the control program is loaded
//   (before any program code runs); a bad value stops the process with
//   status 2 and one line on standard error:
//       pmdisplay: <setting>=<value>: <what is wrong>; <what is allowed>
// - other layers read the checked values here, never with getenv.
//
// Adding a setting is one entry in the table (settings.cpp).
#pragma once

#include "doscalls/api.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace settings {

// The prefix of every settings error line (and of the stand-in's other lines).
inline constexpr std::string_view kPrefix = "pmdisplay: ";

// Checks a set (non-empty) value: an empty result when it is good, else what
// is wrong with it ("not a whole number", "No such file or directory", ...).
using Check = std::string (*)(std::string_view value);

struct Setting {
    const char* name;
    const char* meaning;  // one line, for --help
    const char* allowed;  // the "<what is allowed>" of an error line
    const char* fallback; // the default, as text; "" when unset means none or off
    Check check;
};

// The table, in the order --help lists it.
PM_API std::span<const Setting> table();
PM_API const Setting* find(std::string_view name);

// The error line for a bad value (without the prefix): the value is shown as
// it is when it is plain printable text, else in double quotes with escapes.
PM_API std::string error_line(const Setting& s, std::string_view value, std::string_view wrong);

// Checks every setting lookup finds (nullopt or "": unset), then that no two
// outputs (PM_TRACE, PM_RECORD, PM_FRAME_LOG, PM_FINDINGS) name one file.
// Returns the error line of the first bad one (table order), or an empty
// string.
using Lookup = std::function<std::optional<std::string>(const char* name)>;
PM_API std::string validate(const Lookup& lookup);

// The setting (NAME=value) whose file path is, the script or an output,
// under any name (device and inode, or the resolved path of a file not
// there yet); empty when none is. A snapshot must not overwrite either.
PM_API std::string output_on(std::string_view path);

// Ends the process for a bad setting: the prefix and line on standard error
// in one write, status 2. Layers that check a value further than its table
// entry can (the input script's commands, say) report through it too.
[[noreturn]] PM_API void reject(std::string_view name, std::string_view value,
                                std::string_view wrong);

// This process's checked values. nullopt when unset; text() of a setting not
// in the table is a programming error and aborts.
PM_API std::optional<std::string> text(std::string_view name);
// A whole-number setting's value, or its default; nullopt when unset and it
// has none.
PM_API std::optional<int64_t> integer(std::string_view name);

// The settings with their meanings and defaults, for --help.
PM_API std::string describe();

} // namespace settings
