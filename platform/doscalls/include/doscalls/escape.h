// Paths and values from the user, made safe to print in a message: control
// bytes and every byte outside printable ASCII become \xNN, so a name cannot
// move the cursor, clear the terminal or forge a line of its own.
#pragma once

#include "doscalls/api.h"

#include <string>
#include <string_view>

namespace text {

// s with every byte below 0x20 or from 0x7F up, and the backslash, as \xNN
// (upper-case hex), so the escaped form reads back unambiguously.
PM_API std::string escaped(std::string_view s);

// escaped(s) in double quotes; a double quote inside is \x22 too.
PM_API std::string quoted(std::string_view s);

} // namespace text
